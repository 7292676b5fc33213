#include "access_library/registry/ResourceFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "access_library/Factory.h"
#include "access_library/text/Errors.h"

namespace zal::access {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

using testing::Narrow;

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        out += part + "\n";
    }
    return out;
}

constexpr const char* kModbusId = "{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";

TEST(ResourceFileTest, ReadsEveryKeyAndFillsInTheDefaults) {
    const ResourceFileResult result = ParseResourceFile(R"(# a comment
[[resource]]
id = "{7d3e2a10-5b64-4c1f-9e8a-2f6b0c4d1a35}"
target = "modbus-tcp"
host = "127.0.10.200"
port = 1502
unit = 255
identity = "IR 100"
project = "PUMP_STATION_2"
timeout_ms = 80
open_timeout_ms = 900
backoff_ms = 250
backoff_max_ms = 8000
description = "Pump station, \"north\" hall"

[[resource]]
id = "{00000000-0000-0000-0000-000000000001}"
target = "modbus-tcp"
host = "localhost"

[[resource]]
id = "{00000000-0000-0000-0000-000000000002}"
target = "modbus-tcp"
host = "127.0.0.1"
unit = 0
identity = "ir	7"
timeout_ms = 2000
backoff_ms = 5000

[[resource]]
id = "{00000000-0000-0000-0000-000000000003}"
target = "simulated"
project = "TEST_ZOLVACCESSLIBRARY01"
)",
                                                        "devices.toml");
    EXPECT_TRUE(result.found);
    EXPECT_EQ(Join(result.problems), "");
    ASSERT_EQ(result.entries.size(), 4u);

    const ResourceEntry& full = result.entries[0];
    EXPECT_EQ(full.id, L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}");
    EXPECT_EQ(full.target, TargetKind::ModbusTcp);
    EXPECT_EQ(full.host, "127.0.10.200");
    EXPECT_EQ(full.port, 1502);
    EXPECT_EQ(full.unit, 255);
    EXPECT_EQ(full.identityAt, std::optional<std::uint16_t>(100));
    EXPECT_EQ(full.project, "PUMP_STATION_2");
    EXPECT_EQ(full.timeoutMs, 80u);
    EXPECT_EQ(full.openTimeoutMs, 900u);
    EXPECT_EQ(full.backoffMs, 250u);
    EXPECT_EQ(full.backoffMaxMs, 8000u);
    EXPECT_EQ(full.description, "Pump station, \"north\" hall");
    EXPECT_EQ(full.file, "devices.toml");
    EXPECT_EQ(full.line, 2);

    const ResourceEntry& defaults = result.entries[1];
    EXPECT_EQ(defaults.host, "127.0.0.1");  // localhost, never looked up
    EXPECT_EQ(defaults.port, 502);
    EXPECT_EQ(defaults.unit, 1);
    EXPECT_EQ(defaults.identityAt, std::nullopt);
    EXPECT_EQ(defaults.project, "");
    EXPECT_EQ(defaults.timeoutMs, 50u);
    EXPECT_EQ(defaults.openTimeoutMs, 500u);
    EXPECT_EQ(defaults.backoffMs, 100u);
    EXPECT_EQ(defaults.backoffMaxMs, 2000u);
    EXPECT_EQ(defaults.line, 16);

    // Defaults below a value given rise to it, so that they never contradict it.
    const ResourceEntry& raised = result.entries[2];
    EXPECT_EQ(raised.unit, 0);
    EXPECT_EQ(raised.identityAt, std::optional<std::uint16_t>(7));
    EXPECT_EQ(raised.openTimeoutMs, 2000u);
    EXPECT_EQ(raised.backoffMaxMs, 5000u);

    EXPECT_EQ(result.entries[3].target, TargetKind::Simulated);
    EXPECT_EQ(result.entries[3].project, "TEST_ZOLVACCESSLIBRARY01");
}

