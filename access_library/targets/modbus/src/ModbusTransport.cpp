// Modbus TCP through libmodbus on a connection we make ourselves. libmodbus 3.1.6's own connect
// waits with select (and so aborts the process for a descriptor at or above FD_SETSIZE) and reports
// a timed-out connect as EINPROGRESS; ours polls with the caller's wait and hands the connected
// socket over with modbus_set_socket.

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "access_library/targets/modbus/ModbusTransport.h"

namespace zal::access::modbus {
namespace {

using std::chrono::microseconds;

timespec ToTimespec(microseconds wait) {
    const auto us = wait.count() < 0 ? 0 : wait.count();
    return timespec{static_cast<std::time_t>(us / 1'000'000),
                    static_cast<long>(us % 1'000'000) * 1000};
}

// The errno of a failed call, never 0 (libmodbus leaves it unset on a few paths).
int LastErrno() {
    return errno != 0 ? errno : EIO;
}

class TcpTransport final : public Transport {
public:
    TcpTransport(modbus_t* context, in_addr address, std::uint16_t port)
        : context_(context), address_(address), port_(port) {}
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;
    ~TcpTransport() override {
        Disconnect();
        modbus_free(context_);
    }

    int Connect(microseconds wait) override {
        Disconnect();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return LastErrno();
        }
        if (fd >= FD_SETSIZE) {
            ::close(fd);
            return EMFILE;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port_);
        peer.sin_addr = address_;
        if (const int failed = ConnectSocket(fd, peer, wait); failed != 0) {
            ::close(fd);
            return failed;
        }
        modbus_set_socket(context_, fd);
        connected_ = true;
        return 0;
    }

    void Disconnect() override {
        if (connected_) {
            modbus_close(context_);
            modbus_set_socket(context_, -1);
            connected_ = false;
        }
    }

    int Transact(const Request& request, std::span<std::uint16_t> registers,
                 std::span<std::uint8_t> bits, microseconds wait) override {
        if (!connected_) {
            return EBADF;
        }
        modbus_flush(context_);
        const auto us = wait.count() < 1000 ? 1000 : wait.count();
        modbus_set_response_timeout(context_, static_cast<std::uint32_t>(us / 1'000'000),
                                    static_cast<std::uint32_t>(us % 1'000'000));
        errno = 0;
        const int count = request.count;
        int rc = -1;
        switch (request.function) {
            case Function::ReadCoils:
                rc = modbus_read_bits(context_, request.address, count, bits.data());
                break;
            case Function::ReadDiscreteInputs:
                rc = modbus_read_input_bits(context_, request.address, count, bits.data());
                break;
            case Function::ReadHoldingRegisters:
                rc = modbus_read_registers(context_, request.address, count, registers.data());
                break;
            case Function::ReadInputRegisters:
                rc =
                    modbus_read_input_registers(context_, request.address, count, registers.data());
                break;
            case Function::WriteCoils:
                rc = modbus_write_bits(context_, request.address, count, bits.data());
                break;
            case Function::WriteHoldingRegisters:
                rc = modbus_write_registers(context_, request.address, count, registers.data());
                break;
        }
        return rc < 0 ? LastErrno() : 0;
    }

private:
    // Connects the non-blocking `fd`, polling for at most `wait`; 0 or the errno.
    static int ConnectSocket(int fd, const sockaddr_in& peer, microseconds wait) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
            return 0;
        }
        if (errno != EINPROGRESS) {
            return LastErrno();
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= microseconds::zero()) {
                return ETIMEDOUT;
            }
            pollfd p{fd, POLLOUT, 0};
            const timespec timeout = ToTimespec(left);
            const int ready = ::ppoll(&p, 1, &timeout, nullptr);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return LastErrno();
            }
            if (ready == 0) {
                return ETIMEDOUT;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                return LastErrno();
            }
            return error;
        }
    }

    modbus_t* context_;
    in_addr address_;
    std::uint16_t port_;
    bool connected_ = false;
};

}  // namespace

std::unique_ptr<Transport> MakeTcpTransport(const std::string& host, std::uint16_t port,
                                            std::uint8_t unit) {
    in_addr address{};
    const char* numeric = host == "localhost" ? "127.0.0.1" : host.c_str();
    if (::inet_pton(AF_INET, numeric, &address) != 1) {
        return nullptr;
    }
    // The context never connects by itself; the address it keeps is only for show.
    modbus_t* context = modbus_new_tcp(numeric, port);
    if (context == nullptr) {
        return nullptr;
    }
    modbus_set_error_recovery(context, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_byte_timeout(context, 0, 0);
    modbus_set_slave(context, unit);
    try {
        return std::make_unique<TcpTransport>(context, address, port);
    } catch (...) {
        modbus_free(context);
        throw;
    }
}

}  // namespace zal::access::modbus
