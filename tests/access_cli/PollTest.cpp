// zolv-access poll against the built-in simulated target: what it counts and times, how it ends
// (count, duration, Ctrl-C), and its live status line on a terminal only.

#include <signal.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"

namespace zal::cli::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the terminal shows each time the status line is drawn.
constexpr const char* kStatusStart = "\r\x1b[K";

// Runs the tool's poll verb through RunTool and judges it by exit code, output and error text. The
// JSON form is used for exact counts, the plain form for wording, and a terminal run for the
// status line, which is recognised by the control sequence that starts each draw. Runs end by a
// count, a duration or an interrupt; where the end depends on the clock, the tests check bounds
// instead of exact numbers.
std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // Each search resumes behind the last match, so matches don't overlap. The text looked for
    // must not be empty, or the search would never advance.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// Needs figures from at least one call: a null would throw when converted to double. The mean is
// only held between the extremes, since a few slow calls can lift it above the median and even
// above p99.
void ExpectOrderedLatency(const json& latency) {
    const double min = latency["min"], median = latency["median"], p99 = latency["p99"],
                 max = latency["max"], mean = latency["mean"];
    EXPECT_LE(0.0, min);
    EXPECT_LE(min, median);
    EXPECT_LE(median, p99);
    EXPECT_LE(p99, max);
    EXPECT_LE(min, mean);
    EXPECT_LE(mean, max);
}

// 50 cycles of three items make 150 calls. Pieces[9] lies outside 1..8 and fails in each cycle,
// which gives 50 failures and, although the other 100 calls succeed, exit code 1.
TEST(Poll, CountsEveryCallOfEveryItemAndTheFailuresByError) {
    const ToolRun run = RunTool({"--format", "json", "poll", "--count", "50", "--interval", "0.001",
                                 "Seconds", "Pieces[1..8]", "Pieces[9]"});
    ASSERT_EQ(run.exitCode, 1) << run.err;
    json doc = json::parse(run.out);
    EXPECT_EQ(doc["resource"], "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}");
    EXPECT_EQ(doc["cycles"], 50);
    EXPECT_EQ(doc["interrupted"], false);
    EXPECT_EQ(doc["calls"], 150);
    EXPECT_EQ(doc["ok"], 100);
    // Compares the whole object, so a failure under any other error name would show up too.
    EXPECT_EQ(doc["failed"], json::parse(R"({"IndexOutOfBounds":50})"));
    ExpectOrderedLatency(doc["latency_us"]);
    ASSERT_EQ(doc["items"].size(), 3u);
    EXPECT_EQ(doc["items"][0]["item"], "Seconds");
    EXPECT_EQ(doc["items"][0]["calls"], 50);
    EXPECT_EQ(doc["items"][0]["failed"], json::object());
    EXPECT_EQ(doc["items"][2]["item"], "Pieces[9]");
    EXPECT_EQ(doc["items"][2]["ok"], 0);
    // The whole error text must match: 50 failures, one line.
    ExpectOrderedLatency(doc["items"][1]["latency_us"]);
    // A failure is told when it starts, not once per call.
    EXPECT_EQ(run.err,
              "zolv-access: Pieces[9]: IndexOutOfBounds (13): ReadArrayElement Pieces[9]: index 9 "
              "out of bounds 1..8\n");
}

// The built-in simulated target has no registers to merge: every item is one request, each cycle.
TEST(Poll, TellsTheRequestsPerCycleAndWhetherItMerged) {
    // The counts must be the same both ways, 30 cycles times 3 items making 90; only the "merged"
    // field follows the option.
    for (const bool merge : {true, false}) {
        std::vector<std::string> args = {"--format", "json",    "poll",         "--count",
                                         "30",       "Seconds", "Pieces[1..8]", "Offset@4"};
        if (!merge) {
            // Position 5 is just behind the "30" that belongs to --count, so the option stands
            // before the first item.
            args.insert(args.begin() + 5, "--no-merge");
        }
        const ToolRun run = RunTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const json doc = json::parse(run.out);
        EXPECT_EQ(doc["requests"], 90) << merge;
        EXPECT_EQ(doc["requests_per_cycle"], 3.0) << merge;
        EXPECT_EQ(doc["merged"], merge);
        EXPECT_EQ(doc["calls"], 90) << merge;
    }
}

