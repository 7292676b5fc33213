/*
 * Checks ParseSymbols on text held in memory: what a good file turns into, where the limits lie,
 * and which line and reason a bad one gets. Good input is compared field by field with a table,
 * bad input runs through a parameterized table of texts with their errors, and 3000 random
 * mutations check that any outcome is either a project or a well-formed error. Further tests cover
 * how messages show the file name and whether the documentation's example parses. Many texts begin
 * with the header kHead, whose length fixes the line numbers expected after it.
 */
#include "access_library/symbols/SymbolsParser.h"
#include "test_support/CaseName.h"

#include "test_support/MessageCheck.h"
#include "test_support/TestFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zal::access {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Six lines that make a complete project without variables.
const std::string kHead =
    "SYMBOLS 1\n"
    "PROJECT P\n"
    "CHECKSUM CODE 1\n"
    "CHECKSUM CONFIGURATION 2\n"
    "CHECKSUM SOURCES 3\n"
    "CHECKSUM SYMBOLS 4\n";

// Finds a declaration by its exact spelling, although the parser itself treats names that differ
// only in case as duplicates. The pointer leads into the project's own list, so it is valid only
// while that project lives unchanged; an unknown name gives nullptr.
const VariableDecl* FindDecl(const Project& project, const std::string& name) {
    for (const VariableDecl& d : project.variables) {
        if (d.name == name) {
            return &d;
        }
    }
    return nullptr;
}

