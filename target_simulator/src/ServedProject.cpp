/*
 * Keeps a project's variables reachable at Modbus addresses. Make gives every register and bit an
 * owner: a variable's index, the identity block or none. The variables' values live in the
 * simulated target and the libmodbus mapping is a working copy, so a request is answered by
 * Refresh, then libmodbus on the mapping, then Store if it was a write. The identity block
 * differs: its registers exist in the mapping alone. Poke and SetChecksum change a single value or
 * the block from the control side.
 */
#include "target_simulator/ServedProject.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "access_library/targets/modbus/IdentityBlock.h"
#include "access_library/targets/modbus/RegisterCodec.h"
#include "access_library/text/AsciiText.h"

namespace zal::sim {

using access::RegisterArea;

// Takes the variables from the layout and, where values has one of the same name and shape, its
// initial value and seconds flag. Without a match the variable starts with an empty initial value.
access::SimulatedProject ProjectToServe(const access::Project& layout,
                                        const access::SimulatedProject* values) {
    access::SimulatedProject served;
    served.name = layout.name;
    served.checksums = layout.checksums;
    for (const access::VariableDecl& decl : layout.variables) {
        access::SimulatedVariable variable{decl, {}, false};
        if (values != nullptr) {
            for (const access::SimulatedVariable& known : values->variables) {
                if (known.declaration.name == decl.name && known.declaration.SameShape(decl)) {
                    variable.initial = known.initial;
                    variable.countsSeconds = known.countsSeconds;
                }
            }
        }
        served.variables.push_back(std::move(variable));
    }
    return served;
}

// On failure returns null with a reason for the user, and the half-built object is freed.
std::unique_ptr<ServedProject> ServedProject::Make(const access::Project& layout,
                                                   const access::SimulatedProject* values,
                                                   access::Clock clock,
                                                   std::optional<std::uint16_t> identityAt,
                                                   std::string& reason) {
    std::unique_ptr<ServedProject> served(new ServedProject());
    served->layout_ = layout;
    served->identityAt_ = identityAt;
    // One entry per possible 16-bit address, so the lookups below index by address directly.
    for (auto& owners : served->owners_) {
        owners.assign(65536, kNoOwner);
    }
    served->target_ =
        std::make_unique<access::SimulatedTarget>(ProjectToServe(layout, values), std::move(clock));

    for (const access::VariableDecl& decl : layout.variables) {
        if (!decl.location) {
            reason = decl.name + " (line " + std::to_string(decl.line) +
                     ") has no Modbus address: give it an AT clause, e.g. AT HR 100";
            return nullptr;
        }
        const access::RegisterLocation& at = *decl.location;
        Variable variable;
        variable.declaration = decl;
        variable.width = access::modbus::ElementWidth(decl.type, at.area);
        variable.elements = static_cast<std::uint32_t>(decl.ElementCount());
        const std::string where =
            std::string(access::RegisterAreaName(at.area)) + " " + std::to_string(at.address);
        if (variable.width == 0) {
            reason = decl.name + " (" + decl.ShapeText() + ") cannot live at " + where;
            return nullptr;
        }
        // One past the last address, in 64 bits so that a large array cannot wrap: address 65534,
        // width 2, one element ends at 65536 and fits; two elements end at 65538 and are refused.
        const std::uint64_t end =
            std::uint64_t{at.address} + std::uint64_t{variable.width} * variable.elements;
        if (end > 65536u) {
            reason = decl.name + " runs past address 65535 from " + where;
            return nullptr;
        }
        const auto found = served->target_->Find(decl.name);
        if (!found) {
            reason = decl.name + " is declared twice";
            return nullptr;
        }
        variable.handle = found->handle;
        auto& owners = served->Owners(at.area);
        // The index the variable gets when it is pushed below; its registers carry it already.
        const auto index = static_cast<std::int32_t>(served->variables_.size());
        for (std::uint64_t a = at.address; a < end; ++a) {
            if (owners[a] != kNoOwner) {
                reason = decl.name + " overlaps " +
                         served->variables_[static_cast<std::size_t>(owners[a])].declaration.name +
                         " at " + access::RegisterAreaName(at.area) + " " + std::to_string(a);
                return nullptr;
            }
            owners[a] = index;
        }
        served->variables_.push_back(std::move(variable));
    }

    // Each table covers the whole address range, so a Modbus address is the index with no offset.
    // The identity block is written into this mapping and so has to come after it.
    served->mapping_ = modbus_mapping_new(65536, 65536, 65536, 65536);
    if (served->mapping_ == nullptr) {
        reason = "no memory for the register mapping";
        return nullptr;
    }
    if (identityAt && !served->PublishIdentity(reason)) {
        return nullptr;
    }
    return served;
}

ServedProject::~ServedProject() {
    if (mapping_ != nullptr) {
        modbus_mapping_free(mapping_);
    }
}

// Encodes the block from layout_ and writes it into the input registers, claiming each. Needs the
// mapping and the variables' owners in place.
bool ServedProject::PublishIdentity(std::string& reason) {
    const auto block = access::modbus::EncodeIdentityBlock(layout_, *identityAt_, reason);
    if (!block) {
        return false;
    }
    auto& owners = Owners(RegisterArea::InputRegisters);
    for (std::size_t i = 0; i < block->size(); ++i) {
        const std::size_t address = *identityAt_ + i;
        // Zero and up are variable indexes; the markers for no owner and for the identity block
        // are negative.
        if (owners[address] >= 0) {
            const auto last = static_cast<std::int64_t>(*identityAt_ + block->size() - 1);
            reason = "the identity block (IR " + access::text::BoundsText(*identityAt_, last) +
                     ") overlaps " +
                     variables_[static_cast<std::size_t>(owners[address])].declaration.name;
            return false;
        }
        owners[address] = kIdentityOwner;
        mapping_->tab_input_registers[address] = (*block)[i];
    }
    return true;
}

// Calls f once for a variable touched by first to last, with the first element and the number of
// elements touched. A partly touched element counts as whole. Example: a variable at 100, width 2,
// five elements, asked for 103 to 106: first element (103 - 100) / 2 = 1, stop 107, last element
// (107 - 1 - 100) / 2 = 3, so f gets 1 and 3.
template <typename F>
void ServedProject::ForEachVariable(RegisterArea area, std::uint16_t first, std::uint16_t last,
                                    F f) {
    const auto& owners = Owners(area);
    // Wider than the addresses: a 16-bit counter would wrap to 0 after 65535 and the loop would
    // not end.
    std::uint32_t address = first;
    while (address <= last) {
        const std::int32_t owner = owners[address];
        if (owner < 0) {
            ++address;
            continue;
        }
        const Variable& variable = variables_[static_cast<std::size_t>(owner)];
        const std::uint32_t start = variable.declaration.location->address;
        const std::uint32_t firstElement = (address - start) / variable.width;
        const std::uint32_t end = start + variable.width * variable.elements;  // one past
        const std::uint32_t stop = std::min<std::uint32_t>(end, std::uint32_t{last} + 1);
        const std::uint32_t lastElement = (stop - 1 - start) / variable.width;
        f(variable, firstElement, lastElement - firstElement + 1);
        // On to the first address behind this variable or behind the request, so no variable is
        // visited twice.
        address = stop;
    }
}

// True if each address of the range has an owner. The identity block counts as one, so clients can
// read it.
bool ServedProject::Covered(const RequestRange& range) const {
    const auto& owners = Owners(range.area);
    for (std::uint32_t a = range.address; a <= range.Last(); ++a) {
        if (owners[a] == kNoOwner) {
            return false;
        }
    }
    return true;
}

std::uint16_t* ServedProject::Registers(RegisterArea area) {
    return area == RegisterArea::HoldingRegisters ? mapping_->tab_registers
                                                  : mapping_->tab_input_registers;
}

std::uint8_t* ServedProject::Bits(RegisterArea area) {
    return area == RegisterArea::Coils ? mapping_->tab_bits : mapping_->tab_input_bits;
}

// Copies elements from the target into the mapping. If the target cannot be read, the mapping
// keeps what it had.
void ServedProject::RefreshElements(const Variable& variable, std::uint32_t first,
                                    std::uint32_t count) {
    std::vector<access::Value> values(count);
    std::wstring reason;
    if (target_->Read(variable.handle, first, values, reason) != access::Error::Success) {
        return;
    }
    const access::RegisterLocation& at = *variable.declaration.location;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = at.address + (first + i) * variable.width;
        if (access::IsBitArea(at.area)) {
            Bits(at.area)[address] = access::modbus::EncodeBit(values[i]) ? 1 : 0;
            continue;
        }
        std::span<std::uint16_t> out(Registers(at.area) + address, variable.width);
        if (access::modbus::EncodeRegisters(values[i], variable.declaration.type, at.order, out,
                                            reason) != access::Error::Success) {
            // A value that cannot be encoded reads as zeros, not as older or half-written
            // registers.
            std::fill(out.begin(), out.end(), std::uint16_t{0});
        }
    }
}

