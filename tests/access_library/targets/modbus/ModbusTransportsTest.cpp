// The library's Modbus target over the engine, end to end: replies that fail a check (from the
// target simulator's faults) and gateway exceptions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LibraryFixture.h"
#include "access_library/Factory.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/SimulatorProcess.h"

namespace zal::access::testing {
namespace {

using namespace std::chrono_literals;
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

}  // namespace
}  // namespace zal::access::testing
