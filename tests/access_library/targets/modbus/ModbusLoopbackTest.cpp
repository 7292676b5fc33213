// The library against a libmodbus server on loopback that each test starts itself: every access
// kind, writes read back, an open with nothing listening, a server killed and restarted while
// the resource stays open, a device without identity block, a read-only variable.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LibraryFixture.h"
#include "access_library/Factory.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/ServerProcess.h"

namespace zal::access::testing {
namespace {

using namespace std::chrono_literals;
using test_support::ServerProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const wchar_t* kDevice = L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";
constexpr auto kTimeout = 50ms;

// Fails the test when `call` takes ten times the call timeout or more: a guard against a hang,
// no measure of speed.
template <typename Call>
void WithinHangGuard(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10 * kTimeout);
}

class ModbusLoopbackTest : public LibraryFixture {
protected:
    ServerProcess server{ZAL_MODBUS_TEST_SERVER, {}};
    ResourceEntry entry = Entry();

    static ResourceEntry Entry() {
        ResourceEntry e;
        e.host = "127.0.0.1";
        e.identityAt = 0;
        e.timeoutMs = static_cast<std::uint32_t>(kTimeout.count());
        return e;
    }

    // A library whose resource kDevice is the Modbus device of `entry`, on the test's clock, as
    // a caller that names a device itself makes it; no resource file is read.
    void UseDevice() {
        LibraryOptions options;
        options.clock = clock.AsClock();
        entry.id = kDevice;
        lib = test_support::DeviceLibrary(entry, std::move(options));
        ASSERT_NE(lib, nullptr);
    }

    void StartAndOpen(const Text& symbols = ShippedSymbolsFile()) {
        ASSERT_TRUE(server.Start());
        entry.port = server.Port();
        UseDevice();
        ASSERT_EQ(lib->LoadSymbols(symbols), kSuccess) << Narrow(lib->LastErrorText());
        ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
    }

    ErrorCode ReadError(const Element& e) {
        Text value;
        ErrorCode error = -1;
        WithinHangGuard([&] { Read(*lib, e, value, error); });
        return error;
    }

    std::vector<Text> Range(const Text& name, std::int32_t first, std::int32_t last) {
        Variant values;
        ErrorCode error = -1;
        lib->ReadArrayRange(name, first, last, values, error);
        EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
        std::vector<Text> texts;
        for (std::int32_t i = first; values.IsArray() && i <= last; ++i) {
            texts.push_back(values.Element(i)->TextValue());
        }
        return texts;
    }
};

TEST_F(ModbusLoopbackTest, EveryAccessKindReadsTheInitialValuesAndWritesReadBack) {
    ASSERT_NO_FATAL_FAILURE(StartAndOpen());
    EXPECT_EQ(lib->IsOpen(), kTrue16);
    EXPECT_EQ(lib->TargetChecksumCode(), static_cast<std::int32_t>(0x9E3779B9u));
    EXPECT_EQ(lib->TargetChecksumSymbols(), static_cast<std::int32_t>(0x5A17C0DEu));
    EXPECT_EQ(Snapshot(), InitialValues());
    EXPECT_EQ(Range(L"Pieces", 1, 8),
              (std::vector<Text>{L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}));

    const std::map<std::string, Text> written = WrittenValues();
    for (const Element& e : AllElements()) {
        WriteOk(e, written.at(ElementName(e)));
    }
    EXPECT_EQ(Snapshot(), written);

    std::vector<Variant> pieces;
    for (int i = 1; i <= 8; ++i) {
        pieces.push_back(Variant::FromNumber(i * 11));
    }
    ErrorCode error = -1;
    lib->WriteArrayRange(L"Pieces", 1, 8, Variant::FromArray(1, pieces), error);
    ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(Range(L"Pieces", 3, 5), (std::vector<Text>{L"33", L"44", L"55"}));
}

TEST_F(ModbusLoopbackTest, OpenWithNothingListeningFailsQuicklyAndLeavesNothingOpen) {
    // A port that was just free: bound and let go again.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    entry.port = ntohs(address.sin_port);
    UseDevice();
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);

    ErrorCode error = -1;
    WithinHangGuard([&] { error = lib->OpenResource(kDevice); });
    EXPECT_EQ(error, ToCode(Error::TargetUnavailable));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "OpenResource {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}: the target 127.0.0.1:" +
                  std::to_string(entry.port) + " cannot be reached (connection refused)");
    EXPECT_EQ(lib->IsOpen(), kFalse16);
    EXPECT_EQ(lib->TargetChecksumCode(), 0);
}