// The way back: decodes elements from the mapping and writes them to the target in one call. The
// outcome is not reported; the next refresh loads the target's own value again.
void ServedProject::StoreElements(const Variable& variable, std::uint32_t first,
                                  std::uint32_t count) {
    std::vector<access::Value> values;
    values.reserve(count);
    const access::RegisterLocation& at = *variable.declaration.location;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = at.address + (first + i) * variable.width;
        if (access::IsBitArea(at.area)) {
            values.push_back(access::modbus::DecodeBit(Bits(at.area)[address]));
        } else {
            values.push_back(access::modbus::DecodeRegisters(
                std::span<const std::uint16_t>(Registers(at.area) + address, variable.width),
                variable.declaration.type, at.order));
        }
    }
    std::wstring reason;
    target_->Write(variable.handle, first, values, reason);
}

// Needed before a write too: a request may change one register of a two-register value, and Store
// decodes the whole element.
void ServedProject::Refresh(const RequestRange& range) {
    ForEachVariable(range.area, range.address, range.Last(),
                    [this](const Variable& v, std::uint32_t first, std::uint32_t count) {
                        RefreshElements(v, first, count);
                    });
}

void ServedProject::Store(const RequestRange& range) {
    ForEachVariable(range.area, range.address, range.Last(),
                    [this](const Variable& v, std::uint32_t first, std::uint32_t count) {
                        StoreElements(v, first, count);
                    });
}

