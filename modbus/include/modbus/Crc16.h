#pragma once

#include <cstdint>
#include <span>

namespace zal::modbus {

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF), table-driven. An RTU frame
// carries it after the PDU, low byte first; the CRC over a whole frame with its CRC is 0.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

}  // namespace zal::modbus