// The resource stays open while the device is gone: reads fail, at once once the link is known
// to be down, and give values again after the device is back and the backoff has run out.
TEST_F(ModbusLoopbackTest, AKilledServerFailsReadsFastAndARestartedOneGivesValuesAgain) {
    ASSERT_NO_FATAL_FAILURE(StartAndOpen());
    const Element pieces3{Op::ArrayElement, L"Pieces", L"", 3};
    EXPECT_EQ(ReadOk(pieces3), L"3");
    WriteOk(pieces3, L"333");
    const std::uint16_t port = server.Port();
    server.Kill();

    EXPECT_EQ(ReadError(pieces3), ToCode(Error::TargetUnavailable));
    EXPECT_THAT(Narrow(lib->LastErrorText()), StartsWith("ReadArrayElement Pieces[3]: "));
    EXPECT_EQ(ReadError(pieces3), ToCode(Error::TargetUnavailable));
    EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr("1 attempt); next attempt in 0.1 s"));
    EXPECT_EQ(lib->IsOpen(), kTrue16);
    EXPECT_EQ(lib->TargetChecksumCode(), static_cast<std::int32_t>(0x9E3779B9u));

    // Due again, the reconnect is refused: the wait doubles.
    clock.Advance(100ms);
    EXPECT_EQ(ReadError(pieces3), ToCode(Error::TargetUnavailable));
    EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr("cannot be reached (connection refused)"));
    EXPECT_EQ(ReadError(pieces3), ToCode(Error::TargetUnavailable));
    EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr("2 attempts); next attempt in 0.2 s"));

    ASSERT_TRUE(server.Start(port));
    EXPECT_EQ(ReadError(pieces3), ToCode(Error::TargetUnavailable));  // still waiting
    clock.Advance(200ms);
    EXPECT_EQ(ReadOk(pieces3), L"3");  // a new server, from its initial values
    EXPECT_EQ(Snapshot(), InitialValues());
}

// A read-only variable the device's directory lists in its input registers.
TEST_F(ModbusLoopbackTest, AVariableInInputRegistersReadsAndRefusesWrites) {
    TempDir dir;
    const auto symbols =
        dir.Write("temperature.sym",
                  "SYMBOLS 1\nPROJECT TEST_ZOLVACCESSLIBRARY01\nCHECKSUM CODE 1\n"
                  "CHECKSUM CONFIGURATION 2\nCHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n"
                  "VAR Temperature : REAL\nVAR Seconds : DINT\n");
    ASSERT_NO_FATAL_FAILURE(StartAndOpen(Wide(symbols)));
    const Element temperature{Op::Variable, L"Temperature", L""};
    EXPECT_EQ(ReadOk(temperature), L"21.5");
    ErrorCode error = -1;
    lib->WriteVariable(L"Temperature", L"1", error);
    EXPECT_EQ(error, ToCode(Error::ReadOnly));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "WriteVariable Temperature: Temperature is read-only: it lives in the target's "
              "input registers (IR 500), which clients can only read");
    EXPECT_EQ(ReadOk(temperature), L"21.5");
}

// Without identity block the symbols' AT clauses say where each variable is; the target reports
// no checksums, and a variable without AT clause is missing with the reason.
TEST_F(ModbusLoopbackTest, ADeviceWithoutIdentityIsReadThroughTheSymbolsLayout) {
    server.SetArguments({"--no-identity"});
    entry.identityAt.reset();
    TempDir dir;
    const auto symbols =
        dir.Write("generic.sym",
                  "SYMBOLS 1\nPROJECT GENERIC\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
                  "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n"
                  "VAR Seconds : DINT AT HR 100\n"
                  "VAR Pieces : ARRAY[1..8] OF INT AT HR 102\n"
                  "VAR Position : ARRAY[1..2] OF LREAL AT HR 110\n"
                  "VAR Offset : ARRAY[1..2, 1..2] OF INT AT HR 118\n"
                  "PARAM OS.par01 : DINT AT HR 122\n"
                  "VAR Missing : INT AT HR 2000\n"
                  "VAR Loose : INT\n");
    ASSERT_NO_FATAL_FAILURE(StartAndOpen(Wide(symbols)));
    EXPECT_EQ(lib->TargetChecksumCode(), 0);
    EXPECT_EQ(lib->ProjectChecksumCode(), 1);
    EXPECT_EQ(Snapshot(), InitialValues());

    EXPECT_EQ(ReadError({Op::Variable, L"Missing", L""}), ToCode(Error::TargetRefused));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "ReadVariable Missing: the target refused the request: Modbus exception 2 (illegal "
              "data address) for HR 2000");
    EXPECT_EQ(ReadOk({Op::Variable, L"Seconds", L""}), L"0");  // the link stayed up

    EXPECT_EQ(ReadError({Op::Variable, L"Loose", L""}), ToCode(Error::NotOnTarget));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "ReadVariable Loose: the symbols give Loose no Modbus address (AT clause), and "
              "127.0.0.1:" +
                  std::to_string(server.Port()) + " reports no directory");
}

