#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "modbus/Trace.h"

// The frame trace as a capture file that Wireshark and tshark read: classic pcap, raw IP packets
// (LINKTYPE_RAW). Each frame becomes one TCP segment of a rebuilt connection:
//  - Modbus TCP (and TLS, as clear text): the connection's real addresses and ports, IPv4 or IPv6,
//    sequence numbers that grow with the bytes, a handshake before its first frame and a close
//    when the client's connection ends. Port 502 is decoded as Modbus/TCP by itself; any other
//    with `-o mbtcp.tcp.port:PORT`.
//  - RTU frames (a serial line, or TCP through a serial gateway): the frames with their CRC on a
//    connection to port 502, decoded with `-d tcp.port==502,mbrtu`. Through a gateway the real
//    addresses and the client's port; on a serial line 127.0.0.1 to 127.0.1.N, N counting the
//    lines in the order they were first traced.
// Bytes dropped before a request and what had arrived of a reply that failed are the server's
// segments too, so the capture holds every byte received.
namespace zal::modbus::trace {

class TraceFile;

class PcapTrace final : public TraceSink {
public:
    ~PcapTrace() override;
    PcapTrace(const PcapTrace&) = delete;
    PcapTrace& operator=(const PcapTrace&) = delete;

    // Shared by any number of clients on any threads.
    void OnTrace(const TraceEvent& event) noexcept override;
    // Writes out what is buffered now (it is written at least every quarter of a second anyway,
    // and at the end, with a close for every connection still open).
    void Flush() noexcept;
    // The first write that failed, or empty.
    std::string Error() const;

private:
    friend std::unique_ptr<PcapTrace> OpenPcapTrace(const std::string& path, std::string& error);
    // A rebuilt TCP connection: what its segments carry and where its sequence numbers are.
    struct Connection {
        bool open = false;
        bool tcp = false;  // a real TCP connection: it ends when the client's connection does
        bool v6 = false;
        std::array<std::uint8_t, 16> client{};
        std::array<std::uint8_t, 16> server{};
        std::uint16_t clientPort = 0;
        std::uint16_t serverPort = 0;
        std::uint32_t clientSeq = 0;
        std::uint32_t serverSeq = 0;
        std::size_t replyBytes = 0;  // of the exchange going on, already written
        Endpoints endpoints;         // the real connection's, to tell the next one from it
    };
    explicit PcapTrace(std::unique_ptr<TraceFile> file);

    void Segment(Connection& c, bool fromClient, std::uint8_t flags,
                 std::span<const std::uint8_t> payload, std::int64_t timeNs);
    // `bytes` from one side, in as many segments as it takes.
    void Data(Connection& c, bool fromClient, std::span<const std::uint8_t> bytes,
              std::int64_t timeNs);
    void Handshake(Connection& c, std::int64_t timeNs);
    void Finish(Connection& c, bool serverFirst, std::int64_t timeNs);

    std::unique_ptr<TraceFile> file_;
    std::int64_t steadyStartNs_;
    std::int64_t wallStartNs_;

    std::mutex mutex_;                               // all below
    std::map<const void*, Connection> connections_;  // by the client that traces
    int serialLines_ = 0;
    std::uint16_t ipId_ = 0;
    std::vector<std::uint8_t> packet_;
};

// A capture into the file at `path`, created or emptied, its header written. Nothing, with
// `error` saying why, when the file cannot be opened or written.
std::unique_ptr<PcapTrace> OpenPcapTrace(const std::string& path, std::string& error);

}  // namespace zal::modbus::trace
