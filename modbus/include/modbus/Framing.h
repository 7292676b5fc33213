#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "modbus/Pdu.h"
#include "modbus/Status.h"

// The two framings of a Modbus PDU on a byte stream, for both sides: a client frames requests and
// takes replies, a server takes requests and frames replies, with the same code. A stream may be
// cut anywhere: every scan looks only at the bytes so far and says whether a frame is complete.
namespace zal::modbus {

enum class Framing : std::uint8_t {
    Mbap,  // Modbus TCP: the 7-byte MBAP header, then the PDU
    Rtu,   // Modbus RTU: unit, PDU, CRC-16 (on a serial line, or on TCP through a gateway)
};

// "MBAP" or "RTU".
const char* FramingName(Framing framing);

enum class FrameStatus : std::uint8_t {
    NeedMore,  // the bytes so far are the start of a frame
    Complete,  // `size` bytes from the start form one frame
    Bad,       // no frame can start like this: `failure` says why
};

struct FrameScan {
    FrameStatus status = FrameStatus::NeedMore;
    std::size_t size = 0;  // Complete: the frame's size
    Status failure;        // Bad: a BadReply naming the check
};

inline constexpr std::size_t kMbapHeaderSize = 7;  // transaction, protocol, length, unit
inline constexpr std::size_t kMaxMbapFrameSize = kMbapHeaderSize - 1 + 254;
// The MBAP length counts the unit id and the PDU: at least a function code, at most 253 bytes.
inline constexpr std::uint16_t kMinMbapLength = 2;
inline constexpr std::uint16_t kMaxMbapLength = 254;

struct MbapHeader {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;
    std::uint8_t unit = 0;
};

class MbapFramer {
public:
    // The header (protocol 0, the length of the PDU + 1) and the PDU into `out`, which holds at
    // least kMbapHeaderSize + pdu.size() bytes; the frame's size.
    static std::size_t Frame(std::uint16_t transaction, std::uint8_t unit,
                             std::span<const std::uint8_t> pdu, std::span<std::uint8_t> out);
    // The first frame of `pending`, by its length field; Bad (Check::Length) for a length
    // outside 2..254.
    static FrameScan Find(std::span<const std::uint8_t> pending);
    // The header of at least kMbapHeaderSize bytes.
    static MbapHeader Header(std::span<const std::uint8_t> frame);
    static std::span<const std::uint8_t> Pdu(std::span<const std::uint8_t> frame) {
        return frame.subspan(kMbapHeaderSize);
    }
};

// Unit, the shortest PDU (a function code) and the CRC.
inline constexpr std::size_t kMinRtuFrameSize = 4;
// Unit, the longest PDU (253 bytes) and the CRC.
inline constexpr std::size_t kMaxRtuFrameSize = 256;
// Unit 0 on a serial line is a broadcast: every device carries out a write and none answers.
inline constexpr std::uint8_t kBroadcastUnit = 0;

class RtuFramer {
public:
    // Unit, PDU and CRC (low byte first) into `out`, which holds at least pdu.size() + 3 bytes;
    // the frame's size.
    static std::size_t Frame(std::uint8_t unit, std::span<const std::uint8_t> pdu,
                             std::span<std::uint8_t> out);
    // Client side: the first reply frame of `pending`, as long as its function code and byte
    // count say; Bad with Check::Function for a function code that no reply of a supported
    // function has, Check::FrameLength for a byte count that would make it longer than 256
    // bytes. The CRC is not looked at.
    static FrameScan FindReply(std::span<const std::uint8_t> pending);
    // Server side: the first request frame of `pending`, as long as its function code and byte
    // count say for the supported functions; for any other function code, the shortest length
    // from 4 bytes on at which the CRC fits (Bad, Check::Crc, once 256 bytes have no such end).
    static FrameScan FindRequest(std::span<const std::uint8_t> pending);
    static bool CrcFits(std::span<const std::uint8_t> frame);
    static std::span<const std::uint8_t> Pdu(std::span<const std::uint8_t> frame) {
        return frame.subspan(1, frame.size() - 3);
    }
};

// What the client expects of the reply to the request it sent.
struct Expectation {
    Framing framing = Framing::Mbap;
    std::uint16_t transaction = 0;  // MBAP
    std::uint8_t unit = 0;
    const Request* request = nullptr;
};

// The reply checks of the client over the bytes received so far (which may be cut anywhere):
// NeedMore; Bad as soon as a header field cannot fit (MBAP: transaction id, protocol id, length
// range, unit, in this order; RTU: an impossible function code or length); Complete with the
// frame's size once it is whole, `failure` then holding the outcome: Ok, Exception or
// GatewayException, or BadReply (RTU: the CRC first, then the unit; then the PDU's checks, see
// CheckReplyPdu; last, Check::StrayBytes when more bytes than the frame were received).
FrameScan ScanReply(const Expectation& expected, std::span<const std::uint8_t> received);

}  // namespace zal::modbus