// Each faulty entry stands between two good ones at line 6; it is skipped with its reason, and the
// others load.
TEST(ResourceFileTest, AFaultyEntryIsSkippedWithItsLineAndReason) {
    struct Case {
        const char* body;  // the keys of the faulty entry, from line 7 on
        const char* problem;
    };
    const Case cases[] = {
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhots = "
         "\"127.0.0.1\"",
         "f.toml:9: unknown key \"hots\"; a resource has id, target, host, port, unit, identity, "
         "project, timeout_ms, open_timeout_ms, backoff_ms, backoff_max_ms and description"},
        {"target = \"modbus-tcp\"\nhost = \"127.0.0.1\"", "f.toml:6: the resource has no id"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\nhost = \"127.0.0.1\"",
         "f.toml:6: the resource has no target; expected \"modbus-tcp\" or \"simulated\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"",
         "f.toml:6: the resource has no host; a modbus-tcp resource needs one"},
        {"id = \"00000000-0000-0000-0000-0000000000AA\"\ntarget = \"simulated\"",
         "f.toml:7: id \"00000000-0000-0000-0000-0000000000AA\" is not a resource identifier; "
         "expected the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} with hexadecimal digits"},
        {"id = 17\ntarget = \"simulated\"", "f.toml:7: id must be a string, not an integer"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"",
         "f.toml:8: target \"modbus-rtu\" is unknown; expected \"modbus-tcp\" or \"simulated\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"plc.example.com\"",
         "f.toml:9: host \"plc.example.com\" is no IPv4 address such as 127.0.0.1 (host names "
         "other than localhost are not looked up)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.000.0.1\"",
         "f.toml:9: host \"127.000.0.1\" is no IPv4 address such as 127.0.0.1 (host names "
         "other than localhost are not looked up)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nport = 0",
         "f.toml:10: port 0 is out of range 1..65535"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nport = \"502\"",
         "f.toml:10: port must be an integer, not a string"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nport = 502.0",
         "f.toml:10: port must be an integer, not a floating-point number"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nunit = 248",
         "f.toml:10: unit 248 is out of range 0..247 or 255"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nunit = 256",
         "f.toml:10: unit 256 is out of range 0..255"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nidentity = \"HR 0\"",
         "f.toml:10: identity \"HR 0\" is neither \"none\" nor \"IR\" and an address 0..65535, "
         "e.g. \"IR 0\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nidentity = \"IR 65536\"",
         "f.toml:10: identity \"IR 65536\" is neither \"none\" nor \"IR\" and an address "
         "0..65535, e.g. \"IR 0\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nproject = \"PUMP STATION\"",
         "f.toml:10: project \"PUMP STATION\" is no project name (letters, digits and _, at most "
         "128)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\ntimeout_ms = 10001",
         "f.toml:10: timeout_ms 10001 is out of range 1..10000"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\ntimeout_ms = 100\nopen_timeout_ms = 99",
         "f.toml:11: open_timeout_ms 99 is out of range 100..30000 (at least timeout_ms)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nopen_timeout_ms = 30001",
         "f.toml:10: open_timeout_ms 30001 is out of range 1..30000"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nbackoff_ms = 0",
         "f.toml:10: backoff_ms 0 is out of range 1..60000"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nbackoff_ms = 300\nbackoff_max_ms = 200",
         "f.toml:11: backoff_max_ms 200 is out of range 300..600000 (at least backoff_ms)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nbackoff_max_ms = 600001",
         "f.toml:10: backoff_max_ms 600001 is out of range 1..600000"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\ndescription = [\"a\"]",
         "f.toml:10: description must be a string, not an array"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"simulated\"\nproject = "
         "\"TEST_ZOLVACCESSLIBRARY01\"\nport = 502",
         "f.toml:10: port does not apply to a simulated resource, which takes only id, target, "
         "project and description"},
        // A key of control characters shows them as "?".
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"simulated\"\n\"ho\\u0001\\n"
         "st\" = 1",
         "f.toml:9: unknown key \"ho??st\"; a resource has id, target, host, port, unit, identity, "
         "project, timeout_ms, open_timeout_ms, backoff_ms, backoff_max_ms and description"},
        // Of several faults, the first in the file is named.
        {"port = 0\nid = \"{00000000-0000-0000-0000-0000000000AA}\"\nzzz = 1\ntarget = "
         "\"modbus-tcp\"\nhost = \"127.0.0.1\"",
         "f.toml:7: port 0 is out of range 1..65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string text = std::string("[[resource]]\nid = \"{00000000-0000-0000-0000-") +
                                 "000000000001}\"\ntarget = \"simulated\"\nproject = " +
                                 "\"TEST_ZOLVACCESSLIBRARY01\"\n\n[[resource]]\n" + c.body +
                                 "\n\n[[resource]]\nid = \"{00000000-0000-0000-0000-" +
                                 "000000000002}\"\ntarget = \"modbus-tcp\"\nhost = \"127.0.0.1\"\n";
        const ResourceFileResult result = ParseResourceFile(text, "f.toml");
        EXPECT_THAT(result.problems, ElementsAre(c.problem));
        ASSERT_EQ(result.entries.size(), 2u);
        EXPECT_EQ(result.entries[0].id, L"{00000000-0000-0000-0000-000000000001}");
        EXPECT_EQ(result.entries[1].id, L"{00000000-0000-0000-0000-000000000002}");
    }
}

