#pragma once

#include <cstdint>

namespace zal {

// Error codes and error flags: 0 is success, every other value a failure.
using ErrorCode = std::int32_t;
inline constexpr ErrorCode kSuccess = 0;

}  // namespace zal
