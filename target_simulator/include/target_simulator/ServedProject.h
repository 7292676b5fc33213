#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <modbus.h>

#include "access_library/symbols/Project.h"
#include "access_library/targets/simulated/SimulatedTarget.h"
#include "target_simulator/ControlLine.h"
#include "target_simulator/Requests.h"

// The project the simulator serves: its variables laid out on the four Modbus areas as their
// locations say, their values held by the access library's own SimulatedTarget, and the identity
// block in the input registers.
namespace zal::sim {

// The project to put on a SimulatedTarget for `layout`: its name, checksums and variables, each
// with the initial values (and the seconds counting) of the same-named variable of the same shape
// in `values`, the others with the types' default values.
access::SimulatedProject ProjectToServe(const access::Project& layout,
                                        const access::SimulatedProject* values);

class ServedProject {
public:
    // Every variable of `layout` must have a location of a type that fits its area, inside the
    // address space, overlapping no other variable nor the identity block (at `identityAt` in
    // the input registers; none when empty). Nothing, with the reason, otherwise.
    static std::unique_ptr<ServedProject> Make(const access::Project& layout,
                                               const access::SimulatedProject* values,
                                               access::Clock clock,
                                               std::optional<std::uint16_t> identityAt,
                                               std::string& reason);
    ~ServedProject();
    ServedProject(const ServedProject&) = delete;
    ServedProject& operator=(const ServedProject&) = delete;

    // The registers and bits libmodbus answers from (the whole address space of each area).
    modbus_mapping_t* Mapping() { return mapping_; }

    // True when every address of the range belongs to a variable or the identity block.
    bool Covered(const RequestRange& range) const;
    // Puts the current values of the variables under the range into the mapping.
    void Refresh(const RequestRange& range);
    // Takes the elements under the range, as a write left them in the mapping, into the target.
    void Store(const RequestRange& range);

    // One register or bit changed as a client's write would change it. Fails, with the reason,
    // for an address of no variable.
    bool Poke(access::RegisterArea area, std::uint16_t address, std::uint16_t value,
              std::string& error);
    // One checksum of the identity block changed. Fails, with the reason, without a block.
    bool SetChecksum(ChecksumKind kind, std::uint32_t value, std::string& error);

private:
    struct Variable {
        access::VariableDecl declaration;
        access::VariableHandle handle = 0;
        std::uint32_t width = 0;  // registers or bits per element
        std::uint32_t elements = 0;
    };
    static constexpr std::int32_t kNoOwner = -1;
    static constexpr std::int32_t kIdentityOwner = -2;

    ServedProject() = default;
    std::vector<std::int32_t>& Owners(access::RegisterArea area) {
        return owners_[static_cast<std::size_t>(area)];
    }
    const std::vector<std::int32_t>& Owners(access::RegisterArea area) const {
        return owners_[static_cast<std::size_t>(area)];
    }
    // Calls `f(variable, firstElement, elementCount)` for each variable under the range.
    template <typename F>
    void ForEachVariable(access::RegisterArea area, std::uint16_t first, std::uint16_t last, F f);
    std::uint16_t* Registers(access::RegisterArea area);
    std::uint8_t* Bits(access::RegisterArea area);
    void RefreshElements(const Variable& variable, std::uint32_t first, std::uint32_t count);
    void StoreElements(const Variable& variable, std::uint32_t first, std::uint32_t count);
    bool PublishIdentity(std::string& reason);

    access::Project layout_;
    std::unique_ptr<access::SimulatedTarget> target_;
    std::vector<Variable> variables_;
    std::array<std::vector<std::int32_t>, 4> owners_;
    std::optional<std::uint16_t> identityAt_;
    modbus_mapping_t* mapping_ = nullptr;
};

}  // namespace zal::sim
