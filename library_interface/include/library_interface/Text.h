#pragma once

#include <cstdint>
#include <string>

namespace zal {

// Every text of the access library: a wide-character string.
using Text = std::wstring;

// The library's Boolean: 16-bit, 0 is false and -1 (all bits set) is true.
using Bool16 = std::int16_t;
inline constexpr Bool16 kFalse16 = 0;
inline constexpr Bool16 kTrue16 = -1;

// Error codes and error flags: 0 is success, every other value a failure.
using ErrorCode = std::int32_t;
inline constexpr ErrorCode kSuccess = 0;

}  // namespace zal
