// zolv-access run inside the test process: arguments longer than a command line can carry, and
// a poll that is stopped before its first cycle.

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"
#include "access_cli/Tool.h"

namespace zal::cli::test {
namespace {

// Calls the tool's entry function directly, with string streams for its output and an optional
// stop flag, and hands back the exit code and both texts. One group of tests feeds a megabyte into
// each kind of argument and checks that the message stays short. The other sets the stop flag
// before the call and checks the empty summary.
struct InProcessRun {
    int exit = -1;
    std::string out;
    std::string err;
};

InProcessRun RunInProcess(const std::vector<std::string>& args,
                          const std::atomic<bool>* interrupted = nullptr) {
    std::ostringstream out;
    std::ostringstream err;
    ToolIo io{.out = out,
              .err = err,
              .outIsTerminal = false,
              .programFolder = ToolFolder(),
              .interrupted = interrupted,
              .catchInterrupt = {}};
    // The pointers borrow from args, which must outlive the call. The program name takes slot 0,
    // so {"read", "x"} gives an argc of 3.
    std::vector<const char*> argv = {"zolv-access"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    InProcessRun run;
    run.exit = RunTool(static_cast<int>(argv.size()), argv.data(), io);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// One megabyte: far beyond what Linux passes as one argument (128 KiB), so only here.
const std::string kHuge(1024 * 1024, 'A');
// Digits rather than letters, so that the text has the form of a number and is turned down for its
// size.
const std::string kHugeDigits(1024 * 1024, '9');

struct HugeCase {
    const char* what;
    std::vector<std::string> args;
    int exit;
    const char* err;
};

class HugeArgument : public testing::TestWithParam<HugeCase> {};

// The limit of 1000 characters is what catches a message that echoes the megabyte argument. For
// the same reason the failure output is cut to 2000.
TEST_P(HugeArgument, GetsAShortClearMessage) {
    const HugeCase& c = GetParam();
    const InProcessRun run = RunInProcess(c.args);
    EXPECT_EQ(run.exit, c.exit) << run.err.substr(0, 2000);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err.substr(0, 2000);
    EXPECT_LT(run.err.size(), 1000u);
    EXPECT_LT(run.out.size(), 1000u);
}

// The exit code tells the stages apart: 2 for a malformed command line, 3 for the symbols file, 4
// for the resource, 1 for a call that failed. "range values" gives one value for the two elements
// of 1..2, so the count is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    All, HugeArgument,
    testing::Values(
        HugeCase{"item", {"read", kHuge}, 2, "the variable name is longer than 128 characters"},
        HugeCase{"index", {"read", "Pieces[" + kHugeDigits + "]"}, 2, "out of the range"},
        HugeCase{"value", {"write", "Seconds=" + kHugeDigits}, 1, "BadValue (16)"},
        HugeCase{"range values", {"write", "Pieces[1..2]=" + kHuge}, 2, "takes 2 values"},
        HugeCase{"symbols", {"--symbols", kHuge, "info"}, 3, "FileNotFound (3)"},
        HugeCase{"resource", {"--resource", kHuge, "info"}, 4, "MalformedResourceId (7)"},
        HugeCase{"verb", {kHuge}, 2, "zolv-access: "},
        HugeCase{"interval", {"poll", "--interval", kHugeDigits, "Seconds"}, 2, "--interval"},
        HugeCase{"count", {"poll", "--count", kHugeDigits, "Seconds"}, 2, "--count"},
        HugeCase{"modbus", {"--modbus", kHuge, "info"}, 2, "the host must be an IPv4 address"},
        HugeCase{"separator",
                 {"write", "--separator", kHuge, "Seconds=1"},
                 2,
                 "give one printable character"}),
    [](const testing::TestParamInfo<HugeCase>& param) {
        // Test names can't hold spaces: "range values" becomes "range_values".
        std::string name = param.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(InProcess, PollStoppedBeforeItsFirstCycleSumsUpNothing) {
    // Already true before the tool starts, so no cycle runs and the result doesn't depend on
    // timing.
    const std::atomic<bool> interrupted{true};
    const InProcessRun run = RunInProcess({"--format", "json", "poll", "Seconds"}, &interrupted);
    EXPECT_EQ(run.exit, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["cycles"], 0);
    EXPECT_EQ(doc["calls"], 0);
    EXPECT_EQ(doc["interrupted"], true);
    // With no calls there is no median: JSON says null and the plain summary prints a dash, not a
    // zero that would read as a measured time.
    EXPECT_TRUE(doc["latency_us"]["median"].is_null());

    const InProcessRun plain = RunInProcess({"poll", "Seconds"}, &interrupted);
    EXPECT_NE(plain.out.find("0 calls, 0 ok, 0 failed\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("min -, median -, p99 -, max -, mean -"), std::string::npos)
        << plain.out;
}

}  // namespace
}  // namespace zal::cli::test
