#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modbus/Stream.h"

// Modbus TCP and RTU over TCP: a TCP connection to an address literal. No host name is ever
// looked up (a lookup can stall the caller for seconds and would ask a name server): only
// "localhost", IPv4 literals and IPv6 literals, with a zone where one applies.
namespace zal::modbus {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string text;  // "127.0.0.1:1502", "[::1]:1502", "[fe80::1%lo]:502"
};

// "localhost" (127.0.0.1), an IPv4 literal, or an IPv6 literal with an optional zone
// ("fe80::1%eth0", "fe80::1%2"), in brackets or not, with `port`. Nothing, with the reason, for
// anything else, a name above all.
std::optional<SocketAddress> NumericAddress(std::string_view host, std::uint16_t port,
                                            std::string& reason);

// Takes "HOST", "HOST:PORT", "[IPV6]", "[IPV6]:PORT" or a bare IPv6 literal ("::1") apart into
// the host and the port (`defaultPort` when none is given). False, with the reason, for an
// empty host or a port outside 1..65535.
bool SplitHostPort(std::string_view text, std::uint16_t defaultPort, std::string& host,
                   std::uint16_t& port, std::string& reason);

class TcpStream final : public Stream {
public:
    explicit TcpStream(SocketAddress peer) : peer_(std::move(peer)) {}
    ~TcpStream() override { Close(); }
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    const std::string& Peer() const override { return peer_.text; }
    bool IsOpen() const override { return connected_; }
    int Descriptor() const override { return fd_; }
    // A non-blocking socket with TCP_NODELAY; the connect goes on until ContinueOpen sees it done.
    Status StartOpen() override;
    Status ContinueOpen(Deadline until) override;
    void Close() override;
    // Drops what is waiting (a duplicate or late reply, say); nothing to wait for on TCP.
    Status Prepare(Deadline deadline, std::span<std::uint8_t> dropped,
                   std::size_t& discarded) override;
    Status Write(std::span<const std::uint8_t> bytes, Deadline deadline) override;
    Status Read(std::span<std::uint8_t> into, std::size_t& got, Deadline until) override;
    std::size_t ReadNow(std::span<std::uint8_t> into) override;
    // Closes the connection.
    void Discard() override { Close(); }
    const Endpoints* Addresses() const override { return connected_ ? &endpoints_ : nullptr; }

private:
    // Closes, and the failure the peer or the system caused.
    Status Lost(int error, const char* doing);

    SocketAddress peer_;
    int fd_ = -1;
    bool connecting_ = false;
    bool connected_ = false;
    Endpoints endpoints_;
};

}  // namespace zal::modbus
