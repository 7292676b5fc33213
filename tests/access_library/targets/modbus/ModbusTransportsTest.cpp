// The library's Modbus target over the engine, end to end: replies that fail a check (from the
// target simulator's faults) and gateway exceptions; Modbus RTU on a pseudo-terminal pair against
// pymodbus, with units sharing the line; RTU frames over TCP against pymodbus; IPv6 against the
// libmodbus server on ::1; serial paths that are no serial device, and a line held by another.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LibraryFixture.h"
#include "TestSupport.h"
#include "access_library/Factory.h"
#include "modbus/Trace.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/PtyPair.h"
#include "test_support/SimulatorProcess.h"

namespace zal::access::testing {
namespace {

using namespace std::chrono_literals;
using test_support::PseudoTerminal;
using test_support::PtyPair;
using test_support::SimulatorProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const wchar_t* kDevice = L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";

// A library whose resource kDevice is `entry`, on the test's clock (so that a backoff never runs
// out by itself), with the shipped symbols loaded.
class TransportFixture : public LibraryFixture {
protected:
    ResourceEntry entry = Entry();

    static ResourceEntry Entry() {
        ResourceEntry e;
        e.host = "127.0.0.1";
        e.identityAt = 0;
        e.timeoutMs = 500;
        e.openTimeoutMs = 2000;
        return e;
    }

    void UseDevice(LibraryOptions options = {}) {
        options.clock = clock.AsClock();
        entry.id = kDevice;
        lib = test_support::DeviceLibrary(entry, std::move(options));
        ASSERT_NE(lib, nullptr);
        ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess) << Narrow(lib->LastErrorText());
    }

