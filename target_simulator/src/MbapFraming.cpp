/*
 * Finds Modbus/TCP frames in a byte stream and checks the requests inside them. ScanFrame works on
 * the bytes received so far and gives the size of a frame once all of it is there; the other
 * functions expect such a whole frame, since they index into it without checking its length first.
 * CheckRequest turns the frame into either an address range or a Modbus exception code. Nothing is
 * kept between calls.
 */
#include "target_simulator/MbapFraming.h"

namespace zal::sim {
namespace {

// Joins two bytes, high byte first: 0x01 0x2C gives 300. The caller makes sure that at + 1 is
// inside the span.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

RequestCheck Refuse(std::uint8_t exception) {
    return RequestCheck{std::nullopt, exception};
}

}  // namespace

FrameScan ScanFrame(std::span<const std::uint8_t> pending) {
    if (pending.size() < 6) {
        return {};  // the length field has not arrived yet
    }
    const std::uint16_t length = Word(pending, 4);
    // Judged as soon as six bytes are there, so a stream with a senseless length is refused at
    // once instead of waited on.
    if (length < kMinMbapLength || length > kMaxMbapLength) {
        return {FrameStatus::BadLength, 0};
    }
    // The length counts what follows it, the unit byte and the PDU: a length of 6 makes a frame of
    // 12 bytes.
    const std::size_t size = 6u + length;
    if (pending.size() < size) {
        return {};
    }
    return {FrameStatus::Complete, size};
}

std::uint16_t TransactionId(std::span<const std::uint8_t> frame) {
    return Word(frame, 0);
}

std::uint16_t ProtocolId(std::span<const std::uint8_t> frame) {
    return Word(frame, 2);
}

RequestCheck CheckRequest(std::span<const std::uint8_t> frame) {
    using access::RegisterArea;
    const auto pdu = frame.subspan(kMbapHeaderSize);
    const std::uint8_t function = pdu[0];

    // The supported functions: their area, whether they write, the most they may ask for (0 for
    // the single writes, which carry a value in place of a quantity).
    struct Function {
        std::uint8_t code;
        RegisterArea area;
        bool write;
        std::uint16_t maxQuantity;
    };
    static constexpr Function kFunctions[] = {
        {1, RegisterArea::Coils, false, kMaxReadBits},
        {2, RegisterArea::DiscreteInputs, false, kMaxReadBits},
        {3, RegisterArea::HoldingRegisters, false, kMaxReadRegisters},
        {4, RegisterArea::InputRegisters, false, kMaxReadRegisters},
        {5, RegisterArea::Coils, true, 0},
        {6, RegisterArea::HoldingRegisters, true, 0},
        {15, RegisterArea::Coils, true, kMaxWriteBits},
        {16, RegisterArea::HoldingRegisters, true, kMaxWriteRegisters},
    };
    const Function* known = nullptr;
    for (const Function& f : kFunctions) {
        if (f.code == function) {
            known = &f;
        }
    }
    if (known == nullptr) {
        return Refuse(kIllegalFunction);
    }
    RequestRange range;
    range.function = function;
    range.area = known->area;
    range.write = known->write;
    const std::uint16_t maxQuantity = known->maxQuantity;
    // Every supported request has the address and a quantity (or value) behind the function.
    if (pdu.size() < 5) {
        return Refuse(kIllegalDataValue);
    }
    range.address = Word(pdu, 1);
    if (function == 5 || function == 6) {
        if (pdu.size() != 5) {
            return Refuse(kIllegalDataValue);
        }
        const std::uint16_t value = Word(pdu, 3);
        if (function == 5 && value != 0x0000 && value != 0xFF00) {
            return Refuse(kIllegalDataValue);
        }
        // One address, and address + 1 is at most 65536, so a single write needs no check of the
        // range's end.
        range.quantity = 1;
        return RequestCheck{range, 0};
    }
    range.quantity = Word(pdu, 3);
    if (range.quantity < 1 || range.quantity > maxQuantity) {
        return Refuse(kIllegalDataValue);
    }
    if (function == 15 || function == 16) {
        // Function, address, quantity, byte count, then exactly the bytes the quantity needs.
        const std::size_t bytes = function == 15 ? (range.quantity + 7u) / 8u : range.quantity * 2u;
        // Ten coils need (10 + 7) / 8 = 2 bytes and three registers 6. The size test comes first,
        // because pdu[5] may not exist.
        if (pdu.size() < 6 || pdu[5] != bytes || pdu.size() != 6 + bytes) {
            return Refuse(kIllegalDataValue);
        }
    } else if (pdu.size() != 5) {
        return Refuse(kIllegalDataValue);
    }
    // Summed in 32 bits, as 16 would wrap: 65535 with quantity 1 gives 65536 and passes, with
    // quantity 2 it is refused.
    if (std::uint32_t{range.address} + range.quantity > 65536u) {
        return Refuse(kIllegalDataAddress);
    }
    return RequestCheck{range, 0};
}

}  // namespace zal::sim
