// The polling cycle: one variable access per timer tick.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "test_support/CaseName.h"

namespace zal::logic::testing {
namespace {

using ::testing::ElementsAreArray;

// Second tick counts of step 0 that choose each mode.
constexpr std::uint32_t kElementCount = 5000;
// Counts repeat their meaning every 20000: 15000 lies in the upper half, which gives range mode,
// and 5000 in the lower half, which gives element mode.
constexpr std::uint32_t kRangeCount = 15000;

// The lower bound is the index of the first text: with 1, eight texts answer indexes 1 to 8, the
// range the window asks for.
Variant Texts(std::int32_t lowerBound, std::initializer_list<const wchar_t*> texts) {
    std::vector<Variant> elements;
    for (const wchar_t* text : texts) {
        elements.push_back(Variant::FromText(text));
    }
    return Variant::FromArray(lowerBound, std::move(elements));
}

// Tests built on this start from an opened window at step 0, so the first Tick() begins a cycle.
class PollingTest : public WindowTest {
protected:
    void SetUp() override { LoadAndOpen(); }

    // Step 0 with the given first and second tick counts; returns what it recorded.
    Log StartCycle(std::uint32_t start, std::uint32_t modeCount) {
        // Step 0 reads the clock twice: the first count becomes CycleStart, the second picks the
        // mode. Once both are used up the fake clock repeats modeCount, so without a new setting
        // the cycle also ends at that count.
        ticks.next = {start, modeCount};
        return Tick();
    }