TEST(SymbolsParserTest, ReadsHeaderChecksumsAndEveryKindOfDeclaration) {
    const std::string text =
        "# a comment line\n"
        "\n"
        "symbols 1   # keywords in any case\n"
        "Project Line_Demo_2\n"
        "CHECKSUM code 0x9E3779B9\n"
        "CHECKSUM CONFIGURATION\t2c1b3c6d\n"
        "CHECKSUM SOURCES 0\n"
        "CHECKSUM SYMBOLS FFFFFFFF\n"
        "VAR Flag : BOOL\n"
        "VAR Count:INT\n"
        "VAR Total : dint\n"
        "VAR Ratio : REAL\n"
        "VAR Precise : LREAL\n"
        "VAR Label : STRING\n"
        "VAR Short : STRING[8]\n"
        "VAR Pieces : ARRAY[1..8] OF INT\n"
        "VAR Around : ARRAY [ -5 .. +5 ] OF LREAL\n"
        "VAR Offset : ARRAY[1..2, 0..2] OF DINT\n"
        "PARAM OS.par01 : DINT\n"
        "PARAM OS.name : STRING[20]\n";
    const SymbolsParseResult result = ParseSymbols(text, "demo.sym");
    ASSERT_TRUE(result.project) << result.error.message;
    const Project& p = *result.project;
    EXPECT_EQ(p.name, "Line_Demo_2");
    // The fields follow the order CODE, CONFIGURATION, SOURCES, SYMBOLS. The values include both
    // ends of the 32-bit range, 0 and FFFFFFFF.
    EXPECT_EQ(p.checksums, (Checksums{0x9E3779B9u, 0x2C1B3C6Du, 0u, 0xFFFFFFFFu}));
    ASSERT_EQ(p.variables.size(), 12u);

    struct Expected {
        const char* name;
        VariableKind kind;
        ElementType type;
        // 0 for types other than STRING. A STRING declared without a length gets 254, as Label
        // shows.
        std::uint32_t stringLength;
        // Bounds of the first and second dimension, both inclusive. Entries left as {} are not
        // compared, because the loop reads a dimension only when the kind has it.
        Dimension d0;
        Dimension d1;
        // Elements in all dimensions together: -5..5 gives 11, since 0 counts too, and 1..2 by
        // 0..2 gives 2 * 3 = 6. A scalar or parameter counts as 1.
        std::int64_t count;
        int line;
        // The type in its normal spelling, whatever the file wrote: "dint" shows as DINT, "STRING"
        // as STRING[254] and "[ -5 .. +5 ]" as [-5..5].
        const char* shape;
    };
    const Expected expected[] = {
        {"Flag", VariableKind::Scalar, ElementType::Bool, 0, {}, {}, 1, 9, "BOOL"},
        {"Count", VariableKind::Scalar, ElementType::Int, 0, {}, {}, 1, 10, "INT"},
        {"Total", VariableKind::Scalar, ElementType::Dint, 0, {}, {}, 1, 11, "DINT"},
        {"Ratio", VariableKind::Scalar, ElementType::Real, 0, {}, {}, 1, 12, "REAL"},
        {"Precise", VariableKind::Scalar, ElementType::Lreal, 0, {}, {}, 1, 13, "LREAL"},
        {"Label", VariableKind::Scalar, ElementType::String, 254, {}, {}, 1, 14, "STRING[254]"},
        {"Short", VariableKind::Scalar, ElementType::String, 8, {}, {}, 1, 15, "STRING[8]"},
        {"Pieces",
         VariableKind::Array1,
         ElementType::Int,
         0,
         {1, 8},
         {},
         8,
         16,
         "ARRAY[1..8] OF INT"},
        {"Around",
         VariableKind::Array1,
         ElementType::Lreal,
         0,
         {-5, 5},
         {},
         11,
         17,
         "ARRAY[-5..5] OF LREAL"},
        {"Offset",
         VariableKind::Array2,
         ElementType::Dint,
         0,
         {1, 2},
         {0, 2},
         6,
         18,
         "ARRAY[1..2, 0..2] OF DINT"},
        {"OS.par01", VariableKind::Parameter, ElementType::Dint, 0, {}, {}, 1, 19, "DINT"},
        {"OS.name", VariableKind::Parameter, ElementType::String, 20, {}, {}, 1, 20, "STRING[20]"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const VariableDecl* d = FindDecl(p, e.name);
        // A missing declaration ends the whole test here, as the checks below go through the
        // pointer.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->kind, e.kind);
        EXPECT_EQ(d->type.element, e.type);
        EXPECT_EQ(d->type.stringLength, e.stringLength);
        // The second dimension has a check of its own, because an array of one dimension has no
        // meaningful second bounds.
        if (d->IsArray()) {
            EXPECT_EQ(d->dims[0], e.d0);
        }
        if (d->kind == VariableKind::Array2) {
            EXPECT_EQ(d->dims[1], e.d1);
        }
        EXPECT_EQ(d->ElementCount(), e.count);
        EXPECT_EQ(d->line, e.line);
        EXPECT_EQ(d->ShapeText(), e.shape);
    }
}

TEST(SymbolsParserTest, ByteOrderMarkAndCrLfLineEndsReadLikePlainText) {
    // Has no line break at its end, so the plain text also covers a last statement that stops with
    // the file.
    const std::string plain = kHead + "VAR A : ARRAY[1..3] OF INT\nPARAM O.p : REAL";
    // These three bytes are the UTF-8 byte order mark. The parser has to skip them, or the first
    // word would not be SYMBOLS.
    std::string windows = "\xEF\xBB\xBF";
    for (const char c : plain) {
        // Puts a carriage return before each line feed, giving the same lines with the other line
        // ending.
        if (c == '\n') {
            windows += '\r';
        }
        windows += c;
    }
    // Closes the last statement, so that the text appended further down starts a line of its own.
    windows += "\r\n";
    const SymbolsParseResult a = ParseSymbols(plain, "a.sym");
    const SymbolsParseResult b = ParseSymbols(windows, "b.sym");
    ASSERT_TRUE(a.project) << a.error.message;
    ASSERT_TRUE(b.project) << b.error.message;
    ASSERT_EQ(b.project->variables.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a.project->variables[i].name, b.project->variables[i].name);
        EXPECT_TRUE(a.project->variables[i].SameShape(b.project->variables[i]));
        // Equal line numbers show that CR LF counts as one line end and not as two.
        EXPECT_EQ(a.project->variables[i].line, b.project->variables[i].line);
    }
    // A line error in the CR LF file still names the right line.
    const SymbolsParseResult bad = ParseSymbols(windows + "VAR B : WORD\r\n", "b.sym");
    ASSERT_FALSE(bad.project);
    EXPECT_EQ(bad.error.line, 9);
}

