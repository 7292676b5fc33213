#pragma once

#include <chrono>
#include <functional>

namespace zal::access {

// The clock the simulated target counts its seconds with and the networked targets time their
// backoff by. Tests pass their own.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace zal::access
