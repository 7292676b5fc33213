#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "library_interface/AccessLibrary.h"

namespace zal::access {

// The clock the simulated target counts its seconds with. Tests pass their own.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// A new instance of our access library with the built-in resource registry (the default resource
// identifier names the embedded simulated target that runs the test project).
std::unique_ptr<AccessLibrary> CreateAccessLibrary();
std::unique_ptr<AccessLibrary> CreateAccessLibrary(Clock clock);

// A factory for the window logic that creates instances as CreateAccessLibrary() does.
AccessLibraryFactory DefaultFactory();

}  // namespace zal::access
