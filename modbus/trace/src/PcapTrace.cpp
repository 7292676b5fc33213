/*
 * Turns trace events into hand-built TCP packets and appends them to a capture file. OnTrace finds
 * or opens the connection of the event's source, Data cuts the bytes into segments, and Segment
 * writes the headers and moves the sender's sequence number on. Handshake must come before the
 * data and Finish after it, since both use up sequence numbers. The connections, the packet buffer
 * and the counters are shared, so OnTrace and the destructor hold mutex_ throughout their work.
 */
#include "modbus/trace/PcapTrace.h"

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "TraceFile.h"

namespace zal::modbus::trace {
namespace {

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond time stamps
constexpr std::uint32_t kLinkTypeRaw = 101;       // each record is an IPv4 or IPv6 packet
constexpr std::uint32_t kSnapLength = 65535;
constexpr std::uint16_t kModbusPort = 502;
constexpr std::uint8_t kFin = 0x01;
constexpr std::uint8_t kSyn = 0x02;
constexpr std::uint8_t kPush = 0x08;
constexpr std::uint8_t kAck = 0x10;
// Both sides start from fixed numbers in each rebuilt connection, which makes the two directions
// easy to tell apart in a capture.
constexpr std::uint32_t kClientIsn = 0x10000000;
constexpr std::uint32_t kServerIsn = 0x20000000;
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kTcpHeader = 20;

void Put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
    Put16(at, value >> 16);
    Put16(at + 2, value);
}

// The Internet checksum's running sum of 16-bit big-endian words.
std::uint32_t Sum(const std::uint8_t* bytes, std::size_t size, std::uint32_t sum = 0) {
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
    // An odd last byte counts as the high half of a word padded with zero, so only the last piece
    // of a chained sum may have an odd size.
    if (size % 2 != 0) {
        sum += static_cast<std::uint32_t>(bytes[size - 1] << 8);
    }
    return sum;
}
// Adds the carries back into the low 16 bits and inverts. One round may carry again, hence the
// loop: 0x2FFFF gives 0x10001, then 0x0002, and the result is 0xFFFD.
std::uint16_t Fold(std::uint32_t sum) {
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::int64_t Nanoseconds(std::chrono::nanoseconds d) {
    return d.count();
}

// The address and port of a socket address; an IPv4 address mapped into IPv6 as IPv4.
void Take(const sockaddr_storage& a, bool& v6, std::array<std::uint8_t, 16>& address,
          std::uint16_t& port) {
    address.fill(0);
    if (a.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &a, sizeof in6);
        port = ntohs(in6.sin6_port);
        // A mapped address holds its IPv4 part in the last 4 of its 16 bytes; these move to the
        // front, where Segment reads an IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            v6 = false;
            std::memcpy(address.data(), in6.sin6_addr.s6_addr + 12, 4);
        } else {
            v6 = true;
            std::memcpy(address.data(), in6.sin6_addr.s6_addr, 16);
        }
    } else {
        sockaddr_in in{};
        std::memcpy(&in, &a, sizeof in);
        port = ntohs(in.sin_port);
        v6 = false;
        std::memcpy(address.data(), &in.sin_addr, 4);
    }
}

// Compares the whole storage byte for byte, so family, address and port must match on both ends,
// and so must the bytes that the address does not use.
bool Same(const Endpoints& a, const Endpoints& b) {
    return std::memcmp(&a.local, &b.local, sizeof a.local) == 0 &&
           std::memcmp(&a.remote, &b.remote, sizeof a.remote) == 0;
}

}  // namespace

// The two clocks are read together, so that Segment can turn the steady times of events into
// wall-clock time.
PcapTrace::PcapTrace(std::unique_ptr<TraceFile> file)
    : file_(std::move(file)),
      steadyStartNs_(Nanoseconds(SteadyClock::now().time_since_epoch())),
      wallStartNs_(Nanoseconds(std::chrono::system_clock::now().time_since_epoch())) {
    // Room for the record header, the larger IP header and two frames of payload, so that ordinary
    // segments reuse the buffer without allocating.
    packet_.reserve(16 + kIpv6Header + kTcpHeader + 2 * kMaxMbapFrameSize);
}

// Runs before file_ is destroyed, so the closing segments still reach the file.
PcapTrace::~PcapTrace() {
    std::lock_guard lock(mutex_);
    const std::int64_t now = Nanoseconds(SteadyClock::now().time_since_epoch());
    for (auto& [source, c] : connections_) {
        if (c.open) {
            Finish(c, false, now);
        }
    }
}

void PcapTrace::Flush() noexcept {
    file_->Flush();
}

std::string PcapTrace::Error() const {
    return file_->Error();
}

