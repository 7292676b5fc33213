/*
 * Wraps PDUs into MBAP or RTU frames and finds where a frame ends in a buffer that is still
 * filling. The finders return a default FrameScan while bytes are lacking, Complete with the
 * frame's size, or Bad when no usable boundary can follow, so a caller appends bytes and scans
 * again from the start. RTU has no length field, so its sizes come from the function code and byte
 * count through Pdu.cpp. ScanReply puts the checks against the request on top of this.
 */
#include "modbus/Framing.h"

#include <string>

#include "modbus/Crc16.h"

namespace zal::modbus {
namespace {

FrameScan Complete(std::size_t size) {
    return FrameScan{FrameStatus::Complete, size, {}};
}

// The size stays 0, since bytes refused this way have no end that could be relied on.
FrameScan Bad(Check check, std::string text) {
    return FrameScan{FrameStatus::Bad, 0, Status::BadReply(check, std::move(text))};
}

std::string Hex(unsigned value, int digits);

Status WrongUnit(std::uint8_t got, std::uint8_t wanted) {
    return Status::BadReply(Check::Unit, "unit " + std::to_string(got) + " in the reply to unit " +
                                             std::to_string(wanted));
}

std::string Hex(unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    // Goes from the highest hex digit down: 0x2B with two digits shifts by 4 for the 2, then by 0
    // for the B.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        text += kDigits[(value >> shift) & 15u];
    }
    return text;
}

// A frame that would be `size` bytes long, from a PDU size the framer worked out.
FrameScan RtuFrameOf(std::size_t pduSize, std::size_t have) {
    // Unit, PDU and two CRC bytes. A garbled byte count of 255 makes a PDU of 257 and a frame of
    // 260; refusing it at once avoids waiting for bytes that will not come.
    const std::size_t size = 1 + pduSize + 2;
    if (size > kMaxRtuFrameSize) {
        return Bad(Check::FrameLength, "a frame of " + std::to_string(size) +
                                           " bytes by its function and byte count (at most " +
                                           std::to_string(kMaxRtuFrameSize) + ")");
    }
    return have < size ? FrameScan{} : Complete(size);
}

}  // namespace

const char* FramingName(Framing framing) {
    return framing == Framing::Mbap ? "MBAP" : "RTU";
}

// `out` must have room for the header and the PDU; nothing here checks it. Returns the number of
// bytes to send.
std::size_t MbapFramer::Frame(std::uint16_t transaction, std::uint8_t unit,
                              std::span<const std::uint8_t> pdu, std::span<std::uint8_t> out) {
    PutWord(out, 0, transaction);
    PutWord(out, 2, 0);
    // The length counts the unit byte and the PDU but not the six bytes up to itself: a read
    // request of 5 bytes gives 6, in a frame of 12.
    PutWord(out, 4, static_cast<std::uint16_t>(pdu.size() + 1));
    out[6] = unit;
    std::copy(pdu.begin(), pdu.end(), out.begin() + kMbapHeaderSize);
    return kMbapHeaderSize + pdu.size();
}

FrameScan MbapFramer::Find(std::span<const std::uint8_t> pending) {
    if (pending.size() < 6) {
        return {};  // the length field has not arrived yet
    }
    const std::uint16_t length = Word(pending, 4);
    // Checked before waiting for the body; otherwise a nonsense length could keep the caller
    // waiting for up to 65535 bytes.
    if (length < kMinMbapLength || length > kMaxMbapLength) {
        return Bad(Check::Length, "MBAP length " + std::to_string(length) + " (" +
                                      std::to_string(kMinMbapLength) + " to " +
                                      std::to_string(kMaxMbapLength) + ")");
    }
    const std::size_t size = 6u + length;
    return pending.size() < size ? FrameScan{} : Complete(size);
}

// The frame must hold at least the 7 header bytes; they are read without a check.
MbapHeader MbapFramer::Header(std::span<const std::uint8_t> frame) {
    return MbapHeader{Word(frame, 0), Word(frame, 2), Word(frame, 4), frame[6]};
}

std::size_t RtuFramer::Frame(std::uint8_t unit, std::span<const std::uint8_t> pdu,
                             std::span<std::uint8_t> out) {
    out[0] = unit;
    std::copy(pdu.begin(), pdu.end(), out.begin() + 1);
    const std::size_t size = 1 + pdu.size();
    // The CRC covers the unit and the PDU and goes out low byte first, unlike the words inside the
    // PDU: 0x0A84 is sent as 84 0A.
    const std::uint16_t crc = Crc16(out.first(size));
    out[size] = static_cast<std::uint8_t>(crc);
    out[size + 1] = static_cast<std::uint8_t>(crc >> 8);
    return size + 2;
}

