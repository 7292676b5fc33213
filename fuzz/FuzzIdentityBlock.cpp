// Feeds arbitrary registers (two bytes each, high byte first) to the identity-block decoder: as a
// whole block (header, then the directory it announces) and as a bare directory whose entry count
// is the first register. Every input must give a clean error or a directory that the symbols
// file's rules accept, and a directory that decodes must encode back to the same registers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "access_library/targets/modbus/IdentityBlock.h"
#include "access_library/targets/modbus/RegisterCodec.h"

namespace {

using namespace zal::access;
using modbus::kIdentityHeaderRegisters;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Each variable lies inside the address space in an area that can hold its type.
void CheckPlaced(const std::vector<VariableDecl>& variables) {
    for (const VariableDecl& decl : variables) {
        Require(decl.location.has_value() && !decl.name.empty());
        const std::uint32_t width = modbus::ElementWidth(decl.type, decl.location->area);
        Require(width > 0);
        Require(decl.location->address + decl.ElementCount() * width <= 65536);
    }
}

std::vector<std::uint16_t> Encode(const Project& project) {
    std::string reason;
    auto block = modbus::EncodeIdentityBlock(project, 0, reason);
    Require(block.has_value());
    return *block;
}

void WholeBlock(std::span<const std::uint16_t> registers) {
    std::string reason;
    const auto header = modbus::DecodeIdentityHeader(registers, reason);
    if (!header) {
        Require(!reason.empty());
        return;
    }
    if (registers.size() < kIdentityHeaderRegisters) {
        return;  // a checksums-only read
    }
    const std::size_t start = header->headerLength;
    if (registers.size() < start || registers.size() - start < header->directoryLength) {
        return;
    }
    const auto directory = registers.subspan(start, header->directoryLength);
    const auto variables = modbus::DecodeIdentityDirectory(directory, header->entries, reason);
    if (!variables) {
        Require(!reason.empty());
        return;
    }
    CheckPlaced(*variables);
    if (start == kIdentityHeaderRegisters) {
        const std::vector<std::uint16_t> again =
            Encode(Project{header->projectName, header->checksums, *variables});
        Require(std::equal(again.begin(), again.end(), registers.begin(),
                           registers.begin() + static_cast<std::ptrdiff_t>(again.size())));
    }
}

void BareDirectory(std::span<const std::uint16_t> registers) {
    if (registers.empty()) {
        return;
    }
    std::string reason;
    const auto directory = registers.subspan(1);
    const auto variables = modbus::DecodeIdentityDirectory(directory, registers[0], reason);
    if (!variables) {
        Require(!reason.empty());
        return;
    }
    CheckPlaced(*variables);
    if (directory.size() > 65536 - kIdentityHeaderRegisters) {
        return;  // decodes, but would not fit into the input registers with a header
    }
    const std::vector<std::uint16_t> again = Encode(Project{"P", {}, *variables});
    Require(
        again.size() == kIdentityHeaderRegisters + directory.size() &&
        std::equal(directory.begin(), directory.end(), again.begin() + kIdentityHeaderRegisters));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint16_t> registers(size / 2);
    for (std::size_t i = 0; i < registers.size(); ++i) {
        registers[i] = static_cast<std::uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
    }
    WholeBlock(registers);
    BareDirectory(registers);
    return 0;
}