// Faults of the file as a whole. A good entry follows each case: a TOML syntax error gives line
// and column and no entries at all; keys outside [[resource]] tables are skipped like faulty
// entries.
TEST(ResourceFileTest, FaultsOfTheWholeFile) {
    struct Case {
        const char* text;
        std::vector<std::string> problems;
        std::size_t entries;
    };
    const Case cases[] = {
        {"[[resource]]\nid = \"{00000000-0000-0000-0000-000000000002}\"\nid = \"x\"\n",
         {"f.toml:3:6: Error while parsing key-value pair: cannot redefine existing string 'id'"},
         0},
        {"[[resource]]\nport = 5\n[[resource]\n",
         {"f.toml:3:12: Error while parsing table header: expected ']', saw '\\n'"},
         0},
        {"a = \"\x01\"\n",
         {"f.toml:1:6: Error while parsing string: unescaped control characters other than TAB "
          "(U+0009) are explicitly prohibited"},
         0},
        {"title = \"my devices\"\n\n",
         {"f.toml:1: unknown key \"title\"; a resource file holds only [[resource]] tables"},
         1},
        {"[resource]\nid = \"x\"\n",
         {"f.toml:3:1: Error while parsing table header: cannot redefine existing table "
          "'resource' as array-of-tables"},
         0},
        {"", {}, 1},
    };
    const std::string good =
        "[[resource]]\nid = \"{00000000-0000-0000-0000-000000000001}\"\ntarget = "
        "\"simulated\"\nproject = \"TEST_ZOLVACCESSLIBRARY01\"\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ResourceFileResult result = ParseResourceFile(c.text + good, "f.toml");
        EXPECT_EQ(result.problems, c.problems);
        EXPECT_EQ(result.entries.size(), c.entries);
    }
    // "resource" written as something else than [[resource]] tables.
    for (const char* text : {"resource = 5\n", "[resource]\nid = \"x\"\n", "resource = [1, 2]\n"}) {
        SCOPED_TRACE(text);
        const ResourceFileResult result = ParseResourceFile(text, "f.toml");
        EXPECT_THAT(result.problems,
                    ElementsAre("f.toml:1: resource must be written as [[resource]] tables"));
        EXPECT_TRUE(result.entries.empty());
    }
}

