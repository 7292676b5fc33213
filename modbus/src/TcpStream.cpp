/*
 * Reads numeric addresses and carries bytes over a non-blocking TCP socket. SplitHostPort cuts a
 * text into the host and port that NumericAddress takes, and no step asks the DNS. A stream is
 * closed, connecting or connected: StartOpen begins the connect, ContinueOpen completes it, and
 * Close leads back from either state. Prepare, Write and Read need the connected state. Errors of
 * the socket go through Lost, which closes it, while a timeout or a cancel during Write or Read
 * leaves it open.
 */
#include "modbus/TcpStream.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "Wait.h"

namespace zal::modbus {
namespace {

using detail::WaitFor;
using detail::Woken;

// The text in single quotes, built by appending: g++ 12 at -O3 reports `"'" + std::string(...)`
// as an overlapping copy (-Wrestrict), which it is not.
std::string Quoted(std::string_view text) {
    std::string quoted(1, '\'');
    quoted.append(text);
    quoted += '\'';
    return quoted;
}

// Stray bytes dropped before one request at the most; a peer that sends more fails the next
// reply's checks instead.
constexpr std::size_t kMaxDiscard = 64 * 1024;

// Folds just the letters A to Z, so the result does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The whole text must be a number from 0 to `max`. "502" gives 502, while "", "+502", " 502" and
// "502x" give nothing, as does a number too large for 32 bits, which from_chars reports through
// `ec`.
std::optional<std::uint32_t> Decimal(std::string_view text, std::uint32_t max) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Writes `reason` just when it returns nothing. Since no name is sent to a resolver, the call does
// not wait for the network.
std::optional<SocketAddress> NumericAddress(std::string_view host, std::uint16_t port,
                                            std::string& reason) {
    SocketAddress address;
    const std::string portText = std::string(1, ':').append(std::to_string(port));
    // Stands for the IPv4 loopback address alone; ::1 has to be written out.
    if (EqualsIgnoringCase(host, "localhost")) {
        host = "127.0.0.1";
    }
    std::string literal(host);
    // Brackets are optional: "[::1]" and "::1" mean the same. The size test keeps a lone "[" from
    // making size() - 2 wrap around.
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') {
        literal = literal.substr(1, literal.size() - 2);
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    if (literal.find(':') == std::string::npos &&
        inet_pton(AF_INET, literal.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.length = sizeof(sockaddr_in);
        address.text = literal + portText;
        return address;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    // "fe80::1%eth0" splits into "fe80::1" and the zone "eth0", because inet_pton takes no zone.
    // Without a '%' the position is npos, and substr copies the whole literal.
    const auto percent = literal.find('%');
    const std::string bare = literal.substr(0, percent);
    if (bare.find(':') != std::string::npos &&
        inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        if (percent != std::string::npos) {
            const std::string zone = literal.substr(percent + 1);
            // A zone of digits is used as the interface index as it stands, without asking whether
            // it exists; any other zone is looked up by name, where 0 means there is no such
            // interface.
            const auto index = Decimal(zone, 0xFFFFFFFFu);
            // The zone names an interface of this machine: a lookup in the kernel, not the DNS.
            const unsigned named = index ? 0u : if_nametoindex(zone.c_str());
            if (zone.empty() || (!index && named == 0)) {
                reason = Quoted(host) + ": the zone " + Quoted(zone) +
                         " is no network interface of this machine";
                return std::nullopt;
            }
            v6->sin6_scope_id = index ? *index : named;
        }
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        address.length = sizeof(sockaddr_in6);
        // The brackets return even if the input had none, so that the port stands apart from the
        // colons of the address, as in "[fe80::1%eth0]:502".
        address.text = "[" + literal + "]" + portText;
        return address;
    }
    reason = host.empty() ? std::string("no host given")
                          : Quoted(host) +
                                " is no IPv4 or IPv6 address, and no name but localhost is "
                                "looked up";
    return std::nullopt;
}

// Cuts the text but does not check that the host is an address. When it returns false just
// `reason` counts: `host` and `port` may have been overwritten already.
bool SplitHostPort(std::string_view text, std::uint16_t defaultPort, std::string& host,
                   std::uint16_t& port, std::string& reason) {
    std::string_view portText;
    bool hasPort = false;
    // In "[::1]:502" the bracket closes at index 4, so the host is the 3 characters "::1" and the
    // port text is "502". Without brackets exactly one colon marks a port. Two or more mean a bare
    // IPv6 address, so "fe80::1:502" is a host as a whole and gets the default port.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            reason = Quoted(text) + ": the ']' after the IPv6 address is missing";
            return false;
        }
        host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                reason = Quoted(text) + ": ':PORT' or nothing may follow ']'";
                return false;
            }
            portText = rest.substr(1);
            hasPort = true;
        }
    } else if (const auto colon = text.find(':');
               colon != std::string_view::npos &&
               text.find(':', colon + 1) == std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        hasPort = true;
    } else {
        host = std::string(text);  // a name, an IPv4 address or a bare IPv6 address
    }
    // Catches ":502" as well as "[]" and an empty text.
    if (host.empty()) {
        reason = Quoted(text) + ": no host given";
        return false;
    }
    port = defaultPort;
    // hasPort tells "host:" from "host": the first has an empty port and is refused, the second
    // takes the default.
    if (hasPort) {
        const auto number = Decimal(portText, 65535);
        if (!number || *number == 0) {
            reason = Quoted(text) + ": the port must be 1 to 65535";
            return false;
        }
        port = static_cast<std::uint16_t>(*number);
    }
    return true;
}