// Sets one register or bit for the control input; false with an error if nothing owns the address.
bool ServedProject::Poke(RegisterArea area, std::uint16_t address, std::uint16_t value,
                         std::string& error) {
    const std::int32_t owner = Owners(area)[address];
    if (owner == kNoOwner) {
        error = std::string("set: ") + access::RegisterAreaName(area) + " " +
                std::to_string(address) + " belongs to no variable";
        return false;
    }
    if (owner == kIdentityOwner) {
        // No variable stands behind the block, so the value stays in the mapping until the block
        // is published again.
        mapping_->tab_input_registers[address] = value;
        return true;
    }
    // The rest of the element keeps its value: refresh it, change the one register or bit, and
    // store the element as a client's write would.
    const Variable& variable = variables_[static_cast<std::size_t>(owner)];
    // A variable at 100 of width 2, poked at 103: (103 - 100) / 2 = 1, the second element.
    const std::uint32_t element =
        (address - variable.declaration.location->address) / variable.width;
    RefreshElements(variable, element, 1);
    if (access::IsBitArea(area)) {
        Bits(area)[address] = value != 0 ? 1 : 0;
    } else {
        Registers(area)[address] = value;
    }
    StoreElements(variable, element, 1);
    return true;
}

bool ServedProject::SetChecksum(ChecksumKind kind, std::uint32_t value, std::string& error) {
    if (!identityAt_) {
        error = "checksum: this simulator publishes no identity block (--no-identity)";
        return false;
    }
    access::Checksums& sums = layout_.checksums;
    (kind == ChecksumKind::Code            ? sums.code
     : kind == ChecksumKind::Configuration ? sums.configuration
     : kind == ChecksumKind::Sources       ? sums.sources
                                           : sums.symbols) = value;
    // The block's registers are ours already; publishing again only rewrites their contents.
    auto& owners = Owners(RegisterArea::InputRegisters);
    // The run ends at the first register that is not the block's, so its size need not be
    // remembered.
    for (std::size_t a = *identityAt_; a < owners.size() && owners[a] == kIdentityOwner; ++a) {
        owners[a] = kNoOwner;
    }
    return PublishIdentity(error);
}

}  // namespace zal::sim
