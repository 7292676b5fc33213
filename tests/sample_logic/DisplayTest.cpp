// The display refresh, through the handlers that end with it.
#include <cstdint>

#include "WindowFixture.h"

namespace zal::logic::testing {
namespace {

using ::testing::ElementsAreArray;

class ClosedDisplayTest : public WindowTest, public ::testing::WithParamInterface<Bool16> {};

TEST_P(ClosedDisplayTest, EveryValueOtherThanMinusOneShowsTheClosedDisplay) {
    // Must be set before Load, which runs the refresh that asks for it.
    script.isOpen = GetParam();
    window->Load();
    // The closed branch asks the library nothing but IsOpen.
    const Log tail(log.end() - static_cast<std::ptrdiff_t>(ClosedDisplay().size()), log.end());
    EXPECT_THAT(tail, ElementsAreArray(ClosedDisplay()));
}

// The value 1 matters most here: a plain test for nonzero would take it for open. The two limits
// and -2, the neighbour of -1, rule out a test of the sign alone.
INSTANTIATE_TEST_SUITE_P(IsOpenResults, ClosedDisplayTest,
                         ::testing::Values(Bool16{0}, Bool16{1}, Bool16{5}, Bool16{-2},
                                           Bool16{INT16_MAX}, Bool16{INT16_MIN}));

TEST_F(WindowTest, OpenDisplayReadsEachChecksumJustBeforeItsHexadecimalCaption) {
    script.isOpen = kTrue16;
    // One result for each caption, in display order. Negative values appear as their 32-bit two's
    // complement, so -255 becomes FFFFFF01.
    script.checksums = {0, 10, 255, 4096, 2147483647, -1, -255, INT32_MIN};
    window->Load();
    const Log expected = OpenDisplay(
        {L"0", L"A", L"FF", L"1000", L"7FFFFFFF", L"FFFFFFFF", L"FFFFFF01", L"80000000"}, L"OFF");
    // Load logs other calls first, so just the last entries are compared, as many as the refresh
    // should make.
    const Log tail(log.end() - static_cast<std::ptrdiff_t>(expected.size()), log.end());
    EXPECT_THAT(tail, ElementsAreArray(expected));
}

}  // namespace
}  // namespace zal::logic::testing