TEST(SymbolsParserTest, LimitsAreAcceptedUpToTheirEdge) {
    // The longest name allowed, 128 characters; kName129 below is the shortest one refused.
    const std::string longName(kMaxNameLength, 'n');
    // Each text sits exactly on a limit: 999999 INTs and one BOOL make 1,000,000 elements, and the
    // Low and High arrays use the smallest and largest 32-bit bounds with two elements in that
    // dimension. The limit is on the number of elements, not on the size of the bounds.
    const std::string cases[] = {
        "VAR Big : ARRAY[1..999999] OF INT\nVAR One : BOOL\n",  // exactly 1,000,000 elements
        "VAR Low : ARRAY[-2147483648..-2147483647] OF INT\n",
        "VAR High : ARRAY[2147483646..2147483647, -1..0] OF INT\n",
        "VAR S : STRING[65535]\n",
        "VAR " + longName + " : INT\n",
    };
    for (const std::string& body : cases) {
        const SymbolsParseResult result = ParseSymbols(kHead + body, "edge.sym");
        EXPECT_TRUE(result.project) << body << " -> " << result.error.message;
    }
    // A project name is letters, digits and '_' in any order, up to 128 of them.
    for (const std::string& name : {std::string("2024"), std::string("_"), longName}) {
        // The header is spelled out because kHead already has a PROJECT statement, and a second
        // one is an error. "2024" is accepted here, while a variable name may not begin with a
        // digit.
        const SymbolsParseResult result =
            ParseSymbols("SYMBOLS 1\nPROJECT " + name +
                             "\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\nCHECKSUM SOURCES 3\n"
                             "CHECKSUM SYMBOLS 4\n",
                         "edge.sym");
        ASSERT_TRUE(result.project) << name << " -> " << result.error.message;
        EXPECT_EQ(result.project->name, name);
    }
}

struct BadCase {
    const char* what;
    // The whole file, not just a body. Texts with a NUL are built with an explicit length, since a
    // literal alone would end at the NUL. Some literals are split after a hex escape, as in "\x9F"
    // "e", because the escape would otherwise swallow the following letter as a further hex digit.
    std::string text;
    int line;
    std::string reason;  // the full reason, or a part of it when `exact` is false
    // Set to false where only the telling part of a long reason is compared.
    bool exact = true;
};

class SymbolsParserErrorTest : public ::testing::TestWithParam<BadCase> {};

// Checks the three parts of an error against each other: the line, the reason, and the message
// that joins them with the file name.
TEST_P(SymbolsParserErrorTest, NamesTheLineAndWhatIsWrong) {
    const BadCase& c = GetParam();
    const SymbolsParseResult result = ParseSymbols(c.text, "dir/t.sym");
    ASSERT_FALSE(result.project) << c.what;
    EXPECT_EQ(result.error.line, c.line);
    if (c.exact) {
        EXPECT_EQ(result.error.reason, c.reason);
    } else {
        EXPECT_THAT(result.error.reason, HasSubstr(c.reason));
    }
    const std::string prefix = c.line > 0 ? "\"dir/t.sym\":" + std::to_string(c.line) + ": "
                                          : std::string("\"dir/t.sym\": ");
    // Uses the reason from the result and not from the case, since a case may give only a part of
    // it.
    EXPECT_EQ(result.error.message, prefix + result.error.reason);
}

