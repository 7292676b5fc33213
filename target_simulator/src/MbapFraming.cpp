#include "target_simulator/MbapFraming.h"

namespace zal::sim {
namespace {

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
    if (length < kMinMbapLength || length > kMaxMbapLength) {
        return {FrameStatus::BadLength, 0};
    }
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

    RequestRange range;
    range.function = function;
    std::uint16_t maxQuantity = 0;
    switch (function) {
        case 1:
            range.area = RegisterArea::Coils;
            maxQuantity = kMaxReadBits;
            break;
        case 2:
            range.area = RegisterArea::DiscreteInputs;
            maxQuantity = kMaxReadBits;
            break;
        case 3:
            range.area = RegisterArea::HoldingRegisters;
            maxQuantity = kMaxReadRegisters;
            break;
        case 4:
            range.area = RegisterArea::InputRegisters;
            maxQuantity = kMaxReadRegisters;
            break;
        case 5:
            range.area = RegisterArea::Coils;
            range.write = true;
            break;
        case 6:
            range.area = RegisterArea::HoldingRegisters;
            range.write = true;
            break;
        case 15:
            range.area = RegisterArea::Coils;
            range.write = true;
            maxQuantity = kMaxWriteBits;
            break;
        case 16:
            range.area = RegisterArea::HoldingRegisters;
            range.write = true;
            maxQuantity = kMaxWriteRegisters;
            break;
        default:
            return Refuse(kIllegalFunction);
    }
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
        if (pdu.size() < 6 || pdu[5] != bytes || pdu.size() != 6 + bytes) {
            return Refuse(kIllegalDataValue);
        }
    } else if (pdu.size() != 5) {
        return Refuse(kIllegalDataValue);
    }
    if (std::uint32_t{range.address} + range.quantity > 65536u) {
        return Refuse(kIllegalDataAddress);
    }
    return RequestCheck{range, 0};
}

}  // namespace zal::sim
