#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "access_library/symbols/Project.h"

// The identity block: the input registers in which a Modbus device that knows its project
// publishes the project's name, its four checksums and a directory of its variables. The layout
// is documented in MODBUS_IDENTITY.md; the target simulator encodes it and the networked target
// decodes it.
namespace zal::access::modbus {

inline constexpr std::uint16_t kIdentityMagicHigh = 0x5A41;  // "ZA"
inline constexpr std::uint16_t kIdentityMagicLow = 0x4C54;   // "LT"
inline constexpr std::uint16_t kIdentityVersion = 1;
// The header's length in registers; the directory follows it.
inline constexpr std::uint16_t kIdentityHeaderRegisters = 82;
// The registers read again on every reconnect: magic, version, header length and the checksums.
inline constexpr std::uint16_t kIdentityCheckRegisters = 12;

struct IdentityHeader {
    std::uint16_t version = kIdentityVersion;
    std::uint16_t headerLength = kIdentityHeaderRegisters;
    Checksums checksums;
    std::string projectName;
    std::uint32_t entries = 0;          // variables in the directory (0: checksums only)
    std::uint32_t directoryLength = 0;  // the directory's length in registers
};

// The whole block (header and directory) for `project`, whose variables must all have a location.
// Nothing, with the reason, when the project cannot be published (a variable without location, a
// name too long, a block that would run past address 65535 from `at`).
std::optional<std::vector<std::uint16_t>> EncodeIdentityBlock(const Project& project,
                                                              std::uint16_t at,
                                                              std::string& reason);

// Decodes the header from the block's first registers (at least kIdentityCheckRegisters; the
// project name needs all kIdentityHeaderRegisters). Nothing, with the reason, for registers that
// hold no valid header.
std::optional<IdentityHeader> DecodeIdentityHeader(std::span<const std::uint16_t> registers,
                                                   std::string& reason);

// Decodes the directory that follows the header: `entries` declarations with their locations,
// checked by the symbols file's own rules (names, bounds, element limits, no duplicate names, no
// overlaps, inside the address space). Nothing, with the reason, otherwise. Any register content
// is safe to pass.
std::optional<std::vector<VariableDecl>> DecodeIdentityDirectory(
    std::span<const std::uint16_t> directory, std::uint32_t entries, std::string& reason);

}  // namespace zal::access::modbus