// Can be called again at any time: connected gives success, and a connect under way gives Pending
// without a second socket.
Status TcpStream::StartOpen() {
    if (connected_) {
        return {};
    }
    if (connecting_) {
        return Status::Failure(Reason::Pending, {});
    }
    const auto family = reinterpret_cast<const sockaddr*>(&peer_.storage)->sa_family;
    fd_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        const int error = errno;
        return Status::Failure(Reason::ConnectFailed,
                               "cannot connect to " + peer_.text + ": " + ErrorText(error), error);
    }
    // Switches off the delay that gathers small writes, so a short request leaves at once. The
    // result is not checked, since the connection works without it.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer_.storage), peer_.length) == 0) {
        // A connect that succeeds at once still goes through ContinueOpen, so the endpoints and
        // flags are set in one place. The state must be "connecting" for that, and the deadline of
        // now means no waiting.
        connecting_ = true;
        return ContinueOpen(SteadyClock::now());
    }
    if (errno != EINPROGRESS) {
        // Saved before Close, whose own call may overwrite errno.
        const int error = errno;
        Close();
        return Status::Failure(Reason::ConnectFailed,
                               "cannot connect to " + peer_.text + ": " + ErrorText(error), error);
    }
    connecting_ = true;
    return Status::Failure(Reason::Pending, {});
}

// Pending means the time ran out while the connect goes on, so it may be called again with a later
// `until`. A cancel or an error closes the socket, and a new attempt begins with StartOpen.
Status TcpStream::ContinueOpen(Deadline until) {
    if (connected_) {
        return {};
    }
    if (!connecting_) {
        return Status::Failure(Reason::NotOpen, "no connect to " + peer_.text + " is going on");
    }
    const auto wait = WaitFor(fd_, POLLOUT, wakeFd_, until);
    if (wait.woken == Woken::Timeout) {
        return Status::Failure(Reason::Pending, {});
    }
    // Holds the error of a failed wait. After a wake-up getsockopt replaces it with the result of
    // the connect, because a socket becomes writable when the connect fails too.
    int error = wait.error;
    if (wait.woken == Woken::Cancelled) {
        Close();
        return Status::Failure(Reason::Cancelled,
                               "connecting to " + peer_.text + ": " + detail::kCancelledText);
    }
    socklen_t length = sizeof error;
    if (wait.woken == Woken::Ready &&
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        Close();
        return Status::Failure(Reason::ConnectFailed,
                               "cannot connect to " + peer_.text + ": " + ErrorText(error), error);
    }
    // Recorded while the socket is connected. Close does not clear them, so they still tell the
    // last connection afterwards.
    socklen_t local = sizeof endpoints_.local;
    socklen_t remote = sizeof endpoints_.remote;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&endpoints_.local), &local);
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&endpoints_.remote), &remote);
    connecting_ = false;
    connected_ = true;
    return {};
}

