// zolv-access as a user runs it, against the built-in simulated target: a table of command lines
// with the exit code, stdout and stderr each must give.

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"

namespace zal::cli::test {
namespace {

using nlohmann::json;

// The identifier of the simulated target inside the library. The info rows expect it without any
// --resource switch, so it is also the resource the tool opens by default.
constexpr const char* kBuiltIn = "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}";

// The checksums of a symbols file of another project.
#define kChecksums                                                          \
    "CHECKSUM CODE 0x1\nCHECKSUM CONFIGURATION 0x2\nCHECKSUM SOURCES 0x3\n" \
    "CHECKSUM SYMBOLS 0xABC\n"

// The line of the first entry of the shipped resource file beside the tool, where `list` says the
// entry came from.
std::string ShippedEntryLine() {
    // The number is looked up and not written into the expected text, so adding lines at the top
    // of the shipped file does not break the list row.
    std::ifstream in(ToolFolder() + "/zolv-resources.toml");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The whole line must be equal: an indented header or one with a comment behind it is
        // passed over. Counting starts at 1, so a header on the very first line gives "1".
        if (line == "[[resource]]") {
            return std::to_string(number);
        }
    }
    // Also reached when the file cannot be opened, because the first getline then fails. The text
    // takes the place of the digits in the expected pattern, does not match the tool's output and
    // so makes the list row fail.
    return "(no entry in the shipped resource file)";
}

// One row of the tables below, filled by position: arguments, exit code, stdout, stderr. An empty
// out is a demand as well: the tool must then print nothing on stdout.
struct Case {
    std::vector<std::string> args;
    // The rows expect 0 for success, 1 when a call or an output file fails, 2 for a wrong command
    // line, 3 when the symbols file cannot be used and 4 when the resource cannot be opened.
    // Scripts tell the stages apart by these numbers.
    int exit;
    // The whole stdout: exactly this, or, after "re:", a match of the regular expression.
    std::string out;
    // A text stderr must contain; empty for a stderr that must be empty.
    std::string err;
};

// GoogleTest finds this function through the namespace of Case and uses it to describe a failing
// row. Without it the row would be shown as raw bytes, and its generated name holds just an index.
void PrintTo(const Case& c, std::ostream* os) {
    // The cut keeps long arguments readable: the item of 129 letters in the Usage table is shown
    // with its first 80.
    for (const std::string& a : c.args) {
        *os << a.substr(0, 80) << ' ';
    }
}

// The fixture holds no state; the suites below differ in their rows alone. In the items, "@" gives
// a position that starts at 1 and runs through the last index first: Offset is 2 by 2, so Offset@3
// is Offset[2,1], and both must read 21.
class CommandLine : public testing::TestWithParam<Case> {};

// Runs the tool once for each row and checks the exit code and both streams together, so a right
// exit code with a stray line on stderr still fails.
TEST_P(CommandLine, GivesItsExitCodeAndOutput) {
    const Case& c = GetParam();
    // Each row gets a new folder as its working folder. Relative names such as missing.sym
    // therefore refer to nothing that exists, and files like x.csv cannot reach another row.
    TempDir folder;
    const ToolRun run = RunTool(c.args, InFolder(folder.path()));
    // Stops here on a timeout, because the exit code and output of a tool that did not end by
    // itself would add misleading failures.
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    // The three characters "re:" are a mark and not part of the pattern, hence substr(3).
    if (c.out.starts_with("re:")) {
        // regex_match must cover the whole output, not a part of it, so patterns that leave a
        // beginning or an end open say so with [\s\S]*. The plain dot would not do, as it does not
        // match a line break.
        EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out.substr(3)))) << run.out;
    } else {
        EXPECT_EQ(run.out, c.out);
    }
    if (c.err.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        // A substring is enough here, so a row may give just the telling part of a message, such
        // as "BadRange (14)", and stays valid when the words around it change.
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

// Positions in the Usage messages count from 1: in "Pieces[x]" the x is character 8. Several
// numbers there are chosen to wrap in 32 bits: 4294967297 would become 1, 4294967304 would become
// 8 and 4294967346 would become 50, which would pass as a valid index, gap and timeout. They must
// be refused and not cut short.
const std::string kUsage = "Run 'zolv-access --help' for the usage.";

// Every item form, and the calls' answers for items outside the variables.
INSTANTIATE_TEST_SUITE_P(
    Read, CommandLine,
    testing::Values(
        Case{{"read", "Seconds"}, 0, "re:Seconds = [0-9]+\n", ""},
        Case{{"read", "Pieces[3]", "Pieces[1..8]", "Pieces[2..3]", "Offset[2,1]", "Offset[1, 2]",
              "Position@2", "Offset@3", "OS.par01", "pieces[8]", "os.PAR01"},
             0,
             "Pieces[3] = 3\nPieces[1..8] = 1, 2, 3, 4, 5, 6, 7, 8\nPieces[2..3] = 2, 3\n"
             "Offset[2,1] = 21\nOffset[1,2] = 12\nPosition@2 = -2.25\nOffset@3 = 21\n"
             "OS.par01 = 42\npieces[8] = 8\nos.PAR01 = 42\n",
             ""},
        Case{{"read", "Position[1]", "Pieces[9]", "Position@1"},
             1,
             "Position[1] = 1.5\nPosition@1 = 1.5\n",
             "zolv-access: Pieces[9]: IndexOutOfBounds (13): ReadArrayElement Pieces[9]: index 9 "
             "out of bounds 1..8\n"},
        Case{{"read", "Pieces[0]"}, 1, "", "IndexOutOfBounds (13)"},
        Case{{"read", "Pieces[-2147483648]"}, 1, "", "IndexOutOfBounds (13)"},
        Case{{"read", "Offset[3,1]"}, 1, "", "first index 3 out of bounds 1..2"},
        Case{{"read", "Offset[1,0]"}, 1, "", "second index 0 out of bounds 1..2"},
        Case{{"read", "Offset@5"}, 1, "", "position 5 out of 1..4"},
        Case{{"read", "Pieces[1..9]"}, 1, "", "last index 9 out of bounds 1..8"},
        Case{{"read", "Pieces[3..1]"}, 1, "", "BadRange (14)"},
        Case{{"read", "Offset[1..2]"}, 1, "", "WrongKind (12)"},
        Case{{"read", "Seconds[1]"}, 1, "", "WrongKind (12)"},
        Case{{"read", "Pieces"}, 1, "", "WrongKind (12)"},
        Case{{"read", "OS"}, 1, "", "UnknownName (11)"},
        Case{{"read", "Nothing"},
             1,
             "",
             "Nothing: UnknownName (11): ReadVariable Nothing: the symbols of project "
             "TEST_ZOLVACCESSLIBRARY01 declare no variable Nothing"},
        Case{{"read", "OS.par02"}, 1, "", "declare no parameter par02 of OS"},
        Case{{"read", "Seconds.x"}, 1, "", "Seconds is a variable, not an owner of parameters"},
        Case{{"read", "Position@0"}, 1, "", "position 0 out of 1..2"}));

// A value the call refuses ends with 1 and does not stop the items after it: "Seconds=abc" fails,
// yet OS.par01 is still written. A wrong number of values, as in two for Pieces[1..3], is a usage
// error and ends with 2. 70000 is beyond the INT limit of 32767. The byte 0xFF occurs nowhere in
// UTF-8, and 0xC3 alone is the start of a two-byte character, so neither can be taken as text.
INSTANTIATE_TEST_SUITE_P(
    Write, CommandLine,
    testing::Values(
        Case{{"write", "Seconds=0", "Pieces[2]=2000", "Pieces[1..3]=10,20,30", "Offset[2,2]=-5",
              "Position@2=0.125", "OS.par01=7"},
             0,
             "wrote Seconds = 0\nwrote Pieces[2] = 2000\nwrote Pieces[1..3] = 10, 20, 30\n"
             "wrote Offset[2,2] = -5\nwrote Position@2 = 0.125\nwrote OS.par01 = 7\n",
             ""},
        Case{{"write", "--separator", ";", "Pieces[7..8]=1;2"},
             0,
             "wrote Pieces[7..8] = 1, 2\n",
             ""},
        Case{{"write", "Pieces[1]=70000"},
             1,
             "",
             "Pieces[1]: BadValue (16): WriteArrayElement Pieces[1]: \"70000\" is out of the range "
             "of INT (-32768..32767)"},
        Case{{"write", "Seconds=abc", "OS.par01=1"}, 1, "wrote OS.par01 = 1\n", "BadValue (16)"},
        Case{{"write", "Pieces[1..2]=1,x"}, 1, "", "element 2: \"x\" is not a whole number"},
        Case{{"write", "Pieces[2..1]=1"}, 1, "", "BadRange (14)"},
        Case{{"write", "Pieces[8]="}, 1, "", "BadValue (16)"},
        Case{{"write", "Pieces=1"}, 1, "", "WrongKind (12)"},
        Case{{"write", "Pieces[9]=1"}, 1, "", "IndexOutOfBounds (13)"},
        Case{{"write", "Pieces[1..3]=1,2"},
             2,
             "",
             "Pieces[1..3] takes 3 values separated by \",\"; 2 are given"},
        Case{{"write", "Pieces[1..2]=1,2,3"}, 2, "", "takes 2 values"},
        Case{{"write", "Seconds"}, 2, "", "expected ITEM=VALUE"},
        Case{{"write", "Pie ces=1"}, 2, "", "unexpected \" \""},
        Case{{"write", "Seconds=\xff"}, 2, "", "the value is not valid UTF-8 text"},
        Case{{"write", "--separator", "", "Pieces[1]=1"}, 2, "", "give one printable character"},
        Case{{"write", "--separator", "=", "Pieces[1]=1"}, 2, "", "give one printable character"},
        Case{{"write", "--separator", "\t", "Pieces[1]=1"}, 2, "", "give one printable character"},
        Case{{"write", "--separator", "\xc3", "Pieces[1]=1"},
             2,
             "",
             "give one printable character"}));

// Items that are no items, options out of range: usage errors before anything is opened.
INSTANTIATE_TEST_SUITE_P(
    Usage, CommandLine,
    testing::Values(
        Case{{}, 2, "", "give a verb: list, info, read, write or poll\n" + kUsage},
        Case{{"fly"}, 2, "", "fly"}, Case{{"read"}, 2, "", "ITEM is required"},
        Case{{"--bogus", "info"}, 2, "", "\"--bogus\" is no option of zolv-access or its verb"},
        Case{{"read", "--bogus", "Seconds"}, 2, "", "\"--bogus\" is no option"},
        Case{{"info", "extra"}, 2, "", "\"extra\" is more than the verb takes"},
        Case{{"read", "Pieces["},
             2,
             "",
             "item \"Pieces[\": expected index (a whole number) at the end"},
        Case{{"read", "Pieces[x]"}, 2, "", "expected index (a whole number) at position 8"},
        Case{{"read", "Pieces[1"}, 2, "", "expected \"]\" at the end"},
        Case{{"read", "Pieces[1]]"}, 2, "", "unexpected \"]\" at position 10"},
        Case{{"read", "Pieces[1..]"}, 2, "", "expected last index"},
        Case{{"read", "Pieces[1,2,3]"}, 2, "", "expected \"]\" at position 11"},
        Case{{"read", "Pieces[+-1]"}, 2, "", "expected index"},
        Case{{"read", "Pieces[4294967297]"},
             2,
             "",
             "the index \"4294967297\" is out of the range of a 32-bit index"},
        Case{{"read", "Pieces@99999999999999999999999"}, 2, "", "out of the range"},
        Case{{"read", "[1]"}, 2, "", "expected a variable name"},
        Case{{"read", "1abc"}, 2, "", "expected a variable name"},
        Case{{"read", "OS."}, 2, "", "expected a parameter name"},
        Case{{"read", "a.b.c"}, 2, "", "unexpected \".\" at position 4"},
        Case{{"read", "Seconds=1"}, 2, "", "a value is given only to write"},
        Case{{"read", ""}, 2, "", "the item is empty"},
        Case{{"read", std::string(129, 'a')}, 2, "", "longer than 128 characters"},
        Case{{"read", "Seconds", "Pieces[", "Nothing"}, 2, "", "Pieces["},
        Case{{"--format", "xml", "info"}, 2, "", "xml not in {plain,json}"},
        Case{{"poll", "--interval", "0", "Seconds"}, 2, "", "--interval: give the time"},
        Case{{"poll", "--interval", "31536000000", "Seconds"}, 2, "", "--interval"},
        Case{{"poll", "--interval", "nan", "Seconds"}, 2, "", "--interval"},
        Case{{"poll", "--interval", "-1", "Seconds"}, 2, "", "--interval"},
        Case{{"poll", "--count", "-1", "Seconds"},
             2,
             "",
             "--count \"-1\": give the number of cycles, 1 to 9223372036854775807"},
        Case{{"poll", "--count", "0", "Seconds"}, 2, "", "--count \"0\""},
        Case{{"poll", "--count", "9223372036854775808", "Seconds"}, 2, "", "--count"},
        Case{{"poll", "--count", "1e3", "Seconds"}, 2, "", "--count"},
        Case{{"poll", "--count", "x", "Seconds"}, 2, "", "--count"},
        Case{{"poll", "--duration", "0", "Seconds"}, 2, "", "--duration"},
        Case{{"poll", "--duration", "40000000", "Seconds"}, 2, "", "--duration"},
        Case{{"poll", "--count", "2", "--duration", "1", "Seconds"}, 2, "", "excludes"},
        Case{{"poll", "--count", "2"}, 2, "", "ITEM is required"},
        Case{{"poll", "--count", "2", "Pieces[1"}, 2, "", "expected \"]\""},
        Case{{"read", "--max-gap", "121", "Seconds"},
             2,
             "",
             "--max-gap \"121\": give the largest hole in registers, 0 to 120"},
        Case{{"poll", "--max-gap", "-1", "Seconds"}, 2, "", "--max-gap \"-1\""},
        Case{{"poll", "--max-gap", "4294967304", "Seconds"}, 2, "", "--max-gap"},
        Case{{"read", "--no-merge", "--max-gap", "2", "Seconds"},
             2,
             "",
             "--no-merge excludes --max-gap"},
        Case{{"--unit", "3", "info"}, 2, "", "--unit needs a device: --modbus, --rtu, --rtu-tcp or --tls"},
        Case{{"--modbus", "127.0.0.1:0", "info"},
             2,
             "",
             "--modbus \"127.0.0.1:0\": the port must be 1 to 65535"},
        Case{{"--modbus", "127.0.0.1:x", "info"}, 2, "", "the port must be 1 to 65535"},
        Case{{"--modbus", "device.example", "info"}, 2, "", "the host must be an IPv4 address"},
        Case{{"--modbus", "", "info"}, 2, "", "--modbus \"\": no host given"},
        Case{{"--modbus", "127.0.0.1", "--unit", "248", "info"}, 2, "", "0..247 or 255"},
        Case{{"--modbus", "127.0.0.1", "--unit", "4294967297", "info"}, 2, "", "0..247 or 255"},
        Case{{"--modbus", "127.0.0.1", "--unit", "-1", "info"}, 2, "", "0..247 or 255"},
        Case{{"--modbus", "127.0.0.1", "--identity", "HR 0", "info"}, 2, "", "--identity"},
        Case{{"--modbus", "127.0.0.1", "--identity", "IR 65536", "info"}, 2, "", "--identity"},
        Case{{"--modbus", "127.0.0.1", "--timeout", "0", "info"}, 2, "", "2..10000 ms"},
        Case{{"--modbus", "127.0.0.1", "--timeout", "1", "info"},
             2,
             "",
             "2..10000 ms; a request is sent only with 1 ms or more of the call's time left"},
        Case{{"--modbus", "127.0.0.1", "--timeout", "4294967346", "info"}, 2, "", "2..10000 ms"}));

// Symbols files and resources that cannot be used.
INSTANTIATE_TEST_SUITE_P(
    SymbolsAndResources, CommandLine,
    testing::Values(
        Case{{"--symbols", "/nonexistent/x.sym", "read", "Seconds"},
             3,
             "",
             "zolv-access: FileNotFound (3): cannot load symbols file \"/nonexistent/x.sym\": "
             "no such file"},
        Case{{"--symbols", "missing.sym", "info"}, 3, "", "FileNotFound (3)"},
        Case{{"--symbols", "/", "info"}, 3, "", "FileUnreadable (4)"},
        Case{{"--symbols", "", "info"}, 3, "", "no file name was given"},
        Case{{"--resource", "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CC}", "read", "Seconds"},
             4,
             "",
             "zolv-access: UnknownResource (8): OpenResource "
             "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CC}: no resource of this identifier is known"},
        Case{{"--resource", "6C053B0A", "info"}, 4, "", "MalformedResourceId (7)"},
        Case{{"--resource", "{6c053b0a-9cfe-4fa6-ad1a-63df03c979cb}", "read", "OS.par01"},
             0,
             "OS.par01 = 42\n",
             ""}));

// The files a poll records into: told before the first call when they cannot be opened, and
// the poll stopped (with its summary) when they cannot be written.
INSTANTIATE_TEST_SUITE_P(
    Records, CommandLine,
    testing::Values(
        Case{{"poll", "--count", "1", "--csv", "/nonexistent/x.csv", "Seconds"},
             1,
             "",
             "zolv-access: --csv \"/nonexistent/x.csv\": cannot be opened for writing: No such "
             "file or directory\n"},
        Case{{"poll", "--count", "1", "--report", "/", "Seconds"},
             1,
             "",
             "--report \"/\": cannot be opened for writing: Is a directory\n"},
        Case{
            {"poll", "--csv", "/dev/full", "Seconds"},
            1,
            "re:--- \\{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB\\} poll: 0 cycles of 1 item ---\n"
            "0 calls[\\s\\S]*",
            "--csv \"/dev/full\": could not be written: No space left on device; the poll stops\n"},
        Case{{"poll", "--count", "2", "--report", "/dev/full", "Seconds"},
             1,
             "re:--- [^\n]* poll: 2 cycles of 1 item ---\n2 calls, 2 ok, 0 failed[\\s\\S]*",
             "--report \"/dev/full\": could not be written: No space left on device\n"},
        Case{{"poll", "--count", "1", "--csv", "", "Seconds"}, 2, "", "--csv: give a file name"},
        Case{
            {"poll", "--count", "1", "--report", "-", "Seconds"}, 2, "", "--report: give the name"},
        Case{{"poll", "--count", "1", "--csv", "r.html", "--report", "r.html", "Seconds"},
             2,
             "",
             "--report and --csv name the same file"},
        Case{{"poll", "--count", "1", "--csv", "r.html", "--report", "./r.html", "Seconds"},
             2,
             "",
             "--report and --csv name the same file"},
        Case{{"poll", "--count", "1", "--csv", "x.csv", "Pieces[1..2000000]"},
             2,
             "",
             "Pieces[1..2000000] has 2000000 elements; a project has at most 1000000, so it "
             "cannot be recorded"}));

// Spaces in these rows are part of the check, because the columns must line up. The addresses
// follow from the sizes in registers of 16 bits: Pieces has 8 INT from HR 102, so Position starts
// at 110; its 2 LREAL take 4 each, so Offset starts at 118; its 4 INT lead to 122 for OS.par01.
// The Bound column appears only in the row that names a resource, since it takes a target to
// compare with.
INSTANTIATE_TEST_SUITE_P(
    InfoListHelp, CommandLine,
    testing::Values(
        Case{{"info"},
             0,
             "Resource                        {6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}\n"
             "Project                         TEST_ZOLVACCESSLIBRARY01\n"
             "Project Checksum Code           9E3779B9\n"
             "Project Checksum Configuration  2C1B3C6D\n"
             "Project Checksum Sources        D4E5F607\n"
             "Project Checksum Symbols        5A17C0DE\n"
             "Target Checksum Code            9E3779B9\n"
             "Target Checksum Configuration   2C1B3C6D\n"
             "Target Checksum Sources         D4E5F607\n"
             "Target Checksum Symbols         5A17C0DE\n",
             ""},
        Case{{"list"},
             0,
             "re:Resources:\n"
             "  \\{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB\\}  simulated   -  +built in  +The test "
             "project on the simulated target built into the library\n"
             "  \\{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35\\}  modbus-tcp  127\\.0\\.0\\.1:1502 unit "
             "1  "
             "[^\n]*/zolv-resources\\.toml:" +
                 ShippedEntryLine() +
                 "  The test project on the target simulator[^\n]*\n"
                 "Searched:\n"
                 "  /nonexistent/zolv-access-test/zolv-access/resources\\.toml \\(not found\\)\n"
                 "  [^\n]*/zolv-resources\\.toml\n"
                 "  /nonexistent/zolv-access-test-dirs/zolv-access/resources\\.toml \\(not "
                 "found\\)\n",
             ""},
        Case{{"--symbols", "TEST_ZOLVACCESSLIBRARY01.SYM", "list"},
             0,
             "re:Resources:\n[\\s\\S]*\nVariables of project TEST_ZOLVACCESSLIBRARY01:\n"
             "  Seconds   DINT                      HR 100\n"
             "  Pieces    ARRAY\\[1\\.\\.8\\] OF INT        HR 102\n"
             "  Position  ARRAY\\[1\\.\\.2\\] OF LREAL      HR 110\n"
             "  Offset    ARRAY\\[1\\.\\.2, 1\\.\\.2\\] OF INT  HR 118\n"
             "  OS\\.par01  DINT                      HR 122\n",
             ""},
        Case{{"--symbols", "TEST_ZOLVACCESSLIBRARY01.SYM", "--resource", kBuiltIn, "list"},
             0,
             "re:Resources:\n[\\s\\S]*\nVariables of project TEST_ZOLVACCESSLIBRARY01:\n"
             "  Seconds   DINT                      HR 100  Bound\n[\\s\\S]*"
             "  OS\\.par01  DINT                      HR 122  Bound\n",
             ""},
        Case{
            {"--help"},
            0,
            "re:Reads, writes and polls [\\s\\S]*Usage: zolv-access [\\s\\S]*Exit codes: [\\s\\S]*",
            ""},
        Case{{"poll", "--help"}, 0, "re:[\\s\\S]*--count N[\\s\\S]*--interval MS[\\s\\S]*", ""},
        Case{{"write", "-h"}, 0, "re:[\\s\\S]*--separator C[\\s\\S]*", ""},
        Case{{"--version"}, 0, "zolv-access " ZAL_VERSION "\n", ""}));

// Runs the tool and parses its stdout as one JSON document.
json RunJson(const std::vector<std::string>& args, int expectedExit,
             const ToolRunOptions& options = {}) {
    // The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function returning json does not allow.
    const ToolRun run = RunTool(args, options);
    EXPECT_EQ(run.exitCode, expectedExit) << run.err;
    EXPECT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    // The first line break must also be the last character: "{}\n" has size 3 and its break at
    // index 2. A document spread over lines, or a second one after it, would put the first break
    // earlier.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one document on one line";
    // Text that is not JSON makes parse throw, and GoogleTest reports the exception as a failure
    // of the calling test.
    return json::parse(run.out);
}

// One failing item among three gives exit code 1, but the document still has an entry for each, in
// the order of the command line, so a script can pair results with its items by index.
TEST(CommandLineJson, ReadGivesEachItemsValueOrError) {
    json doc = RunJson({"--format", "json", "read", "Pieces[1..3]", "Pieces[9]", "OS.par01"}, 1);
    EXPECT_EQ(doc["resource"], kBuiltIn);
    ASSERT_EQ(doc["results"].size(), 3u);
    // The whole object is compared, so an additional field would fail as well as a wrong one.
    // Spaces and the line break in the raw string do not count, since both sides are parsed
    // values. Numbers are expected as strings.
    EXPECT_EQ(doc["results"][0], json::parse(R"({"item":"Pieces[1..3]","ok":true,
                                                   "value":["1","2","3"]})"));
    const json& failed = doc["results"][1];
    EXPECT_EQ(failed["item"], "Pieces[9]");
    EXPECT_EQ(failed["ok"], false);
    // The number and the name are separate fields here, while plain output joins them as
    // "IndexOutOfBounds (13)".
    EXPECT_EQ(failed["code"], 13);
    EXPECT_EQ(failed["error"], "IndexOutOfBounds");
    EXPECT_EQ(failed["text"], "ReadArrayElement Pieces[9]: index 9 out of bounds 1..8");
    EXPECT_EQ(doc["results"][2]["value"], "42");
}

TEST(CommandLineJson, WriteGivesTheValuesWritten) {
    // The format switch stands after the verb here and before it in the other JSON tests; both
    // places must work.
    json doc = RunJson({"write", "--format", "json", "Pieces[1..2]=5,6", "Seconds=x"}, 1);
    EXPECT_EQ(doc["results"][0], json::parse(R"({"item":"Pieces[1..2]","ok":true,
                                                   "value":["5","6"]})"));
    EXPECT_EQ(doc["results"][1]["error"], "BadValue");
}

TEST(CommandLineJson, InfoGivesTheChecksumsAsTheWindowShowsThem) {
    // The document is not const, so operator[] on a key that is not there yields null, and the
    // comparison fails with a readable message.
    json doc = RunJson({"--format", "json", "info"}, 0);
    EXPECT_EQ(doc["project"], "TEST_ZOLVACCESSLIBRARY01");
    const json sums = json::parse(R"({"code":"9E3779B9","configuration":"2C1B3C6D",
                                      "sources":"D4E5F607","symbols":"5A17C0DE"})");
    // Both sets are compared with the same sums: one comes from the symbols file, the other from
    // the target, and for the test project they must agree. The values are eight hexadecimal
    // digits without a prefix.
    EXPECT_EQ(doc["checksums"]["project"], sums);
    EXPECT_EQ(doc["checksums"]["target"], sums);
}

