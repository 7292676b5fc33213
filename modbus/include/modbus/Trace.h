#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "modbus/Framing.h"
#include "modbus/Status.h"

// The frame trace: a sink the client calls for every frame it sends and receives and for every
// failure. Without a sink the client only tests a null pointer; the writers of text lines and
// pcap files are sinks of their own.
namespace zal::modbus {

enum class Direction : std::uint8_t {
    Sent,       // a request frame went out
    Received,   // a reply frame came in (whether it passed the checks or not)
    Discarded,  // bytes that arrived unasked were dropped before a request
    Failed,     // an open or an exchange failed: `failure` says why
};

// The addresses of a TCP connection, for writers that rebuild its packets.
struct Endpoints {
    sockaddr_storage local{};
    sockaddr_storage remote{};
};

// One event. Its spans and pointers are valid only during the sink's call.
struct TraceEvent {
    std::int64_t timeNs = 0;  // the monotonic clock (std::chrono::steady_clock), nanoseconds
    Direction direction = Direction::Sent;
    Framing framing = Framing::Mbap;
    std::string_view peer;                 // "127.0.0.1:1502", "[::1]:1502", "/dev/ttyUSB0"
    const Endpoints* endpoints = nullptr;  // TCP streams: the connection's addresses
    std::uint8_t unit = 0;
    std::uint16_t transaction = 0;  // MBAP: the request's transaction id
    // Sent: the request frame. Received: the reply frame (the bytes received when they formed
    // no frame). Discarded: the bytes dropped. Failed: what had arrived of the reply, if any.
    std::span<const std::uint8_t> bytes;
    // Received and Failed: the request frame being answered (empty for an open).
    std::span<const std::uint8_t> request;
    // Received and Failed: microseconds since the request was sent; -1 otherwise.
    std::int64_t waitUs = -1;
    const Status* failure = nullptr;  // Failed, and Received for a reply that failed a check
    // The client that traces: one value per client, so that a sink shared by several clients
    // can tell their connections apart.
    const void* source = nullptr;
};

class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Called on the client's thread, inside its calls; must not throw and should be quick.
    virtual void OnTrace(const TraceEvent& event) noexcept = 0;
};

}  // namespace zal::modbus