    ErrorCode ReadError(const Element& e) {
        Text value;
        ErrorCode error = -1;
        Read(*lib, e, value, error);
        return error;
    }
};

const Element kSeconds{Op::Variable, L"Seconds", L""};

// Each reply the simulator garbles fails the read with TargetUnavailable and a text naming the
// check; the connection is closed, and after the backoff the next read gets the value.
TEST_F(TransportFixture, EveryReplyThatFailsACheckFailsTheCallNamingTheCheck) {
    const struct {
        const char* garbage;
        const char* check;
    } cases[] = {
        {"tid", "transaction id"}, {"protocol", "protocol id 1 (0 expected)"},
        {"unit", "unit "},         {"function", "function"},
        {"count", "byte count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.garbage);
        SimulatorProcess sim({"--fault", std::string("garbage=") + c.garbage + ",area=HR,count=1"});
        ASSERT_TRUE(sim.Start()) << sim.Error();
        entry.port = sim.Port();
        ASSERT_NO_FATAL_FAILURE(UseDevice());
        ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
        EXPECT_EQ(ReadError(kSeconds), ToCode(Error::TargetUnavailable));
        const std::string text = Narrow(lib->LastErrorText());
        EXPECT_THAT(text,
                    StartsWith("ReadVariable Seconds: 127.0.0.1:" + std::to_string(sim.Port()) +
                               " sent a reply that does not fit the request: "));
        EXPECT_THAT(text, HasSubstr(c.check));
        EXPECT_EQ(ReadError(kSeconds), ToCode(Error::TargetUnavailable));
        EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr("1 attempt); next attempt in 0.1 s"));
        clock.Advance(100ms);
        EXPECT_EQ(ReadOk(kSeconds), L"0");
    }
}

// Exceptions 10 and 11 are a gateway's: the device behind it did not answer. The call fails with
// TargetUnavailable and the exception's meaning, the connection stays, and the unit is down for
// its backoff; any other exception is the device's refusal and leaves the link up.
TEST_F(TransportFixture, GatewayExceptionsMakeTheUnitUnavailableAndKeepTheConnection) {
    SimulatorProcess sim({"--fault", "exception=11,area=HR,count=1", "--fault",
                          "exception=10,area=HR,after=1,count=1", "--fault",
                          "exception=2,area=HR,after=2,count=1"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    entry.port = sim.Port();
    ASSERT_NO_FATAL_FAILURE(UseDevice());
    ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
    const std::string peer = "127.0.0.1:" + std::to_string(sim.Port());

    EXPECT_EQ(ReadError(kSeconds), ToCode(Error::TargetUnavailable));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "ReadVariable Seconds: the gateway " + peer +
                  " could not reach the device: Modbus exception 11 (gateway target device "
                  "failed to respond) for HR 100..101");
    EXPECT_EQ(ReadError(kSeconds), ToCode(Error::TargetUnavailable));
    EXPECT_THAT(Narrow(lib->LastErrorText()),
                HasSubstr("(the gateway answered Modbus exception 11 (gateway target device "
                          "failed to respond), 1 attempt); next attempt in 0.1 s"));
    clock.Advance(100ms);
    EXPECT_EQ(ReadError(kSeconds), ToCode(Error::TargetUnavailable));
    EXPECT_THAT(Narrow(lib->LastErrorText()),
                HasSubstr("Modbus exception 10 (gateway path unavailable)"));
    clock.Advance(200ms);
    EXPECT_EQ(ReadError(kSeconds), ToCode(Error::TargetRefused));
    EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr("Modbus exception 2"));
    EXPECT_EQ(ReadOk(kSeconds), L"0");
    // One connection all along: the gateway's link was never dropped.
    EXPECT_THAT(sim.Send("stats"), HasSubstr("accepted=1 "));
}

// A device on a serial line: the near end of `line`, the settings pymodbus takes.
ResourceEntry SerialEntry(const std::string& device, std::uint8_t unit,
                          const wchar_t* id = kDevice) {
    ResourceEntry e;
    e.id = id;
    e.target = TargetKind::ModbusRtu;
    e.device = device;
    e.parity = LineParity::None;
    e.stopBits = 1;
    e.unit = unit;
    e.project = "PYMODBUS_DEVICE";
    e.timeoutMs = 500;
    e.openTimeoutMs = 2000;
    e.backoffMs = 60000;  // a unit that failed stays down for the rest of the test
    e.backoffMaxMs = 60000;
    return e;
}

// An open library of the shipped symbols on `entry`; its open's error code in `error`.
std::unique_ptr<AccessLibrary> OpenLibrary(ResourceEntry entry, ErrorCode& error) {
    const Text id = entry.id;
    auto lib = test_support::DeviceLibrary(std::move(entry));
    EXPECT_NE(lib, nullptr);
    if (lib == nullptr) {
        return nullptr;
    }
    EXPECT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    error = lib->OpenResource(id);
    return lib;
}

const Element kPieces8{Op::ArrayElement, L"Pieces", L"", 8};

// Two units of pymodbus on one serial line, each resource in a library of its own: they share
// the port (which the engine opens exclusively, so a second open of it would fail), read and
// write their own registers, and a third unit that no device answers times out into its own
// backoff without touching the others. A resource with other settings for the line is refused;
// once every resource let go of the line, it opens with them.
TEST(SerialLineTest, UnitsOnOneLineShareItAndEachKeepsItsOwnLink) {
    if (!test_support::HavePymodbus()) {
        GTEST_SKIP() << "pymodbus is not installed for " ZAL_SYSTEM_PYTHON;
    }
    PtyPair pair;
    ASSERT_TRUE(pair.Ok()) << pair.Error();
    auto peer = test_support::PymodbusPeer({"--serial", pair.Second(), "--units", "1,5"});
    peer->PassPort(false);
    ASSERT_TRUE(peer->Start()) << peer->Error();

    ErrorCode error = -1;
    auto one = OpenLibrary(SerialEntry(pair.First(), 1), error);
    ASSERT_EQ(error, kSuccess) << Narrow(one->LastErrorText());
    auto five = OpenLibrary(SerialEntry(pair.First(), 5), error);
    ASSERT_EQ(error, kSuccess) << Narrow(five->LastErrorText());
    auto silent = OpenLibrary(SerialEntry(pair.First(), 2), error);
    ASSERT_EQ(error, kSuccess) << Narrow(silent->LastErrorText());

    EXPECT_EQ(ReadText(*one, kSeconds, error), "17");
    EXPECT_EQ(ReadText(*five, kPieces8, error), "-80");
    five->WriteVariable(L"Seconds", L"555", error);
    EXPECT_EQ(error, kSuccess) << Narrow(five->LastErrorText());
    EXPECT_EQ(ReadText(*five, kSeconds, error), "555");
    EXPECT_EQ(ReadText(*one, kSeconds, error), "17");  // unit 1's registers are its own

    EXPECT_EQ(ReadText(*silent, kSeconds, error),
              "ReadVariable Seconds: " + pair.First() + " unit 2 did not answer within 500 ms");
    EXPECT_EQ(error, ToCode(Error::TargetUnavailable));
    EXPECT_THAT(ReadText(*silent, kSeconds, error), HasSubstr("1 attempt); next attempt in"));
    // Unit 2's timeout is its own: the others read on, the line still open for them.
    EXPECT_EQ(ReadText(*one, kPieces8, error), "-80");
    EXPECT_EQ(ReadText(*five, kSeconds, error), "555");

    // Two threads, one per unit, read at once: their requests take turns on the line.
    std::atomic<int> failed{0};
    const auto hammer = [&failed](AccessLibrary& lib, const char* expected) {
        for (int i = 0; i < 40; ++i) {
            ErrorCode code = -1;
            const std::string text = ReadText(lib, kSeconds, code);
            if (code != kSuccess || text != expected) {
                ADD_FAILURE() << text;
                ++failed;
            }
        }
    };
    std::thread first([&] { hammer(*one, "17"); });
    std::thread second([&] { hammer(*five, "555"); });
    first.join();
    second.join();
    EXPECT_EQ(failed, 0);

    ResourceEntry other = SerialEntry(pair.First(), 7, L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A36}");
    other.baud = 9600;
    auto refused = OpenLibrary(other, error);
    EXPECT_EQ(error, ToCode(Error::TargetUnavailable));
    EXPECT_EQ(Narrow(refused->LastErrorText()),
              "OpenResource {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A36}: " + pair.First() +
                  " is open in this process for resource {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35} "
                  "with 19200 baud 8N1; resource {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A36} asks for "
                  "9600 baud 8N1: the resources on one serial line must give it the same settings");

    one.reset();
    five.reset();
    silent.reset();
    EXPECT_EQ(refused->OpenResource(L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A36}"), kSuccess)
        << Narrow(refused->LastErrorText());
}

// A line that another program holds (the engine takes it with flock and TIOCEXCL), and paths that
// are no serial device: the open fails at once, saying which.
TEST(SerialLineTest, AnOpenOfALineThatCannotBeUsedFailsAtOnceSayingWhy) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.Ok());
    TempDir dir;
    const std::string regular = dir.Write("regular", "not a line").string();
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (dir.path() / "ttyUSB9").string();
    const std::string folder = dir.path().string();

