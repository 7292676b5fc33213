// zolv-access on every transport: --rtu against pymodbus on a pseudo-terminal pair, --rtu-tcp
// against pymodbus with its RTU framer, --modbus [::1]:PORT against the libmodbus server, --tls
// against socat's TLS in front of it; the device options and their refusals; and Ctrl-C ending
// a poll's call in its wait.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"
#include "test_support/PtyPair.h"
#include "test_support/ServerProcess.h"
#include "test_support/SimulatorProcess.h"
#include "test_support/TlsPeers.h"

namespace zal::cli::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The tool opens one end of the pseudo-terminal pair and the pymodbus peer the other. The peer
// runs through all the calls, so what one run of the tool writes can be checked in the peer
// afterwards.
TEST(ToolTransports, RtuOnASerialLineReadsWritesAndListsTheDevice) {
    if (!test_support::HavePymodbus()) {
        GTEST_SKIP() << "pymodbus is not installed for " ZAL_SYSTEM_PYTHON;
    }
    test_support::PtyPair pair;
    ASSERT_TRUE(pair.Ok()) << pair.Error();
    auto peer = test_support::PymodbusPeer({"--serial", pair.Second(), "--units", "5"});
    // Set before Start: in this mode the peer is reached through the pair's device path, not at a
    // port.
    peer->PassPort(false);
    ASSERT_TRUE(peer->Start()) << peer->Error();
    // Unit 5 has to match the peer's --units 5, or the reads below would time out as the one for
    // unit 6 does at the end.
    const std::vector<std::string> device = {"--rtu",       pair.First(), "--baud",      "19200",
                                             "--parity",    "none",       "--stop-bits", "1",
                                             "--data-bits", "8",          "--unit",      "5"};
    // Puts the device options in front of the command; args is a copy, so device can be used again
    // for each run.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), device.begin(), device.end());
        return args;
    };
    ToolRun run = RunTool(with({"read", "Seconds", "Pieces[8]"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The -80 also checks the sign: as a 16-bit register it travels as 0xFFB0, which would print
    // as 65456 if taken as unsigned.
    EXPECT_EQ(run.out, "Seconds = 17\nPieces[8] = -80\n");
    run = RunTool(with({"write", "Seconds=4711"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Asks the peer for its own view of the value, so a write that only the tool believes in would
    // fail here. The space after 4711 ends the number: 47110 would not match.
    EXPECT_THAT(peer->Send("decode"), HasSubstr("Seconds=4711 "));

    run = RunTool(with({"--format", "json", "list"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    // The device given by the options is expected as the second entry, index 1; its address joins
    // the path and the unit.
    EXPECT_EQ(doc["resources"][1]["target"], "modbus-rtu");
    EXPECT_EQ(doc["resources"][1]["address"], pair.First() + " unit 5");
    EXPECT_EQ(doc["resources"][1]["description"], "the device given by --rtu");

    // A unit nobody answers times out within the line's default of 100 ms.
    run = RunTool({"--rtu", pair.First(), "--parity", "none", "--unit", "6", "read", "Seconds"});
    // Exit code 1 and not 4: the serial line itself opens, and only the read of the item fails.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr(pair.First() + " unit 6 did not answer within 100 ms"));
}

// Two independent halves. Only the first needs pymodbus, so it sits in an if rather than behind
// GTEST_SKIP, which would leave the IPv6 half unrun as well.
TEST(ToolTransports, RtuOverTcpAndModbusTcpOverIpv6) {
    if (test_support::HavePymodbus()) {
        auto gateway = test_support::PymodbusPeer({"--framer", "rtu"});
        ASSERT_TRUE(gateway->Start()) << gateway->Error();
        const ToolRun run = RunTool({"--rtu-tcp", "127.0.0.1:" + std::to_string(gateway->Port()),
                                     "--unit", "9", "read", "Pieces[1..8]"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Pieces[1..8] = 10, 20, 30, 40, 50, 60, 70, -80\n");
    }
    test_support::ServerProcess server(ZAL_MODBUS_PEER_SERVER, {"--tcp", "::1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    TempDir dir;
    // The peer is not the test project, so the tool gets a symbol file of its own with a single
    // variable, Word, an INT at HR 7.
    const auto symbols = dir.Write("peer.sym",
                                   "SYMBOLS 1\nPROJECT PEER\nCHECKSUM CODE 1\nCHECKSUM "
                                   "CONFIGURATION 2\nCHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n"
                                   "VAR Word : INT AT HR 7\n");
    // The brackets separate the address from the port, since an IPv6 address has colons itself.
    const ToolRun run = RunTool({"--modbus", "[::1]:" + std::to_string(server.Port()), "--symbols",
                                 symbols.string(), "read", "Word"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Word = 4103\n");
}

// --tls with our certificate reads through socat's TLS in front of the libmodbus server, the
// device's certificate checked for "localhost"; the device's certificate checked for another
// name fails with the one line that says so.
TEST(ToolTransports, TlsReadsWithOurCertificateAndNamesWhatFails) {
    const test_support::TlsFiles& files = test_support::TlsFiles::Shared();
    ASSERT_TRUE(files.Ok()) << files.Error();
    test_support::ServerProcess server(ZAL_MODBUS_PEER_SERVER, {"--tcp", "127.0.0.1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    // Started after the server because it needs the server's port. The tool then talks TLS to
    // socat, which passes the plain Modbus TCP on.
    auto socat = test_support::StartSocat(files, server.Port());
    ASSERT_TRUE(socat->Ok()) << socat->Error();
    TempDir dir;
    const auto symbols = dir.Write("peer.sym",
                                   "SYMBOLS 1\nPROJECT PEER\nCHECKSUM CODE 1\nCHECKSUM "
                                   "CONFIGURATION 2\nCHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n"
                                   "VAR Word : INT AT HR 7\n");
    const std::string port = std::to_string(socat->Port());
    const std::vector<std::string> tls = {
        "--tls",     "localhost:" + port,   "--ca",  files.Pem("ca"),
        "--cert",    files.Pem("operator"), "--key", files.Key("operator"),
        "--symbols", symbols.string()};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), tls.begin(), tls.end());
        return args;
    };
    ToolRun run = RunTool(with({"read", "Word"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Word = 4103\n");

    // Only the name to check changes; the connection still goes to the same socat port. The
    // failure therefore comes from the certificate's names and not from an unreachable peer.
    run = RunTool(with({"--server-name", "plc-7.example", "read", "Word"}));
    EXPECT_EQ(run.exitCode, 4);  // the resource could not be opened
    EXPECT_THAT(run.err,
                HasSubstr("the certificate of 127.0.0.1:" + port +
                          " is for 127.0.0.1, localhost, ::1, not for 'plc-7.example': set "
                          "server_name to one of its names, or give the device a certificate "
                          "for 'plc-7.example'\n"));
}

// Each case is a command line that must end with exit code 2 and a text naming the option at
// fault. No peer is started: the refusal has to come from the options alone.
TEST(ToolTransports, TheDeviceOptionsRefuseWhatCannotWork) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--rtu", "/tmp/zal-no-line-0", "--baud", "12345", "info"},
         "--baud \"12345\": give a rate a serial line takes, one of 50, 75, 110, "},
        {{"--rtu", "/tmp/zal-no-line-0", "--parity", "mark", "info"}, "--parity"},
        {{"--rtu", "/tmp/zal-no-line-0", "--data-bits", "9", "info"}, "--data-bits \"9\": give 7 or 8"},
        {{"--rtu", "/tmp/zal-no-line-0", "--stop-bits", "3", "info"}, "--stop-bits \"3\": give 1 or 2"},
        {{"--rtu", "/tmp/zal-no-line-0", "--unit", "0", "info"},
         "--unit \"0\": the unit must be 1..247 with --rtu"},
        {{"--rtu", "ttyUSB0", "info"}, "--rtu \"ttyUSB0\": give the absolute path"},
        {{"--rtu-tcp", "::1", "--unit", "255", "info"},
         "--unit \"255\": the unit must be 1..247 with --rtu-tcp"},
        {{"--baud", "9600", "info"}, "--baud requires --rtu"},
        {{"--unit", "3", "info"}, "--unit needs a device: --modbus, --rtu, --rtu-tcp or --tls"},
        {{"--modbus", "127.0.0.1", "--rtu", "/tmp/zal-no-line-0", "info"}, "excludes"},
        {{"--modbus", "[::1]x", "info"}, "':PORT' or nothing may follow ']'"},
        {{"--modbus", "plc.example.com:502", "info"}, "names are not looked up"},
        {{"--tls", "127.0.0.1", "info"},
         "--tls needs --ca FILE: the CA that issued the device's certificate"},
        {{"--tls", "127.0.0.1", "--ca", "ca.pem", "--cert", "me.pem", "info"},
         "--tls: --cert without --key: our certificate and its key go together; give both or "
         "neither"},
        {{"--ca", "ca.pem", "info"}, "--ca requires --tls"},
        {{"--tls", "127.0.0.1", "--rtu-tcp", "127.0.0.1", "info"}, "excludes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.error));
    }
}

// A device that takes the connection and the request and never answers: Ctrl-C during the
// poll's call, which would wait 10 s, ends it at once through the library's wake-up descriptor,
// and the poll prints its summary. The call cut short is not counted.
TEST(ToolTransports, CtrlCEndsThePollsCallInItsWaitAndPrintsTheSummary) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so bind lets the system pick a free one; getsockname below writes the
    // chosen port back into this struct for the tool's --modbus argument.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the thread does, so a connection made early waits in the queue until
    // accept4 takes it.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The thread sets asked once the request has arrived, and the test sets done to let the thread
    // finish; both are atomic because two threads use them.
    std::atomic<bool> asked{false};
    std::atomic<bool> done{false};
    std::thread silent([&] {
        pollfd p{listener, POLLIN, 0};
        // poll returns 0 after each 50 ms without a connection, so done is looked at again. A
        // blocking accept would hang the join if the tool never connected.
        while (!done && ::poll(&p, 1, 50) == 0) {
        }
        if (done) {
            return;
        }
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char request[64];
        pollfd c{client, POLLIN, 0};
        while (!done && ::poll(&c, 1, 50) == 0) {
        }
        // One byte of the request is enough. If the tool closes the connection first, read returns
        // 0 and asked stays false.
        if (!done && ::read(client, request, sizeof request) > 0) {
            asked = true;
        }
        // Keeps the connection open until the run is over; closing it would end the tool's wait by
        // itself, without Ctrl-C.
        while (!done) {
            std::this_thread::sleep_for(10ms);
        }
        ::close(client);
    });
    ToolRunOptions options = GuardedFor(30s);
    // Interrupts only after the request has been read, so that the call is already waiting for its
    // reply.
    options.interruptWhen = [&] { return asked.load(); };
    const ToolRun run = RunTool({"--modbus", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                 "--timeout", "10000", "--format", "json", "poll", "Seconds"},
                                options);
    // Set before the join, or the thread would loop forever. Both come before the assertions: a
    // failed ASSERT returns from the test, and destroying a thread not yet joined terminates the
    // program.
    done = true;
    silent.join();
    ::close(listener);
    ASSERT_TRUE(run.interrupted) << run.err;
    ASSERT_FALSE(run.timedOut);
    // No signal ended the process: the tool handled Ctrl-C and exited by itself.
    EXPECT_EQ(run.signal, 0);
    ASSERT_TRUE(run.afterInterrupt);
    // Far below the 10 s timeout, so a call that merely ran out its wait cannot pass.
    EXPECT_LT(*run.afterInterrupt, 2s);
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["interrupted"], true);
    EXPECT_EQ(doc["calls"], 0);
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
}  // namespace zal::cli::test