TEST(ResourceFileTest, LoadsRegularFilesOnlyAndAMissingFileIsNoProblem) {
    TempDir dir;
    const std::string good =
        dir.Write("good.toml",
                  "[[resource]]\nid = \"{00000000-0000-0000-0000-000000000001}\""
                  "\ntarget = \"modbus-tcp\"\nhost = \"127.0.0.1\"\n")
            .string();
    const ResourceFileResult loaded = LoadResourceFile(good);
    EXPECT_TRUE(loaded.found);
    EXPECT_TRUE(loaded.problems.empty()) << Join(loaded.problems);
    ASSERT_EQ(loaded.entries.size(), 1u);
    EXPECT_EQ(loaded.entries[0].file, good);
    EXPECT_EQ(loaded.entries[0].line, 1);

    const ResourceFileResult missing = LoadResourceFile((dir.path() / "none.toml").string());
    EXPECT_FALSE(missing.found);
    EXPECT_TRUE(missing.problems.empty());
    // A folder on the way that is a file also means there is no such file.
    EXPECT_FALSE(LoadResourceFile(good + "/resources.toml").found);

    // A pipe nobody writes to is refused at once, without waiting for a writer.
    const std::filesystem::path pipe = dir.path() / "pipe.toml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string atLimit = "# padding\n";
    atLimit.resize(kMaxResourceFileSize, '#');
    const std::filesystem::path fits = dir.Write("fits.toml", atLimit);
    const std::filesystem::path large = dir.Write("large.toml", "");
    std::filesystem::resize_file(large, kMaxResourceFileSize + 1);

    struct Case {
        std::string path;
        std::string problem;
    };
    const Case cases[] = {
        {dir.path().string(), dir.path().string() + ": it is a directory, not a file"},
        {pipe.string(), pipe.string() + ": it is not a regular file (a device, pipe or socket)"},
        {"/dev/null", "/dev/null: it is not a regular file (a device, pipe or socket)"},
        {large.string(), large.string() + ": the file is larger than 1048576 bytes (1 MiB), the "
                                          "most a resource file may have"},
        {"", ": this is no file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ResourceFileResult result = LoadResourceFile(c.path);
        EXPECT_TRUE(result.found);
        EXPECT_THAT(result.problems, ElementsAre(c.problem));
        EXPECT_TRUE(result.entries.empty());
    }
    const ResourceFileResult full = LoadResourceFile(fits.string());
    EXPECT_TRUE(full.problems.empty()) << Join(full.problems);
}

TEST(ResourceFileTest, AFileWithoutReadPermissionIsAProblem) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files without read permission";
    }
    TempDir dir;
    const std::filesystem::path file = dir.Write("locked.toml", "");
    std::filesystem::permissions(file, std::filesystem::perms::none);
    const ResourceFileResult result = LoadResourceFile(file.string());
    EXPECT_TRUE(result.found);
    EXPECT_THAT(result.problems, ElementsAre(file.string() + ": permission denied"));
}

TEST(ResourceFileTest, FileNamesInProblemsShowControlCharactersAndKeepTheirEnd) {
    const std::string name = "/tmp/a\x1b[31mb/" + std::string(300, 'x') + "/resources.toml";
    const ResourceFileResult result = ParseResourceFile("x = 1\n", name);
    ASSERT_EQ(result.problems.size(), 1u);
    const std::string& problem = result.problems[0];
    EXPECT_EQ(problem.substr(0, 3), "...");
    EXPECT_THAT(problem, HasSubstr("/resources.toml:1: unknown key \"x\""));
    EXPECT_LT(problem.size(), 300u);

    // Escapes, tabs and a right-to-left override, which would draw the rest backwards.
    const ResourceFileResult control =
        ParseResourceFile("x = 1\n", "a\x1b[31m\tb\xE2\x80\xAE.toml");
    EXPECT_THAT(control.problems, ElementsAre("a?[31m?b?.toml:1: unknown key \"x\"; a resource "
                                              "file holds only [[resource]] tables"));
}

