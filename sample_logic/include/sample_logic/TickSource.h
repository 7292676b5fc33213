#pragma once

#include <cstdint>

namespace zal::logic {

// The system time in milliseconds as an unsigned 32-bit count that wraps to 0 after 2^32 ms.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual std::uint32_t Now() = 0;
};

// Milliseconds of a monotonic clock, wrapping at 2^32.
class SteadyTickSource final : public TickSource {
public:
    std::uint32_t Now() override;
};

}  // namespace zal::logic