// One character over the limit, for project and variable names alike.
const std::string kName129(kMaxNameLength + 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, SymbolsParserErrorTest,
    ::testing::Values(
        // The file as a whole.
        BadCase{"empty", "", 1,
                "the file has no statements; a symbols file begins with 'SYMBOLS 1'"},
        BadCase{"comments only", "# one\n\n# two\n", 3,
                "the file has no statements; a symbols file begins with 'SYMBOLS 1'"},
        BadCase{"byte order mark only", "\xEF\xBB\xBF", 1,
                "the file has no statements; a symbols file begins with 'SYMBOLS 1'"},
        BadCase{"no header", "PROJECT P\n", 1,
                "not a symbols file: the first statement must be 'SYMBOLS 1', found 'PROJECT'"},
        BadCase{"other version", "SYMBOLS 2\n", 1,
                "format version '2' is not supported; this library reads version 1"},
        BadCase{"header twice", kHead + "SYMBOLS 1\n", 7,
                "SYMBOLS may appear only once, as the first statement"},
        BadCase{"no project", "SYMBOLS 1\nCHECKSUM CODE 1\n", 2,
                "at the end of the file: the PROJECT statement is missing"},
        BadCase{"missing checksum",
                "SYMBOLS 1\nPROJECT P\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
                "CHECKSUM SYMBOLS 4\nVAR A : INT\n",
                6, "at the end of the file: CHECKSUM SOURCES is missing"},
        // Statements.
        BadCase{"project twice", kHead + "PROJECT Q\n", 7, "PROJECT given twice (first on line 2)"},
        BadCase{"project without name", "SYMBOLS 1\nPROJECT\n", 2,
                "expected the project name after PROJECT, found the end of the line"},
        BadCase{"project name with a sign", "SYMBOLS 1\nPROJECT -5\n", 2,
                "the project name '-5' may hold only letters, digits and '_'"},
        BadCase{"project name too long", "SYMBOLS 1\nPROJECT " + kName129 + "\n", 2,
                "the project name is longer than 128 characters"},
        BadCase{"checksum twice", kHead + "CHECKSUM SOURCES 5\n", 7,
                "CHECKSUM SOURCES given twice (first on line 5)"},
        BadCase{"unknown checksum", kHead + "CHECKSUM DATA 1\n", 7,
                "unknown checksum 'DATA'; expected CODE, CONFIGURATION, SOURCES or SYMBOLS"},
        BadCase{"checksum too wide", "SYMBOLS 1\nCHECKSUM CODE 123456789\n", 2,
                "checksum '123456789' is not a 32-bit hexadecimal number (1 to 8 hexadecimal "
                "digits, optionally after 0x)"},
        BadCase{"checksum not hex", "SYMBOLS 1\nCHECKSUM CODE 0xBEEG\n", 2,
                "checksum '0xBEEG' is not a 32-bit", false},
        BadCase{"bare 0x", "SYMBOLS 1\nCHECKSUM CODE 0x\n", 2, "checksum '0x' is not", false},
        BadCase{"unknown statement", kHead + "CONST X : INT\n", 7,
                "unknown statement 'CONST'; expected PROJECT, CHECKSUM, VAR or PARAM"},
        BadCase{"missing colon", kHead + "VAR X INT\n", 7,
                "expected ':' after the variable name, found 'INT'"},
        BadCase{"missing type", kHead + "VAR X :\n", 7,
                "expected a type after ':', found the end of the line"},
        BadCase{"unknown type", kHead + "VAR X : WORD\n", 7,
                "unknown type 'WORD'; expected BOOL, INT, DINT, REAL, LREAL, STRING or ARRAY"},
        BadCase{"name with a digit first", kHead + "VAR 1X : INT\n", 7,
                "the variable name '1X' must begin with a letter or '_'"},
        BadCase{"name too long", kHead + "VAR " + kName129 + " : INT\n", 7,
                "is longer than 128 characters", false},
        BadCase{"trailing token", kHead + "VAR X : INT extra\n", 7,
                "unexpected 'extra' after the end of the statement"},
        BadCase{"stray character", kHead + "VAR X : INT;\n", 7, "unexpected character ';'"},
        BadCase{"non-ASCII name",
                kHead + "VAR Gr\xC3\xB6\xC3\x9F"
                        "e : INT\n",
                7, "unexpected character '\xC3\xB6'"},
        BadCase{"string length 0", kHead + "VAR S : STRING[0]\n", 7,
                "string length '0' is not a number from 1 to 65535"},
        BadCase{"string length too big", kHead + "VAR S : STRING[65536]\n", 7,
                "string length '65536' is not a number from 1 to 65535"},
        // Arrays.
        BadCase{"bounds reversed", kHead + "VAR A : ARRAY[5..1] OF INT\n", 7,
                "lower bound 5 lies above upper bound 1"},
        BadCase{"bound not a number", kHead + "VAR A : ARRAY[a..3] OF INT\n", 7,
                "the lower bound 'a' is not a whole number"},
        BadCase{"bound beyond 32 bits", kHead + "VAR A : ARRAY[1..3000000000] OF INT\n", 7,
                "the upper bound '3000000000' is not a 32-bit integer"},
        BadCase{"single dot", kHead + "VAR A : ARRAY[1.8] OF INT\n", 7,
                "expected '..' between the bounds, found '.'"},
        BadCase{"three dimensions", kHead + "VAR A : ARRAY[1..2, 1..2, 1..2] OF INT\n", 7,
                "an array has at most two dimensions"},
        BadCase{"array of arrays", kHead + "VAR A : ARRAY[1..2] OF ARRAY[1..2] OF INT\n", 7,
                "arrays of arrays are not supported; declare ARRAY[a..b, c..d] OF type"},
        BadCase{"missing OF", kHead + "VAR A : ARRAY[1..2] INT\n", 7,
                "expected OF after the array bounds, found 'INT'"},
        BadCase{"unclosed bounds", kHead + "VAR A : ARRAY[1..2 OF INT\n", 7,
                "expected ']' after the array bounds, found 'OF'"},
        // The file ends inside a statement, without a final line end.
        BadCase{"cut after the lower bound", kHead + "VAR Pieces : ARRAY[1..", 7,
                "expected the upper bound, found the end of the line"},
        BadCase{"cut after OF", kHead + "VAR Pieces : ARRAY[1..8] OF", 7,
                "expected the element type after OF, found the end of the line"},
        BadCase{"cut after the owner", kHead + "PARAM OS.", 7,
                "expected a parameter name after the '.', found the end of the line"},
        // Parameters.
        BadCase{"parameter array", kHead + "PARAM OS.p : ARRAY[1..2] OF INT\n", 7,
                "a parameter holds one value and cannot be an ARRAY"},
        BadCase{"parameter without owner", kHead + "PARAM p : INT\n", 7,
                "expected '.' between the owner and the parameter name, found ':'"},
        // Names and sizes.
        BadCase{"duplicate, other case", kHead + "VAR Pieces : INT\nVAR PIECES : DINT\n", 8,
                "duplicate name 'PIECES' (first declared on line 7)"},
        BadCase{"duplicate after CR LF lines", kHead + "VAR Pieces : INT\r\nVAR PIECES : INT\r\n",
                8, "duplicate name 'PIECES' (first declared on line 7)"},
        BadCase{"duplicate parameter", kHead + "PARAM OS.p : INT\nPARAM os.P : INT\n", 8,
                "duplicate name 'os.P' (first declared on line 7)"},
        // The first fault in line order, whether a repeated name or another.
        BadCase{"duplicate before a later fault",
                kHead + "VAR A : INT\nVAR a : INT\nVAR B : WORD\n", 8,
                "duplicate name 'a' (first declared on line 7)"},
        BadCase{"fault before a later duplicate",
                kHead + "VAR A : WORD\nVAR A : INT\nVAR a : INT\n", 7, "unknown type 'WORD'",
                false},
        BadCase{"duplicate in a statement that fails", kHead + "VAR A : INT\nVAR a : INT extra\n",
                8, "unexpected 'extra' after the end of the statement"},
        BadCase{"duplicate on the line that passes the limit",
                kHead + "VAR A : ARRAY[1..1000000] OF INT\nVAR a : INT\n", 8,
                "duplicate name 'a' (first declared on line 7)"},
        BadCase{"duplicate before a missing checksum",
                "SYMBOLS 1\nPROJECT P\nVAR A : INT\nVAR A : INT\n", 4,
                "duplicate name 'A' (first declared on line 3)"},
        // Words of the file in messages: cut after 64 characters, nothing that garbles them.
        BadCase{"long unknown type", kHead + "VAR A : " + std::string(100, 'T') + "\n", 7,
                "unknown type '" + std::string(64, 'T') + "...'; expected BOOL", false},
        BadCase{"right-to-left override in a name",
                kHead + "VAR A\xE2\x80\xAE"
                        "B : INT\n",
                7, "unexpected character '?'"},
        BadCase{"one array too large", kHead + "VAR A : ARRAY[1..1000001] OF INT\n", 7,
                "bounds 1..1000001 give more than 1000000 elements"},
        BadCase{"matrix too large", kHead + "VAR A : ARRAY[1..100000, 1..100000] OF INT\n", 7,
                "too many elements: the project would have more than 1000000"},
        BadCase{"the whole 32-bit range",
                kHead + "VAR A : ARRAY[-2147483648..2147483647] OF LREAL\n", 7,
                "bounds -2147483648..2147483647 give more than 1000000 elements"},
        // 65536 * 65536 is 2^32, which is 0 in 32 bits.
        BadCase{"matrix of 2^32 elements", kHead + "VAR A : ARRAY[1..65536, 1..65536] OF LREAL\n",
                7, "too many elements: the project would have more than 1000000"},
        BadCase{"too many in all",
                kHead + "VAR A : ARRAY[1..600000] OF INT\nVAR B : ARRAY[1..400000] OF INT\n"
                        "VAR C : BOOL\n",
                9, "too many elements: the project would have more than 1000000"},
        // Text that is no text.
        BadCase{"NUL byte", kHead + std::string("VAR A : INT\0junk", 16) + "\n", 7,
                "NUL byte at column 12: this is binary data, not a symbols file"},
        BadCase{"binary header",
                std::string("\x7F"
                            "ELF\x02\x01\x01\0\0",
                            9),
                1, "control character 0x7F at column 1"},
        BadCase{"cut UTF-8 sequence", kHead + "# caf\xC3\n", 7,
                "invalid UTF-8 at column 6 (byte 0xC3)"},
        BadCase{"UTF-8 lead byte before ASCII", kHead + "VAR A : INT # caf\xC3\x28\n", 7,
                "invalid UTF-8 at column 18 (byte 0xC3)"},
        BadCase{"overlong UTF-8", kHead + "#\xC0\xAF\n", 7,
                "invalid UTF-8 at column 2 (byte 0xC0)"},
        BadCase{"UTF-8 surrogate", kHead + "#\xED\xA0\x80\n", 7,
                "invalid UTF-8 at column 2 (byte 0xED)"},
        BadCase{"lone carriage return", kHead + "VAR A\r: INT\n", 7,
                "control character 0x0D at column 6"},
        BadCase{"too large", std::string(kMaxSymbolsSize + 1, ' '), 0,
                "the file is 16777217 bytes long; symbols files may be at most 16777216 bytes "
                "(16 MiB)"}),
    test_support::NameByWhat());

