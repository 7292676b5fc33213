#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <modbus.h>

#include "access_library/symbols/Project.h"

// Modbus TCP requests as they arrive on a stream: the MBAP header (transaction id, protocol id,
// length, unit id) and the PDU behind it, and the checks a request passes before libmodbus sees
// it.
namespace zal::sim {

inline constexpr std::size_t kMbapHeaderSize = 7;  // transaction, protocol, length, unit
// The largest Modbus TCP frame: the header and a PDU of 253 bytes.
inline constexpr std::size_t kMaxAduSize = MODBUS_TCP_MAX_ADU_LENGTH;
// The MBAP length counts the unit id and the PDU: at least a function code, at most 253 bytes.
inline constexpr std::uint16_t kMinMbapLength = 2;
inline constexpr std::uint16_t kMaxMbapLength = 254;

// The most a request may ask for, as libmodbus sets them after the Modbus application protocol.
inline constexpr std::uint16_t kMaxReadBits = MODBUS_MAX_READ_BITS;
inline constexpr std::uint16_t kMaxWriteBits = MODBUS_MAX_WRITE_BITS;
inline constexpr std::uint16_t kMaxReadRegisters = MODBUS_MAX_READ_REGISTERS;
inline constexpr std::uint16_t kMaxWriteRegisters = MODBUS_MAX_WRITE_REGISTERS;

enum class FrameStatus {
    NeedMore,   // the bytes so far are the start of a frame
    Complete,   // `size` bytes from the start form one frame
    BadLength,  // the length field lies outside kMinMbapLength..kMaxMbapLength
};

struct FrameScan {
    FrameStatus status = FrameStatus::NeedMore;
    std::size_t size = 0;  // for Complete: the frame's length in bytes
};

// Looks at the start of the bytes received and not yet framed. Any bytes are safe to pass.
FrameScan ScanFrame(std::span<const std::uint8_t> pending);

// The fields of the MBAP header of a complete frame.
std::uint16_t TransactionId(std::span<const std::uint8_t> frame);
std::uint16_t ProtocolId(std::span<const std::uint8_t> frame);

// Modbus exception codes the simulator answers with itself.
inline constexpr std::uint8_t kIllegalFunction = 1;
inline constexpr std::uint8_t kIllegalDataAddress = 2;
inline constexpr std::uint8_t kIllegalDataValue = 3;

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

// Checks a complete frame's function code, its length and its quantities, so that only requests
// libmodbus answers at once reach it: read coils, discrete inputs, holding and input registers
// (1-4), write one coil or register (5, 6), write coils or registers (15, 16). Any other function
// gets exception 1; a PDU of the wrong length, a quantity out of range or a byte count that does
// not match gets exception 3; a range past address 65535 gets exception 2.
RequestCheck CheckRequest(std::span<const std::uint8_t> frame);

}  // namespace zal::sim
