#pragma once

#include <memory>

#include "access_library/targets/ResourceEntry.h"
#include "access_library/targets/Target.h"

namespace zal::access {

// A target reached over Modbus TCP as a resource entry describes it. It connects at Open, within
// the entry's open timeout, and each later call waits at most the entry's timeout; `clock` times
// the backoff between reconnects (empty for std::chrono::steady_clock).
std::unique_ptr<Target> MakeModbusTarget(const ResourceEntry& entry, Clock clock);

}  // namespace zal::access
