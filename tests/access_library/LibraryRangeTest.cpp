/*
 * Tests reading and writing a range of array elements in one call, through ReadArrayRange and
 * WriteArrayRange. Apart from the test of a closed library, each test opens the test project first
 * and then works mainly on Pieces, an INT array with bounds 1..8 whose elements start as "1" to
 * "8". Expected arrays are built with TextArray, and writes are judged by comparing Snapshot with
 * InitialValues, which also catches changes outside the range. Refusals are table-driven: one
 * suite runs bad ranges through both read and write, the other runs bad values through write
 * alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "test_support/CaseName.h"

namespace zal::access::testing {
namespace {

using ::testing::HasSubstr;

// The first text gets index lower and the rest follow, so TextArray(3, {"3", "4", "5"}) has bounds
// 3..5. Both expected reads and values to write are built here, and the bounds matter in both.
Variant TextArray(std::int32_t lower, const std::vector<Text>& texts) {
    std::vector<Variant> elements;
    for (const Text& t : texts) {
        elements.push_back(Variant::FromText(t));
    }
    return Variant::FromArray(lower, std::move(elements));
}

using LibraryRangeTest = LibraryFixture;

TEST_F(LibraryRangeTest, ReadReplacesTheValuesWithATextArrayOfTheRangesBounds) {
    OpenTestProject();
    const struct {
        Text name;
        std::int32_t first;
        std::int32_t last;
        // Its lower bound is the first index asked for, not 1: reading 3..5 must give an array
        // that starts at 3.
        Variant expected;
    } cases[] = {
        {L"Pieces", 1, 8, TextArray(1, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"})},
        {L"Pieces", 3, 5, TextArray(3, {L"3", L"4", L"5"})},
        {L"Pieces", 8, 8, TextArray(8, {L"8"})},
        {L"Position", 1, 2, TextArray(1, {L"1.5", L"-2.25"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name) + " " + std::to_string(c.first) + ".." +
                     std::to_string(c.last));
        // The output held an older, differently shaped array before.
        Variant values = TextArray(0, {L"old", L"older"});
        // Starts at -1 so that a call that never set the code would not pass for a success.
        ErrorCode error = -1;
        lib->ReadArrayRange(c.name, c.first, c.last, values, error);
        ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
        EXPECT_EQ(values, c.expected);
        EXPECT_EQ(lib->LastErrorText(), L"");
    }
}

TEST_F(LibraryRangeTest, ReadSeesWhatElementWritesWrote) {
    OpenTestProject();
    // The two writes go through different element operations, yet both count by the declared index
    // here: they must show up as elements 2 and 7 of the range.
    WriteOk({Op::ArrayElement, L"Pieces", L"", 2}, L"-200");
    WriteOk({Op::IndexedElement, L"Pieces", L"", 7}, L"700");
    Variant values;
    ErrorCode error = -1;
    lib->ReadArrayRange(L"Pieces", 1, 8, values, error);
    ASSERT_EQ(error, kSuccess);
    EXPECT_EQ(values, TextArray(1, {L"1", L"-200", L"3", L"4", L"5", L"6", L"700", L"8"}));
}

// Reads into the same variant, again and again, with writes and other ranges between: each read
// gives exactly the current values, whatever the variant's array held before.
TEST_F(LibraryRangeTest, RepeatedReadsIntoTheSameValuesGiveTheCurrentValues) {
    OpenTestProject();
    // This array already has the bounds 1..8 of the first read but holds numbers, empty variants,
    // a nested array and a long text. A read that kept old elements because the shape fits would
    // be caught.
    Variant values = Variant::FromArray(
        1, {Variant::FromNumber(9), Variant(), Variant::FromArray(1, {Variant::FromText(L"x")}),
            Variant::FromText(Text(50, L'y')), Variant::FromNumber(-1), Variant(), Variant(),
            Variant::FromText(L"")});
    // Captures values by reference, so each read starts from what the one before it left there.
    const auto read = [&](std::int32_t first, std::int32_t last) {
        ErrorCode error = -1;
        lib->ReadArrayRange(L"Pieces", first, last, values, error);
        EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    };
    read(1, 8);
    EXPECT_EQ(values, TextArray(1, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}));
    WriteOk({Op::ArrayElement, L"Pieces", L"", 3}, L"-30000");
    read(1, 8);
    EXPECT_EQ(values, TextArray(1, {L"1", L"2", L"-30000", L"4", L"5", L"6", L"7", L"8"}));
    // Shrinks the array from eight elements to two and moves its lower bound to 3; the next full
    // read has to grow it again.
    read(3, 4);
    EXPECT_EQ(values, TextArray(3, {L"-30000", L"4"}));
    WriteOk({Op::ArrayElement, L"Pieces", L"", 3}, L"3");
    read(1, 8);
    EXPECT_EQ(values, TextArray(1, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}));
    // Seven elements from index 2: both the size and the lower bound differ from the read before.
    read(2, 8);
    EXPECT_EQ(values, TextArray(2, {L"2", L"3", L"4", L"5", L"6", L"7", L"8"}));
}

// A range that must be refused. One row serves both read and write, because their error texts
// differ only in the operation's name, which the test puts in front.
struct RangeFailure {
    Text name;
    std::int32_t first;
    std::int32_t last;
    Error error;
    Text text;  // after the operation's name
};

// GoogleTest finds this overload through the namespace of RangeFailure and uses it to show the row
// when a test fails; otherwise it would print the raw bytes of the struct.
void PrintTo(const RangeFailure& c, std::ostream* os) {
    *os << Narrow(c.text);
}

class LibraryRangeFailureTest : public LibraryFixture,
                                public ::testing::WithParamInterface<RangeFailure> {};

TEST_P(LibraryRangeFailureTest, ReadAndWriteRefuseTheRangeAndChangeNothing) {
    const RangeFailure& c = GetParam();
    OpenTestProject();
    const Variant old = TextArray(0, {L"old"});
    Variant values = old;
    ErrorCode error = 0;
    lib->ReadArrayRange(c.name, c.first, c.last, values, error);
    EXPECT_EQ(error, ToCode(c.error)) << ErrorName(error);
    EXPECT_EQ(lib->LastErrorText(), L"ReadArrayRange" + c.text);
    // A refused read must leave the caller's array as it was, whereas a successful one replaces
    // it.
    EXPECT_EQ(values, old);

    // With lower bound -50 the hundred zeros cover -50..49, so for all rows but the one spanning
    // the whole 32-bit range the values do hold every element asked for, and only the range can be
    // at fault. That one row still expects IndexOutOfBounds, so the range has to be checked before
    // the values. Zeros also differ from the initial values of Pieces, so a stray write there
    // would show in the snapshot.
    std::vector<Text> zeros(100, L"0");
    // Reset so that the code left by the read cannot pass for the write's.
    error = 0;
    lib->WriteArrayRange(c.name, c.first, c.last, TextArray(-50, zeros), error);
    EXPECT_EQ(error, ToCode(c.error)) << ErrorName(error);
    EXPECT_EQ(lib->LastErrorText(), L"WriteArrayRange" + c.text);
    EXPECT_EQ(Snapshot(), InitialValues());
}

// In 5..2 both indexes lie within 1..8, so only their order is wrong. From INT32_MIN to INT32_MAX
// there are 4294967296 elements, a count that does not fit in 32 bits; both ends are out of bounds
// there, and the message names the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryRangeFailureTest,
    ::testing::Values(
        RangeFailure{L"Pieces", 5, 2, Error::BadRange,
                     L" Pieces[5..2]: the first index 5 lies above the last index 2"},
        RangeFailure{L"Pieces", 0, 8, Error::IndexOutOfBounds,
                     L" Pieces[0..8]: first index 0 out of bounds 1..8"},
        RangeFailure{L"Pieces", 1, 9, Error::IndexOutOfBounds,
                     L" Pieces[1..9]: last index 9 out of bounds 1..8"},
        RangeFailure{L"Pieces", INT32_MIN, INT32_MAX, Error::IndexOutOfBounds,
                     L" Pieces[-2147483648..2147483647]: first index -2147483648 out of bounds "
                     L"1..8"},
        RangeFailure{L"Offset", 1, 2, Error::WrongKind,
                     L" Offset[1..2]: Offset is a two-dimensional array (ARRAY[1..2, 1..2] OF "
                     L"INT); use the MatrixElement or IndexedElement reads and writes; ranges "
                     L"cover one-dimensional arrays only"},
        RangeFailure{L"Seconds", 1, 1, Error::WrongKind,
                     L" Seconds[1..1]: Seconds is a single value (DINT); use ReadVariable and "
                     L"WriteVariable"},
        RangeFailure{L"Nope", 1, 8, Error::UnknownName,
                     L" Nope[1..8]: the symbols of project TEST_ZOLVACCESSLIBRARY01 declare no "
                     L"variable Nope"}));

TEST_F(LibraryRangeTest, RangesFailWhileNoResourceIsOpen) {
    Variant values = TextArray(1, {L"kept"});
    ErrorCode error = 0;
    lib->ReadArrayRange(L"Pieces", 1, 8, values, error);
    EXPECT_EQ(error, ToCode(Error::NotOpen));
    EXPECT_EQ(lib->LastErrorText(), L"ReadArrayRange Pieces[1..8]: no resource is open");
    EXPECT_EQ(values, TextArray(1, {L"kept"}));
    // The eight values fit the range exactly, leaving the closed resource as the only reason to
    // refuse.
    lib->WriteArrayRange(L"Pieces", 1, 8, TextArray(1, std::vector<Text>(8, L"1")), error);
    EXPECT_EQ(error, ToCode(Error::NotOpen));
    EXPECT_EQ(lib->LastErrorText(), L"WriteArrayRange Pieces[1..8]: no resource is open");
}

TEST_F(LibraryRangeTest, WriteTakesElementIAsTheValueOfElementI) {
    OpenTestProject();
    ErrorCode error = -1;
    lib->WriteArrayRange(
        L"Pieces", 1, 8,
        TextArray(1, {L"1000", L"2000", L"3000", L"4000", L"5000", L"6000", L"7000", L"8000"}),
        error);
    ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(lib->LastErrorText(), L"");
    // Starts from all initial values and changes only the written entries, so the comparison also
    // proves that nothing else moved.
    std::map<std::string, Text> expected = InitialValues();
    for (int i = 1; i <= 8; ++i) {
        expected["Pieces[" + std::to_string(i) + "]"] = std::to_wstring(1000 * i);
    }
    EXPECT_EQ(Snapshot(), expected);
}

TEST_F(LibraryRangeTest, WriteOfASubrangeWritesOnlyThoseElementsFromAWiderArray) {
    OpenTestProject();
    // The array reaches beyond the range on both sides; only elements 3 and 4 are written.
    ErrorCode error = -1;
    // Elements are matched by index, not by position in the range: 3 and 4 take "33" and "44", not
    // the first two texts. The "bad" at index 1 is no number but lies outside the range, so it
    // must not fail the write, and any "-1" in the snapshot would betray a write too many.
    lib->WriteArrayRange(L"Pieces", 3, 4,
                         TextArray(1, {L"bad", L"-1", L"33", L"44", L"-1", L"-1", L"-1", L"-1"}),
                         error);
    ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    std::map<std::string, Text> expected = InitialValues();
    expected["Pieces[3]"] = L"33";
    expected["Pieces[4]"] = L"44";
    EXPECT_EQ(Snapshot(), expected);
}

TEST_F(LibraryRangeTest, WriteAcceptsNumberVariantsAndMixedElements) {
    OpenTestProject();
    ErrorCode error = -1;
    lib->WriteArrayRange(
        L"Position", 1, 2,
        Variant::FromArray(1, {Variant::FromNumber(0.25), Variant::FromText(L"-8")}), error);
    ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    // Numbers are accepted for an INT array when they are whole and in range; 32767 is the largest
    // INT. They read back without a decimal part, as "-3" and "32767".
    lib->WriteArrayRange(
        L"Pieces", 1, 2,
        Variant::FromArray(1, {Variant::FromNumber(-3), Variant::FromNumber(32767)}), error);
    ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    std::map<std::string, Text> expected = InitialValues();
    expected["Pieces[1]"] = L"-3";
    expected["Pieces[2]"] = L"32767";
    expected["Position[1]"] = L"0.25";
    expected["Position[2]"] = L"-8";
    EXPECT_EQ(Snapshot(), expected);
}

// A write to Pieces that must be refused because of its values. Unlike in RangeFailure, the text
// is the whole error text, since only one operation is tested.
struct BadRangeWrite {
    const char* what;
    std::int32_t first;
    std::int32_t last;
    Variant values;
    Error error;
    Text text;
};

void PrintTo(const BadRangeWrite& c, std::ostream* os) {
    *os << c.what;
}

class LibraryBadRangeWriteTest : public LibraryFixture,
                                 public ::testing::WithParamInterface<BadRangeWrite> {};

// One bad element, or missing ones, and nothing at all is written.
TEST_P(LibraryBadRangeWriteTest, ChecksEveryElementBeforeWritingAny) {
    const BadRangeWrite& c = GetParam();
    OpenTestProject();
    ErrorCode error = 0;
    lib->WriteArrayRange(L"Pieces", c.first, c.last, c.values, error);
    EXPECT_EQ(error, ToCode(c.error)) << ErrorName(error);
    EXPECT_EQ(lib->LastErrorText(), c.text);
    // With "abc" as element 8, seven good values come before the bad one. Code that wrote while it
    // checked would already have stored 10 to 70, and the snapshot would show them.
    EXPECT_EQ(Snapshot(), InitialValues());
}

// Each value is valid for INT and differs from the initial value of its element, so even a partial
// write is visible.
const std::vector<Text> kEight = {L"10", L"20", L"30", L"40", L"50", L"60", L"70", L"80"};

// The position at counts from 0 and must be below 8, while messages count by array index: with a
// lower bound of 1, EightWith(4, "70000") spoils element 5.
std::vector<Text> EightWith(std::size_t at, Text value) {
    std::vector<Text> texts = kEight;
    texts[at] = std::move(value);
    return texts;
}

// The rows go from bad elements to arrays that do not cover the range, then to values that are no
// array. TextArray(2, kEight) has enough elements but spans 2..9, so element 1 is missing. An
// empty variant is reported differently by place: as an element it "holds no value", as the whole
// argument it is "no array".
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryBadRangeWriteTest,
    ::testing::Values(
        BadRangeWrite{"bad text in the last element", 1, 8, TextArray(1, EightWith(7, L"abc")),
                      Error::BadValue,
                      L"WriteArrayRange Pieces[1..8]: element 8: \"abc\" is not a whole number"},
        BadRangeWrite{"out of range in the middle", 1, 8, TextArray(1, EightWith(4, L"70000")),
                      Error::BadValue,
                      L"WriteArrayRange Pieces[1..8]: element 5: \"70000\" is out of the range "
                      L"of INT (-32768..32767)"},
        BadRangeWrite{"fractional number", 1, 2,
                      Variant::FromArray(1, {Variant::FromNumber(1), Variant::FromNumber(1.5)}),
                      Error::BadValue,
                      L"WriteArrayRange Pieces[1..2]: element 2: the number 1.5 is not a whole "
                      L"number, as INT needs"},
        BadRangeWrite{"empty element", 1, 2,
                      Variant::FromArray(1, {Variant::FromText(L"1"), Variant()}), Error::BadArray,
                      L"WriteArrayRange Pieces[1..2]: element 2 holds no value"},
        BadRangeWrite{"nested array", 1, 1, Variant::FromArray(1, {TextArray(1, {L"1"})}),
                      Error::BadArray, L"WriteArrayRange Pieces[1..1]: element 1 is an array"},
        BadRangeWrite{"array starts too late", 1, 8, TextArray(2, kEight), Error::BadArray,
                      L"WriteArrayRange Pieces[1..8]: the values hold elements 2..9, not all of "
                      L"1..8"},
        BadRangeWrite{"array too short", 1, 8, TextArray(1, {L"1", L"2"}), Error::BadArray,
                      L"WriteArrayRange Pieces[1..8]: the values hold elements 1..2, not all of "
                      L"1..8"},
        BadRangeWrite{"empty array", 1, 8, Variant::FromArray(1, {}), Error::BadArray,
                      L"WriteArrayRange Pieces[1..8]: the values are an empty array"},
        BadRangeWrite{"no array", 1, 8, Variant::FromText(L"1000"), Error::BadArray,
                      L"WriteArrayRange Pieces[1..8]: the values are no array"},
        BadRangeWrite{"nothing", 1, 8, Variant(), Error::BadArray,
                      L"WriteArrayRange Pieces[1..8]: the values are no array"}),
    test_support::NameByWhat());

}  // namespace
}  // namespace zal::access::testing