// A device without identity block of many variables, one a register: the open binds each
// declared name to the target's variable of that name within its guard, as a small project does.
TEST_F(ModbusLoopbackTest, ADeviceWithoutIdentityOfManyVariablesOpensWithinTheGuard) {
    server.SetArguments({"--no-identity"});
    entry.identityAt.reset();
    TempDir dir;
    std::string text =
        "SYMBOLS 1\nPROJECT GENERIC\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
        "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n";
    for (int i = 0; i < 20000; ++i) {
        text += "VAR R" + std::to_string(i) + " : INT AT HR " + std::to_string(i) + "\n";
    }
    const auto symbols = dir.Write("registers.sym", text);
    ASSERT_TRUE(server.Start());
    entry.port = server.Port();
    UseDevice();
    ASSERT_EQ(lib->LoadSymbols(Wide(symbols)), kSuccess) << Narrow(lib->LastErrorText());
    ErrorCode error = -1;
    WithinHangGuard([&] { error = lib->OpenResource(kDevice); });
    ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(ReadOk({Op::Variable, L"r103", L""}), L"2");  // Pieces[2] of the test project
    EXPECT_EQ(ReadError({Op::Variable, L"R20000", L""}), ToCode(Error::UnknownName));
}

// Every wait of the engine is a poll, so a connection whose descriptor lies above FD_SETSIZE
// (which a select() could not take) works like any other: with every lower descriptor taken, the
// open, a read and a write go through.
TEST_F(ModbusLoopbackTest, AConnectionWithADescriptorAboveFdSetSizeWorks) {
    ASSERT_TRUE(server.Start());
    entry.port = server.Port();
    UseDevice();
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t wanted = FD_SETSIZE + 100;
    if (limit.rlim_max < wanted) {
        GTEST_SKIP() << "the hard limit of open files is below " << wanted;
    }
    const rlimit before = limit;
    limit.rlim_cur = std::max(limit.rlim_cur, wanted);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> held;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        held.push_back(fd);
        if (fd > FD_SETSIZE) {
            break;
        }
    }
    ErrorCode error = -1;
    WithinHangGuard([&] { error = lib->OpenResource(kDevice); });
    const std::string text = Narrow(lib->LastErrorText());
    Text seconds;
    ErrorCode readError = -1;
    const Element pieces{Op::ArrayElement, L"Pieces", L"", 2};
    WithinHangGuard([&] { Read(*lib, pieces, seconds, readError); });
    // The connection's descriptor: the lowest free one, above every one held.
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (const int fd : held) {
        ::close(fd);
    }
    ::close(next);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_GT(held.back(), FD_SETSIZE);
    EXPECT_GT(next, held.back() + 1);
    EXPECT_EQ(error, kSuccess) << text;
    EXPECT_EQ(readError, kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(seconds, L"2");
}

// A listener that never accepts, its backlog full: the device's kernel drops the connect's SYN,
// and the open gives up when its wait runs out.
TEST_F(ModbusLoopbackTest, AConnectThatIsNeverAnsweredEndsWithTheCallsWait) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    entry.port = ntohs(address.sin_port);
    UseDevice();
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    ErrorCode error = -1;
    WithinHangGuard([&] { error = lib->OpenResource(kDevice); });
    EXPECT_EQ(error, ToCode(Error::TargetUnavailable));
    EXPECT_THAT(Narrow(lib->LastErrorText()),
                HasSubstr("cannot be reached (no answer within 50 ms)"));
    for (const int fd : queued) {
        ::close(fd);
    }
    ::close(listener);
}

// A hung device (stopped; its kernel still takes the requests): the call ends with its budget, a
// write says it may have been carried out, later calls fail fast, and once the device runs again
// values come back.
TEST_F(ModbusLoopbackTest, AHungServerTimesOutWithinTheBudgetAndRecoversWhenItRunsAgain) {
    ASSERT_NO_FATAL_FAILURE(StartAndOpen());
    const Element seconds{Op::Variable, L"Seconds", L""};
    EXPECT_EQ(ReadOk(seconds), L"0");
    server.Pause();
    ErrorCode error = -1;
    WithinHangGuard([&] { lib->WriteVariable(L"Seconds", L"77", error); });
    EXPECT_EQ(error, ToCode(Error::TargetUnavailable));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "WriteVariable Seconds: 127.0.0.1:" + std::to_string(server.Port()) +
                  " did not answer within 50 ms; the write may have been carried out: a read tells "
                  "whether it was");
    EXPECT_EQ(ReadError(seconds), ToCode(Error::TargetUnavailable));
    EXPECT_THAT(Narrow(lib->LastErrorText()),
                HasSubstr("is not connected (no answer within 50 ms, 1 attempt)"));

    server.Resume();
    clock.Advance(100ms);
    // The request was in the device's hands: it carried the write out after all.
    EXPECT_EQ(ReadOk(seconds), L"77");
    EXPECT_EQ(ReadOk({Op::ArrayElement, L"Pieces", L"", 8}), L"8");
}

}  // namespace
}  // namespace zal::access::testing
