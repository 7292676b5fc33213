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

namespace zal::modbus {
class TraceSink;  // modbus/Trace.h
}  // namespace zal::modbus

namespace zal::access {

// How a new library instance finds its resources, tells the time, and what its Modbus clients
// are given.
struct LibraryOptions {
    // The clock the simulated target counts its seconds with and the networked targets time their
    // backoff by; empty for std::chrono::steady_clock.
    Clock clock;
    // The resource files to read, in this order, in place of the search path (see ResourceFile.h).
    std::optional<std::vector<std::string>> resourceFiles;
    // Resources defined by the caller (e.g. a device named on a command line); they come before
    // every file's.
    std::vector<ResourceEntry> resources;
    // The frame trace: every Modbus client the instance makes calls this sink for every frame
    // sent and received and every failure (see modbus/Trace.h). When empty, the trace that
    // ZOLV_ACCESS_TRACE and ZOLV_ACCESS_PCAP ask for, if any (SEMANTICS.md, "The frame trace").
    std::shared_ptr<::zal::modbus::TraceSink> trace;
    // A wake-up descriptor (an eventfd, or the read end of a pipe that a signal handler writes),
    // or -1 for none. Every wait of a Modbus call also watches it: once it is readable, the call in
    // progress ends at once and fails with TargetUnavailable, its text beginning "the call was
    // interrupted"; so does every later call until its owner empties it. The library never reads
    // or closes it.
    int wakeDescriptor = -1;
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