TEST(CommandLineJson, FailureToLoadOrOpenIsOneDocumentToo) {
    // A script that asked for JSON must be able to parse failures too. The stage field tells what
    // failed, in step with the exit codes: "symbols" with 3 here and "resource" with 4 below.
    json symbols = RunJson({"--format", "json", "--symbols", "/nonexistent", "info"}, 3);
    EXPECT_EQ(symbols["ok"], false);
    EXPECT_EQ(symbols["stage"], "symbols");
    EXPECT_EQ(symbols["error"], "FileNotFound");
    json resource = RunJson(
        {"--format", "json", "--resource", "{00000000-0000-0000-0000-000000000000}", "info"}, 4);
    EXPECT_EQ(resource["stage"], "resource");
    // The identifier is well formed but not known, which is UnknownResource (8); a malformed one
    // would be code 7, as the table above shows.
    EXPECT_EQ(resource["code"], 8);
}

TEST(CommandLineJson, ListTellsWhetherEachVariableIsOnTheTarget) {
    // A project that differs from the one on the target: one variable missing, one of another type.
    TempDir folder;
    // The four variables cover four situations. Seconds is INT here but DINT on the target, Pieces
    // agrees in name and type, Missing and Swapped have names of their own, and the last two carry
    // AT clauses so that their locations can be checked.
    const std::string symbols =
        folder.Write("other.sym", "SYMBOLS 1\nPROJECT OTHER\n" kChecksums
                                  "VAR Seconds : INT\nVAR Pieces : ARRAY[1..8] OF INT\n"
                                  "VAR Missing : BOOL AT CO 5\n"
                                  "VAR Swapped : REAL AT HR 7 ORDER CDAB\n");
    // The exit code is 1 although the list is printed in full; the row in InfoListHelp where the
    // shown variables are Bound ends with 0.
    json doc =
        RunJson({"--format", "json", "--symbols", symbols, "--resource", kBuiltIn, "list"}, 1);
    EXPECT_EQ(doc["project"], "OTHER");
    ASSERT_EQ(doc["variables"].size(), 4u);
    EXPECT_EQ(doc["variables"][0]["binding"], "TypeMismatch");
    // Pieces binds by its name and type, although the project name and the checksums of this file
    // differ from those of the target.
    EXPECT_EQ(doc["variables"][1]["binding"], "Bound");
    EXPECT_EQ(doc["variables"][2]["binding"], "NotOnTarget");
    EXPECT_EQ(doc["variables"][2]["shape"], "BOOL");
    EXPECT_EQ(doc["variables"][2]["location"], "CO 5");
    // Declared without an AT clause, Pieces has no location in this file. The field must be null
    // and must not borrow the address known to the target.
    EXPECT_TRUE(doc["variables"][1]["location"].is_null());
    EXPECT_EQ(doc["variables"][3]["location"], "HR 7 CDAB");
    EXPECT_EQ(doc["resources"][0]["id"], kBuiltIn);
}

