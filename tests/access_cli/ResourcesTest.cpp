// zolv-access with resource files: --resources and $ZOLV_ACCESS_RESOURCES reach the library, and
// files that are broken, missing, too large or a pipe give a clear message and exit code 4.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"

namespace zal::cli::test {
namespace {

using nlohmann::json;

// A second simulated target of the test project, and an entry with a misspelt key.
constexpr const char* kFile =
    "[[resource]]\n"
    "id = \"{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}\"\n"
    "target = \"simulated\"\n"
    "project = \"TEST_ZOLVACCESSLIBRARY01\"\n"
    "description = \"a second simulated target\"\n"
    "\n"
    "[[resource]]\n"
    "id = \"{3F2A9C41-0B7D-4E18-A5C6-91D0E2F47B83}\"\n"
    "target = \"modbus-tcp\"\n"
    "hots = \"127.0.0.1\"\n";
constexpr const char* kSecond = "{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}";
constexpr const char* kBroken = "{3F2A9C41-0B7D-4E18-A5C6-91D0E2F47B83}";

class ResourceFiles : public testing::Test {
protected:
    TempDir folder;
    std::string file = folder.Write("resources.toml", kFile);
};

TEST_F(ResourceFiles, ResourcesOptionAndEnvironmentReachTheLibrary) {
    const ToolRun named = RunTool({"--resources", file, "--resource", kSecond, "read", "OS.par01"});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(named.out, "OS.par01 = 42\n");

    const ToolRun fromEnvironment = RunTool({"--resource", kSecond, "read", "Pieces[2]"},
                                            WithEnvironment({"ZOLV_ACCESS_RESOURCES=" + file}));
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
    EXPECT_EQ(fromEnvironment.out, "Pieces[2] = 2\n");

    // Without the file the identifier is unknown, and the text says where the tool looked.
    const ToolRun without = RunTool({"--resource", kSecond, "info"});
    EXPECT_EQ(without.exitCode, 4);
    EXPECT_NE(without.err.find("UnknownResource (8): "), std::string::npos) << without.err;
    EXPECT_NE(without.err.find("searched"), std::string::npos) << without.err;
}

TEST_F(ResourceFiles, AFaultyEntryIsNamedWhenItsResourceIsOpened) {
    const ToolRun run = RunTool({"--resources", file, "--resource", kBroken, "read", "Seconds"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("UnknownResource (8): OpenResource " + std::string(kBroken)),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(file + ":10: unknown key \"hots\""), std::string::npos) << run.err;
}

TEST_F(ResourceFiles, ListShowsEntriesAndProblemsAndFailsWhenAFileIsFaulty) {
    const ToolRun run = RunTool({"--format", "json", "--resources", file, "list"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("zolv-access: " + file + ":10: unknown key \"hots\""), std::string::npos)
        << run.err;
    json doc = json::parse(run.out);
    ASSERT_EQ(doc["resources"].size(), 2u);
    EXPECT_EQ(doc["resources"][0]["source"], "built in");
    EXPECT_EQ(doc["resources"][1]["id"], kSecond);
    EXPECT_EQ(doc["resources"][1]["description"], "a second simulated target");
    EXPECT_EQ(doc["resources"][1]["source"], file + ":1");
    ASSERT_EQ(doc["sources"].size(), 1u);
    EXPECT_EQ(doc["sources"][0]["file"], file);
    EXPECT_EQ(doc["sources"][0]["problems"].size(), 1u);

    // A later definition of the same identifier is shown as shadowed.
    const std::string again =
        folder.Write("again.toml", "[[resource]]\nid = \"" + std::string(kSecond) +
                                       "\"\ntarget = \"modbus-tcp\"\nhost = \"127.0.0.1\"\n");
    json both = json::parse(
        RunTool({"--format", "json", "--resources", file, "--resources", again, "list"}).out);
    ASSERT_EQ(both["shadowed"].size(), 1u);
    EXPECT_EQ(both["shadowed"][0]["address"], "127.0.0.1:502 unit 1");
    EXPECT_EQ(both["shadowed"][0]["source"], again + ":1");
}

// A resource file is outside input: the description and the file's own name reach the plain
// listing with their control and bidirectional characters shown as "?", so that they cannot
// move the cursor, clear the screen or turn the rest of a line around.
TEST_F(ResourceFiles, PlainListShowsNoControlCharactersOfAFile) {
    const std::string evil =
        folder.Write("evil\x1b[2J.toml",
                     "[[resource]]\nid = \"" + std::string(kSecond) +
                         "\"\ntarget = \"modbus-tcp\"\nhost = \"127.0.0.1\"\n"
                         "description = \"red \\u001b[31m bidi \\u202e bell \\u0007 end\"\n");
    const ToolRun run = RunTool({"--resources", evil, "list"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("red ?[31m bidi ? bell ? end"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("evil?[2J.toml:1"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\a'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\u202e"), std::string::npos) << run.out;

    // JSON gives the description exactly, escaped as JSON escapes control characters.
    const json doc = json::parse(RunTool({"--format", "json", "--resources", evil, "list"}).out);
    EXPECT_EQ(doc["resources"][1]["description"], "red \x1b[31m bidi \u202e bell \a end");
}

TEST_F(ResourceFiles, MissingSyntaxErrorTooLargeAndPipeAreRefusedWithoutWaiting) {
    const std::string syntax = folder.Write("syntax.toml", "[[resource]\nid = 1\n");
    const std::string large = folder.Write("large.toml", "#" + std::string(2 * 1024 * 1024, 'x'));
    const std::string pipe = (folder.path() / "pipe.toml").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string missing = (folder.path() / "missing.toml").string();
    for (const std::string& bad : {syntax, large, pipe, missing}) {
        const ToolRun list =
            RunTool({"--resources", bad, "list"}, GuardedFor(std::chrono::seconds(20)));
        EXPECT_FALSE(list.timedOut) << bad;
        EXPECT_EQ(list.exitCode, 4) << bad;
        EXPECT_NE(list.err.find("zolv-access: "), std::string::npos) << bad;
        EXPECT_NE(list.err.find(bad), std::string::npos) << list.err;
        EXPECT_LT(list.err.size(), 2000u) << list.err;
        EXPECT_NE(list.out.find("{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"), std::string::npos);

        // The built-in resource opens whatever the files hold.
        const ToolRun read =
            RunTool({"--resources", bad, "read", "OS.par01"}, GuardedFor(std::chrono::seconds(20)));
        EXPECT_EQ(read.exitCode, 0) << read.err;
    }
    const ToolRun syntaxRun = RunTool({"--resources", syntax, "list"});
    EXPECT_NE(syntaxRun.err.find(syntax + ":1:"), std::string::npos) << syntaxRun.err;
}

}  // namespace
}  // namespace zal::cli::test
