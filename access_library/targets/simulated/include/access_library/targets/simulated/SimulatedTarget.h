#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "access_library/targets/Target.h"

namespace zal::access {

// One variable of a simulated project.
struct SimulatedVariable {
    VariableDecl declaration;
    // The values the elements start with, in storage order. Missing or wrongly typed ones start
    // with the type's default value (FALSE, 0, the empty text).
    std::vector<Value> initial;
    // A DINT scalar or parameter whose value counts whole seconds since it was last written: after
    // a write of 5 it reads 5, then 6 one second later, and so on, wrapping as a 32-bit counter
    // does. Before the first write it counts from its initial value, from the target's start on.
    bool countsSeconds = false;
};

// The project deployed on a simulated target.
struct SimulatedProject {
    std::string name;
    Checksums checksums;
    std::vector<SimulatedVariable> variables;
};

// A target that holds its values in memory. It starts when it is constructed and keeps its values
// for as long as it exists; every variable keeps the value last written to it, except those that
// count seconds, which the clock drives.
class SimulatedTarget final : public Target {
public:
    // An empty clock is replaced by std::chrono::steady_clock.
    SimulatedTarget(SimulatedProject project, Clock clock);

    const std::string& ProjectName() const override { return name_; }
    Checksums ProjectChecksums() const override { return checksums_; }
    std::optional<TargetVariable> Find(std::string_view name) const override;
    Error Read(VariableHandle variable, std::size_t firstOrdinal, std::span<Value> out,
               std::wstring& reason) override;
    Error Write(VariableHandle variable, std::size_t firstOrdinal, std::span<const Value> values,
                std::wstring& reason) override;

private:
    struct Slot {
        VariableDecl declaration;
        std::vector<Value> values;
        bool countsSeconds = false;
        std::chrono::steady_clock::time_point writtenAt{};  // for countsSeconds only
    };

    // Checks handle and ordinals; on failure fills `reason`.
    Error Check(VariableHandle variable, std::size_t firstOrdinal, std::size_t count,
                std::wstring& reason) const;

    std::string name_;
    Checksums checksums_;
    Clock clock_;
    std::vector<Slot> slots_;
    // Names without regard to ASCII case, looked up in the caller's text as it stands: binding a
    // million declared names makes no copy of any.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const;
    };
    struct SameName {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    // Full name as declared to index into slots_.
    std::unordered_map<std::string, VariableHandle, NameHash, SameName> byName_;
};

}  // namespace zal::access
