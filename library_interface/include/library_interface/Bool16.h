#pragma once

#include <cstdint>

namespace zal {

// The library's Boolean: 16-bit, 0 is false and -1 (all bits set) is true.
using Bool16 = std::int16_t;
inline constexpr Bool16 kFalse16 = 0;
inline constexpr Bool16 kTrue16 = -1;

}  // namespace zal
