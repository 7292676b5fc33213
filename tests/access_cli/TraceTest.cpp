// zolv-access --trace and --pcap against the target simulator, over Modbus TCP and on its RTU
// pseudo-terminal: the trace's lines on stderr checked field by field, the capture read back by
// tshark and checked against the requests the run made, a capture cut short by Ctrl-C of a poll,
// files that cannot be written, and the failure line of a reply that failed a check pointing to
// --trace.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"
#include "test_support/SimulatorProcess.h"
#include "test_support/Tshark.h"

namespace zal::cli::test {
namespace {

using nlohmann::json;
using test_support::SimulatorProcess;
using test_support::Tshark;
using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

// One transport of the simulator and how the tool and tshark reach it.
struct Transport {
    const char* name;
    bool line;  // RTU on the simulator's pseudo-terminal; else Modbus TCP
};
const Transport kTransports[] = {{"modbus_tcp", false}, {"rtu_on_a_serial_line", true}};

// The requests of `read --no-merge Seconds Pieces[2] OS.par01`: one per item, in order.
struct Request {
    unsigned address;
    unsigned count;
};
constexpr Request kRequests[] = {{100, 2}, {103, 1}, {122, 2}};
const std::vector<std::string> kItems = {"read", "--no-merge", "Seconds", "Pieces[2]", "OS.par01"};

std::string Hex(unsigned value, int bytes) {
    std::string text;
    for (int i = bytes - 1; i >= 0; --i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", (value >> (8 * i)) & 0xFFu);
        text += (text.empty() ? "" : " ") + std::string(byte);
    }
    return text;
}

std::string Escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

class ToolTraceTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        sim = std::make_unique<SimulatorProcess>(GetParam().line
                                                     ? std::vector<std::string>{"--rtu", "--quiet"}
                                                     : std::vector<std::string>{"--quiet"});
        sim->PassPort(!GetParam().line);
        ASSERT_TRUE(sim->Start()) << sim->Error();
    }

    std::vector<std::string> With(std::vector<std::string> args) const {
        std::vector<std::string> all =
            GetParam().line
                ? std::vector<std::string>{"--rtu", sim->Device()}
                : std::vector<std::string>{"--modbus", "127.0.0.1:" + std::to_string(sim->Port())};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    std::string Peer() const {
        return GetParam().line ? sim->Device() : "127.0.0.1:" + std::to_string(sim->Port());
    }
    // tshark's options that decode the capture's frames: Modbus/TCP on the simulator's port, or
    // RTU frames on the synthetic connection to port 502.
    std::string Decode() const {
        return GetParam().line ? "-d tcp.port==502,mbrtu -Y mbrtu"
                               : "-o mbtcp.tcp.port:" + std::to_string(sim->Port()) + " -Y mbtcp";
    }

    std::unique_ptr<SimulatorProcess> sim;
    TempDir dir;
};

// The sent and the received line of each request: direction, peer, transaction id (not on RTU),
// unit, function, the decoded summary, the wait and every byte of the frame; times count from the
// start of the run and do not go back.
TEST_P(ToolTraceTest, TraceWritesALineForEveryFrameOnStderr) {
    const bool rtu = GetParam().line;
    const ToolRun run = RunTool(With([] {
        std::vector<std::string> args = {"--trace"};
        args.insert(args.end(), kItems.begin(), kItems.end());
        return args;
    }()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::MatchesRegex("Seconds = [0-9]+\nPieces\\[2\\] = 2\n"
                                                 "OS\\.par01 = -?[0-9]+\n"));
    std::vector<std::string> expected;
    unsigned tid = 0;
    for (const Request& r : kRequests) {
        ++tid;
        const std::string head = Escaped(Peer()) + (rtu ? "" : " tid " + std::to_string(tid)) +
                                 " unit 1 fc 3 read HR " + std::to_string(r.address) + " ×" +
                                 std::to_string(r.count);
        const std::string pdu = "03 " + Hex(r.address, 2) + " " + Hex(r.count, 2);
        const std::string crc = rtu ? "( [0-9a-f]{2}){2}" : "";
        const std::string sent = rtu ? "01 " + pdu : Hex(tid, 2) + " 00 00 00 06 01 " + pdu;
        expected.push_back("[0-9]+\\.[0-9]{6} > " + head + " \\| " + sent + crc);
        const std::string values = "( -?[0-9]+){" + std::to_string(r.count) + "}";
        const std::string reply =
            (rtu ? std::string("01") : Hex(tid, 2) + " 00 00 " + Hex(3 + 2 * r.count, 2) + " 01") +
            " 03 " + Hex(2 * r.count, 1) + "( [0-9a-f]{2}){" + std::to_string(2 * r.count) + "}" +
            crc;
        expected.push_back("[0-9]+\\.[0-9]{6} < " + head + " =" + values + " in [0-9]+ µs \\| " +
                           reply);
    }
    std::istringstream err(run.err);
    Lines lines;
    for (std::string line; std::getline(err, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), expected.size()) << run.err;
    double last = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i])))
            << lines[i] << "\n  does not match\n"
            << expected[i];
        const double at = std::stod(lines[i]);
        EXPECT_GE(at, last) << lines[i];
        EXPECT_LT(at, 60.0) << lines[i];
        last = at;
    }
}

