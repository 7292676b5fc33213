/*
 * Computes the CRC-16 of Modbus RTU a byte at a time, through a table built at compile time.
 */
#include "modbus/Crc16.h"

#include <array>

namespace zal::modbus {
namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Bits leave at the low end, so 0xA001 is the polynomial 0x8005 bit-reversed; byte 1
            // ends as 0xC0C1.
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        }
        table[byte] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
    // Empty input returns this start value unchanged.
    unsigned crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc = (crc >> 8) ^ kTable[(crc ^ byte) & 0xFFu];
    }
    return static_cast<std::uint16_t>(crc);
}

}  // namespace zal::modbus
