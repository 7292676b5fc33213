// A Modbus server built on libmodbus alone, as a peer that is not ours for the engine's tests and
// benchmarks: libmodbus takes every request and builds every reply, from a mapping of known
// values (HR a = 0x1000 + a, IR a = 0x8000 + a, coil a on when a % 3 == 0, discrete input a on
// when a is odd; addresses 0..999 of each area).
//
//   modbus_peer_server --tcp ADDRESS [--port N]       Modbus TCP (ADDRESS 127.0.0.1 or ::1)
//   modbus_peer_server --rtu DEVICE [--unit N]        Modbus RTU on a serial line, 19200 8N1
//
// It prints "ready ADDRESS PORT" or "ready rtu DEVICE" once it serves, and exits at the end of
// its standard input.

#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kAreaSize = 1000;

bool StdinEnded(const pollfd& fd) {
    if (fd.revents == 0) {
        return false;
    }
    char buffer[256];
    return ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

int ServeTcp(modbus_t* context, modbus_mapping_t* mapping, const std::string& address) {
    const int listener = modbus_tcp_pi_listen(context, 16);
    if (listener < 0) {
        std::fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    const unsigned port = bound.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                              : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    std::printf("ready %s %u\n", address.c_str(), port);
    std::fflush(stdout);

    std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    std::vector<std::uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (StdinEnded(fds[0])) {
            return 0;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                fds.push_back({client, POLLIN, 0});
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            modbus_set_socket(context, fds[i].fd);
            const int received = modbus_receive(context, query.data());
            if (received > 0) {
                modbus_reply(context, query.data(), received, mapping);
            } else if (received < 0) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                --i;
            }
        }
    }
}

int ServeRtu(modbus_t* context, modbus_mapping_t* mapping, const std::string& device) {
    if (modbus_connect(context) != 0) {
        std::fprintf(stderr, "open %s: %s\n", device.c_str(), modbus_strerror(errno));
        return 1;
    }
    std::printf("ready rtu %s\n", device.c_str());
    std::fflush(stdout);
    std::vector<std::uint8_t> query(MODBUS_RTU_MAX_ADU_LENGTH);
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {modbus_get_socket(context), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (StdinEnded(fds[0])) {
            return 0;
        }
        if (fds[1].revents != 0) {
            // 0 for a request to another unit, -1 for a frame that failed its CRC: both ignored.
            const int received = modbus_receive(context, query.data());
            if (received > 0) {
                modbus_reply(context, query.data(), received, mapping);
            } else if (received < 0) {
                modbus_flush(context);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string tcp;
    std::string rtu;
    std::string port = "0";
    int unit = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--tcp") {
            tcp = argv[i + 1];
        } else if (option == "--rtu") {
            rtu = argv[i + 1];
        } else if (option == "--port") {
            port = argv[i + 1];
        } else if (option == "--unit") {
            unit = std::atoi(argv[i + 1]);
        }
    }
    if (tcp.empty() == rtu.empty() || (argc % 2) != 1) {
        std::fprintf(stderr, "usage: %s --tcp ADDRESS [--port N] | --rtu DEVICE [--unit N]\n",
                     argv[0]);
        return 2;
    }
    modbus_mapping_t* mapping = modbus_mapping_new(kAreaSize, kAreaSize, kAreaSize, kAreaSize);
    for (int a = 0; a < kAreaSize; ++a) {
        mapping->tab_registers[a] = static_cast<std::uint16_t>(0x1000 + a);
        mapping->tab_input_registers[a] = static_cast<std::uint16_t>(0x8000 + a);
        mapping->tab_bits[a] = a % 3 == 0 ? 1 : 0;
        mapping->tab_input_bits[a] = a % 2 == 1 ? 1 : 0;
    }
    modbus_t* context = tcp.empty() ? modbus_new_rtu(rtu.c_str(), 19200, 'N', 8, 1)
                                    : modbus_new_tcp_pi(tcp.c_str(), port.c_str());
    if (context == nullptr) {
        std::fprintf(stderr, "libmodbus: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(context, unit);
    const int status =
        tcp.empty() ? ServeRtu(context, mapping, rtu) : ServeTcp(context, mapping, tcp);
    modbus_close(context);
    modbus_free(context);
    modbus_mapping_free(mapping);
    return status;
}
