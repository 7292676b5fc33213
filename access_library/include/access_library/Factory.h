#pragma once

// The factory of the access library, as programs that link the shared library libzolv-access.so.0
// call it; installed with the interface (library_interface/) it makes instances of.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access_library/targets/Clock.h"
#include "access_library/targets/ResourceEntry.h"
#include "library_interface/AccessLibrary.h"

namespace zal::access {

// How a new library instance finds its resources and tells the time.
struct LibraryOptions {
    // The clock the simulated target counts its seconds with and the networked targets time their
    // backoff by; empty for std::chrono::steady_clock.
    Clock clock;
    // The resource files to read, in this order, in place of the search path (see ResourceFile.h).
    std::optional<std::vector<std::string>> resourceFiles;
    // Resources defined by the caller (e.g. a device named on a command line); they come before
    // every file's.
    std::vector<ResourceEntry> resources;
};

// A new instance of our access library with the built-in resource registry (the default resource
// identifier names the embedded simulated target that runs the test project) and the resources of
// the files on the search path. Nothing when the instance cannot be made.
ZAL_EXPORT std::unique_ptr<AccessLibrary> CreateAccessLibrary();
ZAL_EXPORT std::unique_ptr<AccessLibrary> CreateAccessLibrary(Clock clock);
ZAL_EXPORT std::unique_ptr<AccessLibrary> CreateAccessLibrary(LibraryOptions options);

// A factory for the window logic that creates instances as CreateAccessLibrary() does.
ZAL_EXPORT AccessLibraryFactory DefaultFactory();

}  // namespace zal::access
