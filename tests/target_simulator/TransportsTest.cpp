// The simulator on every transport, as a process: Modbus TCP on IPv4 and IPv6, RTU frames over
// TCP and Modbus RTU on the pseudo-terminal it opens, seen by the Modbus engine's client (the
// replies are libmodbus's) and by libmodbus's own RTU and IPv6 clients; the faults on each
// transport, several units with and without --gateway, the broadcast, and a client that trickles
// its request.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <thread>

#include "modbus/Client.h"
#include "modbus/SerialStream.h"
#include "modbus/TcpStream.h"
#include "test_support/CaseName.h"
#include "test_support/SimulatorProcess.h"
#include "test_support/TestFiles.h"

namespace zal::sim {
namespace {

using modbus::Check;
using modbus::Client;
using modbus::Function;
using modbus::Reason;
using modbus::Request;
using modbus::Status;
using std::chrono::milliseconds;
using test_support::SimulatorProcess;
using Registers = std::vector<std::uint16_t>;

modbus::Deadline In(milliseconds ms) {
    return modbus::SteadyClock::now() + ms;
}

// The test project's registers HR 102..123 (Seconds, which counts, left out).
const Registers kInitial{1, 2,      3, 4, 5, 6,  7,  8,  0x3FF8, 0, 0,
                         0, 0xC002, 0, 0, 0, 11, 12, 21, 22,     0, 42};

struct Transport {
    const char* what;
    std::vector<std::string> arguments;
    modbus::Framing framing;
    bool line;  // a serial line (no --port, no connection to close)
};

const Transport kTransports[] = {
    {"modbus tcp", {}, modbus::Framing::Mbap, false},
    {"modbus tcp on ipv6", {"--bind", "::1"}, modbus::Framing::Mbap, false},
    {"rtu over tcp", {"--rtu-tcp"}, modbus::Framing::Rtu, false},
    {"rtu on a serial line", {"--rtu"}, modbus::Framing::Rtu, true},
    {"rtu over tcp on ipv6", {"--rtu-tcp", "--bind", "::1"}, modbus::Framing::Rtu, false},
};

// A simulator with these arguments after the transport's, started and ready.
std::unique_ptr<SimulatorProcess> StartSimulator(const Transport& t,
                                                 std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = t.arguments;
    arguments.push_back("--quiet");
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto sim = std::make_unique<SimulatorProcess>(arguments);
    sim->PassPort(!t.line);
    EXPECT_TRUE(sim->Start()) << sim->Error();
    return sim;
}

// The engine's client of the simulator's transport, opened.
std::unique_ptr<Client> Connect(const Transport& t, const SimulatorProcess& sim) {
    std::unique_ptr<modbus::Stream> stream;
    if (t.line) {
        modbus::SerialSettings settings;
        settings.device = sim.Device();
        stream = std::make_unique<modbus::SerialStream>(settings);
    } else {
        std::string reason;
        const auto address = modbus::NumericAddress(sim.Address(), sim.Port(), reason);
        EXPECT_TRUE(address) << reason;
        stream = std::make_unique<modbus::TcpStream>(*address);
    }
    auto client = std::make_unique<Client>(std::move(stream), t.framing);
    const Status open = client->Open(In(milliseconds(2000)));
    EXPECT_TRUE(open.Ok()) << open.text;
    return client;
}

Status Read(Client& client, std::uint16_t address, std::uint16_t count, std::uint8_t unit = 1,
            milliseconds budget = milliseconds(2000)) {
    return client.Transact(*Request::Read(Function::ReadHoldingRegisters, address, count), unit,
                           In(budget));
}

Registers Values(const Client& client, std::size_t count) {
    Registers values(count);
    client.Registers(values);
    return values;
}

class TransportTest : public ::testing::TestWithParam<Transport> {};

TEST_P(TransportTest, ServesTheTestProjectReadsWritesAndExceptions) {
    const Transport& t = GetParam();
    auto sim = StartSimulator(t);
    ASSERT_TRUE(sim->Running());
    if (t.line) {
        EXPECT_EQ(sim->Device().rfind("/dev/pts/", 0), 0u) << sim->Device();
    } else {
        const bool v6 =
            std::find(t.arguments.begin(), t.arguments.end(), "::1") != t.arguments.end();
        EXPECT_EQ(sim->Address(), v6 ? "::1" : "127.0.0.1");
    }
    auto client = Connect(t, *sim);
    ASSERT_TRUE(Read(*client, 102, 22).Ok());
    EXPECT_EQ(Values(*client, 22), kInitial);
    const std::uint16_t written[] = {0xFFFF, 0xFFF9};
    ASSERT_TRUE(
        client->Transact(*Request::WriteRegisters(122, written), 1, In(milliseconds(2000))).Ok());
    ASSERT_TRUE(
        client->Transact(Request::WriteSingleRegister(103, 2000), 1, In(milliseconds(2000))).Ok());
    ASSERT_TRUE(Read(*client, 102, 2).Ok());
    EXPECT_EQ(Values(*client, 2), (Registers{1, 2000}));
    ASSERT_TRUE(Read(*client, 122, 2).Ok());
    EXPECT_EQ(Values(*client, 2), (Registers{0xFFFF, 0xFFF9}));
    const Status refused = Read(*client, 99, 1);
    EXPECT_EQ(refused.reason, Reason::Exception);
    EXPECT_EQ(refused.exception, modbus::kIllegalDataAddress);
    // Every client of the line or the port sees the same device.
    client.reset();
    auto other = Connect(t, *sim);
    ASSERT_TRUE(Read(*other, 103, 1).Ok());
    EXPECT_EQ(Values(*other, 1), Registers{2000});
}

// One fault as the engine's client meets it on each transport: the status, the check that failed
// and a piece of the text the user reads.
struct FaultCase {
    const char* rule;
    Reason reason;
    Check check = Check::None;
    const char* text = "";
    std::uint8_t exception = 0;
    enum { Every, RtuOnly, MbapOnly } only = Every;
};

TEST_P(TransportTest, FaultsWorkOnEveryTransport) {
    const Transport& t = GetParam();
    const bool rtu = t.framing == modbus::Framing::Rtu;
    auto sim = StartSimulator(t);
    const char* unanswered = "did not answer within 300 ms";
    const char* gone = t.line ? unanswered : "";
    const FaultCase cases[] = {
        {"delay=600", Reason::Timeout, Check::None, unanswered},
        {"drop", Reason::Timeout, Check::None, unanswered},
        {"exception=4", Reason::Exception, Check::None, "exception 4 (server device failure)", 4},
        {"exception=11", Reason::GatewayException, Check::None, "the device behind it did not", 11},
        {"garbage=unit", Reason::BadReply, Check::Unit,
         "does not fit the request: unit 2 in the reply to unit 1"},
        {"garbage=function", Reason::BadReply, Check::Function, "function code 0x04"},
        {"garbage=count", Reason::BadReply, Check::ByteCount,
         "byte count 15 for 8 registers (16 expected)"},
        {"garbage=tid", Reason::BadReply, Check::TransactionId, "transaction id", 0,
         FaultCase::MbapOnly},
        {"garbage=protocol", Reason::BadReply, Check::ProtocolId, "protocol id", 0,
         FaultCase::MbapOnly},
        {"garbage=crc", Reason::BadReply, Check::Crc, "does not fit the request: CRC 0x", 0,
         FaultCase::RtuOnly},
        {"duplicate", Reason::BadReply, Check::StrayBytes, "behind the reply's frame"},
        {"truncate=5", Reason::Timeout, Check::None, unanswered},
        {"trickle=20", Reason::Ok},
        {"split=100", Reason::Ok},
        {"echo", Reason::BadReply, rtu ? Check::Crc : Check::ByteCount},
        {"close", t.line ? Reason::Timeout : Reason::Closed, Check::None, gone},
        {"reset", t.line ? Reason::Timeout : Reason::Closed, Check::None, gone},
        {"truncate-close=5", t.line ? Reason::Timeout : Reason::Closed, Check::None, gone},
    };
    for (const FaultCase& c : cases) {
        if ((c.only == FaultCase::RtuOnly && !rtu) || (c.only == FaultCase::MbapOnly && rtu)) {
            continue;
        }
        const std::string rule = std::string(c.rule) + ",count=1";
        ASSERT_EQ(sim->Send("fault " + rule), "ok fault " + rule);
        auto client = Connect(t, *sim);
        const Status s =
            Read(*client, 102, 8, 1, milliseconds(c.reason == Reason::Ok ? 3000 : 300));
        EXPECT_EQ(s.reason, c.reason) << t.what << ", " << c.rule << ": " << s.text;
        EXPECT_EQ(s.check, c.check) << t.what << ", " << c.rule << ": " << s.text;
        EXPECT_EQ(s.exception, c.exception) << t.what << ", " << c.rule;
        EXPECT_NE(s.text.find(c.text), std::string::npos)
            << t.what << ", " << c.rule << ": " << s.text;
        if (s.Ok()) {
            EXPECT_EQ(Values(*client, 8), Registers(kInitial.begin(), kInitial.begin() + 8));
        }
        // The fault had its one hit: the next request is answered (on a fresh connection where
        // the client closed its own). A serial line has no connection to close: a reply that
        // comes after its deadline may still be on its way, and makes the next exchange fail
        // its checks rather than give a wrong reply.
        Status next;
        for (int attempt = 0; attempt < (t.line ? 3 : 1); ++attempt) {
            if (!client->IsOpen()) {
                client = Connect(t, *sim);
            }
            next = Read(*client, 102, 8);
            if (next.Ok()) {
                break;
            }
            EXPECT_TRUE(next.reason == Reason::BadReply || next.reason == Reason::Timeout)
                << next.text;
        }
        ASSERT_TRUE(next.Ok()) << t.what << ", after " << c.rule << ": " << next.text;
        EXPECT_EQ(Values(*client, 8), Registers(kInitial.begin(), kInitial.begin() + 8));
    }
    // A rule that has no meaning in the transport's frames is refused.
    EXPECT_EQ(sim->Send(rtu ? "fault garbage=tid" : "fault garbage=crc").rfind("error ", 0), 0u);
}

TEST_P(TransportTest, HangAndRefuseLastUntilClear) {
    const Transport& t = GetParam();
    auto sim = StartSimulator(t);
    {
        auto client = Connect(t, *sim);
        ASSERT_EQ(sim->Send("fault hang"), "ok fault hang");
        EXPECT_EQ(Read(*client, 102, 1, 1, milliseconds(300)).reason, Reason::Timeout);
        ASSERT_EQ(sim->Send("clear"), "ok clear");
    }
    ASSERT_TRUE(Read(*Connect(t, *sim), 102, 1).Ok());
    ASSERT_EQ(sim->Send("fault refuse"), "ok fault refuse");
    if (t.line) {
        // A line has no listener to close: it is dead, as under hang.
        auto client = Connect(t, *sim);
        EXPECT_EQ(Read(*client, 102, 1, 1, milliseconds(300)).reason, Reason::Timeout);
    } else {
        std::string reason;
        const auto address = modbus::NumericAddress(sim->Address(), sim->Port(), reason);
        modbus::TcpStream refused(*address);
        const Status open = refused.Open(In(milliseconds(2000)));
        EXPECT_EQ(open.reason, Reason::ConnectFailed) << open.text;
        EXPECT_EQ(open.error, ECONNREFUSED);
    }
    ASSERT_EQ(sim->Send("clear"), "ok clear");
    EXPECT_TRUE(Read(*Connect(t, *sim), 102, 1).Ok());
}

TEST_P(TransportTest, SeveralUnitsAreDevicesOfTheirOwn) {
    const Transport& t = GetParam();
    auto sim = StartSimulator(t, {"--units", "1,2,5", "--fault", "drop,unit=5,count=1"});
    auto client = Connect(t, *sim);
    ASSERT_TRUE(
        client->Transact(Request::WriteSingleRegister(103, 111), 1, In(milliseconds(2000))).Ok());
    ASSERT_TRUE(
        client->Transact(Request::WriteSingleRegister(103, 222), 2, In(milliseconds(2000))).Ok());
    // The fault hits unit 5 only.
    EXPECT_EQ(Read(*client, 103, 1, 5, milliseconds(300)).reason, Reason::Timeout);
    if (!client->IsOpen()) {
        client = Connect(t, *sim);
    }
    for (const auto& [unit, value] : {std::pair{1, 111}, std::pair{2, 222}, std::pair{5, 2}}) {
        const Status s = Read(*client, 103, 1, static_cast<std::uint8_t>(unit));
        ASSERT_TRUE(s.Ok()) << "unit " << unit << ": " << s.text;
        EXPECT_EQ(Values(*client, 1), Registers{static_cast<std::uint16_t>(value)}) << unit;
    }
    // A unit not served: no reply.
    EXPECT_EQ(Read(*client, 103, 1, 3, milliseconds(300)).reason, Reason::Timeout);
    if (t.framing == modbus::Framing::Rtu) {
        if (!client->IsOpen()) {
            client = Connect(t, *sim);
        }
        // Unit 0 is the broadcast: every device carries out the write, none answers.
        ASSERT_TRUE(
            client->Transact(Request::WriteSingleRegister(104, 77), 0, In(milliseconds(2000)))
                .Ok());
        for (const int unit : {1, 2, 5}) {
            ASSERT_TRUE(Read(*client, 104, 1, static_cast<std::uint8_t>(unit)).Ok()) << unit;
            EXPECT_EQ(Values(*client, 1), Registers{77}) << unit;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportTest, ::testing::ValuesIn(kTransports),
                         test_support::NameByWhat());

TEST(GatewayTest, UnitsNotServedGetExceptionElevenOverTcp) {
    for (const Transport& t : {kTransports[0], kTransports[2], kTransports[4]}) {
        auto sim = StartSimulator(t, {"--units", "1", "--gateway"});
        auto client = Connect(t, *sim);
        const Status s = Read(*client, 102, 1, 9);
        EXPECT_EQ(s.reason, Reason::GatewayException) << t.what << ": " << s.text;
        EXPECT_EQ(s.exception, modbus::kGatewayTargetFailed);
        EXPECT_TRUE(client->IsOpen()) << "the gateway itself is fine";
        EXPECT_TRUE(Read(*client, 102, 1, 1).Ok()) << t.what;
    }
}

// A device that hung heard nothing of what its line carried meanwhile: after clear it does not
// answer it (an RTU reply has no transaction id, so a late answer would pass for the answer to
// the next request).
TEST(LineTest, WhatTheLineCarriedDuringAHangIsNotAnsweredAfterwards) {
    auto sim = StartSimulator(kTransports[3]);
    const int fd = ::open(sim->Device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << sim->Device();
    termios raw{};
    ASSERT_EQ(::tcgetattr(fd, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
    std::array<std::uint8_t, modbus::kMaxRtuFrameSize> frame{};
    const auto request = *Request::Read(Function::ReadHoldingRegisters, 103, 1);
    const std::size_t size = modbus::RtuFramer::Frame(1, request.Pdu(), frame);
    const auto answered = [&](milliseconds within) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(within.count())) == 1;
    };

    ASSERT_EQ(sim->Send("fault hang"), "ok fault hang");
    ASSERT_EQ(::write(fd, frame.data(), size), static_cast<ssize_t>(size));
    ::tcdrain(fd);
    EXPECT_FALSE(answered(milliseconds(200))) << "a hung device answered";
    ASSERT_EQ(sim->Send("clear"), "ok clear");
    EXPECT_FALSE(answered(milliseconds(300))) << "the request sent during the hang was answered";
    // The next request is.
    ASSERT_EQ(::write(fd, frame.data(), size), static_cast<ssize_t>(size));
    EXPECT_TRUE(answered(milliseconds(5000)));
    ::close(fd);
}

// A client that set the line's exclusive flag and died without clearing it does not lock the line
// for good: on a pseudo-terminal the flag would outlive it, and every later open by a user but
// root would fail with EBUSY.
TEST(LineTest, AKilledClientsExclusiveUseEndsWhenTheLineIsQuiet) {
    auto sim = StartSimulator(kTransports[3]);
    const int killed = ::open(sim->Device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(killed, 0) << sim->Device();
    ASSERT_EQ(::ioctl(killed, TIOCEXCL), 0);
    ::close(killed);  // without TIOCNXCL, as the kernel closes a killed client's descriptor
    // Root may open an exclusive terminal and look at the flag; anyone else gets EBUSY until the
    // flag is gone.
    int exclusive = 1;
    int fd = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        fd = ::open(sim->Device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
            if (exclusive == 0) {
                break;
            }
            ::close(fd);
            fd = -1;
        } else {
            ASSERT_EQ(errno, EBUSY) << sim->Device();
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(exclusive, 0) << "the line stayed exclusive for 10 s";
    if (fd >= 0) {
        ::close(fd);
    }
}

// With --rtu-link a client finds the line at one path across restarts of the simulator, as a
// device path of a resource file stays the same while the device is power-cycled.
TEST(LineTest, TheLinkNamesTheLineOfARestartedSimulator) {
    const test_support::TempDir dir;
    const std::string link = (dir.path() / "line").string();
    const Transport& t = kTransports[3];
    auto sim = StartSimulator(t, {"--rtu-link", link});
    ASSERT_EQ(std::filesystem::read_symlink(link), sim->Device());
    const auto open = [&] {
        modbus::SerialSettings settings;
        settings.device = link;
        auto client = std::make_unique<Client>(std::make_unique<modbus::SerialStream>(settings),
                                               modbus::Framing::Rtu);
        const Status s = client->Open(In(milliseconds(2000)));
        EXPECT_TRUE(s.Ok()) << s.text;
        return client;
    };
    auto client = open();
    ASSERT_TRUE(
        client->Transact(Request::WriteSingleRegister(103, 333), 1, In(milliseconds(2000))).Ok());

    sim->Kill();
    EXPECT_FALSE(Read(*client, 103, 1, 1, milliseconds(300)).Ok()) << "the line has gone";
    ASSERT_TRUE(sim->Restart()) << sim->Error();
    EXPECT_EQ(std::filesystem::read_symlink(link), sim->Device());
    client = open();
    ASSERT_TRUE(Read(*client, 103, 1).Ok());
    EXPECT_EQ(Values(*client, 1), Registers{2}) << "a new device, with the initial values";
    client.reset();

    // Ended, it takes its link away.
    EXPECT_EQ(sim->Finish(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

// libmodbus's own RTU client on the simulator's pseudo-terminal.
TEST(LibmodbusClientTest, RtuOnTheSimulatorsPseudoTerminal) {
    auto sim = StartSimulator(kTransports[3], {"--units", "1,2"});
    modbus_t* ctx = modbus_new_rtu(sim->Device().c_str(), 19200, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    Registers values(22);
    ASSERT_EQ(modbus_read_registers(ctx, 102, 22, values.data()), 22) << modbus_strerror(errno);
    EXPECT_EQ(values, kInitial);
    const std::uint16_t written[] = {7, 8};
    ASSERT_EQ(modbus_write_registers(ctx, 118, 2, written), 2) << modbus_strerror(errno);
    ASSERT_EQ(modbus_read_registers(ctx, 118, 2, values.data()), 2);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], 8);
    EXPECT_EQ(modbus_read_registers(ctx, 99, 1, values.data()), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // libmodbus checks the CRC of what the simulator sends.
    ASSERT_EQ(sim->Send("fault garbage=crc,count=1"), "ok fault garbage=crc,count=1");
    EXPECT_EQ(modbus_read_registers(ctx, 102, 1, values.data()), -1);
    EXPECT_EQ(errno, EMBBADCRC);
    modbus_flush(ctx);
    EXPECT_EQ(modbus_read_registers(ctx, 102, 1, values.data()), 1) << modbus_strerror(errno);
    // Unit 2 is a device of its own; unit 3 is not on the line and stays silent.
    modbus_set_slave(ctx, 2);
    ASSERT_EQ(modbus_read_registers(ctx, 118, 1, values.data()), 1) << modbus_strerror(errno);
    EXPECT_EQ(values[0], 11);
    modbus_set_slave(ctx, 3);
    modbus_set_response_timeout(ctx, 0, 300000);
    EXPECT_EQ(modbus_read_registers(ctx, 102, 1, values.data()), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    modbus_close(ctx);
    modbus_free(ctx);
}

TEST(LibmodbusClientTest, TcpOnIpv6AsAGateway) {
    auto sim = StartSimulator(kTransports[1], {"--units", "1", "--gateway"});
    modbus_t* ctx = modbus_new_tcp_pi("::1", std::to_string(sim->Port()).c_str());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    modbus_set_slave(ctx, 1);
    Registers values(22);
    ASSERT_EQ(modbus_read_registers(ctx, 102, 22, values.data()), 22) << modbus_strerror(errno);
    EXPECT_EQ(values, kInitial);
    // As a gateway whose device behind does not answer.
    modbus_set_slave(ctx, 9);
    EXPECT_EQ(modbus_read_registers(ctx, 102, 1, values.data()), -1);
    EXPECT_EQ(errno, EMBXGTAR) << modbus_strerror(errno);
    modbus_close(ctx);
    modbus_free(ctx);
}

// A client that sends its request one byte at a time, never silent for the idle timeout, is
// dropped once its unfinished request is older than it: it cannot hold a client place for ever.
// On each transport that has connections, with the framer of its frames.
TEST(HardeningTest, AClientThatTricklesItsRequestIsDropped) {
    // Requests that would take 260 and 256 bytes, at one byte each 200 ms about 50 s.
    const std::vector<std::uint8_t> mbapStart{0, 1, 0, 0, 0, 254, 1, 16, 0, 0, 0, 123, 246};
    const std::vector<std::uint8_t> rtuStart{1, 16, 0, 0, 0, 123, 246};
    for (const Transport& t : {kTransports[0], kTransports[1], kTransports[2]}) {
        SCOPED_TRACE(t.what);
        auto sim = StartSimulator(t, {"--idle-timeout", "1", "--max-clients", "1"});
        std::string reason;
        const auto address = modbus::NumericAddress(sim->Address(), sim->Port(), reason);
        ASSERT_TRUE(address) << reason;
        const auto& start = t.framing == modbus::Framing::Mbap ? mbapStart : rtuStart;
        const int fd = ::socket(reinterpret_cast<const sockaddr*>(&address->storage)->sa_family,
                                SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address->storage), address->length),
            0);
        bool closed = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (std::size_t i = 0; !closed && std::chrono::steady_clock::now() < until; ++i) {
            const std::uint8_t byte = i < start.size() ? start[i] : 0;
            closed = ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1;
            std::uint8_t got = 0;
            closed = closed || ::recv(fd, &got, 1, MSG_DONTWAIT) == 0;
            std::this_thread::sleep_for(milliseconds(200));
        }
        ::close(fd);
        EXPECT_TRUE(closed) << "still connected after 20 s of trickling";
        // It was dropped, and its place is free again.
        EXPECT_NE(sim->Send("stats").find(" dropped=1"), std::string::npos);
        auto client = Connect(t, *sim);
        EXPECT_TRUE(Read(*client, 102, 1).Ok());
    }
}

}  // namespace
}  // namespace zal::sim