bool RtuFramer::CrcFits(std::span<const std::uint8_t> frame) {
    // Running this CRC over a frame together with its own CRC, low byte first, leaves 0, so the
    // two need not be compared.
    return frame.size() >= kMinRtuFrameSize && Crc16(frame) == 0;
}

// Finds the end only; the CRC is left to ScanReply. A PDU size of 0 means that the byte count has
// not arrived, and no size at all means that the function is unknown and the end cannot be worked
// out.
FrameScan RtuFramer::FindReply(std::span<const std::uint8_t> pending) {
    if (pending.size() < 2) {
        return {};
    }
    const auto pduSize = ReplyPduSize(pending.subspan(1));
    if (!pduSize) {
        return Bad(Check::Function, "function code " + Hex(pending[1], 2) +
                                        ", which no reply of a read or "
                                        "write has (or a frame garbled on the line)");
    }
    return *pduSize == 0 ? FrameScan{} : RtuFrameOf(*pduSize, pending.size());
}

FrameScan RtuFramer::FindRequest(std::span<const std::uint8_t> pending) {
    if (pending.size() < 2) {
        return {};
    }
    const auto pduSize = RequestPduSize(pending.subspan(1));
    if (pduSize) {
        return *pduSize == 0 ? FrameScan{} : RtuFrameOf(*pduSize, pending.size());
    }
    // A function of unknown layout ends where the CRC first fits.
    for (std::size_t size = kMinRtuFrameSize; size <= pending.size() && size <= kMaxRtuFrameSize;
         ++size) {
        // Tries each length from the shortest frame up, as the CRC over a complete frame is 0.
        // Below the maximum size a miss means that more bytes are needed; at the maximum it is
        // final.
        if (Crc16(pending.first(size)) == 0) {
            return Complete(size);
        }
    }
    if (pending.size() >= kMaxRtuFrameSize) {
        return Bad(Check::Crc, "no CRC fits within " + std::to_string(kMaxRtuFrameSize) +
                                   " bytes of a request of function " + Hex(pending[1], 2));
    }
    return {};
}

// Bad means that there is no frame to use. Complete means that one was found, and `failure` then
// says whether it is a good reply, a Modbus exception or a frame that failed a check, so callers
// must look at both.
FrameScan ScanReply(const Expectation& expected, std::span<const std::uint8_t> received) {
    const Request& request = *expected.request;
    FrameScan scan;
    std::span<const std::uint8_t> pdu;
    if (expected.framing == Framing::Mbap) {
        const std::size_t have = received.size();
        // The header fields are judged as soon as their bytes are in. A late reply with id 7 to
        // request 8 is refused after two bytes, without waiting for the rest.
        if (have >= 2 && Word(received, 0) != expected.transaction) {
            return Bad(Check::TransactionId, "transaction id " + std::to_string(Word(received, 0)) +
                                                 " in the reply to " +
                                                 std::to_string(expected.transaction));
        }
        if (have >= 4 && Word(received, 2) != 0) {
            return Bad(Check::ProtocolId,
                       "protocol id " + std::to_string(Word(received, 2)) + " (0 expected)");
        }
        scan = MbapFramer::Find(received);
        if (scan.status == FrameStatus::Bad) {
            return scan;
        }
        if (have >= kMbapHeaderSize && received[6] != expected.unit) {
            return FrameScan{FrameStatus::Bad, 0, WrongUnit(received[6], expected.unit)};
        }
        if (scan.status != FrameStatus::Complete) {
            return scan;
        }
        pdu = MbapFramer::Pdu(received.first(scan.size));
    } else {
        scan = RtuFramer::FindReply(received);
        if (scan.status != FrameStatus::Complete) {
            return scan;
        }
        const auto frame = received.first(scan.size);
        // The CRC comes before the unit: in a damaged frame the unit byte may be wrong too, and
        // the damage is the better explanation.
        if (!RtuFramer::CrcFits(frame)) {
            const std::uint16_t got =
                static_cast<std::uint16_t>(frame[scan.size - 2] | frame[scan.size - 1] << 8);
            scan.failure = Status::BadReply(
                Check::Crc, "CRC " + Hex(got, 4) + ", " +
                                Hex(Crc16(frame.first(scan.size - 2)), 4) + " expected");
            return scan;
        }
        if (frame[0] != expected.unit) {
            scan.failure = WrongUnit(frame[0], expected.unit);
            return scan;
        }
        pdu = RtuFramer::Pdu(frame);
    }
    scan.failure = CheckReplyPdu(request, pdu);
    // An exception reply must also end with its frame. A BadReply found earlier is kept, since it
    // says more than the extra bytes do.
    if (scan.failure.reason != Reason::BadReply && received.size() > scan.size) {
        scan.failure =
            Status::BadReply(Check::StrayBytes, std::to_string(received.size() - scan.size) +
                                                    " more bytes behind the reply's frame of " +
                                                    std::to_string(scan.size));
    }
    return scan;
}

}  // namespace zal::modbus