// The file name that messages give shows quoted, cut after 260 characters, and with '?' for each
// character that would garble the message; it does not change the outcome.
TEST(SymbolsParserTest, MessagesShowTheFileNameQuotedCutAndWithoutCharactersThatGarbleThem) {
    const std::string text = kHead + "VAR A : WORD\n";
    const std::string reason =
        "unknown type 'WORD'; expected BOOL, INT, DINT, REAL, LREAL, STRING or ARRAY";
    struct Case {
        std::string name;
        // The name as the message should show it, quotation marks included.
        std::string shown;
    };
    const Case cases[] = {
        {"dir/t.sym", "\"dir/t.sym\""},
        {"dir/line\nbreak\r.sym", "\"dir/line?break?.sym\""},
        {"dir/\xE2\x80\xAE"
         "mys.sym\xE2\x81\xA6\xE2\x81\xA9\xC2\x85\xEF\xBB\xBF",
         "\"dir/?mys.sym????\""},
        {"caf\xC3\xA9/\xD7\x90.sym", "\"caf\xC3\xA9/\xD7\x90.sym\""},
        {"bad\xFF\xC3_utf8", "\"bad??_utf8\""},
        {std::string(3788, 'x'), "\"" + std::string(260, 'x') + "...\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const SymbolsParseResult result = ParseSymbols(text, c.name);
        ASSERT_FALSE(result.project);
        EXPECT_EQ(result.error.line, 7);
        // The name must not leak into the reason, whatever it holds.
        EXPECT_EQ(result.error.reason, reason);
        EXPECT_EQ(result.error.message, c.shown + ":7: " + reason);
        // A second check that does not depend on the table: MessageFault finds nothing wrong with
        // the text as a message.
        EXPECT_EQ(zal::access::testing::MessageFault(result.error.message), "");
    }
}

// Arbitrary bytes, and arbitrary mutations of a good file, give a project or a well-formed error.
TEST(SymbolsParserTest, ArbitraryInputGivesAProjectOrAnErrorThatNamesTheFile) {
    const std::string good = kHead + "VAR Pieces : ARRAY[1..8] OF INT\nPARAM OS.par01 : DINT\n";
    // A fixed seed makes mt19937 deliver the same sequence in each run, so a failing round can be
    // repeated. Changing the order or number of random() calls changes the inputs of the rounds
    // that follow.
    std::mt19937 random(12345);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        // Each round starts from the good text again, so edits do not pile up over the rounds.
        std::string text = good;
        // One to four edits. So few leave much of the file intact, which takes the parser past the
        // header more often than random bytes would.
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // Needs a text that is not empty, since the remainder by 0 is undefined; the check at
            // the end of the loop body ensures that for the next edit.
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
                case 0:
                    text[at] = static_cast<char>(random() % 256);
                    break;
                case 1:
                    // Removes 1 to 8 bytes. Near the end of the text erase simply stops there, so
                    // the count needs no limit.
                    text.erase(at, 1 + random() % 8);
                    break;
                default:
                    // Any byte value may come in, including NUL, a line break or half of a UTF-8
                    // sequence.
                    text.insert(at, 1, static_cast<char>(random() % 256));
                    break;
            }
            if (text.empty()) {
                // Leaves one byte for a further edit to work on.
                text = "x";
            }
        }
        const SymbolsParseResult result = ParseSymbols(text, "fuzz.sym");
        if (result.project) {
            ++accepted;
            // The good file declares two variables, and the edits are expected never to yield
            // more.
            EXPECT_LE(result.project->variables.size(), 2u);
        } else {
            EXPECT_THAT(result.error.message, StartsWith("\"fuzz.sym\":")) << result.error.message;
            EXPECT_GE(result.error.line, 1);
            EXPECT_FALSE(result.error.reason.empty());
        }
    }
    // Edits inside comments or names keep some files valid; most break them.
    EXPECT_GT(accepted, 0);
    // Together the two bounds show that both branches above have run; if each text were accepted
    // or each refused, half of the checks would have tested nothing.
    EXPECT_LT(accepted, 3000);
}

