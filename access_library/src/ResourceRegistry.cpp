/*
 * Maps resource ids to targets and makes a target when it is first acquired. Register brings ids
 * into canonical form, but Contains and Acquire compare the text as given, so their callers must
 * have passed it through CanonicalResourceId.
 */
#include "access_library/ResourceRegistry.h"

#include <utility>

#include "access_library/SimulatedTarget.h"
#include "access_library/TestProject.h"

namespace zal::access {

std::optional<Text> CanonicalResourceId(std::wstring_view id) {
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the positions of the dashes and braces.
    constexpr std::size_t kLength = 38;
    if (id.size() != kLength || id.front() != L'{' || id.back() != L'}') {
        return std::nullopt;
    }
    Text canonical(id);
    // Skips the braces at both ends, which are checked above.
    for (std::size_t i = 1; i + 1 < kLength; ++i) {
        wchar_t& c = canonical[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != L'-') {
                return std::nullopt;
            }
        } else if (c >= L'a' && c <= L'f') {
            // Ids that differ only in the case of their hex digits thus get the same key.
            c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) {
            return std::nullopt;
        }
    }
    return canonical;
}

ResourceRegistry ResourceRegistry::WithBuiltIns(Clock clock) {
    ResourceRegistry registry;
    registry.Register(kTestTargetResourceId,
                      [clock = std::move(clock)]() -> std::unique_ptr<Target> {
                          return std::make_unique<SimulatedTarget>(TestProject(), clock);
                      });
    return registry;
}

bool ResourceRegistry::Register(std::wstring_view id, TargetFactory factory) {
    std::optional<Text> canonical = CanonicalResourceId(id);
    if (!canonical || !factory) {
        return false;
    }
    // An id already present keeps its first factory and target, and the call returns false.
    return entries_.try_emplace(std::move(*canonical), Entry{std::move(factory), nullptr}).second;
}

bool ResourceRegistry::Contains(const Text& canonicalId) const {
    return entries_.count(canonicalId) != 0;
}

Target* ResourceRegistry::Acquire(const Text& canonicalId) {
    const auto it = entries_.find(canonicalId);
    if (it == entries_.end()) {
        return nullptr;
    }
    // A factory that gives nullptr leaves the entry empty, so the next call runs it again. The
    // registry keeps ownership of the target.
    if (!it->second.target) {
        it->second.target = it->second.factory();
    }
    return it->second.target.get();
}

}  // namespace zal::access