// The shipped file beside the executables: the target simulator's resource.
TEST(ResourceFileTest, TheShippedFileDefinesTheTargetSimulator) {
    const ResourceFileResult result = LoadResourceFile(ZAL_SHIPPED_RESOURCES_FILE);
    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.problems.empty()) << Join(result.problems);
    ASSERT_EQ(result.entries.size(), 1u);
    const ResourceEntry& entry = result.entries[0];
    EXPECT_EQ(Narrow(entry.id), kModbusId);
    EXPECT_EQ(entry.target, TargetKind::ModbusTcp);
    EXPECT_EQ(entry.host, "127.0.0.1");
    EXPECT_EQ(entry.port, 1502);
    EXPECT_EQ(entry.unit, 1);
    EXPECT_EQ(entry.identityAt, std::optional<std::uint16_t>(0));
    EXPECT_EQ(entry.timeoutMs, 50u);
    EXPECT_THAT(entry.description, HasSubstr("zolv-target-sim"));
}

// Every TOML example of the format's description reads without a problem.
TEST(ResourceFileTest, TheExamplesOfTheFormatDescriptionRead) {
    const std::string doc = test_support::ReadWholeFile(ZAL_RESOURCES_FORMAT_DOC);
    ASSERT_FALSE(doc.empty()) << ZAL_RESOURCES_FORMAT_DOC;
    int examples = 0;
    for (std::size_t start = doc.find("```toml\n"); start != std::string::npos;
         start = doc.find("```toml\n", start + 1)) {
        const std::size_t end = doc.find("```", start + 8);
        ASSERT_NE(end, std::string::npos);
        const ResourceFileResult result =
            ParseResourceFile(doc.substr(start + 8, end - start - 8), "example");
        EXPECT_TRUE(result.problems.empty()) << Join(result.problems);
        EXPECT_FALSE(result.entries.empty());
        ++examples;
    }
    EXPECT_GE(examples, 2);
}

// Sets the variables the search path reads for one test and restores them afterwards.
class SearchPathTest : public ::testing::Test {
protected:
    SearchPathTest() {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
    }
    ~SearchPathTest() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    static void Set(const char* name, const std::string& value) {
        ::setenv(name, value.c_str(), 1);
    }
    static std::string ProgramFile() {
        return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
               "/zolv-resources.toml";
    }

    TempDir dir;

private:
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                                 "ZOLV_ACCESS_RESOURCES"};
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(SearchPathTest, SearchesTheUsersTheProgramsAndTheSystemsFilesInThisOrder) {
    const std::string home = dir.path().string();
    struct Case {
        std::map<std::string, std::string> variables;
        std::vector<std::string> expected;
    };
    const std::string file = "/zolv-access/resources.toml";
    const Case cases[] = {
        {{{"HOME", home}}, {home + "/.config" + file, ProgramFile(), "/etc/xdg" + file}},
        {{{"HOME", home}, {"XDG_CONFIG_HOME", home + "/cfg"}, {"XDG_CONFIG_DIRS", "/a:/b/c"}},
         {home + "/cfg" + file, ProgramFile(), "/a" + file, "/b/c" + file}},
        // Empty and relative entries are ignored; a folder named twice is read once.
        {{{"HOME", home},
          {"XDG_CONFIG_HOME", "cfg"},
          {"XDG_CONFIG_DIRS", "::rel:/a:/a:" + home + "/.config"}},
         {home + "/.config" + file, ProgramFile(), "/a" + file}},
        {{{"XDG_CONFIG_HOME", ""}, {"XDG_CONFIG_DIRS", ""}}, {ProgramFile(), "/etc/xdg" + file}},
        // An explicit list in the variable replaces the whole search.
        {{{"HOME", home}, {"ZOLV_ACCESS_RESOURCES", "/x/one.toml::/y/two.toml:"}},
         {"/x/one.toml", "/y/two.toml"}},
        {{{"HOME", home}, {"ZOLV_ACCESS_RESOURCES", ""}},
         {home + "/.config" + file, ProgramFile(), "/etc/xdg" + file}},
    };
    for (const Case& c : cases) {
        for (const auto& [name, value] : c.variables) {
            Set(name.c_str(), value);
        }
        EXPECT_EQ(ResourceSearchPath(std::nullopt), c.expected);
        for (const auto& [name, value] : c.variables) {
            ::unsetenv(name.c_str());
        }
    }
}

