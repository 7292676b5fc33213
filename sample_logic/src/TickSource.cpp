#include "sample_logic/TickSource.h"

#include <chrono>

namespace zal::logic {

std::uint32_t SteadyTickSource::Now() {
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch);
    // The count modulo 2^32, as the system's millisecond counter wraps.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(milliseconds.count()));
}

}  // namespace zal::logic
