#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "access_library/symbols/Project.h"
#include "modbus/Framing.h"
#include "modbus/Pdu.h"

// The requests the simulator serves, as the engine's framers take them from a client's stream:
// what a request asks for, and the checks it passes before libmodbus sees it.
namespace zal::sim {

// The largest frame: a Modbus TCP frame with a PDU of 253 bytes (an RTU frame is smaller).
inline constexpr std::size_t kMaxAduSize = modbus::kMaxMbapFrameSize;

// Modbus exception codes the simulator answers with itself.
inline constexpr std::uint8_t kIllegalFunction = modbus::kIllegalFunction;
inline constexpr std::uint8_t kIllegalDataAddress = modbus::kIllegalDataAddress;
inline constexpr std::uint8_t kIllegalDataValue = modbus::kIllegalDataValue;
inline constexpr std::uint8_t kGatewayTargetFailed = modbus::kGatewayTargetFailed;

// What a well-formed request asks for.
struct RequestRange {
    std::uint8_t function = 0;
    access::RegisterArea area = access::RegisterArea::HoldingRegisters;
    std::uint16_t address = 0;
    std::uint16_t quantity = 0;  // registers or bits, at least 1
    bool write = false;

    // The last address touched; never past 65535.
    std::uint16_t Last() const { return static_cast<std::uint16_t>(address + quantity - 1u); }
};

// A request checked: either its range, or the exception it must be answered with.
struct RequestCheck {
    std::optional<RequestRange> range;
    std::uint8_t exception = 0;  // set when `range` is not
};

// Checks a request's PDU (modbus::Request::Parse), so that only requests libmodbus answers at
// once reach it: read coils, discrete inputs, holding and input registers (1-4), write one coil
// or register (5, 6), write coils or registers (15, 16). Any other function gets exception 1; a
// PDU of the wrong length, a quantity out of range or a byte count that does not match gets
// exception 3; a range past address 65535 gets exception 2.
RequestCheck CheckRequest(std::span<const std::uint8_t> pdu);

// A request frame taken apart: its unit and its PDU.
struct RequestFrame {
    std::uint8_t unit = 0;
    std::span<const std::uint8_t> pdu;
};

// The unit and PDU of a complete frame as the framer of `framing` found it; nothing for a frame
// that no server answers: an MBAP frame of another protocol than Modbus (protocol id not 0), an
// RTU frame whose CRC does not fit.
std::optional<RequestFrame> TakeApart(modbus::Framing framing, std::span<const std::uint8_t> frame);

}  // namespace zal::sim