// Builds one capture record in packet_ and appends it. The caller holds mutex_, and the payload
// must leave the packet within IP's 16-bit length, which Data sees to.
void PcapTrace::Segment(Connection& c, bool fromClient, std::uint8_t flags,
                        std::span<const std::uint8_t> payload, std::int64_t timeNs) {
    const std::size_t ipSize = c.v6 ? kIpv6Header : kIpv4Header;
    const std::size_t size = ipSize + kTcpHeader + payload.size();
    // Zeroes the reused buffer: fields not set below must be 0, and so must the checksum fields
    // while their sums are taken.
    packet_.assign(16 + size, 0);
    std::uint8_t* record = packet_.data();
    // With starts of 5 s steady and 1000 s wall, an event at 7.25 s steady falls at 1002.25 s:
    // seconds 1002, micros 250000.
    const std::int64_t wall = wallStartNs_ + (timeNs - steadyStartNs_);
    const auto seconds = static_cast<std::uint32_t>(wall / 1000000000);
    const auto micros = static_cast<std::uint32_t>(wall % 1000000000 / 1000);
    const auto length = static_cast<std::uint32_t>(size);
    // The record header is in the host's byte order, as the file header is; the packet after it is
    // big-endian. The length stands twice, as captured and original size, because nothing is cut
    // off.
    std::memcpy(record, &seconds, 4);
    std::memcpy(record + 4, &micros, 4);
    std::memcpy(record + 8, &length, 4);
    std::memcpy(record + 12, &length, 4);

    std::uint8_t* ip = record + 16;
    const std::uint8_t* source = fromClient ? c.client.data() : c.server.data();
    const std::uint8_t* destination = fromClient ? c.server.data() : c.client.data();
    const std::size_t addressSize = c.v6 ? 16 : 4;
    const auto tcpLength = static_cast<std::uint32_t>(kTcpHeader + payload.size());
    if (c.v6) {
        ip[0] = 0x60;
        // IPv6 counts only what follows its header, while IPv4 below counts its header too: 12
        // bytes of payload give 32 here and 52 there.
        Put16(ip + 4, tcpLength);
        ip[6] = IPPROTO_TCP;
        ip[7] = 64;
        std::memcpy(ip + 8, source, 16);
        std::memcpy(ip + 24, destination, 16);
    } else {
        ip[0] = 0x45;
        Put16(ip + 2, length);
        Put16(ip + 4, ++ipId_);
        ip[6] = 0x40;  // don't fragment
        ip[8] = 64;
        ip[9] = IPPROTO_TCP;
        std::memcpy(ip + 12, source, 4);
        std::memcpy(ip + 16, destination, 4);
        // Comes last because it covers all the header fields set above.
        Put16(ip + 10, Fold(Sum(ip, kIpv4Header)));
    }

    std::uint8_t* tcp = ip + ipSize;
    std::uint32_t& seq = fromClient ? c.clientSeq : c.serverSeq;
    // The other side's next sequence number, so each segment with ACK acknowledges everything
    // written from that side so far.
    const std::uint32_t ack = fromClient ? c.serverSeq : c.clientSeq;
    Put16(tcp, fromClient ? c.clientPort : c.serverPort);
    Put16(tcp + 2, fromClient ? c.serverPort : c.clientPort);
    Put32(tcp + 4, seq);
    Put32(tcp + 8, (flags & kAck) != 0 ? ack : 0);
    // The header length in 32-bit words, in the upper four bits: 20 / 4 = 5 gives 0x50.
    tcp[12] = (kTcpHeader / 4) << 4;
    tcp[13] = flags;
    Put16(tcp + 14, 65535);
    if (!payload.empty()) {
        std::memcpy(tcp + kTcpHeader, payload.data(), payload.size());
    }
    // The checksum over the pseudo-header (addresses, protocol, length) and the segment.
    std::uint32_t sum = Sum(source, addressSize);
    sum = Sum(destination, addressSize, sum);
    sum += IPPROTO_TCP + tcpLength;
    Put16(tcp + 16, Fold(Sum(tcp, tcpLength, sum)));

    // SYN and FIN each take up one number, a plain ACK none. A first request of 12 bytes moves the
    // client from 0x10000001 to 0x1000000D.
    seq += static_cast<std::uint32_t>(payload.size()) + ((flags & (kSyn | kFin)) != 0 ? 1 : 0);
    file_->Append(std::span<const std::uint8_t>(packet_));
}

void PcapTrace::Data(Connection& c, bool fromClient, std::span<const std::uint8_t> bytes,
                     std::int64_t timeNs) {
    // A frame is at most a few hundred bytes; anything longer is cut into segments that fit an
    // IP packet.
    constexpr std::size_t kMaxSegment = 32768;
    // 40000 bytes become segments of 32768 and 7232; an empty span writes nothing.
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kMaxSegment);
        Segment(c, fromClient, kPush | kAck, bytes.first(n), timeNs);
        bytes = bytes.subspan(n);
    }
}

// Needs the addresses and ports filled in. Resets the sequence numbers, so a reopened connection
// starts afresh, and leaves each side one past its initial number.
void PcapTrace::Handshake(Connection& c, std::int64_t timeNs) {
    c.open = true;
    c.clientSeq = kClientIsn;
    c.serverSeq = kServerIsn;
    c.replyBytes = 0;
    Segment(c, true, kSyn, {}, timeNs);
    Segment(c, false, kSyn | kAck, {}, timeNs);
    Segment(c, true, kAck, {}, timeNs);
}

