/*
 * Serves reads and writes of a project's variables from memory, with a clock driving those that
 * count seconds. The constructor turns each distinct variable into a slot and maps its name to the
 * slot's index, which is the handle that Find gives out. Read and Write take that handle and pass
 * the same bounds check before they touch a slot. A seconds counter stores only the value last
 * written and the time of that write; Read works out the current value from the two, so nothing
 * has to tick in between. No lock guards the slots.
 */
#include "access_library/targets/simulated/SimulatedTarget.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "access_library/symbols/NameIndex.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"

namespace zal::access {
namespace {

// A value of a seconds counter: the value last written plus the whole seconds since then,
// wrapping as a 32-bit counter does. A clock that went back counts as no time passed.
std::int32_t CountedSeconds(std::int32_t written, std::chrono::steady_clock::duration elapsed) {
    // The cast truncates toward zero, so 1.9 s counts as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (seconds <= 0) {
        return written;
    }
    // Unsigned addition wraps where signed addition would be undefined: 2147483647 written and 1 s
    // elapsed gives -2147483648.
    const auto sum = static_cast<std::uint32_t>(written) +
                     static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
    return static_cast<std::int32_t>(sum);
}

}  // namespace

// Must agree with SameName: names that differ only in ASCII case have to hash alike, or lookups
// miss them. The qualifier is needed because the plain name means this struct here.
std::size_t SimulatedTarget::NameHash::operator()(std::string_view name) const {
    return static_cast<std::size_t>(access::NameHash(name));
}

bool SimulatedTarget::SameName::operator()(std::string_view a, std::string_view b) const {
    return text::EqualsIgnoringAsciiCase(a, b);
}

SimulatedTarget::SimulatedTarget(SimulatedProject project, Clock clock)
    : name_(std::move(project.name)),
      checksums_(project.checksums),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    // One reading serves all slots, so the counters start together.
    const auto start = clock_();
    slots_.reserve(project.variables.size());
    for (SimulatedVariable& variable : project.variables) {
        const VariableDecl& decl = variable.declaration;
        // The comparison ignores ASCII case, so "PIECES" after "Pieces" is dropped too and uses up
        // no handle.
        if (byName_.find(std::string_view(decl.name)) != byName_.end()) {
            continue;  // the first of two variables of one name wins
        }
        const auto count = static_cast<std::size_t>(decl.ElementCount());
        Slot slot;
        slot.values.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (i < variable.initial.size() && HoldsType(variable.initial[i], decl.type.element)) {
                slot.values.push_back(std::move(variable.initial[i]));
            } else {
                slot.values.push_back(DefaultValue(decl.type.element));
            }
        }
        // Read relies on this: it takes element 0 as a 32-bit integer whenever the flag is set.
        slot.countsSeconds =
            variable.countsSeconds && !decl.IsArray() && decl.type.element == ElementType::Dint;
        slot.writtenAt = start;
        slot.declaration = decl;
        // The size before the push is the index the slot is about to get.
        byName_.emplace(decl.name, static_cast<VariableHandle>(slots_.size()));
        slots_.push_back(std::move(slot));
    }
}

std::optional<TargetVariable> SimulatedTarget::Find(std::string_view name) const {
    const auto it = byName_.find(name);
    if (it == byName_.end()) {
        return std::nullopt;
    }
    return TargetVariable{it->second, slots_[it->second].declaration};
}

Error SimulatedTarget::Check(VariableHandle variable, std::size_t firstOrdinal, std::size_t count,
                             std::wstring& reason) const {
    if (variable >= slots_.size()) {
        reason = L"the target has no variable with handle " + std::to_wstring(variable);
        return Error::NotOnTarget;
    }
    const std::size_t size = slots_[variable].values.size();
    // Subtracting keeps a huge count from overflowing a sum. With 8 elements, first 6 and count 3,
    // 3 exceeds 2 and the text names elements 7 to 9. An empty range at the very end passes.
    if (firstOrdinal > size || count > size - firstOrdinal) {
        reason = L"elements " + std::to_wstring(firstOrdinal + 1) + L" to " +
                 std::to_wstring(firstOrdinal + count) + L" lie outside the " +
                 std::to_wstring(size) + L" elements of " +
                 text::Widen(slots_[variable].declaration.name) + L" on the target";
        return Error::IndexOutOfBounds;
    }
    return Error::Success;
}

Error SimulatedTarget::Read(VariableHandle variable, std::size_t firstOrdinal, std::span<Value> out,
                            std::wstring& reason) {
    if (const Error error = Check(variable, firstOrdinal, out.size(), reason);
        error != Error::Success) {
        return error;
    }
    const Slot& slot = slots_[variable];
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = slot.values[firstOrdinal + i];
    }
    // An empty read passes the check but has no element to fill. A counter written as 5 reads 7
    // after 2.7 s.
    if (slot.countsSeconds && !out.empty()) {
        out[0] = CountedSeconds(std::get<std::int32_t>(slot.values[0]), clock_() - slot.writtenAt);
    }
    return Error::Success;
}

Error SimulatedTarget::Write(VariableHandle variable, std::size_t firstOrdinal,
                             std::span<const Value> values, std::wstring& reason) {
    if (const Error error = Check(variable, firstOrdinal, values.size(), reason);
        error != Error::Success) {
        return error;
    }
    Slot& slot = slots_[variable];
    // All types are checked before the first store, so a mismatch leaves the variable unchanged.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!HoldsType(values[i], slot.declaration.type.element)) {
            reason = L"a value of another type than " +
                     text::Widen(ElementTypeName(slot.declaration.type.element)) +
                     L" was given for " + text::Widen(slot.declaration.name);
            return Error::TypeMismatch;
        }
    }
    // Take the time before anything changes, so that a clock that fails leaves the values alone.
    const auto now = slot.countsSeconds ? clock_() : std::chrono::steady_clock::time_point{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        slot.values[firstOrdinal + i] = values[i];
    }
    // An empty write does not restart the count.
    if (slot.countsSeconds && !values.empty()) {
        slot.writtenAt = now;
    }
    return Error::Success;
}

}  // namespace zal::access
