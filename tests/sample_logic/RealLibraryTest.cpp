// The window logic on our own access library, with the built-in simulated target running the test
// project.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "access_library/Factory.h"

#define ZAL_WIDEN_TEXT(text) L##text
#define ZAL_WIDE(text) ZAL_WIDEN_TEXT(text)

namespace zal::logic::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<Text> kChecksumLabels = {
    L"ProjectChecksumCodeValue",    L"ProjectChecksumConfigurationValue",
    L"ProjectChecksumSourcesValue", L"ProjectChecksumSymbolsValue",
    L"TargetChecksumCodeValue",     L"TargetChecksumConfigurationValue",
    L"TargetChecksumSourcesValue",  L"TargetChecksumSymbolsValue",
};

const std::vector<Text> kPolledLabels = {
    L"SecondsValue",   L"PiecesValue(0)",   L"PiecesValue(1)",   L"PiecesValue(2)",
    L"PiecesValue(3)", L"PiecesValue(4)",   L"PiecesValue(5)",   L"PiecesValue(6)",
    L"PiecesValue(7)", L"PositionValue(0)", L"PositionValue(1)", L"OffsetValue(0)",
    L"OffsetValue(1)", L"OffsetValue(2)",   L"OffsetValue(3)",   L"OSpar01Value",
};

// The values of the polled labels in the order above.
const std::vector<Text> kInitialValues = {L"0",  L"1",  L"2",  L"3",   L"4",     L"5",
                                          L"6",  L"7",  L"8",  L"1.5", L"-2.25", L"11",
                                          L"12", L"21", L"22", L"42"};

bool AnyStartsWith(const Log& log, const wchar_t* prefix) {
    return std::any_of(log.begin(), log.end(),
                       [prefix](const Text& entry) { return entry.rfind(prefix, 0) == 0; });
}

class RealLibraryTest : public ::testing::Test {
  protected:
    Log log;
    FakeView view{log};
    FakeTickSource ticks{log};
    std::chrono::steady_clock::time_point clock{1000h};
    SampleWindow window{
        view, [this] { return access::CreateAccessLibrary([this] { return clock; }); }, ticks};

    void SetUp() override {
        view.programFolder = ZAL_WIDE(ZAL_TEST_PROJECT_FOLDER);
        window.Load();
    }

    void Open() {
        log.clear();
        window.OpenButtonClick();
        ASSERT_FALSE(AnyStartsWith(log, L"message"));
    }

    // Runs a whole cycle in the given mode, 233 ms long.
    void RunCycle(bool rangeMode) {
        ASSERT_EQ(window.State().PollStep, 0);
        ticks.next = {1000, rangeMode ? 15000U : 5000U, 1233};
        for (int i = 0; i < 16; ++i) {
            window.UpdateTimerTimer();
            if (window.State().PollStep == 0) {
                break;
            }
        }
        ASSERT_EQ(window.State().PollStep, 0);
        ASSERT_EQ(window.State().UsingArrayRangeMode, rangeMode);
    }

    std::vector<Text> PolledCaptions() const {
        std::vector<Text> captions;
        for (const Text& label : kPolledLabels) {
            const auto caption = view.captions.find(label);
            captions.push_back(caption == view.captions.end() ? L"(none)" : caption->second);
        }
        return captions;
    }
};

TEST_F(RealLibraryTest, TheDefaultTextsOpenTheTestProjectAndShowItsChecksums) {
    Open();
    const std::vector<Text> expected = {L"9E3779B9", L"2C1B3C6D", L"D4E5F607", L"5A17C0DE",
                                        L"9E3779B9", L"2C1B3C6D", L"D4E5F607", L"5A17C0DE"};
    for (std::size_t i = 0; i < kChecksumLabels.size(); ++i) {
        EXPECT_EQ(view.captions.at(kChecksumLabels[i]), expected[i]) << kChecksumLabels[i];
    }
    EXPECT_EQ(view.captions.at(L"UsingArrayRangeModeValue"), L"OFF");
    EXPECT_NE(std::find(log.begin(), log.end(), L"enable CloseButton 1"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), L"timer 1"), log.end());
}

class RealCycleTest : public RealLibraryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RealCycleTest, ACycleShowsTheTestProjectValues) {
    Open();
    RunCycle(GetParam());
    EXPECT_EQ(PolledCaptions(), kInitialValues);
    EXPECT_EQ(view.captions.at(L"UsingArrayRangeModeValue"), GetParam() ? L"ON" : L"OFF");
    EXPECT_EQ(view.captions.at(L"MeanTimeValue"), L"15.53 mS");
}

TEST_P(RealCycleTest, SecondsFollowTheLibraryClock) {
    Open();
    RunCycle(GetParam());
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"0");
    clock += 3s;
    RunCycle(GetParam());
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"3");
    clock += 1500ms;
    RunCycle(GetParam());
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"4");
}

TEST_P(RealCycleTest, ResetAllIsReadBackByTheNextCycle) {
    Open();
    RunCycle(GetParam());
    clock += 7s;
    window.State().PollStep = 12;
    window.ResetAllButtonClick();
    EXPECT_EQ(window.State().PollStep, 0);
    clock += 2s;
    RunCycle(GetParam());
    const std::vector<Text> expected = {L"2",    L"1000", L"2000", L"3000", L"4000", L"5000",
                                        L"6000", L"7000", L"8000", L"0",    L"0",    L"0",
                                        L"0",    L"0",    L"0",    L"0"};
    EXPECT_EQ(PolledCaptions(), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, RealCycleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return std::string(mode.param ? "RangeMode" : "ElementMode");
                         });

TEST_F(RealLibraryTest, CloseShowsTheClosedDisplayAndOpenWorksAgain) {
    Open();
    RunCycle(true);
    log.clear();
    window.CloseButtonClick();
    EXPECT_FALSE(AnyStartsWith(log, L"message"));
    for (const auto& [label, caption] : view.captions) {
        EXPECT_EQ(caption, L"*") << label;
    }
    EXPECT_EQ(view.captions.size(), 26U);
    EXPECT_NE(std::find(log.begin(), log.end(), L"enable OpenButton 1"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), L"timer 0"), log.end());

    Open();
    EXPECT_EQ(view.captions.at(L"UsingArrayRangeModeValue"), L"ON");
    RunCycle(false);
    EXPECT_EQ(PolledCaptions(), kInitialValues);
}

TEST_F(RealLibraryTest, AMissingSymbolsFileIsReportedWithTheLibraryText) {
    view.symbolsFileText = L"  NO_SUCH_FILE.SYM ";
    log.clear();
    window.OpenButtonClick();
    std::vector<Text> messages;
    for (const Text& entry : log) {
        if (entry.rfind(L"message ", 0) == 0) {
            messages.push_back(entry);
        }
    }
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(messages[0].find(L"NO_SUCH_FILE.SYM"), std::wstring::npos) << messages[0];
    EXPECT_EQ(std::find(log.begin(), log.end(), L"text ResourceIDValue"), log.end());
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"*");
}

TEST_F(RealLibraryTest, UnloadClosesAndReleasesTheLibrary) {
    Open();
    std::int16_t cancel = 0;
    log.clear();
    window.Unload(cancel);
    EXPECT_EQ(window.State().Library, nullptr);
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace zal::logic::testing
