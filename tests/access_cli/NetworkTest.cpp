// zolv-access against a networked resource: a Modbus TCP server the test starts on a loopback
// port of its own (and always stops by its process id), reached with --modbus. The server is
// killed and restarted while poll runs: the failures are counted, then the calls succeed again.

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"
#include "test_support/CaseName.h"
#include "test_support/ServerProcess.h"

namespace zal::cli::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A server that serves the test project with its identity block at IR 0, as a program and the
// arguments it takes besides --port.
struct Server {
    const char* what;
    const char* program;
    std::vector<std::string> arguments;
};

void PrintTo(const Server& server, std::ostream* os) {
    *os << server.what;
}

class Networked : public testing::TestWithParam<Server> {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()) << GetParam().program; }

    // The options that reach the server, before the verb.
    std::vector<std::string> Device(std::vector<std::string> args) const {
        std::vector<std::string> all = {"--modbus", "127.0.0.1:" + std::to_string(server.Port()),
                                        "--identity", "IR 0"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    test_support::ServerProcess server{GetParam().program, GetParam().arguments};
};

TEST_P(Networked, InfoReadAndWriteReachTheDevice) {
    const ToolRun info = RunTool(Device({"info"}));
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Target Checksum Code            9E3779B9\n"), std::string::npos)
        << info.out;

    const ToolRun read =
        RunTool(Device({"read", "Pieces[1..8]", "Offset[2,1]", "Position@2", "OS.par01"}));
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out,
              "Pieces[1..8] = 1, 2, 3, 4, 5, 6, 7, 8\nOffset[2,1] = 21\nPosition@2 = -2.25\n"
              "OS.par01 = 42\n");

    // The device keeps what one run writes for the next.
    const ToolRun write = RunTool(Device({"write", "Pieces[2..3]=-7,9", "OS.par01=123456"}));
    EXPECT_EQ(write.exitCode, 0) << write.err;
    const ToolRun back = RunTool(Device({"--format", "json", "read", "Pieces[1..3]", "OS.par01"}));
    EXPECT_EQ(back.exitCode, 0) << back.err;
    json doc = json::parse(back.out);
    EXPECT_EQ(doc["results"][0]["value"], json::parse(R"(["1","-7","9"])"));
    EXPECT_EQ(doc["results"][1]["value"], "123456");

    const ToolRun bounds = RunTool(Device({"read", "Pieces[9]"}));
    EXPECT_EQ(bounds.exitCode, 1);
    EXPECT_NE(bounds.err.find("IndexOutOfBounds (13)"), std::string::npos) << bounds.err;
}

TEST_P(Networked, NothingListeningFailsToOpen) {
    const std::vector<std::string> args = Device({"read", "Seconds"});
    server.Kill();
    const ToolRun run = RunTool(args, GuardedFor(std::chrono::seconds(20)));
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("TargetUnavailable (10): OpenResource "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
}

TEST_P(Networked, PollCountsTheFailuresWhileTheDeviceIsGoneThenSucceedsAgain) {
    const std::uint16_t port = server.Port();
    std::atomic<bool> restarted{false};
    std::atomic<bool> restartFailed{false};
    std::thread outage([&] {
        std::this_thread::sleep_for(1000ms);
        server.Kill();
        std::this_thread::sleep_for(1000ms);
        // Armed first: the tool can only say "ok again" once the server is back.
        restarted = true;
        if (!server.Start(port)) {
            restartFailed = true;
        }
    });
    // Once the tool says the calls succeed again after the restart, Ctrl-C ends the poll.
    ToolRunOptions options = GuardedFor(std::chrono::seconds(60));
    options.interruptOnError = ": ok again after ";
    options.armed = &restarted;
    const ToolRun run = RunTool(Device({"--format", "json", "poll", "Seconds"}), options);
    outage.join();
    ASSERT_FALSE(restartFailed);
    ASSERT_FALSE(run.timedOut) << run.err;
    EXPECT_TRUE(run.interrupted) << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;

    json doc = json::parse(run.out);
    EXPECT_EQ(doc["interrupted"], true);
    const int failed = doc["failed"]["TargetUnavailable"].get<int>();
    EXPECT_GT(failed, 0);
    EXPECT_GT(doc["ok"].get<int>(), 0);
    EXPECT_EQ(doc["ok"].get<int>() + failed, doc["calls"].get<int>()) << run.out;
    // The failures are told when they start, the recovery once, in this order.
    const std::size_t down = run.err.find("zolv-access: Seconds: TargetUnavailable (10): ");
    const std::size_t up = run.err.find("zolv-access: Seconds: ok again after ");
    ASSERT_NE(down, std::string::npos) << run.err;
    ASSERT_NE(up, std::string::npos) << run.err;
    EXPECT_LT(down, up);
    EXPECT_NE(run.err.find("ok again after " + std::to_string(failed) + " failed call"),
              std::string::npos)
        << run.err;
}

// The libmodbus test server also holds a REAL at IR 500, which no symbols file of the test
// project declares.
TEST(NetworkedDevice, WithoutIdentityBlockTakesTheSymbolsLocations) {
    test_support::ServerProcess server{ZAL_MODBUS_TEST_SERVER, {"--no-identity"}};
    ASSERT_TRUE(server.Start());
    TempDir folder;
    const std::string symbols =
        folder.Write("device.sym",
                     "SYMBOLS 1\nPROJECT DEVICE\nCHECKSUM CODE 0x1\nCHECKSUM CONFIGURATION 0x2\n"
                     "CHECKSUM SOURCES 0x3\nCHECKSUM SYMBOLS 0x4\n"
                     "VAR Pieces : ARRAY[1..8] OF INT AT HR 102\nVAR Temperature : REAL AT IR 500\n"
                     "VAR Elsewhere : INT\n");
    const std::vector<std::string> generic = {
        "--modbus", "localhost:" + std::to_string(server.Port()), "--symbols", symbols};
    const auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> all = generic;
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    const ToolRun info = RunTool(with({"info"}));
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Project Checksum Symbols        4\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Target Checksum Code            0\n"), std::string::npos) << info.out;

    const ToolRun read = RunTool(with({"read", "Temperature", "Pieces@8", "Elsewhere"}));
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_EQ(read.out, "Temperature = 21.5\nPieces@8 = 8\n");
    EXPECT_NE(read.err.find("Elsewhere: NotOnTarget (17): "), std::string::npos) << read.err;

    const ToolRun write = RunTool(with({"write", "Temperature=1"}));
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_NE(write.err.find("Temperature: ReadOnly (22): "), std::string::npos) << write.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, Networked,
                         testing::Values(Server{"libmodbus", ZAL_MODBUS_TEST_SERVER, {}},
                                         Server{
                                             "simulator", ZAL_TARGET_SIM, {"--exit-after", "300"}}),
                         test_support::NameByWhat());

}  // namespace
}  // namespace zal::cli::test