void TcpStream::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    connecting_ = false;
    connected_ = false;
}

// Closes the socket and words the cause. 0 stands for the end of the stream and EPIPE for a send
// after the peer had gone; both count as closed. `doing` begins the message for other errors, as
// in "sending to ... failed".
Status TcpStream::Lost(int error, const char* doing) {
    Close();
    if (error == 0 || error == EPIPE) {
        return Status::Failure(Reason::Closed, peer_.text + " closed the connection");
    }
    if (error == ECONNRESET) {
        return Status::Failure(Reason::Closed, peer_.text + " reset the connection", error);
    }
    return Status::Failure(Reason::IoError,
                           std::string(doing) + " " + peer_.text + " failed: " + ErrorText(error),
                           error);
}

// Takes whatever is waiting and returns; TCP needs no silence, so the deadline is not used.
// `dropped` gets the first bytes that fit, and `discarded` counts them all. Reading here also
// finds a connection the peer has closed before a request is written to it.
Status TcpStream::Prepare(Deadline, std::span<std::uint8_t> dropped, std::size_t& discarded) {
    discarded = 0;
    if (!connected_) {
        return Status::Failure(Reason::NotOpen, "not connected to " + peer_.text);
    }
    std::array<std::uint8_t, 512> scratch;
    while (discarded < kMaxDiscard) {
        const ssize_t n = ::recv(fd_, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n > 0) {
            const auto count = static_cast<std::size_t>(n);
            if (discarded < dropped.size()) {
                std::memcpy(dropped.data() + discarded, scratch.data(),
                            std::min(count, dropped.size() - discarded));
            }
            discarded += count;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return Lost(n == 0 ? 0 : errno, "receiving from");
    }
    return {};
}

// Success means the kernel has taken the bytes, not that the peer has received them. After a
// timeout or a cancel part of the request may have gone out on a connection that is still open.
Status TcpStream::Write(std::span<const std::uint8_t> bytes, Deadline deadline) {
    if (!connected_) {
        return Status::Failure(Reason::NotOpen, "not connected to " + peer_.text);
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed connection into EPIPE, where the default action of
        // SIGPIPE would end the process.
        const ssize_t n =
            ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return Lost(errno, "sending to");
        }
        const auto wait = WaitFor(fd_, POLLOUT, wakeFd_, deadline);
        if (wait.woken == Woken::Timeout) {
            return Status::Failure(Reason::Timeout,
                                   peer_.text + " took no more bytes by the deadline");
        }
        if (wait.woken == Woken::Cancelled) {
            return Status::Failure(Reason::Cancelled,
                                   "sending to " + peer_.text + ": " + detail::kCancelledText);
        }
        if (wait.woken == Woken::Failed) {
            return Lost(wait.error, "waiting to send to");
        }
    }
    return {};
}

// Returns as soon as some bytes are there, from 1 to into.size(), and leaves it to the caller to
// collect a frame. `into` must not be empty, because 0 received bytes mean the end of the stream.
Status TcpStream::Read(std::span<std::uint8_t> into, std::size_t& got, Deadline until) {
    got = 0;
    if (!connected_) {
        return Status::Failure(Reason::NotOpen, "not connected to " + peer_.text);
    }
    for (;;) {
        const auto wait = WaitFor(fd_, POLLIN, wakeFd_, until);
        if (wait.woken == Woken::Timeout) {
            return Status::Failure(Reason::Timeout, {});
        }
        if (wait.woken == Woken::Cancelled) {
            return Status::Failure(Reason::Cancelled,
                                   "waiting for " + peer_.text + ": " + detail::kCancelledText);
        }
        if (wait.woken == Woken::Failed) {
            return Lost(wait.error, "waiting for");
        }
        // Any ready state leads here, a hang-up included: recv hands out what arrived before the
        // close and then reports 0.
        const ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        // A recv that returns 0 does not set errno, so 0 is passed instead of an old value.
        return Lost(n == 0 ? 0 : errno, "receiving from");
    }
}

// Never waits and never closes. 0 stands for nothing there, an error or the end of the stream, and
// that end is reported by the next Read or Prepare.
std::size_t TcpStream::ReadNow(std::span<std::uint8_t> into) {
    if (!connected_) {
        return 0;
    }
    const ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace zal::modbus
