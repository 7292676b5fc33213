#pragma once

#include <memory>

#include "access_library/Factory.h"
#include "access_library/registry/ResourceRegistry.h"

namespace zal::access {

// A new instance of our access library over `registry` in place of the built-in one, e.g. with a
// target of the caller's own. Nothing when the instance cannot be made. Inside the library only:
// the shared library does not export it.
std::unique_ptr<AccessLibrary> CreateAccessLibrary(ResourceRegistry registry);

}  // namespace zal::access