    // Ticks until the cycle is back at step 0 (at most 16 ticks), gathering what they recorded.
    Log FinishCycle() {
        Log all;
        // The limit keeps a step that never returns to 0 from hanging the test. After StartCycle
        // an element cycle needs 15 more ticks, a range cycle 8.
        for (int i = 0; i < 16 && State().PollStep != 0; ++i) {
            const Log one = Tick();
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    }

    // A new window, loaded and opened, that shows numbers with the given decimal separator.
    void ReopenWithSeparator(wchar_t decimalSeparator) {
        window = MakeWindow(decimalSeparator);
        // The script outlives the old window and still says open from the first LoadAndOpen, so it
        // is set back before the new window loads.
        script.isOpen = kFalse16;
        LoadAndOpen();
    }
};

// Step 0 reads Seconds and refreshes the display, steps 1 to 8 read Pieces, 9 and 10 Position, 11
// to 14 Offset row by row, and 15 the parameter and the mean time. Unscripted reads answer with
// their own arguments, so the caption "Pieces 3" in PiecesValue(2) proves that library index 3
// reached label index 2.
TEST_F(PollingTest, ElementModeCycleReadsEveryElementInSixteenTicks) {
    const std::vector<std::int32_t> stepsAfter = {1, 2,  3,  4,  5,  6,  7,  8,
                                                  9, 10, 11, 12, 13, 14, 15, 0};
    const std::vector<Log> expected = {
        Concat({{L"tick", L"ReadVariable Seconds", L"caption SecondsValue Seconds", L"tick"},
                OpenDisplay(L"OFF")}),
        {L"ReadArrayElement Pieces 1", L"caption PiecesValue(0) Pieces 1"},
        {L"ReadArrayElement Pieces 2", L"caption PiecesValue(1) Pieces 2"},
        {L"ReadArrayElement Pieces 3", L"caption PiecesValue(2) Pieces 3"},
        {L"ReadArrayElement Pieces 4", L"caption PiecesValue(3) Pieces 4"},
        {L"ReadArrayElement Pieces 5", L"caption PiecesValue(4) Pieces 5"},
        {L"ReadArrayElement Pieces 6", L"caption PiecesValue(5) Pieces 6"},
        {L"ReadArrayElement Pieces 7", L"caption PiecesValue(6) Pieces 7"},
        {L"ReadArrayElement Pieces 8", L"caption PiecesValue(7) Pieces 8"},
        {L"ReadIndexedElement Position 1", L"caption PositionValue(0) Position 1"},
        {L"ReadIndexedElement Position 2", L"caption PositionValue(1) Position 2"},
        {L"ReadMatrixElement Offset 1 1", L"caption OffsetValue(0) Offset 1 1"},
        {L"ReadMatrixElement Offset 1 2", L"caption OffsetValue(1) Offset 1 2"},
        {L"ReadMatrixElement Offset 2 1", L"caption OffsetValue(2) Offset 2 1"},
        {L"ReadMatrixElement Offset 2 2", L"caption OffsetValue(3) Offset 2 2"},
        {L"ReadParameter OS par01", L"caption OSpar01Value OS par01", L"tick",
         L"caption MeanTimeValue 15.53 mS"},
    };
    // In order: cycle start, mode choice, cycle end. The mean is (1233 - 1000) / 15 = 15.533,
    // shown as 15.53.
    ticks.next = {1000, kElementCount, 1233};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_THAT(Tick(), ElementsAreArray(expected[i])) << "tick " << i;
        EXPECT_EQ(State().PollStep, stepsAfter[i]) << "tick " << i;
    }
    EXPECT_FALSE(State().UsingArrayRangeMode);
    // The last step replaces the start count by the elapsed time, 1233 - 1000.
    EXPECT_EQ(State().CycleStart, 233U);
    // The next tick begins a new cycle.
    EXPECT_EQ(Tick()[1], L"ReadVariable Seconds");
}

TEST_F(PollingTest, RangeModeCycleReadsPiecesAtOnceInNineTicks) {
    // The array mixes kinds of elements: text passes unchanged, numbers are written without
    // exponent or trailing zeros, so 1e20 gets all its digits, and an empty element gives an empty
    // caption rather than question marks.
    script.rangeResult = Variant::FromArray(
        1, {Variant::FromText(L"1000"), Variant::FromNumber(2000.0), Variant::FromNumber(2.5),
            Variant::FromNumber(-0.25), Variant(), Variant::FromText(L"x y"),
            Variant::FromNumber(1e20), Variant::FromNumber(7.0)});
    // Step 1 jumps to 9, since one range read covers what steps 1 to 8 do singly.
    const std::vector<std::int32_t> stepsAfter = {1, 9, 10, 11, 12, 13, 14, 15, 0};
    const std::vector<Log> expected = {
        Concat({{L"tick", L"ReadVariable Seconds", L"caption SecondsValue Seconds", L"tick"},
                OpenDisplay(L"ON")}),
        {L"ReadArrayRange Pieces 1 8", L"caption PiecesValue(0) 1000",
         L"caption PiecesValue(1) 2000", L"caption PiecesValue(2) 2.5",
         L"caption PiecesValue(3) -0.25", L"caption PiecesValue(4) ", L"caption PiecesValue(5) x y",
         L"caption PiecesValue(6) 100000000000000000000", L"caption PiecesValue(7) 7"},
        {L"ReadIndexedElement Position 1", L"caption PositionValue(0) Position 1"},
        {L"ReadIndexedElement Position 2", L"caption PositionValue(1) Position 2"},
        {L"ReadMatrixElement Offset 1 1", L"caption OffsetValue(0) Offset 1 1"},
        {L"ReadMatrixElement Offset 1 2", L"caption OffsetValue(1) Offset 1 2"},
        {L"ReadMatrixElement Offset 2 1", L"caption OffsetValue(2) Offset 2 1"},
        {L"ReadMatrixElement Offset 2 2", L"caption OffsetValue(3) Offset 2 2"},
        // The divisor is 15 in range mode too.
        {L"ReadParameter OS par01", L"caption OSpar01Value OS par01", L"tick",
         L"caption MeanTimeValue 10.07 mS"},
    };
    // 110001 leaves 10001 when divided by 20000, just inside range mode. The mean is (110152 -
    // 110001) / 15 = 10.067, shown as 10.07.
    ticks.next = {110001, 110001, 110152};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_THAT(Tick(), ElementsAreArray(expected[i])) << "tick " << i;
        EXPECT_EQ(State().PollStep, stepsAfter[i]) << "tick " << i;
    }
    EXPECT_TRUE(State().UsingArrayRangeMode);
}

// RangeValues goes into the range read as an in-out argument and is not cleared between cycles:
// the first call sees an empty Variant, the second the whole result of the first.
TEST_F(PollingTest, TheRangeReadGetsRangeValuesAsTheLastReadLeftIt) {
    script.rangeResult = Texts(1, {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h"});
    StartCycle(0, kRangeCount);
    FinishCycle();
    const Variant first = script.rangeResult;
    script.rangeResult = Texts(1, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"});
    StartCycle(0, kRangeCount);
    FinishCycle();
    ASSERT_EQ(script.rangeReadInputs.size(), 2U);
    EXPECT_TRUE(script.rangeReadInputs[0].IsEmpty());
    EXPECT_EQ(script.rangeReadInputs[1], first);
    EXPECT_EQ(State().RangeValues, script.rangeResult);
}

TEST_F(PollingTest, RangeElementsUseTheDecimalSeparatorGiven) {
    ReopenWithSeparator(L',');
    // Only numbers take the separator; the text 1.5 keeps its point. 1e-7 must appear as 0,0000001
    // and not in exponent form, and whole numbers show no separator.
    script.rangeResult = Variant::FromArray(
        1, {Variant::FromNumber(2.5), Variant::FromNumber(-0.125), Variant::FromText(L"1.5"),
            Variant::FromNumber(1e-7), Variant::FromNumber(3.0), Variant::FromNumber(0.0),
            Variant::FromNumber(1234.5), Variant::FromNumber(-2.0)});
    StartCycle(0, kRangeCount);
    // One tick is enough, as the range step fills all eight captions.
    Tick();
    const std::vector<Text> expected = {L"2,5", L"-0,125", L"1.5",    L"0,0000001",
                                        L"3",   L"0",      L"1234,5", L"-2"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(view.captions.at(Name(ValueLabelArray::PiecesValue, static_cast<int>(i))),
                  expected[i])
            << i;
    }
}

// --- failures ---

struct SingleFailureCase {
    // The log line of the read, which is also its key in script.reads; field is the key in
    // view.captions that must show the failure.
    std::wstring call;
    std::wstring field;
};

void PrintTo(const SingleFailureCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.call);
}

class SingleReadFailureTest : public PollingTest,
                              public ::testing::WithParamInterface<SingleFailureCase> {};

TEST_P(SingleReadFailureTest, ShowsQuestionMarksInThatFieldOnlyAndTheCycleGoesOn) {
    // The failed read delivers a text along with flag 6, so a window that showed the value without
    // checking the flag would be noticed.
    script.reads[GetParam().call] = {L"left by the failed read", 6};
    StartCycle(0, kElementCount);
    const Log rest = FinishCycle();
    // Every step still made its read.
    int reads = 0;
    for (const std::wstring& entry : rest) {
        // rfind with position 0 matches only at the start, so this counts entries that begin with
        // Read.
        reads += entry.rfind(L"Read", 0) == 0 ? 1 : 0;
    }
    // Steps 1 to 15 make one read each. The read of step 0 is in the log returned by StartCycle,
    // not in rest.
    EXPECT_EQ(reads, 15);
    // The map keeps the last caption of each label, so a later step that overwrote the question
    // marks would show up here.
    for (const auto& [field, caption] : view.captions) {
        if (field == GetParam().field) {
            EXPECT_EQ(caption, L"???") << field;
        } else {
            EXPECT_NE(caption, L"???") << field;
        }
    }
}

// Each kind of single read is represented, with both ends of Pieces.
INSTANTIATE_TEST_SUITE_P(
    Reads, SingleReadFailureTest,
    ::testing::Values(SingleFailureCase{L"ReadVariable Seconds", L"SecondsValue"},
                      SingleFailureCase{L"ReadArrayElement Pieces 1", L"PiecesValue(0)"},
                      SingleFailureCase{L"ReadArrayElement Pieces 8", L"PiecesValue(7)"},
                      SingleFailureCase{L"ReadIndexedElement Position 2", L"PositionValue(1)"},
                      SingleFailureCase{L"ReadMatrixElement Offset 2 1", L"OffsetValue(2)"},
                      SingleFailureCase{L"ReadParameter OS par01", L"OSpar01Value"}));

TEST_F(PollingTest, AFailedRangeReadShowsQuestionMarksInAllPiecesAndGoesOnWithPosition) {
    script.rangeResult = Texts(1, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"});
    // The scripted array is complete, so the question marks can come only from the flag, here a
    // negative one.
    script.rangeFlag = -9;
    StartCycle(0, kRangeCount);
    EXPECT_THAT(Tick(),
                ElementsAreArray(Log{L"ReadArrayRange Pieces 1 8", L"caption PiecesValue(0) ???",
                                     L"caption PiecesValue(1) ???", L"caption PiecesValue(2) ???",
                                     L"caption PiecesValue(3) ???", L"caption PiecesValue(4) ???",
                                     L"caption PiecesValue(5) ???", L"caption PiecesValue(6) ???",
                                     L"caption PiecesValue(7) ???"}));
    EXPECT_EQ(State().PollStep, 9);
    EXPECT_THAT(Tick(), ElementsAreArray(Log{L"ReadIndexedElement Position 1",
                                             L"caption PositionValue(0) Position 1"}));
}

TEST_F(PollingTest, AFailedReadIsReplacedByTheNextSuccessfulOne) {
    script.reads[L"ReadArrayElement Pieces 3"] = {L"", 1};
    StartCycle(0, kElementCount);
    FinishCycle();
    EXPECT_EQ(view.captions.at(L"PiecesValue(2)"), L"???");
    // With the entry gone, the read succeeds again and answers with its arguments.
    script.reads.clear();
    StartCycle(0, kElementCount);
    FinishCycle();
    EXPECT_EQ(view.captions.at(L"PiecesValue(2)"), L"Pieces 3");
}

struct MalformedRangeCase {
    const char* what;
    Variant result;
    // Needs eight entries, one for each Pieces label, as the test indexes it without a bounds
    // check.
    std::vector<Text> captions;
};

void PrintTo(const MalformedRangeCase& c, std::ostream* os) {
    *os << c.what;
}

class MalformedRangeTest : public PollingTest,
                           public ::testing::WithParamInterface<MalformedRangeCase> {};

// The flag stays at success, so the step must judge each index from 1 to 8 by itself: a usable
// element is shown, a missing or unusable one gives question marks, and the cycle still moves on
// to step 9.
TEST_P(MalformedRangeTest, ElementsMissingFromASuccessfulRangeReadShowQuestionMarks) {
    script.rangeResult = GetParam().result;
    StartCycle(0, kRangeCount);
    Log expected = {L"ReadArrayRange Pieces 1 8"};
    for (std::size_t i = 0; i < 8; ++i) {
        expected.push_back(L"caption PiecesValue(" + std::to_wstring(i) + L") " +
                           GetParam().captions[i]);
    }
    EXPECT_THAT(Tick(), ElementsAreArray(expected));
    EXPECT_EQ(State().PollStep, 9);
}

// The zero-based array holds indexes 0 to 7, so index 1 yields "b" and index 8 does not exist. An
// element that is present but empty gives an empty caption, unlike an absent one. A nested array
// and an infinite number are present but cannot be shown, so they give question marks without
// affecting their neighbours.
INSTANTIATE_TEST_SUITE_P(
    Results, MalformedRangeTest,
    ::testing::Values(
        MalformedRangeCase{
            "empty", Variant(), {L"???", L"???", L"???", L"???", L"???", L"???", L"???", L"???"}},
        MalformedRangeCase{"a text",
                           Variant::FromText(L"12345678"),
                           {L"???", L"???", L"???", L"???", L"???", L"???", L"???", L"???"}},
        MalformedRangeCase{"zero-based",
                           Texts(0, {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h"}),
                           {L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"???"}},
        MalformedRangeCase{"three elements",
                           Texts(1, {L"a", L"b", L"c"}),
                           {L"a", L"b", L"c", L"???", L"???", L"???", L"???", L"???"}},
        MalformedRangeCase{"nested array",
                           Variant::FromArray(1, {Variant::FromText(L"a"), Texts(1, {L"x"}),
                                                  Variant::FromText(L"c"), Variant(), Variant(),
                                                  Variant(), Variant(), Variant()}),
                           {L"a", L"???", L"c", L"", L"", L"", L"", L""}},
        MalformedRangeCase{
            "infinite number",
            Variant::FromArray(1, {Variant::FromNumber(std::numeric_limits<double>::infinity()),
                                   Variant(), Variant(), Variant(), Variant(), Variant(), Variant(),
                                   Variant()}),
            {L"???", L"", L"", L"", L"", L"", L"", L""}}),
    test_support::NameByWhat());

// --- mode ---

struct ModeCase {
    std::uint32_t firstCount;  // chosen to give the other mode, so only the second count decides
    std::uint32_t secondCount;
    bool rangeMode;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "counts " << c.firstCount << ", " << c.secondCount;
}

class ModeTest : public PollingTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, TheSecondTickCountOfStepZeroChoosesTheMode) {
    const Log step0 = StartCycle(GetParam().firstCount, GetParam().secondCount);
    EXPECT_EQ(State().UsingArrayRangeMode, GetParam().rangeMode);
    EXPECT_EQ(State().CycleStart, GetParam().firstCount);
    EXPECT_EQ(step0.back(), std::wstring(L"caption UsingArrayRangeModeValue ") +
                                (GetParam().rangeMode ? L"ON" : L"OFF"));
    EXPECT_EQ(Tick().front(),
              GetParam().rangeMode ? L"ReadArrayRange Pieces 1 8" : L"ReadArrayElement Pieces 1");
}

// The cases fit one rule: range mode when the count modulo 20000 exceeds 10000. So 10000 and 20000
// give element mode, 10001 and 19999 range mode. The count is taken as unsigned: 2147490648 leaves
// 10648 and gives range mode, while 4294967295 leaves 7295 and does not.
INSTANTIATE_TEST_SUITE_P(Boundaries, ModeTest,
                         ::testing::Values(ModeCase{15000, 10000, false},
                                           ModeCase{5000, 10001, true}, ModeCase{15000, 0, false},
                                           ModeCase{5000, 19999, true},
                                           ModeCase{15000, 20000, false},
                                           ModeCase{5000, 2147483648U + 7000U, true},
                                           ModeCase{15000, 4294967295U, false}));

TEST_F(PollingTest, TheModeHoldsForTheWholeCycleWhenTheClockCrossesABoundary) {
    StartCycle(9990, 9995);
    // The queue is empty here, so later clock readings return this count.
    ticks.now = 10500;  // range mode by now
    const Log rest = FinishCycle();
    int elementReads = 0;
    for (const std::wstring& entry : rest) {
        elementReads += entry.rfind(L"ReadArrayElement Pieces", 0) == 0 ? 1 : 0;
        EXPECT_NE(entry, L"ReadArrayRange Pieces 1 8");
    }
    EXPECT_EQ(elementReads, 8);
    EXPECT_FALSE(State().UsingArrayRangeMode);
}

TEST_F(PollingTest, AfterCloseAndOpenTheLastCycleModeIsShownUntilTheNextStepZero) {
    StartCycle(0, kRangeCount);
    window->CloseButtonClick();
    log.clear();
    window->OpenButtonClick();
    // Closing in mid-cycle leaves UsingArrayRangeMode set, and the open display shows it before a
    // new cycle has decided anything.
    EXPECT_EQ(log.back(), L"caption UsingArrayRangeModeValue ON");
    EXPECT_EQ(StartCycle(0, kElementCount).back(), L"caption UsingArrayRangeModeValue OFF");
}

// --- mean time ---

struct MeanTimeCase {
    std::uint32_t start;
    std::uint32_t end;
    bool rangeMode;
    wchar_t separator;
    const wchar_t* caption;
};

void PrintTo(const MeanTimeCase& c, std::ostream* os) {
    *os << "from " << c.start << " to " << c.end << (c.rangeMode ? " range" : " element")
        << " mode";
}

class MeanTimeTest : public PollingTest, public ::testing::WithParamInterface<MeanTimeCase> {};

TEST_P(MeanTimeTest, ShowsTheElapsedTimeDividedByFifteen) {
    ReopenWithSeparator(GetParam().separator);
    StartCycle(GetParam().start, GetParam().rangeMode ? kRangeCount : kElementCount);
    // Step 0 has used up both of its counts, so this one goes to the clock reading in the last
    // step.
    ticks.next = {GetParam().end};
    const Log rest = FinishCycle();
    EXPECT_EQ(rest.back(), std::wstring(L"caption MeanTimeValue ") + GetParam().caption);
    // Unsigned subtraction survives a wrap of the counter: 10 - 4294967290 gives 16, and 16 / 15
    // is shown as 1.07.
    EXPECT_EQ(State().CycleStart, GetParam().end - GetParam().start);
    EXPECT_EQ(State().PollStep, 0);
}

// At most two decimals are shown and trailing zeros fall away: 150 / 15 gives 10 and 3 / 15 gives
// 0.2. The longest span, 4294967295, divides evenly to 286331153. Range mode keeps the divisor
// although it makes fewer reads.
INSTANTIATE_TEST_SUITE_P(Times, MeanTimeTest,
                         ::testing::Values(MeanTimeCase{1000, 1233, false, L'.', L"15.53 mS"},
                                           MeanTimeCase{0, 151, false, L'.', L"10.07 mS"},
                                           MeanTimeCase{500, 650, false, L'.', L"10 mS"},
                                           MeanTimeCase{7, 10, false, L'.', L"0.2 mS"},
                                           MeanTimeCase{42, 42, false, L'.', L"0 mS"},
                                           MeanTimeCase{4294967290U, 10, false, L'.', L"1.07 mS"},
                                           MeanTimeCase{0, 4294967295U, false, L'.',
                                                        L"286331153 mS"},
                                           MeanTimeCase{1000, 1233, true, L'.', L"15.53 mS"},
                                           MeanTimeCase{1000, 1233, false, L',', L"15,53 mS"},
                                           MeanTimeCase{4294967290U, 10, true, L',', L"1,07 mS"}));

// --- dispatch ---

class OutOfCycleStepTest : public PollingTest,
                           public ::testing::WithParamInterface<std::int32_t> {};

// A step outside 0 to 15 makes no recorded call, not even a clock reading, and is not corrected,
// so polling stays idle until something else resets the step.
TEST_P(OutOfCycleStepTest, DoesNothing) {
    State().PollStep = GetParam();
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(State().PollStep, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Steps, OutOfCycleStepTest,
                         ::testing::Values(-1, 16, 99, INT32_MIN, INT32_MAX));

// A step depends on PollStep and UsingArrayRangeMode, not on the earlier steps having run. In
// range mode step 5 or 8 reads the whole range just as step 1 does, and goes to 9.
TEST_F(PollingTest, EachStepStandsOnItsOwnWhenEnteredDirectly) {
    const struct {
        std::int32_t step;
        bool rangeMode;
        const wchar_t* read;
        std::int32_t next;
    } cases[] = {
        {1, false, L"ReadArrayElement Pieces 1", 2},
        {5, false, L"ReadArrayElement Pieces 5", 6},
        {8, false, L"ReadArrayElement Pieces 8", 9},
        {5, true, L"ReadArrayRange Pieces 1 8", 9},
        {8, true, L"ReadArrayRange Pieces 1 8", 9},
        {9, true, L"ReadIndexedElement Position 1", 10},
        {10, false, L"ReadIndexedElement Position 2", 11},
        {13, false, L"ReadMatrixElement Offset 2 1", 14},
        {14, true, L"ReadMatrixElement Offset 2 2", 15},
        {15, false, L"ReadParameter OS par01", 0},
    };
    for (const auto& c : cases) {
        State().PollStep = c.step;
        State().UsingArrayRangeMode = c.rangeMode;
        EXPECT_EQ(Tick().front(), c.read) << "step " << c.step;
        EXPECT_EQ(State().PollStep, c.next) << "step " << c.step;
    }
}

// --- display while polling ---

TEST_F(PollingTest, OnlyStepZeroRefreshesTheDisplay) {
    // The entries of step 0 are left out of the check, since that step does refresh the display;
    // the loop sees only the later ones.
    StartCycle(0, kElementCount);
    for (const std::wstring& entry : FinishCycle()) {
        EXPECT_NE(entry, L"IsOpen");
        EXPECT_EQ(entry.rfind(L"enable", 0), std::wstring::npos) << entry;
    }
}

TEST_F(WindowTest, TheFirstCycleAfterOpenFillsEachFieldAtItsOwnStep) {
    window->Load();  // the closed display: "*" everywhere
    window->OpenButtonClick();
    // No third count is given, so the last step reads 5000 again: (5000 - 4700) / 15 = 20.
    ticks.next = {4700, 5000};
    Tick();
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"Seconds");
    EXPECT_EQ(view.captions.at(L"UsingArrayRangeModeValue"), L"OFF");
    EXPECT_EQ(view.captions.at(L"PiecesValue(0)"), L"*");
    EXPECT_EQ(view.captions.at(L"MeanTimeValue"), L"*");
    // Runs steps 1 to 14, which leaves step 15, the one that writes the parameter and the mean
    // time.
    for (int i = 0; i < 14; ++i) {
        Tick();
    }
    EXPECT_EQ(view.captions.at(L"OffsetValue(3)"), L"Offset 2 2");
    EXPECT_EQ(view.captions.at(L"OSpar01Value"), L"*");
    EXPECT_EQ(view.captions.at(L"MeanTimeValue"), L"*");
    Tick();
    EXPECT_EQ(view.captions.at(L"OSpar01Value"), L"OS par01");
    EXPECT_EQ(view.captions.at(L"MeanTimeValue"), L"20 mS");
}

TEST_F(PollingTest, WhenTheLibraryStopsReportingOpenStepZeroShowsTheClosedDisplay) {
    // The library now reports closed without Close having been called, so nothing has stopped the
    // timer or reset the step.
    script.isOpen = kFalse16;
    script.reads[L"ReadVariable Seconds"] = {L"17", 0};
    // Seconds is read and shown before step 0 asks whether the library is open, so 17 appears
    // first and the closed display then covers it.
    EXPECT_THAT(StartCycle(4700, kElementCount),
                ElementsAreArray(
                    Concat({{L"tick", L"ReadVariable Seconds", L"caption SecondsValue 17", L"tick"},
                            ClosedDisplay()})));
    // The placeholder replaces the value just shown; the later steps go on writing their fields.
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"*");
    const Log rest = FinishCycle();
    EXPECT_EQ(rest.front(), L"ReadArrayElement Pieces 1");
    EXPECT_EQ(view.captions.at(L"PiecesValue(0)"), L"Pieces 1");
    EXPECT_EQ(view.captions.at(L"OSpar01Value"), L"OS par01");
    EXPECT_EQ(view.captions.at(L"MeanTimeValue"), L"20 mS");
    // Finding the library closed changes only the display: the timer is not switched off and the
    // remaining steps still read.
    for (const std::wstring& entry : rest) {
        EXPECT_NE(entry, L"timer 0");
    }
}

}  // namespace
}  // namespace zal::logic::testing