// The last ACK confirms the second FIN. Only `open` is cleared: `tcp` stays set, so OnTrace does
// not later take this source for a serial line.
void PcapTrace::Finish(Connection& c, bool serverFirst, std::int64_t timeNs) {
    const bool first = !serverFirst;  // true: the client closes first
    Segment(c, first, kFin | kAck, {}, timeNs);
    Segment(c, !first, kFin | kAck, {}, timeNs);
    Segment(c, first, kAck, {}, timeNs);
    c.open = false;
}

// Nothing may escape a noexcept method, since that would end the program, so the whole body stands
// in a try block.
void PcapTrace::OnTrace(const TraceEvent& event) noexcept {
    try {
        std::lock_guard lock(mutex_);
        Connection& c = connections_[event.source];
        const std::int64_t t = event.timeNs;
        if (event.endpoints != nullptr) {
            if (c.open && !(c.tcp && Same(c.endpoints, *event.endpoints))) {
                // The client is on a new connection: the old one ended unseen (a close).
                Finish(c, false, t);
            }
            if (!c.open) {
                c.tcp = true;
                c.endpoints = *event.endpoints;
                bool v6Server = false;
                Take(c.endpoints.local, c.v6, c.client, c.clientPort);
                Take(c.endpoints.remote, v6Server, c.server, c.serverPort);
                if (event.framing == Framing::Rtu) {
                    // Only the port in the packets changes; c.endpoints keeps the real one, so
                    // Same still recognises the connection at the next event.
                    c.serverPort = kModbusPort;
                }
                Handshake(c, t);
            }
        } else if (!c.open && !c.tcp && !event.bytes.empty()) {
            // A serial line: a connection of its own to port 502, for as long as the trace runs.
            const int line = ++serialLines_;
            c.v6 = false;
            c.client = {127, 0, 0, 1};
            c.server = {127, 0, static_cast<std::uint8_t>(1 + line / 256),
                        static_cast<std::uint8_t>(line % 256)};
            c.clientPort = static_cast<std::uint16_t>(49152 + line % 16384);
            c.serverPort = kModbusPort;
            Handshake(c, t);
        }
        if (c.open) {
            switch (event.direction) {
                case Direction::Sent:
                    Data(c, true, event.bytes, t);
                    // A request starts a new exchange, so a failure that follows it directly has
                    // all its bytes written.
                    c.replyBytes = 0;
                    break;
                case Direction::Discarded:
                    Data(c, false, event.bytes, t);
                    break;
                case Direction::Received:
                    Data(c, false, event.bytes, t);
                    c.replyBytes = event.bytes.size();
                    break;
                case Direction::Failed:
                    // A failure after a reply that did not fit repeats the reply's bytes: only
                    // what came beyond them is new.
                    if (event.bytes.size() > c.replyBytes) {
                        // After a reply of 9 bytes, a failure that carries 12 adds only the last
                        // 3.
                        Data(c, false, event.bytes.subspan(c.replyBytes), t);
                        c.replyBytes = event.bytes.size();
                    }
                    break;
            }
            // Checked after the switch, so that the event's own bytes come before the FIN.
            if (event.endpoints == nullptr && c.tcp) {
                // The client's connection is gone: the peer closed it, or the client did after
                // a failure.
                Finish(c, event.failure != nullptr && event.failure->reason == Reason::Closed, t);
            }
        }
    } catch (...) {
        // Out of memory: the event is lost, the client goes on.
    }
}

std::unique_ptr<PcapTrace> OpenPcapTrace(const std::string& path, std::string& error) {
    std::unique_ptr<TraceFile> file = TraceFile::Open(path, false, error);
    if (!file) {
        return nullptr;
    }
    // Bytes 8 to 15, the time zone and accuracy fields of the format, stay 0.
    std::uint8_t header[24] = {};
    const std::uint32_t magic = kPcapMagic;
    const std::uint16_t major = 2;
    const std::uint16_t minor = 4;
    const std::uint32_t snap = kSnapLength;
    const std::uint32_t link = kLinkTypeRaw;
    std::memcpy(header, &magic, 4);
    std::memcpy(header + 4, &major, 2);
    std::memcpy(header + 6, &minor, 2);
    std::memcpy(header + 16, &snap, 4);
    std::memcpy(header + 20, &link, 4);
    file->Append(std::span<const std::uint8_t>(header));
    // Written out at once, so that a file that cannot be written is reported here and not during
    // the trace.
    file->Flush();
    if (const std::string failed = file->Error(); !failed.empty()) {
        error = path + ": " + failed;
        return nullptr;
    }
    try {
        return std::unique_ptr<PcapTrace>(new PcapTrace(std::move(file)));
    } catch (const std::bad_alloc&) {
        error = "cannot start the capture " + path + ": out of memory";
        return nullptr;
    }
}

}  // namespace zal::modbus::trace
