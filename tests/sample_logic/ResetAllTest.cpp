// Reset All: the known values written in the mode of the current cycle.
#include <vector>

#include "WindowFixture.h"

namespace zal::logic::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;

// The 16 writes in their exact order: 1 Seconds, 8 Pieces, 2 Position, 4 Offset and 1 parameter.
// Indices count from 1 here, and Pieces n receives 1000 * n.
const Log kElementModeWrites = {
    L"WriteVariable Seconds 0",          L"WriteArrayElement Pieces 1 1000",
    L"WriteArrayElement Pieces 2 2000",  L"WriteArrayElement Pieces 3 3000",
    L"WriteArrayElement Pieces 4 4000",  L"WriteArrayElement Pieces 5 5000",
    L"WriteArrayElement Pieces 6 6000",  L"WriteArrayElement Pieces 7 7000",
    L"WriteArrayElement Pieces 8 8000",  L"WriteIndexedElement Position 1 0",
    L"WriteIndexedElement Position 2 0", L"WriteMatrixElement Offset 1 1 0",
    L"WriteMatrixElement Offset 1 2 0",  L"WriteMatrixElement Offset 2 1 0",
    L"WriteMatrixElement Offset 2 2 0",  L"WriteParameter OS par01 0",
};

// The same order with the eight Pieces writes replaced by one range write, which makes 9. That
// entry names only the bounds 1 and 8; the values are checked through script.rangeWrites.
const Log kRangeModeWrites = {
    L"WriteVariable Seconds 0",          L"WriteArrayRange Pieces 1 8",
    L"WriteIndexedElement Position 1 0", L"WriteIndexedElement Position 2 0",
    L"WriteMatrixElement Offset 1 1 0",  L"WriteMatrixElement Offset 1 2 0",
    L"WriteMatrixElement Offset 2 1 0",  L"WriteMatrixElement Offset 2 2 0",
    L"WriteParameter OS par01 0",
};

// The elements are made from texts, not numbers. Both the array handed to the library and the one
// left in RangeValues are compared with this.
Variant KnownPieces() {
    std::vector<Variant> elements;
    for (const wchar_t* text :
         {L"1000", L"2000", L"3000", L"4000", L"5000", L"6000", L"7000", L"8000"}) {
        elements.push_back(Variant::FromText(text));
    }
    return Variant::FromArray(1, std::move(elements));
}

class ResetAllTest : public WindowTest {
protected:
    void SetUp() override { LoadAndOpen(); }

    // Runs step 0 of a cycle in the given mode.
    void StartCycle(bool rangeMode) {
        // Two readings are enough, since only step 0 runs: the start, then the one that selects
        // the mode.
        ticks.next = {0, rangeMode ? 15000U : 5000U};
        Tick();
        ASSERT_EQ(State().UsingArrayRangeMode, rangeMode);
    }
};

TEST_F(ResetAllTest, ElementModeWritesSixteenValuesAndLeavesRangeValuesAlone) {
    StartCycle(false);
    // A single 5 differs from what a reset in range mode would store, so an unwanted overwrite
    // would be noticed.
    const Variant earlier = Variant::FromArray(1, {Variant::FromNumber(5.0)});
    State().RangeValues = earlier;
    State().PollStep = 4;
    log.clear();
    window->ResetAllButtonClick();
    EXPECT_THAT(log, ElementsAreArray(kElementModeWrites));
    EXPECT_THAT(script.writeFlagsIn, Each(kSuccess));
    EXPECT_EQ(State().RangeValues, earlier);
    EXPECT_EQ(State().PollStep, 0);
    EXPECT_FALSE(State().UsingArrayRangeMode);
}

TEST_F(ResetAllTest, RangeModeWritesNineValuesWithPiecesAsOneArrayOfTexts) {
    // Two numbers, unlike the eight texts of KnownPieces, so the check of RangeValues below shows
    // that the click replaced what the read had left.
    script.rangeResult =
        Variant::FromArray(0, {Variant::FromNumber(1.0), Variant::FromNumber(2.0)});
    StartCycle(true);
    Tick();  // the range read leaves its own array in RangeValues
    log.clear();
    window->ResetAllButtonClick();
    EXPECT_THAT(log, ElementsAreArray(kRangeModeWrites));
    ASSERT_EQ(script.rangeWrites.size(), 1U);
    EXPECT_EQ(script.rangeWrites[0], KnownPieces());
    EXPECT_EQ(State().RangeValues, KnownPieces());
    EXPECT_EQ(State().PollStep, 0);
    EXPECT_TRUE(State().UsingArrayRangeMode);
}

class RejectingLibraryTest : public ResetAllTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RejectingLibraryTest, EveryWriteIsStillMadeAndNothingIsShown) {
    StartCycle(GetParam());
    // Every write now reports 12, yet the full list of writes is still expected.
    script.writeFlag = 12;
    State().PollStep = 6;
    log.clear();
    window->ResetAllButtonClick();
    // Only writes: no message, no caption, no refresh.
    const Log& writes = GetParam() ? kRangeModeWrites : kElementModeWrites;
    EXPECT_THAT(log, ElementsAreArray(writes));
    // One flag, 0 at the start, is handed on from write to write.
    std::vector<ErrorCode> flags{kSuccess};
    // resize keeps the first element and fills up with 12. Element mode gives one 0 and fifteen
    // 12s, range mode one 0 and eight 12s.
    flags.resize(writes.size(), 12);
    EXPECT_THAT(script.writeFlagsIn, ElementsAreArray(flags));
    EXPECT_EQ(State().PollStep, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RejectingLibraryTest, ::testing::Bool());

TEST_F(ResetAllTest, AClickInTheMiddleOfACycleRestartsItWithoutTouchingTheCaptions) {
    StartCycle(false);
    // Ticks on to a late step, when captions of this cycle have already been set and could be
    // disturbed by the click.
    while (State().PollStep != 12) {
        Tick();
    }
    const auto captionsBefore = view.captions;
    window->ResetAllButtonClick();
    EXPECT_EQ(view.captions, captionsBefore);
    // A start time of its own for the restarted cycle, so that CycleStart proves step 0 ran again.
    ticks.next = {30000, 30000};
    const Log next = Tick();
    ASSERT_GE(next.size(), 2U);
    EXPECT_EQ(next[1], L"ReadVariable Seconds");
    EXPECT_EQ(State().CycleStart, 30000U);
}

TEST_F(ResetAllTest, WritesAreAttemptedWhenTheLibraryNoLongerReportsOpen) {
    // No cycle was started, so the writes are those of element mode. Neither the closed state nor
    // the failing flag cuts the list short.
    script.isOpen = kFalse16;
    script.writeFlag = 1;
    window->ResetAllButtonClick();
    EXPECT_THAT(log, ElementsAreArray(kElementModeWrites));
}

}  // namespace
}  // namespace zal::logic::testing