TEST(Poll, PlainSummaryOnAPipeHasNoStatusLine) {
    const ToolRun run = RunTool({"poll", "--count", "20", "Seconds", "Offset@4"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string number = "[0-9]+\\.[0-9]";
    const std::string latency = "min " + number + ", median " + number + ", p99 " + number +
                                ", max " + number + ", mean " + number;
    // The pattern must match the entire output, so a status line or any other extra text fails it.
    // 20 cycles of 2 items give 40 calls, and the latency line comes once for the total and once
    // per item.
    EXPECT_TRUE(std::regex_match(
        run.out,
        std::regex("--- \\{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB\\} poll: 20 cycles of 2 "
                   "items ---\n40 calls, 40 ok, 0 failed, 0\\.00 % failed\n"
                   "requests: 40, 2 per cycle\n"
                   "latency in µs: " +
                   latency + "\nSeconds: 20 calls, 20 ok, 0 failed, 0\\.00 % failed; µs " +
                   latency + "\nOffset@4: 20 calls, 20 ok, 0 failed, 0\\.00 % failed; µs " +
                   latency + "\n")))
        << run.out;
    EXPECT_EQ(run.err, "");

    // One cycle, one item and one call check the singular forms.
    const ToolRun once = RunTool({"poll", "--count", "1", "Seconds"});
    ASSERT_EQ(once.exitCode, 0) << once.err;
    EXPECT_NE(once.out.find("poll: 1 cycle of 1 item ---\n1 call, 1 ok, 0 failed"),
              std::string::npos)
        << once.out;
}

TEST(Poll, DurationEndsItAndTheIntervalSpacesTheCycles) {
    // 10 ms apart for 0.3 s: at most 31 cycles however fast the calls are.
    json doc = json::parse(
        RunTool({"--format", "json", "poll", "--duration", "0.3", "--interval", "10", "Seconds"})
            .out);
    EXPECT_GE(doc["cycles"].get<int>(), 1);
    // 0.3 s holds 30 gaps of 10 ms, and the first cycle comes before any gap, hence 31. The lower
    // bound is just 1, because a slow machine may fit in far fewer.
    EXPECT_LE(doc["cycles"].get<int>(), 31);
    EXPECT_EQ(doc["calls"], doc["cycles"]);

    // Five cycles 100 ms apart take at least 400 ms.
    const auto start = std::chrono::steady_clock::now();
    const ToolRun counted = RunTool({"poll", "--count", "5", "--interval", "100", "Seconds"});
    // Five cycles have four gaps between them. There is no upper bound, as starting the process
    // adds time of its own.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(counted.exitCode, 0);
    EXPECT_NE(counted.out.find("5 calls, 5 ok, 0 failed"), std::string::npos) << counted.out;
}

TEST(Poll, CtrlCEndsItWithTheSummary) {
    const ToolRun run =
        RunTool({"--format", "json", "poll", "Seconds", "Pieces[9]"}, InterruptedAfter(1000ms));
    ASSERT_FALSE(run.timedOut);
    // No signal ended the process: it handled the interrupt and exited by itself, which is what
    // leaves a complete JSON document to parse.
    EXPECT_EQ(run.signal, 0);
    // The 1 comes from the failing Pieces[9], not from the interrupt; the interrupted terminal run
    // below has no failures and exits with 0.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    json doc = json::parse(run.out);
    EXPECT_EQ(doc["interrupted"], true);
    EXPECT_GT(doc["calls"].get<int>(), 0);
    EXPECT_EQ(doc["items"][0]["ok"], doc["items"][0]["calls"]);
    EXPECT_EQ(doc["items"][1]["ok"], 0);
}

TEST(Poll, TerminalShowsAStatusLineUntilCtrlC) {
    bool sent = false;
    const ToolRun run =
        RunTool({"poll", "Seconds"}, OnTerminal([&](pid_t pid, const std::string& out) {
                    // Waits for the first draw instead of a fixed time, so a status line is sure
                    // to be in the output. The flag keeps later output from sending a second
                    // signal.
                    if (!sent && out.find(kStatusStart) != std::string::npos) {
                        ::kill(pid, SIGINT);
                        sent = true;
                    }
                }));
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\r\x1b\\[K[0-9]+ calls, 0 failed, median "
                                                      "[0-9]+\\.[0-9] µs, p99 [0-9]+\\.[0-9] µs")))
        << run.out;
    // The status line is wiped before the summary, which comes last.
    const std::size_t summary = run.out.find("\r\x1b[K--- ");
    // Finds the control sequence directly followed by the summary's dashes, which shows that the
    // line was cleared first.
    ASSERT_NE(summary, std::string::npos) << run.out;
    // Starts one character further on, so the wipe just found doesn't count as another draw.
    EXPECT_EQ(run.out.find(kStatusStart, summary + 1), std::string::npos);
    EXPECT_NE(run.out.find(" cycles of 1 item, interrupted ---\n", summary), std::string::npos);
}

TEST(Poll, StatusLineIsDrawnAtMostTenTimesASecond) {
    // Cycles every 1 ms for 2 s: 2,000 chances to redraw, at most 20 (+1) allowed.
    const ToolRun run = RunTool({"poll", "--duration", "2", "Seconds"}, OnTerminal());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The count is unsigned: with no sequence at all, subtracting 1 wraps to a huge number and the
    // upper bound fails.
    const std::size_t draws = CountOf(run.out, kStatusStart) - 1;  // the last one wipes it
    EXPECT_GE(draws, 1u);
    // 2 s at ten draws a second is 20, plus the one at the very start.
    EXPECT_LE(draws, 21u);
}

}  // namespace
}  // namespace zal::cli::test