TEST_F(SearchPathTest, AnExplicitListReplacesTheSearch) {
    Set("HOME", dir.path().string());
    Set("ZOLV_ACCESS_RESOURCES", "/x/one.toml");
    EXPECT_EQ(ResourceSearchPath(std::vector<std::string>{"/z/b.toml", "/z/a.toml"}),
              (std::vector<std::string>{"/z/b.toml", "/z/a.toml"}));
    EXPECT_EQ(ResourceSearchPath(std::vector<std::string>{}), std::vector<std::string>{});
}

// A library made without a list of files reads the search path, and the first definition wins.
TEST_F(SearchPathTest, ALibraryFindsItsResourcesOnTheSearchPath) {
    const std::filesystem::path configHome = dir.path() / "home-config";
    const std::filesystem::path configDir = dir.path() / "system";
    std::filesystem::create_directories(configHome / "zolv-access");
    std::filesystem::create_directories(configDir / "zolv-access");
    const std::string simulatedX =
        "[[resource]]\nid = \"{00000000-0000-0000-0000-00000000000A}\"\ntarget = "
        "\"simulated\"\nproject = \"TEST_ZOLVACCESSLIBRARY01\"\n";
    std::ofstream(configHome / "zolv-access/resources.toml") << simulatedX;
    std::ofstream(configDir / "zolv-access/resources.toml")
        << "[[resource]]\nid = \"{00000000-0000-0000-0000-00000000000A}\"\ntarget = "
           "\"modbus-tcp\"\nhost = \"127.0.0.1\"\n\n[[resource]]\nid = "
           "\"{00000000-0000-0000-0000-00000000000B}\"\ntarget = \"simulated\"\nproject = "
           "\"TEST_ZOLVACCESSLIBRARY01\"\n";
    Set("HOME", dir.path().string());
    Set("XDG_CONFIG_HOME", configHome.string());
    Set("XDG_CONFIG_DIRS", configDir.string());

    std::unique_ptr<AccessLibrary> lib = CreateAccessLibrary();
    ASSERT_EQ(lib->LoadSymbols(testing::ShippedSymbolsFile()), kSuccess);
    // The user's simulated definition of A comes before the system's Modbus one.
    ASSERT_EQ(lib->OpenResource(L"{00000000-0000-0000-0000-00000000000A}"), kSuccess)
        << Narrow(lib->LastErrorText());
    ASSERT_EQ(lib->Close(), kSuccess);
    EXPECT_EQ(lib->OpenResource(L"{00000000-0000-0000-0000-00000000000B}"), kSuccess)
        << Narrow(lib->LastErrorText());
    ASSERT_EQ(lib->Close(), kSuccess);
    EXPECT_EQ(lib->OpenResource(L"{00000000-0000-0000-0000-00000000000C}"),
              ToCode(Error::UnknownResource));
    // The build puts the shipped resource file beside the test program, which reads it too.
    const std::string programFile =
        ProgramFile() + (std::filesystem::exists(ProgramFile()) ? "" : " (not found)");
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "OpenResource {00000000-0000-0000-0000-00000000000C}: no resource of this identifier "
              "is known (searched " +
                  (configHome / "zolv-access/resources.toml").string() + "; " + programFile + "; " +
                  (configDir / "zolv-access/resources.toml").string() + ")");
}

}  // namespace
}  // namespace zal::access
