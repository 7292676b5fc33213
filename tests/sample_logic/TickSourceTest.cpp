#include "sample_logic/TickSource.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zal::logic {
namespace {

std::uint32_t SteadyMilliseconds() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

TEST(SteadyTickSourceTest, CountsMillisecondsOfTheSteadyClockModulo2To32) {
    SteadyTickSource ticks;
    const std::uint32_t before = SteadyMilliseconds();
    const std::uint32_t now = ticks.Now();
    const std::uint32_t after = SteadyMilliseconds();
    // Differences of wrapping counts, so a wrap between the readings does not matter.
    EXPECT_LE(static_cast<std::uint32_t>(now - before), static_cast<std::uint32_t>(after - before));
}

}  // namespace
}  // namespace zal::logic
