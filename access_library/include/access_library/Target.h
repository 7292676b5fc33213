#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "access_library/Errors.h"
#include "access_library/Project.h"
#include "access_library/ValueText.h"

namespace zal::access {

// How a target names one of its variables once it has been looked up; only meaningful to the
// target that gave it.
using VariableHandle = std::uint32_t;

// A variable of the target's deployed project, as Find gives it.
struct TargetVariable {
    VariableHandle handle = 0;
    VariableDecl declaration;
};

// A device that runs a project: the simulated one inside the library, a networked one later.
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
};

}  // namespace zal::access