// Relative symbols names: from the working folder when the file is there, else beside the
// executable, as the window completes them.
TEST(CommandLineSymbols, RelativeNameIsTriedInTheWorkingFolderFirst) {
    TempDir folder;
    // The file has the name of the shipped one but another project name and other checksums, so
    // the output shows which of the two was read. No --symbols switch is given: the tool's default
    // name has to be looked up in the same way.
    folder.Write("TEST_ZOLVACCESSLIBRARY01.SYM",
                 "SYMBOLS 1\nPROJECT LOCAL\n" kChecksums "VAR Seconds : DINT\n");
    const ToolRun local = RunTool({"info"}, InFolder(folder.path()));
    EXPECT_EQ(local.exitCode, 0) << local.err;
    EXPECT_NE(local.out.find("Project                         LOCAL\n"), std::string::npos);
    // Checksums are printed without leading zeros in plain output: 0x1 becomes "1" and 0xABC
    // becomes "ABC".
    EXPECT_NE(local.out.find("Project Checksum Code           1\n"), std::string::npos);
    EXPECT_NE(local.out.find("Project Checksum Symbols        ABC\n"), std::string::npos);
    // The target keeps its own checksum. That it differs from the project's 1 is shown but is no
    // error, as the exit code 0 above confirms.
    EXPECT_NE(local.out.find("Target Checksum Code            9E3779B9\n"), std::string::npos);

    // The counterpart: with nothing in the working folder, the same command must fall back to the
    // file beside the tool and show the shipped project.
    TempDir empty;
    const ToolRun beside = RunTool({"info"}, InFolder(empty.path()));
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_NE(beside.out.find("TEST_ZOLVACCESSLIBRARY01\n"), std::string::npos);
}

