// zolv-access against the target simulator's faults: a device that hangs mid-poll fails each call
// within its budget and answers again once it runs; a text value that would garble the terminal
// shows its controls as "?" in plain output and exactly in JSON.

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"
#include "test_support/SimulatorProcess.h"

namespace zal::cli::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::vector<std::string> At(const zal::test_support::SimulatorProcess& sim,
                            std::vector<std::string> args) {
    std::vector<std::string> all = {"--modbus", "127.0.0.1:" + std::to_string(sim.Port()),
                                    "--identity", "IR 0"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

TEST(Simulator, PollOfAHungDeviceFailsWithinTheBudgetThenSucceedsAgain) {
    zal::test_support::SimulatorProcess sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    std::atomic<bool> cleared{false};
    std::string hang;
    std::string clear;
    std::thread faults([&] {
        std::this_thread::sleep_for(500ms);
        hang = sim.Send("fault hang");
        std::this_thread::sleep_for(1000ms);
        cleared = true;  // armed first: the calls can only succeed again after the clear
        clear = sim.Send("clear");
    });
    ToolRunOptions options = GuardedFor(std::chrono::seconds(60));
    options.interruptOnError = ": ok again after ";
    options.armed = &cleared;
    const ToolRun run = RunTool(At(sim, {"--format", "json", "poll", "Seconds"}), options);
    faults.join();
    EXPECT_EQ(hang, "ok fault hang");
    EXPECT_EQ(clear.rfind("ok", 0), 0u) << clear;
    ASSERT_FALSE(run.timedOut) << run.err;
    EXPECT_TRUE(run.interrupted) << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    json doc = json::parse(run.out);
    EXPECT_GT(doc["failed"]["TargetUnavailable"].get<int>(), 0) << run.out;
    EXPECT_GT(doc["ok"].get<int>(), 0);
    // No call waited much longer than the 50 ms budget (a loose guard: ten times the budget).
    EXPECT_LT(doc["latency_us"]["max"].get<double>(), 500'000.0) << run.out;
    EXPECT_NE(run.err.find("Seconds: TargetUnavailable (10): "), std::string::npos) << run.err;
}

TEST(Simulator, TextValueShowsControlsAsQuestionMarksInPlainOutputOnly) {
    TempDir folder;
    const std::string symbols = folder.Write(
        "text.sym",
        "SYMBOLS 1\nPROJECT TEXTS\nCHECKSUM CODE 0x1\nCHECKSUM CONFIGURATION 0x2\n"
        "CHECKSUM SOURCES 0x3\nCHECKSUM SYMBOLS 0x4\nVAR Label : STRING[20] AT HR 0\n");
    zal::test_support::SimulatorProcess sim({"--symbols", symbols, "--no-identity"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const std::vector<std::string> device = {"--modbus", "127.0.0.1:" + std::to_string(sim.Port()),
                                             "--symbols", symbols};
    const auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> all = device;
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    // An escape sequence that would turn the terminal red, and a tab.
    const ToolRun write = RunTool(with({"write", "Label=\x1b[31mred\tx"}));
    EXPECT_EQ(write.exitCode, 0) << write.err;
    EXPECT_EQ(write.out, "wrote Label = ?[31mred?x\n");

    const ToolRun plain = RunTool(with({"read", "Label"}));
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, "Label = ?[31mred?x\n");
    const ToolRun exact = RunTool(with({"--format", "json", "read", "Label"}));
    EXPECT_EQ(json::parse(exact.out)["results"][0]["value"], "\x1b[31mred\tx");
}

// poll reads its items together: the test project's items share one request a cycle, as the JSON
// says and the simulator counts (the same open before both polls, so the difference is the
// cycles' requests alone); with --no-merge one request per item.
TEST(Simulator, PollMergesTheItemsIntoFewerRequestsThanItemsAndNoMergeMakesOnePerItem) {
    zal::test_support::SimulatorProcess sim({"--quiet"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const std::vector<std::string> items = {"Seconds",    "Pieces[1]",   "Pieces[2..7]",
                                            "Position@2", "Offset[2,1]", "Offset[1,2]",
                                            "OS.par01"};
    const auto served = [&] {
        const std::string line = sim.Send("stats");
        const auto at = line.find(" requests=");
        EXPECT_NE(at, std::string::npos) << line;
        return at == std::string::npos ? 0 : std::stoull(line.substr(at + 10));
    };
    const auto poll = [&](bool merge, std::uint64_t& requests) {
        // A generous budget: a slow reply on a loaded machine fails no call.
        std::vector<std::string> args = {"--timeout", "2000",    "--format", "json",
                                         "poll",      "--count", "3"};
        if (!merge) {
            args.push_back("--no-merge");
        }
        args.insert(args.end(), items.begin(), items.end());
        const std::uint64_t before = served();
        const ToolRun run = RunTool(At(sim, args), GuardedFor(std::chrono::seconds(60)));
        requests = served() - before;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return json::parse(run.out);
    };
    std::uint64_t merged = 0;
    std::uint64_t alone = 0;
    const json together = poll(true, merged);
    const json apart = poll(false, alone);
    for (const json& doc : {together, apart}) {
        EXPECT_EQ(doc["calls"], 3 * items.size()) << doc;
        EXPECT_EQ(doc["ok"], 3 * items.size()) << doc;
        EXPECT_EQ(doc["items"].size(), items.size()) << "each item keeps its own line";
    }
    EXPECT_EQ(together["merged"], true);
    EXPECT_EQ(together["requests"], 3);
    EXPECT_EQ(together["requests_per_cycle"], 1.0);
    EXPECT_EQ(apart["merged"], false);
    EXPECT_EQ(apart["requests"], 3 * items.size());
    EXPECT_EQ(apart["requests_per_cycle"], static_cast<double>(items.size()));
    EXPECT_EQ(alone - merged, 3 * (items.size() - 1)) << "the simulator's count agrees";
}

}  // namespace
}  // namespace zal::cli::test
