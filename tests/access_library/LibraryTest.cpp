/*
 * Exercises the library's public calls against the built-in test target: opening and closing,
 * reads and writes by each way of addressing an element, error codes with their exact texts, the
 * running Seconds counter, and exceptions. Symbols must be loaded before a resource is opened, and
 * a resource must be open before values can be accessed; OpenTestProject brings a test to that
 * point. The fixture's `lib` and hand-driven `clock` are what the steps of a test share. Tests
 * that must prove nothing else changed compare a Snapshot of the elements with InitialValues,
 * edited where a change is expected. The parameterised suites run one body over a table of cases,
 * each on a fresh fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include "LibraryFixture.h"
#include "test_support/MessageCheck.h"

namespace zal::access::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The checksums are written as unsigned hexadecimal but returned as signed 32-bit numbers. The
// bits are kept: 0x9E3779B9 is 2654435769, which becomes -1640531527, while 0x2C1B3C6D is below
// 2^31 and stays as it is.
std::int32_t Signed(std::uint32_t bits) {
    return static_cast<std::int32_t>(bits);
}

// Wraps the array in a struct so that it can be returned from a function and compared by
// EXPECT_EQ, neither of which a plain array allows.
struct AllChecksums {
    // Project code, configuration, sources and symbols, then the same four of the target.
    std::int32_t values[8];
    friend bool operator==(const AllChecksums& a, const AllChecksums& b) {
        return std::equal(std::begin(a.values), std::end(a.values), std::begin(b.values));
    }
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails, so the
// values appear in hexadecimal like the constants below.
void PrintTo(const AllChecksums& c, std::ostream* os) {
    for (const std::int32_t v : c.values) {
        *os << std::hex << static_cast<std::uint32_t>(v) << " ";
    }
}

// Gathers the eight queries in the order the constants below use. Swapping two calls here would
// compare the wrong values.
AllChecksums ChecksumsOf(AccessLibrary& lib) {
    return {{lib.ProjectChecksumCode(), lib.ProjectChecksumConfiguration(),
             lib.ProjectChecksumSources(), lib.ProjectChecksumSymbols(), lib.TargetChecksumCode(),
             lib.TargetChecksumConfiguration(), lib.TargetChecksumSources(),
             lib.TargetChecksumSymbols()}};
}

// What the queries give while no resource is open, for the project's half as well as the target's.
const AllChecksums kNoChecksums = {{0, 0, 0, 0, 0, 0, 0, 0}};
// The two halves are equal because the shipped symbols belong to the very project the test target
// runs.
const AllChecksums kTestProjectChecksums = {
    {Signed(0x9E3779B9u), Signed(0x2C1B3C6Du), Signed(0xD4E5F607u), Signed(0x5A17C0DEu),
     Signed(0x9E3779B9u), Signed(0x2C1B3C6Du), Signed(0xD4E5F607u), Signed(0x5A17C0DEu)}};

using LibraryTest = LibraryFixture;

// Walks one library through its states in order: new, loaded, open, closed and open again. The
// three kinds of query are checked along the way, so a later step relies on the earlier ones.
TEST_F(LibraryTest, OpenAndCloseDriveIsOpenAndTheChecksums) {
    EXPECT_EQ(lib->IsOpen(), kFalse16);
    EXPECT_EQ(ChecksumsOf(*lib), kNoChecksums);
    EXPECT_EQ(lib->LastErrorText(), L"");

    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    EXPECT_EQ(lib->IsOpen(), kFalse16);
    EXPECT_EQ(ChecksumsOf(*lib), kNoChecksums);  // loaded but not open: still all 0

    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);
    EXPECT_EQ(lib->IsOpen(), kTrue16);
    // The project's checksums come from the symbols loaded earlier, yet they too become visible
    // just now, with the open.
    EXPECT_EQ(ChecksumsOf(*lib), kTestProjectChecksums);

    EXPECT_EQ(lib->Close(), kSuccess);
    EXPECT_EQ(lib->IsOpen(), kFalse16);
    // Closing hides them again, although the symbols stay in memory.
    EXPECT_EQ(ChecksumsOf(*lib), kNoChecksums);

    // The symbols stay loaded: the resource opens again without a new LoadSymbols.
    EXPECT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);
    EXPECT_EQ(lib->IsOpen(), kTrue16);
}

// Close is not a harmless repeat: the second call after a successful one fails just as it does on
// a new library.
TEST_F(LibraryTest, CloseWithNothingOpenFails) {
    EXPECT_EQ(lib->Close(), ToCode(Error::NotOpen));
    EXPECT_EQ(lib->LastErrorText(), L"Close: no resource is open");
    OpenTestProject();
    EXPECT_EQ(lib->Close(), kSuccess);
    EXPECT_EQ(lib->Close(), ToCode(Error::NotOpen));
}

TEST_F(LibraryTest, OpenWhileOpenFailsAndKeepsTheOpenResource) {
    OpenTestProject();
    // A marker value, read back below to show that the refused open neither closed nor reset the
    // target.
    WriteOk({Op::ArrayElement, L"Pieces", L"", 1}, L"99");
    EXPECT_EQ(lib->OpenResource(kTestTargetResourceId), ToCode(Error::AlreadyOpen));
    EXPECT_EQ(lib->LastErrorText(),
              L"OpenResource: resource {6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB} is already open; "
              L"close it first");
    EXPECT_EQ(lib->IsOpen(), kTrue16);
    EXPECT_EQ(ReadOk({Op::ArrayElement, L"Pieces", L"", 1}), L"99");
}

// The identifier is well formed and known, so the missing symbols are the one thing wrong. The
// text names the identifier right after the operation, as it does for other well-formed ones.
TEST_F(LibraryTest, OpenResourceWithoutSymbolsFails) {
    EXPECT_EQ(lib->OpenResource(kTestTargetResourceId), ToCode(Error::NoSymbols));
    EXPECT_EQ(lib->LastErrorText(),
              L"OpenResource {6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}: no symbols are loaded; load a "
              L"symbols file first");
    EXPECT_EQ(lib->IsOpen(), kFalse16);
}

// A malformed identifier, an empty one, a long one (cut in the text) and one that names no known
// resource; which texts are identifiers at all is the registry's to show.
TEST_F(LibraryTest, ResourceIdentifiersAreCheckedAndLookedUpWithoutRegardToCase) {
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    struct Case {
        Text id;
        Error error;
        Text text;
    };
    // A malformed identifier is quoted after the colon, while a well-formed but unknown one stands
    // unquoted before it. In the long case the cut comes after 64 characters: the identifier takes
    // 38, so 26 of the 10000 x's remain before the dots.
    const Case cases[] = {
        {L"6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB", Error::MalformedResourceId,
         L"OpenResource: \"6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB\" is not a resource identifier; "
         L"expected the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} with hexadecimal digits"},
        {L"", Error::MalformedResourceId,
         L"OpenResource: \"\" is not a resource identifier; expected the form "
         L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} with hexadecimal digits"},
        {Text(kTestTargetResourceId) + Text(10000, L'x'), Error::MalformedResourceId,
         L"OpenResource: \"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}xxxxxxxxxxxxxxxxxxxxxxxxxx...\" "
         L"is "
         L"not a resource identifier; expected the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} "
         L"with "
         L"hexadecimal digits"},
        {L"{00000000-0000-0000-0000-000000000000}", Error::UnknownResource,
         L"OpenResource {00000000-0000-0000-0000-000000000000}: no resource of this identifier is "
         L"known (no resource file was searched)"},
    };
    for (const Case& c : cases) {
        // Shortened so that the case of over 10000 characters does not flood the output of a
        // failure.
        SCOPED_TRACE(Narrow(c.id.substr(0, 50)));
        EXPECT_EQ(lib->OpenResource(c.id), ToCode(c.error));
        EXPECT_EQ(lib->LastErrorText(), c.text);
        EXPECT_LT(lib->LastErrorText().size(), 300u);  // a long input does not bloat the text
        EXPECT_EQ(lib->IsOpen(), kFalse16);
    }
    // The same identifier in lower case opens, and does so after four refusals in a row, which
    // shows that they left the loaded symbols in place.
    EXPECT_EQ(lib->OpenResource(L"{6c053b0a-9cfe-4fa6-ad1a-63df03c979cb}"), kSuccess);
    EXPECT_EQ(lib->IsOpen(), kTrue16);
}

// Establishes the baseline that the tests below rely on when they compare a Snapshot with
// InitialValues. The clock has not moved, so Seconds is still 0.
TEST_F(LibraryTest, ReadsTheInitialValuesOfTheTestProject) {
    OpenTestProject();
    EXPECT_EQ(Snapshot(), InitialValues());
}

TEST_F(LibraryTest, EveryAddressingOfAnElementReadsTheSameElement) {
    OpenTestProject();
    // Offset's initial values spell out their row and column, which makes a mix-up visible. With
    // two columns, position 3 is past the first row's two elements, so it is row 2, column 1, and
    // reads 21; reading column by column would give 12.
    const std::pair<Element, Text> cases[] = {
        // ArrayElement takes the declared index, IndexedElement the position counted from 1;
        // with lower bound 1 both address the same elements.
        {{Op::ArrayElement, L"Position", L"", 1}, L"1.5"},
        {{Op::ArrayElement, L"Position", L"", 2}, L"-2.25"},
        {{Op::IndexedElement, L"Pieces", L"", 3}, L"3"},
        // IndexedElement counts a matrix row by row.
        {{Op::IndexedElement, L"Offset", L"", 1}, L"11"},
        {{Op::IndexedElement, L"Offset", L"", 2}, L"12"},
        {{Op::IndexedElement, L"Offset", L"", 3}, L"21"},
        {{Op::IndexedElement, L"Offset", L"", 4}, L"22"},
        // Names compare without regard to case.
        {{Op::Variable, L"SECONDS", L""}, L"0"},
        {{Op::ArrayElement, L"pieces", L"", 8}, L"8"},
        {{Op::MatrixElement, L"oFFSET", L"", 2, 1}, L"21"},
        {{Op::Parameter, L"os", L"PAR01"}, L"42"},
    };
    for (const auto& [element, expected] : cases) {
        // Many cases share a name, so the first index is added to tell them apart.
        SCOPED_TRACE(Narrow(element.name) + " " + std::to_string(element.first));
        EXPECT_EQ(ReadOk(element), expected);
    }
}

// One text serves both directions: the part after the operation's name is the same for a read and
// for a write.
struct FailureCase {
    Element element;
    Error error;
    // The error text after the operation's name, e.g. " Pieces[9]: index 9 out of bounds 1..8".
    Text text;
};

// Lets GoogleTest describe a case by its operation and text instead of dumping the bytes of the
// struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << OpName(c.element.op, false) << Narrow(c.text);
}

// Joins the fixture with the parameter interface that TEST_P needs. A new fixture, and so a new
// library, is made for each case, which keeps cases independent of their order.
class LibraryFailureTest : public LibraryFixture,
                           public ::testing::WithParamInterface<FailureCase> {};

// Reads and writes of the same element fail alike, say why, and change nothing.
TEST_P(LibraryFailureTest, ReadAndWriteFailWithCodeAndTextAndChangeNothing) {
    const FailureCase& c = GetParam();
    OpenTestProject();
    ExpectReadAndWriteFail(c.element, c.error, c.text);
    // The failed write is the one that could do damage. Comparing the whole project catches a
    // value that landed in a neighbouring element as well.
    EXPECT_EQ(Snapshot(), InitialValues());
}

// The cases cover names that are not declared, elements addressed in a way that does not suit
// their kind, and indexes just outside the bounds. Plain names appear bare, while an empty name or
// one with a space or line break is quoted. INT32_MIN matters because subtracting the lower bound
// 1 from it would overflow 32 bits. PLC is unknown, whereas Seconds exists but owns no parameters,
// hence the two different codes in the last cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryFailureTest,
    ::testing::Values(
        FailureCase{{Op::Variable, L"Nope", L""},
                    Error::UnknownName,
                    L" Nope: the symbols of project TEST_ZOLVACCESSLIBRARY01 declare no variable "
                    L"Nope"},
        FailureCase{{Op::Variable, L"", L""},
                    Error::UnknownName,
                    L" \"\": the symbols of project TEST_ZOLVACCESSLIBRARY01 declare no variable "
                    L"\"\""},
        FailureCase{{Op::Variable, L"Pie ces\n", L""},
                    Error::UnknownName,
                    L" \"Pie ces?\": the symbols of project TEST_ZOLVACCESSLIBRARY01 declare no "
                    L"variable \"Pie ces?\""},
        FailureCase{{Op::Variable, L"Pieces", L""},
                    Error::WrongKind,
                    L" Pieces: Pieces is a one-dimensional array (ARRAY[1..8] OF INT); use the "
                    L"ArrayElement, IndexedElement or ArrayRange reads and writes"},
        FailureCase{{Op::Variable, L"OS.par01", L""},
                    Error::WrongKind,
                    L" OS.par01: OS.par01 is a parameter (DINT); use ReadParameter and "
                    L"WriteParameter"},
        FailureCase{{Op::ArrayElement, L"Seconds", L"", 1},
                    Error::WrongKind,
                    L" Seconds[1]: Seconds is a single value (DINT); use ReadVariable and "
                    L"WriteVariable"},
        FailureCase{{Op::ArrayElement, L"Offset", L"", 1},
                    Error::WrongKind,
                    L" Offset[1]: Offset is a two-dimensional array (ARRAY[1..2, 1..2] OF INT); "
                    L"use the MatrixElement or IndexedElement reads and writes"},
        FailureCase{{Op::ArrayElement, L"Pieces", L"", 9},
                    Error::IndexOutOfBounds,
                    L" Pieces[9]: index 9 out of bounds 1..8"},
        FailureCase{{Op::ArrayElement, L"Pieces", L"", 0},
                    Error::IndexOutOfBounds,
                    L" Pieces[0]: index 0 out of bounds 1..8"},
        FailureCase{{Op::ArrayElement, L"Pieces", L"", INT32_MIN},
                    Error::IndexOutOfBounds,
                    L" Pieces[-2147483648]: index -2147483648 out of bounds 1..8"},
        FailureCase{{Op::IndexedElement, L"Seconds", L"", 1},
                    Error::WrongKind,
                    L" Seconds, position 1: Seconds is a single value (DINT); use ReadVariable "
                    L"and WriteVariable"},
        FailureCase{{Op::IndexedElement, L"Offset", L"", 5},
                    Error::IndexOutOfBounds,
                    L" Offset, position 5: position 5 out of 1..4 (Offset has 4 elements, "
                    L"counted from 1 row by row)"},
        FailureCase{{Op::IndexedElement, L"Position", L"", 0},
                    Error::IndexOutOfBounds,
                    L" Position, position 0: position 0 out of 1..2 (Position has 2 elements, "
                    L"counted from 1 row by row)"},
        FailureCase{{Op::MatrixElement, L"Offset", L"", 3, 1},
                    Error::IndexOutOfBounds,
                    L" Offset[3, 1]: first index 3 out of bounds 1..2"},
        FailureCase{{Op::MatrixElement, L"Offset", L"", 1, 0},
                    Error::IndexOutOfBounds,
                    L" Offset[1, 0]: second index 0 out of bounds 1..2"},
        FailureCase{{Op::MatrixElement, L"Pieces", L"", 1, 1},
                    Error::WrongKind,
                    L" Pieces[1, 1]: Pieces is a one-dimensional array (ARRAY[1..8] OF INT); use "
                    L"the ArrayElement, IndexedElement or ArrayRange reads and writes"},
        FailureCase{{Op::Parameter, L"OS", L"par02"},
                    Error::UnknownName,
                    L" OS.par02: the symbols of project TEST_ZOLVACCESSLIBRARY01 declare no "
                    L"parameter par02 of OS"},
        FailureCase{{Op::Parameter, L"PLC", L"par01"},
                    Error::UnknownName,
                    L" PLC.par01: the symbols of project TEST_ZOLVACCESSLIBRARY01 declare no "
                    L"parameter par01 of PLC"},
        FailureCase{{Op::Parameter, L"Seconds", L"value"},
                    Error::WrongKind,
                    L" Seconds.value: Seconds is a variable, not an owner of parameters"}));

TEST_F(LibraryTest, EveryAccessFailsWhileNoResourceIsOpen) {
    // Run in three states that must behave alike: nothing loaded, loaded but not opened, and
    // closed after use.
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const Element& e : AllElements()) {
            // A recognisable text, to show that a failed read leaves the caller's value as it was
            // rather than emptying it.
            Text value = L"untouched";
            ErrorCode error = 0;
            Read(*lib, e, value, error);
            EXPECT_EQ(error, ToCode(Error::NotOpen));
            EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr(": no resource is open"));
            EXPECT_EQ(value, L"untouched");
            // Reset so that the code left by the read cannot pass for the result of the write.
            error = 0;
            Write(*lib, e, L"1", error);
            EXPECT_EQ(error, ToCode(Error::NotOpen));
            EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr(": no resource is open"));
        }
        EXPECT_EQ(lib->IsOpen(), kFalse16);
    };
    check("before anything is loaded");
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    check("with symbols loaded");
    ErrorCode error = 0;
    Text ignored;
    // Index 9 is out of bounds for Pieces, but the answer is that nothing is open: that check
    // comes first, even with symbols loaded that could tell the bounds.
    lib->ReadArrayElement(L"Pieces", 9, ignored, error);
    EXPECT_EQ(lib->LastErrorText(), L"ReadArrayElement Pieces[9]: no resource is open");
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);
    // Changes one value by a proper write, so the state to compare with at the end is not simply
    // the initial one.
    WriteOk({Op::ArrayElement, L"Pieces", L"", 2}, L"77");
    ASSERT_EQ(lib->Close(), kSuccess);
    check("after Close");
    // Nothing written while closed reached the target.
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);
    // Just the 77 may differ. The last check wrote "1" to the elements while closed, and any of
    // those writes that got through would show up here.
    std::map<std::string, Text> expected = InitialValues();
    expected["Pieces[2]"] = L"77";
    EXPECT_EQ(Snapshot(), expected);
}

// Unlike FailureCase, the text includes the operation's name, since the value is judged on writes
// alone.
struct BadWrite {
    Element element;
    Text value;
    Text text;  // the full error text
};

// As with the failure suite, each bad value meets a new library in its initial state.
class LibraryBadWriteTest : public LibraryFixture,
                            public ::testing::WithParamInterface<BadWrite> {};

void PrintTo(const BadWrite& c, std::ostream* os) {
    *os << Narrow(c.text);
}

// Each kind of write puts the value text's reason after the operation and what it addressed; the
// reasons themselves, for every type and input, are the value texts' to show.
TEST_P(LibraryBadWriteTest, ValuesThatDoNotFitTheTypeAreRejectedAndChangeNothing) {
    const BadWrite& c = GetParam();
    OpenTestProject();
    ErrorCode error = 0;
    Write(*lib, c.element, c.value, error);
    EXPECT_EQ(error, ToCode(Error::BadValue));
    EXPECT_EQ(lib->LastErrorText(), c.text);
    // A value must be refused whole: no clamped, rounded or truncated form of it may be stored.
    EXPECT_EQ(Snapshot(), InitialValues());
}

// One case for each kind of write, and one for length. 70000 would become 4464 if cut to 16 bits,
// and 2147483648 is one more than a DINT can hold. "nan" is something usual number parsers accept,
// yet it is refused. The last value is judged by its length of 10000, while the text shows 64
// characters of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryBadWriteTest,
    ::testing::Values(
        BadWrite{{Op::ArrayElement, L"Pieces", L"", 8},
                 L"70000",
                 L"WriteArrayElement Pieces[8]: \"70000\" is out of the range of INT "
                 L"(-32768..32767)"},
        BadWrite{{Op::Variable, L"Seconds", L""},
                 L"2147483648",
                 L"WriteVariable Seconds: \"2147483648\" is out of the range of DINT "
                 L"(-2147483648..2147483647)"},
        BadWrite{{Op::IndexedElement, L"Position", L"", 1},
                 L"nan",
                 L"WriteIndexedElement Position, position 1: \"nan\" is not a finite number; "
                 L"LREAL holds finite numbers only"},
        BadWrite{{Op::MatrixElement, L"Offset", L"", 2, 2},
                 L"1.5",
                 L"WriteMatrixElement Offset[2, 2]: \"1.5\" is not a whole number"},
        BadWrite{{Op::Parameter, L"OS", L"par01"},
                 L"x",
                 L"WriteParameter OS.par01: \"x\" is not a whole number"},
        BadWrite{{Op::Variable, L"Seconds", L""},
                 Text(10000, L'9'),
                 L"WriteVariable Seconds: \"" + Text(64, L'9') +
                     L"...\" is 10000 characters long; a number text for DINT may have at most "
                     L"256 characters"}));

// The element is named twice because a write may address it in another way than the snapshot does:
// position 3 of Offset is the element the snapshot calls "Offset[2, 1]".
struct RoundTrip {
    Element written;
    Text value;
    // Must match a key of InitialValues exactly, including the declared spelling and the space
    // after the comma.
    const char* changed;  // the element that changes, by ElementName
    Text readBack;
};

// Each round trip starts from the initial values, so a case can expect exactly one difference.
class LibraryRoundTripTest : public LibraryFixture,
                             public ::testing::WithParamInterface<RoundTrip> {};

// Shows the write and its value, which together tell the cases apart.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << OpName(c.written.op, true) << " " << Narrow(c.written.name) << " " << Narrow(c.value);
}

// A write of each kind changes exactly the element it addresses, which then reads back in its text
// form; which texts each type takes and how it shows them is the value texts' to show.
TEST_P(LibraryRoundTripTest, WriteChangesExactlyItsElement) {
    const RoundTrip& c = GetParam();
    OpenTestProject();
    WriteOk(c.written, c.value);
    std::map<std::string, Text> expected = InitialValues();
    // Without this, a mistyped key would be added by the assignment below, and the comparison
    // would fail as if the library were wrong.
    ASSERT_EQ(expected.count(c.changed), 1U) << c.changed;
    expected[c.changed] = c.readBack;
    EXPECT_EQ(Snapshot(), expected);
}

// Some texts come back in another form: "+5" loses its sign and "1.50" its last zero, while "0.1"
// survives unchanged. -32768 and 32767 are the limits of INT, and 2147483647 is the upper limit of
// DINT; all are accepted. The last case writes through names in another letter case and must still
// change OS.par01.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryRoundTripTest,
    ::testing::Values(
        RoundTrip{{Op::Variable, L"Seconds", L""}, L"100", "Seconds", L"100"},
        RoundTrip{{Op::ArrayElement, L"Pieces", L"", 1}, L"+5", "Pieces[1]", L"5"},
        RoundTrip{{Op::ArrayElement, L"Pieces", L"", 8}, L"-32768", "Pieces[8]", L"-32768"},
        RoundTrip{{Op::IndexedElement, L"Pieces", L"", 4}, L"32767", "Pieces[4]", L"32767"},
        RoundTrip{{Op::IndexedElement, L"Position", L"", 1}, L"0.1", "Position[1]", L"0.1"},
        RoundTrip{{Op::ArrayElement, L"Position", L"", 2}, L"1.50", "Position[2]", L"1.5"},
        RoundTrip{{Op::MatrixElement, L"Offset", L"", 1, 2}, L"-7", "Offset[1, 2]", L"-7"},
        RoundTrip{{Op::MatrixElement, L"Offset", L"", 2, 1}, L"0", "Offset[2, 1]", L"0"},
        RoundTrip{{Op::IndexedElement, L"Offset", L"", 3}, L"333", "Offset[2, 1]", L"333"},
        RoundTrip{{Op::IndexedElement, L"Offset", L"", 4}, L"444", "Offset[2, 2]", L"444"},
        RoundTrip{{Op::Parameter, L"OS", L"par01"}, L"2147483647", "OS.par01", L"2147483647"},
        RoundTrip{{Op::Parameter, L"Os", L"Par01"}, L"0", "OS.par01", L"0"}));

TEST_F(LibraryTest, SecondsCountsWholeSecondsSinceItWasLastWritten) {
    OpenTestProject();
    const Element seconds{Op::Variable, L"Seconds", L""};
    // The advances add up: 0, 999, 1000, 2500, 3100 and 60100 ms since the start give 0, 0, 1, 2,
    // 3 and 60. Fractions are cut off, not rounded, but they are not lost between reads either:
    // 2500 and then 600 ms make 3.
    const std::pair<std::chrono::milliseconds, Text> steps[] = {
        {0ms, L"0"}, {999ms, L"0"}, {1ms, L"1"}, {1500ms, L"2"}, {600ms, L"3"}, {57s, L"60"}};
    for (const auto& [advance, expected] : steps) {
        clock.Advance(advance);
        EXPECT_EQ(ReadOk(seconds), expected);
    }
    clock.Advance(400ms);  // 60.5 s since the start
    // Written in the middle of a second on purpose. The write must restart the fraction too: if
    // the half second were kept, the counter would already show 1 after the next 999 ms.
    WriteOk(seconds, L"0");
    EXPECT_EQ(ReadOk(seconds), L"0");
    clock.Advance(999ms);
    EXPECT_EQ(ReadOk(seconds), L"0");
    clock.Advance(1ms);
    EXPECT_EQ(ReadOk(seconds), L"1");
    clock.Advance(1s);
    EXPECT_EQ(ReadOk(seconds), L"2");

    // A negative start counts up through zero: -5 plus 7 seconds is 2.
    WriteOk(seconds, L"-5");
    clock.Advance(7s);
    EXPECT_EQ(ReadOk(seconds), L"2");

    // It counts on while the resource is closed.
    ASSERT_EQ(lib->Close(), kSuccess);
    // The counter stood at 2 before the close, so 10 more seconds make 12 once the resource is
    // open again.
    clock.Advance(10s);
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);
    EXPECT_EQ(ReadOk(seconds), L"12");

    // A 32-bit counter wraps.
    WriteOk(seconds, L"2147483647");
    // One second past the largest 32-bit value gives the smallest, not an error and not a value
    // stuck at the top.
    clock.Advance(1s);
    EXPECT_EQ(ReadOk(seconds), L"-2147483648");
}

// A real steady clock does not run backwards, but the injected one can be made to. Time before the
// last write counts as no time passed, so the value holds instead of dropping below what was
// written.
TEST_F(LibraryTest, SecondsIgnoresAClockThatGoesBack) {
    OpenTestProject();
    const Element seconds{Op::Variable, L"Seconds", L""};
    WriteOk(seconds, L"30");
    // The steps add up, leaving the clock 6500 ms before the write.
    for (const auto back : {-1500ms, -5000ms}) {
        clock.Advance(back);
        EXPECT_EQ(ReadOk(seconds), L"30");
    }
    // -6500 plus 7500 is 1000 ms after the write, hence 31. This also shows that reading during
    // the setback did not move the starting point: counted from the lowest time, 7 whole seconds
    // would have passed and the result would be 37.
    clock.Advance(7500ms);  // one second after the write
    EXPECT_EQ(ReadOk(seconds), L"31");
}

TEST_F(LibraryTest, ValuesLastAcrossCloseAndOpenButNotAcrossInstances) {
    OpenTestProject();
    WriteOk({Op::ArrayElement, L"Pieces", L"", 3}, L"303");
    WriteOk({Op::Parameter, L"OS", L"par01"}, L"-1");
    ASSERT_EQ(lib->Close(), kSuccess);
    // Loading the symbols again replaces the declarations, not the target's values, so the two
    // writes above must outlast this as well.
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);
    std::map<std::string, Text> expected = InitialValues();
    expected["Pieces[3]"] = L"303";
    expected["OS.par01"] = L"-1";
    EXPECT_EQ(Snapshot(), expected);

    // Another instance has a target of its own, in its initial state.
    std::unique_ptr<AccessLibrary> other = CreateAccessLibrary(clock.AsClock());
    ASSERT_EQ(other->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    ASSERT_EQ(other->OpenResource(kTestTargetResourceId), kSuccess);
    Text value;
    ErrorCode error = -1;
    other->ReadArrayElement(L"Pieces", 3, value, error);
    EXPECT_EQ(error, kSuccess);
    EXPECT_EQ(value, L"3");
    // The reverse direction: a write through the second instance must not reach the first, which
    // still holds 303.
    other->WriteArrayElement(L"Pieces", 3, L"4", error);
    EXPECT_EQ(ReadOk({Op::ArrayElement, L"Pieces", L"", 3}), L"303");
}

// LastErrorText describes the last operation that can fail. A caller may therefore ask for state
// after a failure and still fetch the reason, but must fetch it before the next read or write.
TEST_F(LibraryTest, SuccessClearsTheErrorTextAndQueriesLeaveItAlone) {
    OpenTestProject();
    ErrorCode error = 0;
    Text value;
    lib->ReadArrayElement(L"Pieces", 9, value, error);
    ASSERT_NE(error, kSuccess);
    // A copy, to compare with after the queries have run.
    const Text failure = lib->LastErrorText();
    ASSERT_FALSE(failure.empty());
    // IsOpen, the checksums and LastErrorText itself keep the text of the last failure.
    lib->IsOpen();
    ChecksumsOf(*lib);
    // Asked twice, because fetching the text must not use it up.
    EXPECT_EQ(lib->LastErrorText(), failure);
    EXPECT_EQ(lib->LastErrorText(), failure);

    lib->ReadArrayElement(L"Pieces", 8, value, error);
    EXPECT_EQ(error, kSuccess);
    EXPECT_EQ(lib->LastErrorText(), L"");
}

// The caller's names, values and identifiers appear in error texts quoted, cut after 64
// characters, and with every character that would garble the message (line breaks, bidirectional
// controls, other invisible format characters, values that are no character) shown as '?'.
TEST_F(LibraryTest, OutsideTextsInErrorTextsAreQuotedCutAndCannotGarbleThem) {
    OpenTestProject();
    // The part the unknown-name texts have in common; each case adds the kind and the quoted name.
    const Text project = L"the symbols of project TEST_ZOLVACCESSLIBRARY01 declare no ";
    // `what` labels the case in the trace, since the inputs themselves hold characters that are
    // invisible or would disturb the output.
    struct Case {
        const char* what;
        std::function<ErrorCode(AccessLibrary&)> call;
        Error error;
        Text text;
    };
    // Returns a call to be made later. The name is captured by copy because the loop runs the call
    // after this function's argument is gone.
    const auto read = [](Text name) {
        return [name](AccessLibrary& l) {
            Text value;
            ErrorCode error = 0;
            l.ReadVariable(name, value, error);
            return error;
        };
    };
    const auto write = [](Text name, Text written) {
        return [name, written](AccessLibrary& l) {
            ErrorCode error = 0;
            l.WriteVariable(name, written, error);
            return error;
        };
    };
    // Literals are split after an escape where the next character could be a hexadecimal digit:
    // "\x202Eces" would take the c and the e into the escape. Replacement is one '?' for each
    // character, so 5000 overrides become 64 of them and the dots. Lengths are counted on the
    // original text: 3000 digits and one override make 3001. A range's bounds stay outside the
    // quotes, since they are numbers and not the caller's text.
    const Case cases[] = {
        {"right-to-left override in a name",
         read(L"Pie\x202E"
              L"ces"),
         Error::UnknownName, L"ReadVariable \"Pie?ces\": " + project + L"variable \"Pie?ces\""},
        {"5,000 overrides", read(Text(5000, L'\x202E')), Error::UnknownName,
         L"ReadVariable \"" + Text(64, L'?') + L"...\": " + project + L"variable \"" +
             Text(64, L'?') + L"...\""},
        {"a surrogate and a value beyond Unicode",
         read(Text{L'A', wchar_t(0xD800), wchar_t(0x110000)}), Error::UnknownName,
         L"ReadVariable \"A??\": " + project + L"variable \"A??\""},
        {"marks and isolates in a parameter",
         [](AccessLibrary& l) {
             // Owner and parameter are quoted one by one, with the dot between them outside the
             // quotes.
             Text value;
             ErrorCode error = 0;
             l.ReadParameter(L"O\x200FS\n",
                             L"\x2067par\x061C"
                             L"01\x2069",
                             value, error);
             return error;
         },
         Error::UnknownName,
         L"ReadParameter \"O?S?\".\"?par?01?\": " + project +
             L"parameter \"?par?01?\" of \"O?S?\""},
        {"an isolate in a range's name",
         [](AccessLibrary& l) {
             Variant values;
             ErrorCode error = 0;
             l.ReadArrayRange(L"\x2066Pieces", 1, 8, values, error);
             return error;
         },
         Error::UnknownName,
         L"ReadArrayRange \"?Pieces\"[1..8]: " + project + L"variable \"?Pieces\""},
        {"an isolate in a value",
         write(L"Seconds",
               L"1\x2066"
               L"2"),
         Error::BadValue, L"WriteVariable Seconds: \"1?2\" is not a number"},
        {"a line break and a zero-width space in a value",
         write(L"Seconds",
               L"1\x200B"
               L"2\n"),
         Error::BadValue,
         L"WriteVariable Seconds: \"1?2?\" has leading or trailing spaces, which DINT values may "
         L"not have"},
        {"an override after 3,000 digits", write(L"Seconds", Text(3000, L'5') + L"\x202E"),
         Error::BadValue,
         L"WriteVariable Seconds: \"" + Text(64, L'5') +
             L"...\" is 3001 characters long; a number text for DINT may have at most 256 "
             L"characters"},
        {"an embedding in an identifier",
         [](AccessLibrary& l) {
             // While a resource is open, OpenResource would answer AlreadyOpen. This leaves the
             // shared library closed, so the case has to stay last: an access in a case after it
             // would fail with NotOpen.
             l.Close();
             return l.OpenResource(L"\x202B" + Text(kTestTargetResourceId));
         },
         Error::MalformedResourceId,
         L"OpenResource: \"?" + Text(kTestTargetResourceId) +
             L"\" is not a resource identifier; expected the form "
             L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} with hexadecimal digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(*lib), ToCode(c.error));
        const Text text = lib->LastErrorText();
        EXPECT_EQ(text, c.text);
        // A second check that does not depend on the expected text: MessageFault looks at the
        // message itself and gives an empty text when it finds nothing to object to.
        EXPECT_EQ(MessageFault(text), "");
    }
}

// Loading and opening through one instance must leave the other closed, which would fail if the
// factory handed out one shared library or shared its state.
TEST_F(LibraryTest, FactoryMakesSeparateWorkingInstances) {
    const AccessLibraryFactory factory = DefaultFactory();
    std::unique_ptr<AccessLibrary> a = factory();
    std::unique_ptr<AccessLibrary> b = factory();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    ASSERT_EQ(a->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    ASSERT_EQ(a->OpenResource(kTestTargetResourceId), kSuccess);
    EXPECT_EQ(a->IsOpen(), kTrue16);
    EXPECT_EQ(b->IsOpen(), kFalse16);
    // Read as a signed number, hence the conversion of the hexadecimal constant.
    EXPECT_EQ(a->TargetChecksumCode(), Signed(0x9E3779B9u));
}

// A failure thrown inside the library (here by the injected clock) comes back as an error code and
// text, and the call changes nothing.
TEST(LibraryExceptionTest, ExceptionsInsideBecomeErrorCodes) {
    enum class Throw { Nothing, BadAlloc, Other };
    // Shared, because the library gets a copy of the clock. Through the pointer that copy sees the
    // mode the test sets later.
    auto mode = std::make_shared<Throw>(Throw::Nothing);
    const Clock clock = [mode]() -> std::chrono::steady_clock::time_point {
        switch (*mode) {
            case Throw::BadAlloc:
                throw std::bad_alloc();
            case Throw::Other:
                throw std::runtime_error("clock failed");
            case Throw::Nothing:
                break;
        }
        // A fixed moment: no time passes in this test, so an untouched Seconds stays at 0.
        return std::chrono::steady_clock::time_point(std::chrono::hours(1));
    };
    std::unique_ptr<AccessLibrary> lib = CreateAccessLibrary(clock);
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    // Loading and opening happen while the clock still works, so the exceptions below arise within
    // the access calls alone.
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);

    Text value = L"untouched";
    ErrorCode error = 0;
    *mode = Throw::BadAlloc;
    // Reading Seconds needs the time, which is how the exception gets inside the library. The text
    // then gives just the operation, without the variable's name.
    lib->ReadVariable(L"Seconds", value, error);
    EXPECT_EQ(error, ToCode(Error::OutOfMemory));
    EXPECT_EQ(lib->LastErrorText(), L"ReadVariable: out of memory");
    EXPECT_EQ(value, L"untouched");

    *mode = Throw::Other;
    // The exception's own message, "clock failed", does not appear in the text: the caller learns
    // that something unexpected happened, but not what was thrown.
    lib->WriteVariable(L"Seconds", L"500", error);
    EXPECT_EQ(error, ToCode(Error::Internal));
    EXPECT_EQ(lib->LastErrorText(), L"WriteVariable: an unexpected internal failure");

    *mode = Throw::Nothing;
    // The library stays usable after both exceptions, without being closed and opened again.
    lib->ReadVariable(L"Seconds", value, error);
    EXPECT_EQ(error, kSuccess);
    EXPECT_EQ(value, L"0");  // the failed write left the counter alone
}

}  // namespace
}  // namespace zal::access::testing
