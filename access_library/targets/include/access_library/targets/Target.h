#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "access_library/symbols/Project.h"
#include "access_library/symbols/ValueText.h"
#include "access_library/targets/Clock.h"
#include "access_library/text/Errors.h"

namespace zal::access {

// How a target names one of its variables once it has been looked up; only meaningful to the
// target that gave it.
using VariableHandle = std::uint32_t;

// A variable of the target's deployed project, as Find gives it.
struct TargetVariable {
    VariableHandle handle = 0;
    // With `location` set when the target knows where the variable lives.
    VariableDecl declaration;
    // False for variables a client may only read (discrete inputs and input registers).
    bool writable = true;
};

// A device that runs a project: the simulated one inside the library, or a networked one.
// Elements are addressed by their ordinal, their position in storage order counting from 0 (row
// by row for two-dimensional arrays). Callers check the ordinals against the declaration that
// Find gave; the target checks them again and fails with IndexOutOfBounds.
class Target {
public:
    virtual ~Target() = default;

    // The project deployed on the target and its four checksums.
    virtual const std::string& ProjectName() const = 0;
    virtual Checksums ProjectChecksums() const = 0;

    // Looks up a variable by its full name ("Seconds", "OS.par01"); names compare without regard to
    // ASCII case. Nothing when the deployed project has no such variable.
    virtual std::optional<TargetVariable> Find(std::string_view name) const = 0;

    // Reads out.size() elements from `firstOrdinal` on. Each value holds the alternative of the
    // variable's element type. On failure returns the code and puts the reason into `reason`.
    virtual Error Read(VariableHandle variable, std::size_t firstOrdinal, std::span<Value> out,
                       std::wstring& reason) = 0;
    // Writes the elements from `firstOrdinal` on; all of them or, on failure, none.
    virtual Error Write(VariableHandle variable, std::size_t firstOrdinal,
                        std::span<const Value> values, std::wstring& reason) = 0;

    // Called by OpenResource once the registry has made (or reused) the target. A networked target
    // connects and reads what it reports about itself; on failure it returns the code
    // (TargetUnavailable) and puts the reason into `reason`.
    virtual Error Open(std::wstring& /*reason*/) { return Error::Success; }
    // Called by Close, and when the library goes away while the resource is open: drops
    // connections and keeps the values.
    virtual void Close() {}
    // The loaded symbols, handed over before every binding (at OpenResource, and after LoadSymbols
    // while open). A target that cannot report its own variables takes their declarations and
    // locations from here. The target copies what it needs; when that throws, the table it held
    // stays.
    virtual void Attach(const Project& /*symbols*/) {}
    // Why Find found nothing for `name`, for the NotOnTarget text; empty for the default text.
    virtual std::wstring NotFoundReason(std::string_view /*name*/) const { return {}; }
};

}  // namespace zal::access
