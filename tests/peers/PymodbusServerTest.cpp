// The access library against pymodbus 3.0 as a generic device (no identity block): the test
// project's variables at the addresses of its symbols file, encoded by pymodbus's own payload
// builder in ABCD and, against symbols with ORDER CDAB, in CDAB; read through the library, then
// written through it and decoded by pymodbus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "LibraryFixture.h"
#include "TestSupport.h"
#include "access_library/Factory.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/SimulatorProcess.h"

namespace zal::access::testing {
namespace {

using test_support::SimulatorProcess;

// The same identifier as the unbraced string given to DeviceLibrary in SetUp, here wide and in
// braces. Change both together, or OpenResource asks for a device that the configuration does not
// name.
constexpr const wchar_t* kDevice = L"{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}";

class PymodbusServerTest : public LibraryFixture,
                           public ::testing::WithParamInterface<const char*> {
protected:
    TempDir dir;
    // Null until SetUp has passed its skip check. Declared after dir, so it is destroyed before
    // the temporary directory.
    std::unique_ptr<SimulatorProcess> peer;

    void SetUp() override {
        // Importing the module in the same interpreter that will run the server gives a nonzero
        // status if either is absent. GTEST_SKIP then returns from SetUp and the test body does
        // not run.
        if (std::system(ZAL_SYSTEM_PYTHON " -c 'import pymodbus' 2>/dev/null") != 0) {
            GTEST_SKIP() << "pymodbus is not installed for " ZAL_SYSTEM_PYTHON;
        }
        // One parameter drives both sides: the server's --order argument and the symbols file, so
        // the two agree on the word order.
        const std::string order = GetParam();
        peer = std::make_unique<SimulatorProcess>(
            std::vector<std::string>{ZAL_SYSTEM_PYTHON, ZAL_PYMODBUS_SERVER},
            std::vector<std::string>{"--order", order});
        // The server has to be started before its port goes into the library's configuration
        // below. A failed assertion here leaves SetUp, and the test body is not run.
        ASSERT_TRUE(peer->Start()) << peer->Error();

        // The test project's symbols file; for CDAB with the file-wide ORDER statement.
        std::string symbols = ReadWholeFile(ZAL_TEST_SYMBOLS_FILE);
        if (order != "ABCD") {
            // The search matches the newline before the first line starting with VAR, and the +1
            // steps over it. "A\nVAR x" is found at 1, so the insertion at 2 gives "A\nORDER
            // CDAB\nVAR x", with the statement ahead of that declaration.
            symbols.insert(symbols.find("\nVAR ") + 1, "ORDER " + order + "\n");
        }
        const auto symbolsFile = dir.Write("device.sym", symbols);
        lib = test_support::DeviceLibrary(dir.path(), "{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}",
                                          peer->Port(),
                                          "identity = \"none\"\nproject = \"PYMODBUS_DEVICE\"\n"
                                          "timeout_ms = 500\nopen_timeout_ms = 2000\n");
        ASSERT_NE(lib, nullptr);
        ASSERT_EQ(lib->LoadSymbols(Wide(symbolsFile)), kSuccess) << Narrow(lib->LastErrorText());
        ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
    }
};

// The peer encodes what the library reads and decodes what the library writes. A mistake made
// alike in the library's reading and writing therefore cannot cancel itself out, as it could in a
// plain round trip.
TEST_P(PymodbusServerTest, ReadsWhatPymodbusEncodedAndWritesWhatItDecodes) {
    // A device without identity block: the target's checksums are unknown.
    EXPECT_EQ(lib->TargetChecksumCode(), 0);
    EXPECT_EQ(lib->TargetChecksumSymbols(), 0);
    // Comparing whole maps also catches a missing or surplus element, not just a wrong value.
    EXPECT_EQ(Snapshot(), (std::map<std::string, Text>{
                              {"Seconds", L"17"},
                              {"Pieces[1]", L"10"},
                              {"Pieces[2]", L"20"},
                              {"Pieces[3]", L"30"},
                              {"Pieces[4]", L"40"},
                              {"Pieces[5]", L"50"},
                              {"Pieces[6]", L"60"},
                              {"Pieces[7]", L"70"},
                              {"Pieces[8]", L"-80"},
                              {"Position[1]", L"123456"},
                              {"Position[2]", L"-0.5"},
                              {"Offset[1, 1]", L"-1"},
                              {"Offset[1, 2]", L"-2"},
                              {"Offset[2, 1]", L"300"},
                              {"Offset[2, 2]", L"400"},
                              {"OS.par01", L"-123456"},
                          }));

    // Each value differs from the one read before, so a write without effect is noticed. The
    // 32-bit values also expose swapped words: 2147483647 is 7FFFFFFF, and with its halves
    // exchanged FFFF7FFF, which is -32769.
    const std::map<std::string, Text> written{
        {"Seconds", L"-2000000000"}, {"Pieces[1]", L"1"},
        {"Pieces[2]", L"-2"},        {"Pieces[3]", L"3"},
        {"Pieces[4]", L"-4"},        {"Pieces[5]", L"5"},
        {"Pieces[6]", L"-6"},        {"Pieces[7]", L"7"},
        {"Pieces[8]", L"-32768"},    {"Position[1]", L"-1.25e+300"},
        {"Position[2]", L"2.5"},     {"Offset[1, 1]", L"111"},
        {"Offset[1, 2]", L"112"},    {"Offset[2, 1]", L"121"},
        {"Offset[2, 2]", L"122"},    {"OS.par01", L"2147483647"},
    };
    for (const Element& e : AllElements()) {
        // at() throws for a name without an entry, so a variable added to the symbols file needs a
        // value in the map too.
        WriteOk(e, written.at(ElementName(e)));
    }
    EXPECT_EQ(peer->Send("decode"),
              "ok Seconds=-2000000000 Pieces=1,-2,3,-4,5,-6,7,-32768 Position=-1.25e+300,2.5 "
              "Offset=111,112,121,122 OS.par01=2147483647");
    EXPECT_EQ(Snapshot(), written);
}

INSTANTIATE_TEST_SUITE_P(WordOrders, PymodbusServerTest, ::testing::Values("ABCD", "CDAB"));

}  // namespace
}  // namespace zal::access::testing