// The complete example of the format's documentation is a valid symbols file.
TEST(SymbolsParserTest, TheDocumentedExampleIsAValidFile) {
    const std::string doc = test_support::ReadWholeFile(ZAL_SYMBOLS_FORMAT_DOC);
    // An empty text means the document was not read; the failure then prints its path instead of a
    // search that found nothing.
    ASSERT_FALSE(doc.empty()) << ZAL_SYMBOLS_FORMAT_DOC;
    // Searches from the top and so takes the first code block that begins with the header
    // statement.
    const std::size_t start = doc.find("```\nSYMBOLS 1");
    ASSERT_NE(start, std::string::npos);
    // Begins after the opening fence so as not to find it again. The check that start is valid
    // must come first, because npos + 3 wraps round to 2.
    const std::size_t end = doc.find("```", start + 3);
    ASSERT_NE(end, std::string::npos);
    const std::string example = doc.substr(start + 4, end - start - 4);
    const SymbolsParseResult result = ParseSymbols(example, "example");
    ASSERT_TRUE(result.project) << result.error.message;
    EXPECT_EQ(result.project->name, "TEST_ZOLVACCESSLIBRARY01");
    // Has to be changed together with the example in the documentation, as do the name above and
    // the count below.
    EXPECT_EQ(result.project->checksums,
              (Checksums{0x9E3779B9u, 0x2C1B3C6Du, 0xD4E5F607u, 0x5A17C0DEu}));
    EXPECT_EQ(result.project->variables.size(), 9u);
}

}  // namespace
}  // namespace zal::access