    const int held = ::open(terminal.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const struct {
        std::string device;
        std::string text;
    } cases[] = {
        {terminal.Path(), terminal.Path() + " is in use by another program"},
        {missing, missing + " does not exist"},
        {folder, folder + " is a directory, not a serial device"},
        {regular, regular + " is a regular file, not a serial device"},
        {fifo, fifo + " is a pipe, not a serial device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        ErrorCode error = -1;
        const auto start = std::chrono::steady_clock::now();
        auto lib = OpenLibrary(SerialEntry(c.device, 1), error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(error, ToCode(Error::TargetUnavailable));
        EXPECT_EQ(Narrow(lib->LastErrorText()),
                  "OpenResource {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}: " + c.text);
        EXPECT_EQ(lib->IsOpen(), kFalse16);
    }
    ::close(held);
    ErrorCode error = -1;
    auto lib = OpenLibrary(SerialEntry(terminal.Path(), 1), error);
    EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
}

// RTU frames over TCP, as a serial gateway passes them, against pymodbus with its RTU framer.
TEST(GatewayTest, RtuFramesOverTcpReadAndWritePymodbus) {
    if (!test_support::HavePymodbus()) {
        GTEST_SKIP() << "pymodbus is not installed for " ZAL_SYSTEM_PYTHON;
    }
    auto peer = test_support::PymodbusPeer({"--framer", "rtu"});
    ASSERT_TRUE(peer->Start()) << peer->Error();
    ResourceEntry e = SerialEntry("", 3);
    e.target = TargetKind::ModbusRtuTcp;
    e.device.clear();
    e.host = "127.0.0.1";
    e.port = peer->Port();
    ErrorCode error = -1;
    auto lib = OpenLibrary(e, error);
    ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(ReadText(*lib, kSeconds, error), "17");
    lib->WriteVariable(L"Seconds", L"-7", error);
    EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(ReadText(*lib, kSeconds, error), "-7");
    EXPECT_THAT(peer->Send("decode"), HasSubstr("Seconds=-7 "));
}

// Modbus TCP over IPv6 against the libmodbus server on ::1, the address given as "::1" and in
// brackets; the texts name the peer as [::1]:PORT.
TEST(Ipv6Test, ModbusTcpReachesTheLibmodbusServerOnTheIpv6Loopback) {
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        GTEST_SKIP() << "no IPv6 on this machine";
    }
    ::close(probe);
    test_support::ServerProcess server(ZAL_MODBUS_PEER_SERVER, {"--tcp", "::1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    EXPECT_EQ(server.Address(), "::1");
    TempDir dir;
    const auto symbols = dir.Write("peer.sym",
                                   "SYMBOLS 1\nPROJECT PEER\nCHECKSUM CODE 1\nCHECKSUM "
                                   "CONFIGURATION 2\nCHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n"
                                   "VAR Word : INT AT HR 7\nVAR Pair : DINT AT HR 100\n");
    // The second resource finds what the first wrote: the same server.
    for (const auto& [host, word] : {std::pair{"::1", "4103"}, std::pair{"[::1]", "-2"}}) {
        SCOPED_TRACE(host);
        ResourceEntry e;
        e.id = kDevice;
        e.host = host;
        e.port = server.Port();
        e.timeoutMs = 500;
        auto lib = test_support::DeviceLibrary(e);
        ASSERT_NE(lib, nullptr);
        ASSERT_EQ(lib->LoadSymbols(Wide(symbols)), kSuccess);
        ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
        ErrorCode error = -1;
        EXPECT_EQ(ReadText(*lib, {Op::Variable, L"Word", L""}, error), word);  // 0x1007 first
        EXPECT_EQ(ReadText(*lib, {Op::Variable, L"Pair", L""}, error), "274993253");
        lib->WriteVariable(L"Word", L"-2", error);
        EXPECT_EQ(error, kSuccess);
        EXPECT_EQ(ReadText(*lib, {Op::Variable, L"Word", L""}, error), "-2");
    }
    server.Kill();
    ResourceEntry e;
    e.id = kDevice;
    e.host = "::1";
    e.port = server.Port();
    auto lib = test_support::DeviceLibrary(e);
    ASSERT_EQ(lib->LoadSymbols(Wide(symbols)), kSuccess);
    EXPECT_EQ(lib->OpenResource(kDevice), ToCode(Error::TargetUnavailable));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "OpenResource {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}: the target [::1]:" +
                  std::to_string(server.Port()) + " cannot be reached (connection refused)");
}

// What a trace sink saw: one "sent", "received" or "failed" and the peer per event.
class RecordingSink final : public ::zal::modbus::TraceSink {
public:
    void OnTrace(const ::zal::modbus::TraceEvent& event) noexcept override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const char* kind = event.direction == ::zal::modbus::Direction::Sent       ? "sent"
                           : event.direction == ::zal::modbus::Direction::Received ? "received"
                           : event.direction == ::zal::modbus::Direction::Failed   ? "failed"
                                                                                   : "discarded";
        events_.push_back(std::string(kind) + " " + std::string(event.peer));
    }
    std::vector<std::string> Events() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// The trace sink of the library's options sees every frame of every Modbus client it makes.
TEST_F(TransportFixture, TheOptionsTraceSinkSeesEveryFrame) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    entry.port = sim.Port();
    entry.identityAt.reset();
    auto sink = std::make_shared<RecordingSink>();
    LibraryOptions options;
    options.trace = sink;
    ASSERT_NO_FATAL_FAILURE(UseDevice(std::move(options)));
    ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(ReadOk(kSeconds), L"0");
    const std::string peer = "127.0.0.1:" + std::to_string(sim.Port());
    EXPECT_THAT(sink->Events(), ::testing::ElementsAre("sent " + peer, "received " + peer));
}

// A wake-up descriptor in the options ends the wait of the call in progress at once: the call
// fails with TargetUnavailable, "the call was interrupted", and is no failure of the device (no
// backoff). While the descriptor stays readable every call ends so; once its owner empties it,
// the next call reconnects and reads.
TEST_F(TransportFixture, AWokenWaitEndsTheCallAsInterruptedWithoutABackoff) {
    SimulatorProcess sim({"--fault", "drop,area=HR,count=1"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    entry.port = sim.Port();
    entry.timeoutMs = 10000;
    entry.openTimeoutMs = 10000;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    LibraryOptions options;
    options.wakeDescriptor = wake;
    ASSERT_NO_FATAL_FAILURE(UseDevice(std::move(options)));
    ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());

    // The request to HR goes unanswered; the descriptor is written while the call waits.
    std::thread waker([wake] {
        std::this_thread::sleep_for(100ms);
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });
    const auto start = std::chrono::steady_clock::now();
    const ErrorCode error = ReadError(kSeconds);
    const auto took = std::chrono::steady_clock::now() - start;
    waker.join();
    EXPECT_EQ(error, ToCode(Error::TargetUnavailable));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "ReadVariable Seconds: the call was interrupted before "
              "127.0.0.1:" +
                  std::to_string(sim.Port()) + " answered");
    EXPECT_LT(took, 5s);  // of the call's 10 s

    EXPECT_EQ(ReadError(kSeconds), ToCode(Error::TargetUnavailable));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "ReadVariable Seconds: the call was interrupted before 127.0.0.1:" +
                  std::to_string(sim.Port()) + " could be reached");
    std::uint64_t count = 0;
    ASSERT_EQ(::read(wake, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(ReadOk(kSeconds), L"0");
    ::close(wake);
}

// While the link is down, a reconnect and a probe go on in the background of the calls: once the
// device is back, a read succeeds soon, however far the doubling backoff has grown (here to
// seconds), and no call waits longer than its budget meanwhile. Both a device gone (killed, its
// port refusing) and a device hung (stopped, its kernel still taking the requests).
TEST(RecoveryTest, AReadSucceedsSoonAfterTheDeviceIsBackWhateverTheBackoff) {
    for (const bool hung : {false, true}) {
        SCOPED_TRACE(hung ? "hung" : "killed");
        SimulatorProcess sim;
        ASSERT_TRUE(sim.Start()) << sim.Error();
        ResourceEntry e;
        e.id = kDevice;
        e.host = "127.0.0.1";
        e.port = sim.Port();
        e.identityAt = 0;
        e.timeoutMs = 50;
        e.backoffMs = 1000;
        e.backoffMaxMs = 60000;
        auto lib = test_support::DeviceLibrary(e);
        ASSERT_NE(lib, nullptr);
        ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
        ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());

        std::chrono::steady_clock::duration longest{};
        const auto read = [&] {
            ErrorCode error = -1;
            const auto start = std::chrono::steady_clock::now();
            ReadText(*lib, kSeconds, error);
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
            return error;
        };
        if (hung) {
            sim.Pause();
        } else {
            sim.Kill();
        }
        // Down for 1.3 s of calls every 5 ms: the attempt after the first backoff (1 s) fails,
        // and the next one the backoff waits for lies 2 s after it, 1.7 s after the device's
        // return.
        const auto down = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - down < 1300ms) {
            EXPECT_EQ(read(), ToCode(Error::TargetUnavailable));
            std::this_thread::sleep_for(5ms);
        }
        if (hung) {
            sim.Resume();
        } else {
            ASSERT_TRUE(sim.Start(e.port)) << sim.Error();
        }
        const auto back = std::chrono::steady_clock::now();
        while (read() != kSuccess && std::chrono::steady_clock::now() - back < 10s) {
            std::this_thread::sleep_for(5ms);
        }
        const auto recovered = std::chrono::steady_clock::now() - back;
        EXPECT_LT(recovered, 1s) << "the backoff's next attempt is 1.7 s away";
        EXPECT_LT(longest, 500ms) << "a call of a 50 ms budget";
        EXPECT_EQ(read(), kSuccess);
    }
}

}  // namespace
}  // namespace zal::access::testing