TEST(CommandLineSymbols, BrokenFileAndPipeAreRefusedWithoutWaiting) {
    TempDir folder;
    const std::string broken = folder.Write("broken.sym", "SYMBOLS 1\nPROJECT X\nVAR : DINT\n");
    const ToolRun parse = RunTool({"--symbols", broken, "read", "Seconds"});
    EXPECT_EQ(parse.exitCode, 3);
    EXPECT_NE(parse.err.find("ParseError (6): "), std::string::npos) << parse.err;
    EXPECT_NE(parse.err.find("broken.sym\":3: "), std::string::npos) << parse.err;

    // Nothing writes into the pipe: a tool that opened it for reading would wait for ever.
    const std::string pipe = (folder.path() / "pipe.sym").string();
    // Mode 0600 lets the user running the test read the pipe, so a refusal cannot be blamed on
    // permissions. The test stops if the pipe cannot be made, as the tool would then meet a file
    // that does not exist.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Both verbs load the symbols file, and neither may block on it.
    for (const char* verb : {"info", "list"}) {
        const ToolRun run =
            RunTool({"--symbols", pipe, verb}, GuardedFor(std::chrono::seconds(20)));
        EXPECT_FALSE(run.timedOut) << verb;
        EXPECT_EQ(run.exitCode, 3) << verb;
        EXPECT_NE(run.err.find("FileUnreadable (4): "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("pipe"), std::string::npos) << run.err;
    }
}

// Output that cannot be written is a failure: a script that saves a reading to a full disk must
// not take it for a success.
TEST(CommandLineOutput, OutputThatCannotBeWrittenIsAFailure) {
    ToolRunOptions toFullDevice;
    // On Linux /dev/full can be opened like any file, but each write to it fails for lack of
    // space. Short output may sit in a buffer until the tool flushes, so the error can show up as
    // late as the end of the run, and the tool has to look for it there.
    toFullDevice.outputFile = "/dev/full";
    // Plain output of one block, plain output of a reading and the JSON lines of a poll are tried,
    // as each has to notice the failed write.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info"}, std::vector<std::string>{"read", "Pieces[1..8]"},
          std::vector<std::string>{"--format", "json", "poll", "--count", "3", "Seconds"}}) {
        // The last argument names the failing command in the report: info, Pieces[1..8] or
        // Seconds.
        SCOPED_TRACE(args.back());
        const ToolRun run = RunTool(args, toFullDevice);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // Compared in full, so the message must appear exactly once, even for the poll with its
        // three cycles.
        EXPECT_EQ(run.err, "zolv-access: the output could not be written\n");
    }
}

}  // namespace
}  // namespace zal::cli::test
