// The frame trace that ZOLV_ACCESS_PCAP and ZOLV_ACCESS_TRACE turn on for any program using the
// library: two instances on the simulator write one capture that tshark decodes whole, and a file
// that cannot be opened is said once, by the first successful open, which it does not stop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "access_library/text/TextConvert.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/SimulatorProcess.h"
#include "test_support/Tshark.h"

namespace zal::access::testing {
namespace {

using namespace std::chrono_literals;
using test_support::SimulatorProcess;
using Lines = std::vector<std::string>;

constexpr const char* kDevice = "{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";

// The environment variable set for the test's scope only.
class Environment {
public:
    Environment(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~Environment() { ::unsetenv(name_); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    const char* name_;
};

std::unique_ptr<AccessLibrary> OpenOn(const TempDir& dir, const SimulatorProcess& sim,
                                      std::wstring& openText) {
    auto lib = test_support::DeviceLibrary(dir.path(), kDevice, sim.Port(),
                                           "identity = \"none\"\ntimeout_ms = 1000\n");
    EXPECT_NE(lib, nullptr);
    if (lib == nullptr) {
        return nullptr;
    }
    EXPECT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(lib->OpenResource(text::FromUtf8(kDevice)), kSuccess) << Narrow(lib->LastErrorText());
    openText = lib->LastErrorText();
    return lib;
}

std::wstring ReadSeconds(AccessLibrary& lib) {
    Text value;
    ErrorCode code = -1;
    lib.ReadVariable(L"Seconds", value, code);
    EXPECT_EQ(code, kSuccess) << Narrow(lib.LastErrorText());
    return lib.LastErrorText();
}

TEST(EnvironmentTrace, TwoInstancesWriteOneCaptureThatTsharkDecodes) {
    SimulatorProcess sim({"--quiet"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    TempDir dir;
    const std::string file = (dir.path() / "env.pcap").string();
    {
        const Environment pcap("ZOLV_ACCESS_PCAP", file);
        std::wstring said;
        auto first = OpenOn(dir, sim, said);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(Narrow(said), "");
        ReadSeconds(*first);
        // A second instance made later shares the file: nothing of the first is lost.
        auto second = OpenOn(dir, sim, said);
        ASSERT_NE(second, nullptr);
        ReadSeconds(*second);
        ReadSeconds(*first);
    }
    // The instances are gone, the process's sink writes on its own a few times a second.
    const std::string decode = "-o mbtcp.tcp.port:" + std::to_string(sim.Port()) +
                               " -Y mbtcp -T fields -E separator=, -e tcp.stream -e "
                               "mbtcp.trans_id -e modbus.func_code -e modbus.reference_num";
    const Lines expected = {"0,1,3,100", "0,1,3,", "1,1,3,100", "1,1,3,", "0,2,3,100", "0,2,3,"};
    Lines rows;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         !test_support::Tshark(file, decode, rows) || rows != expected;) {
        if (std::chrono::steady_clock::now() > until) {
            ASSERT_TRUE(test_support::Tshark(file, decode, rows));
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(rows, expected);
}

TEST(EnvironmentTrace, AFileThatCannotBeOpenedIsSaidOnceAndStopsNoOpen) {
    SimulatorProcess sim({"--quiet"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    TempDir dir;
    const std::string missing = (dir.path() / "no-such-folder" / "trace.txt").string();
    const Environment trace("ZOLV_ACCESS_TRACE", missing);
    std::wstring said;
    auto first = OpenOn(dir, sim, said);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Narrow(said), "ZOLV_ACCESS_TRACE: cannot open \"" + missing +
                                "\" for the trace: no such file or directory; the library works "
                                "on without this trace");
    // The next successful call clears it as usual; a new open has nothing more to say, nor has
    // another instance.
    EXPECT_EQ(Narrow(ReadSeconds(*first)), "");
    ASSERT_EQ(first->Close(), kSuccess);
    ASSERT_EQ(first->OpenResource(text::FromUtf8(kDevice)), kSuccess);
    EXPECT_EQ(Narrow(first->LastErrorText()), "");
    auto second = OpenOn(dir, sim, said);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Narrow(said), "");
}

}  // namespace
}  // namespace zal::access::testing