// The capture holds each request and its reply with the run's transaction ids, function codes,
// addresses and counts, as tshark decodes them; its connection is closed at the end.
TEST_P(ToolTraceTest, PcapHoldsTheRequestsAndRepliesAsTsharkDecodesThem) {
    const std::string file = (dir.path() / "run.pcap").string();
    const ToolRun run = RunTool(With([&] {
        std::vector<std::string> args = {"--pcap", file};
        args.insert(args.end(), kItems.begin(), kItems.end());
        return args;
    }()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string id = GetParam().line ? "mbrtu.unit_id" : "mbtcp.trans_id";
    Lines rows;
    ASSERT_TRUE(Tshark(file,
                       Decode() + " -T fields -E separator=, -e " + id +
                           " -e modbus.func_code -e modbus.reference_num -e modbus.word_cnt",
                       rows));
    Lines expected;
    unsigned tid = 0;
    for (const Request& r : kRequests) {
        const std::string first = std::to_string(GetParam().line ? 1 : ++tid);
        expected.push_back(first + ",3," + std::to_string(r.address) + "," +
                           std::to_string(r.count));
        expected.push_back(first + ",3,,");
    }
    EXPECT_EQ(rows, expected);
    Lines closes;
    ASSERT_TRUE(Tshark(file, "-Y tcp.flags.fin==1", closes));
    EXPECT_EQ(closes.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Transports, ToolTraceTest, ::testing::ValuesIn(kTransports),
                         [](const auto& c) { return std::string(c.param.name); });

// Ctrl-C ends a poll written to a capture: every exchange up to then is in it, read back whole,
// and its connection is closed.
TEST(ToolTrace, PcapOfAPollIsCompleteAfterCtrlC) {
    SimulatorProcess sim({"--quiet"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    TempDir dir;
    const std::string file = (dir.path() / "poll.pcap").string();
    ToolRunOptions options;
    // Frames are on the disk: the capture is well past its header and first handshake.
    options.interruptWhen = [&] {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 && status.st_size > 2000;
    };
    const ToolRun run = RunTool({"--modbus", "127.0.0.1:" + std::to_string(sim.Port()), "--pcap",
                                 file, "--format", "json", "poll", "--interval", "5", "Seconds"},
                                options);
    ASSERT_TRUE(run.interrupted) << run.err;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    const int ok = doc["ok"].get<int>();
    ASSERT_GT(ok, 0) << run.out;

    Lines rows;
    ASSERT_TRUE(Tshark(file,
                       "-o mbtcp.tcp.port:" + std::to_string(sim.Port()) +
                           " -Y mbtcp -T fields -E separator=, -e mbtcp.trans_id -e "
                           "modbus.func_code -e modbus.request_frame",
                       rows));
    // Requests 1, 2, 3, ... each followed by its reply (tshark names the request it answers).
    std::size_t replies = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string tid = std::to_string(i / 2 + 1);
        if (i % 2 == 0) {
            EXPECT_EQ(rows[i], tid + ",3,") << i;
        } else {
            EXPECT_THAT(rows[i], ::testing::StartsWith(tid + ",3,")) << i;
            EXPECT_NE(rows[i], tid + ",3,") << "a reply without its request: " << i;
            ++replies;
        }
    }
    // A call Ctrl-C cut short is not counted, but its request may be in the capture.
    EXPECT_GE(replies, static_cast<std::size_t>(ok));
    EXPECT_LE(replies, static_cast<std::size_t>(ok) + 1);
    Lines closes;
    ASSERT_TRUE(Tshark(file, "-Y tcp.flags.fin==1", closes));
    EXPECT_EQ(closes.size(), 2u);
}

TEST(ToolTrace, ACaptureThatCannotBeOpenedStopsTheRunOneOfTheEnvironmentWarns) {
    TempDir dir;
    const std::string missing = (dir.path() / "no-such-folder" / "x.pcap").string();
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string error;
    } cases[] = {
        {{"--pcap", missing, "read", "Seconds"},
         1,
         "zolv-access: --pcap \"" + missing +
             "\": cannot be opened for writing: no such file or directory\n"},
        {{"--pcap", dir.path().string(), "info"},
         1,
         "zolv-access: --pcap \"" + dir.path().string() +
             "\": cannot be opened for writing: is a directory\n"},
        {{"--pcap", "", "read", "Seconds"},
         2,
         "zolv-access: --pcap: give the name of the capture file to write\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.exit);
        EXPECT_THAT(run.err, ::testing::StartsWith(c.error));
        EXPECT_EQ(run.out, "");
    }
    // The environment's capture is the library's: it stops nothing, the tool warns.
    const ToolRun run = RunTool({"info"}, WithEnvironment({"ZOLV_ACCESS_PCAP=" + missing}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "zolv-access: warning: ZOLV_ACCESS_PCAP: cannot open \"" + missing +
                           "\" for the trace: no such file or directory; the library works on "
                           "without this trace\n");
    EXPECT_THAT(run.out, HasSubstr("TEST_ZOLVACCESSLIBRARY01"));
}

// On a terminal the trace's lines would run into the poll's status line: it is left out.
TEST(ToolTrace, APollWithTraceDrawsNoStatusLine) {
    const ToolRun run = RunTool({"--trace", "poll", "--duration", "0.5", "Seconds"}, OnTerminal());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(" cycles of 1 item ---"));
    EXPECT_THAT(run.out, Not(HasSubstr(" calls, 0 failed, median "))) << run.out;
}

// A reply that fails a check: the failure line says where to look next, unless the frames are
// already shown; JSON keeps the library's text; other failures get no such hint.
TEST(ToolTrace, TheFailureOfABadReplyPointsToTrace) {
    SimulatorProcess sim({"--quiet", "--fault", "garbage=count"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const std::string peer = "127.0.0.1:" + std::to_string(sim.Port());
    const std::string hint = " (run with --trace to see the frames)\n";

    ToolRun run = RunTool({"--modbus", peer, "read", "Seconds"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "zolv-access: Seconds: TargetUnavailable (10): ReadVariable Seconds: " + peer +
                  " sent a reply that does not fit the request: byte count 3 for 2 "
                  "registers (4 expected)" +
                  hint);

    // The open's identity block fails its check too: the run's failure line.
    run = RunTool({"--modbus", peer, "--identity", "IR 0", "--format", "json", "info"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_THAT(run.err, HasSubstr("does not fit the request: byte count"));
    EXPECT_THAT(run.err, ::testing::EndsWith(hint));
    EXPECT_THAT(json::parse(run.out)["text"].get<std::string>(), Not(HasSubstr("--trace")));

    run = RunTool({"--modbus", peer, "--trace", "read", "Seconds"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr(" ! " + peer + " tid 1 unit 1 fc 3 bad reply: " + peer +
                                   " sent a reply that does not fit the request"));
    EXPECT_THAT(run.err, Not(HasSubstr("--trace")));

    sim.Kill();
    run = RunTool({"--modbus", peer, "read", "Seconds"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_THAT(run.err, HasSubstr("cannot be reached"));
    EXPECT_THAT(run.err, Not(HasSubstr("--trace")));
}

}  // namespace
}  // namespace zal::cli::test
