#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access_library/registry/ResourceFile.h"
#include "access_library/targets/Target.h"
#include "access_library/targets/modbus/ModbusTransport.h"
#include "library_interface/Text.h"

namespace zal::access {

// The canonical form of a resource identifier in registry form: "{", 8, 4, 4, 4 and 12 hexadecimal
// digits separated by "-", then "}", 38 characters in all. Digits of either case are accepted and
// come back in upper case. Nothing for any other text, one with spaces included.
std::optional<Text> CanonicalResourceId(std::wstring_view id);

// One place resources were read from, and what was wrong there.
struct ResourceSource {
    std::string file;  // empty for the resources the caller gave
    bool found = false;
    // "file:line: reason" (or "file: reason") for each entry skipped and each fault of the file.
    std::vector<std::string> problems;
};

// What a registry knows about its resources, for a listing.
struct ResourceListing {
    // The built-in resources, then the first definition of every other identifier, in the order
    // they were read. A file entry that documents a built-in resource lends it its file, line and
    // description.
    std::vector<ResourceEntry> entries;
    // Later definitions of identifiers defined before, each with its own file and line.
    std::vector<ResourceEntry> shadowed;
    // The caller's resources (when there were any), then every file searched, in order.
    std::vector<ResourceSource> sources;
};

// Maps resource identifiers to the targets behind them. A target is started (made by its factory)
// when its resource is first opened and then lives as long as the registry, so its state lasts
// from one open to the next.
class ResourceRegistry {
public:
    // Makes the target behind a resource; nullptr when it cannot be started.
    using TargetFactory = std::function<std::unique_ptr<Target>()>;

    // The registry with the built-in resources: kTestTargetResourceId names a simulated target
    // that runs the test project, counting its seconds by `clock`, which also times the targets
    // of the resources added later. Every Modbus client their targets make gets `hooks` (the
    // frame trace sink and the wake-up descriptor).
    static ResourceRegistry WithBuiltIns(Clock clock, modbus::EngineHooks hooks = {});

    // Adds a resource (not shown in Listing). False when the identifier is malformed or already
    // registered.
    bool Register(std::wstring_view id, TargetFactory factory);

    // Adds the resources `given` and then those of each file in `files`, in this order (see
    // ResourceSearchPath); the first definition of an identifier wins and later ones are listed as
    // shadowed. A built-in resource cannot be redefined: an entry for it that says anything but
    // target = "simulated" and project = "TEST_ZOLVACCESSLIBRARY01" is refused. A simulated entry
    // runs the test project only. Faulty entries and files are skipped and listed with their
    // problems. Throws nothing but std::bad_alloc, and then leaves the registry as it was.
    // A file named again (the same device and inode, under whatever name: a trailing "/", "." or
    // "..", a link) counts only where it was named first.
    void AddResources(const std::vector<ResourceEntry>& given,
                      const std::vector<std::string>& files);

    // The resources known, the definitions shadowed and the sources read.
    const ResourceListing& Listing() const { return listing_; }

    // For a text that says why an identifier was not found: "searched " and every file read, a
    // file with problems named by its first problems and one that does not exist marked
    // "(not found)", cut after a few with the number left out; "no resource file was searched"
    // when the search was empty.
    std::string SearchSummary() const;

    // True when `canonicalId` (as CanonicalResourceId gives it) is registered.
    bool Contains(const Text& canonicalId) const;

    // The target behind a registered resource, started on first use; nullptr when the resource is
    // unknown or its target cannot be started.
    Target* Acquire(const Text& canonicalId);

private:
    struct Entry {
        TargetFactory factory;
        std::unique_ptr<Target> target;
        bool builtIn = false;
    };
    TargetFactory FactoryFor(const ResourceEntry& entry) const;

    std::map<Text, Entry> entries_;
    Clock clock_;
    modbus::EngineHooks hooks_;
    ResourceListing listing_;
};

}  // namespace zal::access
