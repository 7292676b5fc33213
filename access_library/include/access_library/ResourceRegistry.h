#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "access_library/Factory.h"
#include "access_library/Target.h"
#include "library_interface/Text.h"

namespace zal::access {

// The canonical form of a resource identifier in registry form: "{", 8, 4, 4, 4 and 12 hexadecimal
// digits separated by "-", then "}", 38 characters in all. Digits of either case are accepted and
// come back in upper case. Nothing for any other text, one with spaces included.
std::optional<Text> CanonicalResourceId(std::wstring_view id);

// Maps resource identifiers to the targets behind them. A target is started (made by its factory)
// when its resource is first opened and then lives as long as the registry, so its state lasts
// from one open to the next.
class ResourceRegistry {
public:
    // Makes the target behind a resource; nullptr when it cannot be started.
    using TargetFactory = std::function<std::unique_ptr<Target>()>;

    // The registry with the built-in resources: kTestTargetResourceId names a simulated target
    // that runs the test project, counting its seconds by `clock`.
    static ResourceRegistry WithBuiltIns(Clock clock);

    // Adds a resource. False when the identifier is malformed or already registered.
    bool Register(std::wstring_view id, TargetFactory factory);

    // True when `canonicalId` (as CanonicalResourceId gives it) is registered.
    bool Contains(const Text& canonicalId) const;

    // The target behind a registered resource, started on first use; nullptr when the resource is
    // unknown or its target cannot be started.
    Target* Acquire(const Text& canonicalId);

private:
    struct Entry {
        TargetFactory factory;
        std::unique_ptr<Target> target;
    };
    std::map<Text, Entry> entries_;
};

}  // namespace zal::access
