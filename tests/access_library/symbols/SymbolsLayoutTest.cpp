/*
 * Feeds symbols text to ParseSymbols and checks the register location each variable gets, or the
 * line and wording of the error. Two tables drive the bulk of it: each case's body is appended to
 * the fixed header kHead, parsed under the name "t.sym" and compared with the expected locations
 * or reason. The remaining tests cover which of several overlaps is reported, and parse two real
 * files, the shipped symbols file and the Modbus example cut out of the format's documentation.
 * The expected line numbers depend on the length of kHead.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "access_library/symbols/SymbolsParser.h"
#include "test_support/CaseName.h"

// The AT and ORDER clauses of the symbols file: where a variable lives on a Modbus device.
namespace zal::access {
namespace {

const std::string kHead =
    "SYMBOLS 1\n"
    "PROJECT P\n"
    "CHECKSUM CODE 1\n"
    "CHECKSUM CONFIGURATION 2\n"
    "CHECKSUM SOURCES 3\n"
    "CHECKSUM SYMBOLS 4\n";

// Named like the area keywords of the format, so that an expected location reads like the clause
// it comes from: "AT HR 7" becomes Loc{HR, 7}.
constexpr RegisterArea CO = RegisterArea::Coils;
constexpr RegisterArea DI = RegisterArea::DiscreteInputs;
constexpr RegisterArea HR = RegisterArea::HoldingRegisters;
constexpr RegisterArea IR = RegisterArea::InputRegisters;

// Declarations after the head, and the location each of them gets, in order.
struct GoodCase {
    // A label for the case, not compared with any result.
    const char* what;
    std::string body;
    // One entry for each declaration in the body, in the same order; std::nullopt marks a variable
    // without an AT clause.
    std::vector<std::optional<RegisterLocation>> locations;
};

class SymbolsLayoutGoodTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(SymbolsLayoutGoodTest, GivesEachVariableItsLocation) {
    const GoodCase& c = GetParam();
    const SymbolsParseResult result = ParseSymbols(kHead + c.body, "t.sym");
    ASSERT_TRUE(result.project) << result.error.message;
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(result.project->variables.size(), c.locations.size());
    for (std::size_t i = 0; i < c.locations.size(); ++i) {
        // Compares the whole location. An entry written without an order equals one read with
        // ORDER ABCD, as variable D in the case of the file's order shows.
        EXPECT_EQ(result.project->variables[i].location, c.locations[i])
            << result.project->variables[i].name;
    }
}

using Loc = RegisterLocation;

// The numbers sit on the edges. Eight INTs from 65528 end at register 65535; a DINT takes two
// registers, so 65534 is its last start. STRING[246] packs two characters into a register and
// fills 0..122, leaving 123 free for T. The 2 by 3 DINT matrix takes 6 * 2 = 12 registers, 10..21,
// so N at 22 and O at 9 just touch it. In "each area" address 7 is used four times without a
// clash, since each area counts its own addresses.
INSTANTIATE_TEST_SUITE_P(
    Cases, SymbolsLayoutGoodTest,
    ::testing::Values(
        GoodCase{"no clauses, as before",
                 "VAR A : INT\nVAR B : ARRAY[1..2] OF STRING\nPARAM O.p : LREAL\n",
                 {std::nullopt, std::nullopt, std::nullopt}},
        GoodCase{"each area",
                 "VAR A : INT AT HR 7\nVAR B : REAL AT IR 7\nVAR C : BOOL AT CO 7\n"
                 "VAR D : BOOL AT DI 7\n",
                 {Loc{HR, 7}, Loc{IR, 7}, Loc{CO, 7}, Loc{DI, 7}}},
        GoodCase{"keywords in any case",
                 "VAR A : DINT at hr 5 order cdab\n",
                 {Loc{HR, 5, WordOrder::CDAB}}},
        GoodCase{"each order",
                 "VAR A : DINT AT HR 0 ORDER ABCD\nVAR B : REAL AT HR 2 ORDER CDAB\n"
                 "VAR C : LREAL AT HR 4 ORDER BADC\nPARAM O.p : INT AT IR 0 ORDER DCBA\n",
                 {Loc{HR, 0, WordOrder::ABCD}, Loc{HR, 2, WordOrder::CDAB},
                  Loc{HR, 4, WordOrder::BADC}, Loc{IR, 0, WordOrder::DCBA}}},
        GoodCase{"up to the last register and bit",
                 "VAR A : ARRAY[1..8] OF INT AT HR 65528\nVAR B : DINT AT IR 65534\n"
                 "VAR C : ARRAY[0..65535] OF BOOL AT CO 0\nVAR D : BOOL AT DI 65535\n",
                 {Loc{HR, 65528}, Loc{IR, 65534}, Loc{CO, 0}, Loc{DI, 65535}}},
        GoodCase{
            "the longest string and a BOOL on a register",
            "VAR S : STRING[246] AT HR 0\nVAR T : STRING[1] AT HR 123\nVAR B : BOOL AT HR 124\n",
            {Loc{HR, 0}, Loc{HR, 123}, Loc{HR, 124}}},
        GoodCase{"neighbours touch without overlapping",
                 "VAR M : ARRAY[1..2, 1..3] OF DINT AT HR 10\nVAR N : INT AT HR 22\n"
                 "VAR O : INT AT HR 9\n",
                 {Loc{HR, 10}, Loc{HR, 22}, Loc{HR, 9}}},
        GoodCase{"the new words stay names",
                 "VAR AT : INT AT HR 0\nVAR HR : INT AT HR 1\nVAR ORDER : INT AT HR 2 ORDER CDAB\n"
                 "PARAM CO.DI : INT AT IR 0\n",
                 {Loc{HR, 0}, Loc{HR, 1}, Loc{HR, 2, WordOrder::CDAB}, Loc{IR, 0}}},
        // The file's ORDER applies to every variable on registers that gives none, wherever the
        // statement stands; it leaves BOOLs and bits alone and never makes them an error.
        GoodCase{"the file's order",
                 "VAR A : DINT AT HR 0\nORDER CDAB\nVAR B : BOOL AT HR 2\nVAR C : BOOL AT CO 0\n"
                 "VAR D : INT AT HR 3 ORDER ABCD\nVAR E : INT AT IR 4\nVAR F : STRING[4] AT HR 5\n"
                 "VAR G : INT\n",
                 {Loc{HR, 0, WordOrder::CDAB}, Loc{HR, 2}, Loc{CO, 0}, Loc{HR, 3},
                  Loc{IR, 4, WordOrder::CDAB}, Loc{HR, 5, WordOrder::CDAB}, std::nullopt}}),
    test_support::NameByWhat());

struct BadCase {
    const char* what;
    std::string body;
    // Counted over the whole parsed text, header included, so 7 means the first line of the body.
    int line;
    // The complete reason, without the file name and line that the message puts in front.
    std::string reason;
};

class SymbolsLayoutErrorTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(SymbolsLayoutErrorTest, NamesTheLineAndWhatIsWrong) {
    const BadCase& c = GetParam();
    const SymbolsParseResult result = ParseSymbols(kHead + c.body, "t.sym");
    ASSERT_FALSE(result.project);
    EXPECT_EQ(result.error.line, c.line);
    EXPECT_EQ(result.error.reason, c.reason);
    EXPECT_EQ(result.error.message, "\"t.sym\":" + std::to_string(c.line) + ": " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SymbolsLayoutErrorTest,
    ::testing::Values(
        BadCase{"no area", "VAR A : INT AT\n", 7,
                "expected an area after AT (CO, DI, HR or IR), found the end of the line"},
        BadCase{"unknown area", "VAR A : INT AT XR 5\n", 7,
                "unknown area 'XR' after AT; expected CO, DI, HR or IR"},
        BadCase{"no address", "VAR A : INT AT IR\n", 7,
                "expected an address after IR, found the end of the line"},
        BadCase{"address beyond 16 bits", "VAR A : INT AT HR 65536\n", 7,
                "address '65536' is not a number from 0 to 65535 (a 0-based PDU address)"},
        BadCase{"no order", "VAR A : INT AT HR 5 ORDER\n", 7,
                "expected an order after ORDER (ABCD, CDAB, BADC or DCBA), found the end of the "
                "line"},
        BadCase{"unknown order", "VAR A : DINT AT HR 5 ORDER LITTLE\n", 7,
                "unknown order 'LITTLE'; expected ABCD, CDAB, BADC or DCBA"},
        BadCase{"order without a place", "VAR A : DINT ORDER CDAB AT HR 5\n", 7,
                "ORDER without AT: give the variable's place first, e.g. 'AT HR 100 ORDER CDAB'"},
        BadCase{"two places", "PARAM O.p : INT AT HR 5 AT HR 6\n", 7,
                "unexpected 'AT' after the end of the statement"},
        BadCase{"a number in the bits", "VAR A : ARRAY[1..2] OF DINT AT CO 5\n", 7,
                "DINT cannot live in CO: the bit areas CO and DI hold BOOL only"},
        BadCase{"a string without length", "VAR A : STRING AT HR 0\n", 7,
                "a STRING on Modbus registers holds at most 246 characters, one request; declare "
                "STRING[n] with n \u2264 246"},
        BadCase{"any order on a bit", "VAR A : BOOL AT DI 5 ORDER ABCD\n", 7,
                "ORDER ABCD does not apply to the bit area DI"},
        BadCase{"an order on a BOOL register", "VAR A : BOOL AT HR 5 ORDER CDAB\n", 7,
                "ORDER CDAB does not apply to a BOOL, whose register holds 0 or 1"},
        BadCase{"past the last register", "VAR Pieces : ARRAY[1..8] OF INT AT HR 65530\n", 7,
                "Pieces (8 \u00D7 INT, 8 registers from HR 65530) runs past HR 65535"},
        BadCase{"the file's order twice", "ORDER CDAB\nVAR A : INT\nORDER CDAB\n", 9,
                "ORDER given twice (first on line 7)"},
        BadCase{"an overlap",
                "VAR Pieces : ARRAY[1..8] OF INT AT HR 102\n"
                "VAR Position : ARRAY[1..2] OF LREAL AT HR 109\n",
                8, "Position (HR 109..116) overlaps Pieces (HR 102..109), declared on line 7"}),
    test_support::NameByWhat());

// Of several overlaps the one reported is the first line that meets an earlier declaration, as
// a reader going down the file would find it, whatever the addresses' order.
TEST(SymbolsLayoutTest, TheFirstOverlappingLineIsReported) {
    const SymbolsParseResult result = ParseSymbols(kHead +
                                                       "VAR A : INT AT HR 10\n"
                                                       "VAR B : INT AT HR 20\n"
                                                       "VAR C : ARRAY[1..3] OF INT AT HR 19\n"
                                                       "VAR D : INT AT HR 10\n"
                                                       "VAR E : BOOL AT CO 0\n"
                                                       "VAR F : BOOL AT CO 0\n",
                                                   "t.sym");
    ASSERT_FALSE(result.project);
    EXPECT_EQ(result.error.line, 9);
    EXPECT_EQ(result.error.reason, "C (HR 19..21) overlaps B (HR 20), declared on line 8");

    // Bits overlap the same way; the same address in another area is no overlap.
    const SymbolsParseResult bits =
        ParseSymbols(kHead +
                         "VAR E : ARRAY[1..4] OF BOOL AT CO 0\nVAR G : INT AT HR 3\n"
                         "VAR H : BOOL AT DI 3\nVAR F : BOOL AT CO 3\n",
                     "t.sym");
    ASSERT_FALSE(bits.project);
    EXPECT_EQ(bits.error.line, 10);
    EXPECT_EQ(bits.error.reason, "F (CO 3) overlaps E (CO 0..3), declared on line 7");
}

// The shipped symbols file gives the test project the layout that devices and the target
// simulator use.
TEST(SymbolsLayoutTest, TheShippedFileLaysTheTestProjectOutFromHr100) {
    // The second argument only names the text in messages; the content comes from the file that
    // the macro ZAL_TEST_SYMBOLS_FILE points to.
    const SymbolsParseResult parsed =
        ParseSymbols(testing::ReadWholeFile(ZAL_TEST_SYMBOLS_FILE), "shipped");
    ASSERT_TRUE(parsed.project) << parsed.error.message;
    // In file order, which the index loop below relies on. A parameter is listed under its full
    // name, owner and dot included.
    const std::pair<const char*, std::uint16_t> expected[] = {
        {"Seconds", 100}, {"Pieces", 102}, {"Position", 110}, {"Offset", 118}, {"OS.par01", 122}};
    ASSERT_EQ(parsed.project->variables.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(parsed.project->variables[i].name, expected[i].first);
        // No order is given here, so the shipped variables must also have the default one.
        EXPECT_EQ(parsed.project->variables[i].location, (Loc{HR, expected[i].second}));
    }
}

// The Modbus example of the format's documentation is a valid file with the layout its comments
// give.
TEST(SymbolsLayoutTest, TheDocumentedModbusExampleIsAValidFile) {
    const std::string doc = testing::ReadWholeFile(ZAL_SYMBOLS_FORMAT_DOC);
    // The heading is found first because the search for a code block starts from it; an example
    // that stands earlier in the document is passed over.
    const std::size_t section = doc.find("## Where a variable lives on a Modbus device");
    // Each position is checked before it is used, since adding to npos wraps round to a small
    // index and would cut out unrelated text.
    ASSERT_NE(section, std::string::npos);
    const std::size_t start = doc.find("```\nSYMBOLS 1", section);
    ASSERT_NE(start, std::string::npos);
    // Starts behind the three opening backticks, which would otherwise be found again as the
    // closing ones.
    const std::size_t end = doc.find("```", start + 3);
    ASSERT_NE(end, std::string::npos);
    const SymbolsParseResult result =
        ParseSymbols(doc.substr(start + 4, end - start - 4), "example");
    ASSERT_TRUE(result.project) << result.error.message;
    // Speed and Running both have address 0, one as an input register and one as a coil, so the
    // example also shows that areas are separate.
    const std::pair<const char*, Loc> expected[] = {
        {"Seconds", Loc{HR, 100}},  {"Pieces", Loc{HR, 102}},
        {"Position", Loc{HR, 110}}, {"Offset", Loc{HR, 118}},
        {"OS.par01", Loc{HR, 122}}, {"Speed", Loc{IR, 0, WordOrder::CDAB}},
        {"Running", Loc{CO, 0}},    {"Alarms", Loc{DI, 16}},
        {"Label", Loc{HR, 200}},
    };
    ASSERT_EQ(result.project->variables.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(result.project->variables[i].name, expected[i].first);
        EXPECT_EQ(result.project->variables[i].location, expected[i].second) << expected[i].first;
    }
}

}  // namespace
}  // namespace zal::access
