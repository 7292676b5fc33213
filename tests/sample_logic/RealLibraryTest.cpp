// The window logic on our own access library, with the built-in simulated target running the test
// project.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "access_library/Factory.h"
#include "test_support/TestText.h"

// Two steps are needed because ## pastes its operand before macros in it are expanded. ZAL_WIDE
// expands ZAL_TEST_PROJECT_FOLDER to its string literal first, and only then does the inner macro
// put L in front. Used directly, ZAL_WIDEN_TEXT would produce the name LZAL_TEST_PROJECT_FOLDER.
#define ZAL_WIDEN_TEXT(text) L##text
#define ZAL_WIDE(text) ZAL_WIDEN_TEXT(text)

namespace zal::logic::testing {
namespace {

using namespace std::chrono_literals;

// The captions of the polled labels, by label, that a cycle shows on a target just started.
std::map<Text, Text> InitialCaptions() {
    // The keys also serve as the list of polled labels: PolledCaptions and the Reset All test walk
    // this map, so a label left out here is compared nowhere. There are 16 in all, 8 below and 8
    // Pieces.
    std::map<Text, Text> captions = {
        {Name(ValueLabel::SecondsValue), L"0"},
        {Name(ValueLabelArray::PositionValue, 0), L"1.5"},
        {Name(ValueLabelArray::PositionValue, 1), L"-2.25"},
        {Name(ValueLabelArray::OffsetValue, 0), L"11"},
        {Name(ValueLabelArray::OffsetValue, 1), L"12"},
        {Name(ValueLabelArray::OffsetValue, 2), L"21"},
        {Name(ValueLabelArray::OffsetValue, 3), L"22"},
        {Name(ValueLabel::OSpar01Value), L"42"},
    };
    // Label indices start at 0 and the values at 1: PiecesValue(0) shows 1 and PiecesValue(7)
    // shows 8.
    for (int i = 0; i < ElementCount(ValueLabelArray::PiecesValue); ++i) {
        captions[Name(ValueLabelArray::PiecesValue, i)] = std::to_wstring(i + 1);
    }
    return captions;
}

bool AnyStartsWith(const Log& log, const wchar_t* prefix) {
    // With start position 0, rfind can match only at the very beginning, so this tests for a
    // prefix and does not find the text further inside an entry.
    return std::any_of(log.begin(), log.end(),
                       [prefix](const Text& entry) { return entry.rfind(prefix, 0) == 0; });
}

class RealLibraryTest : public ::testing::Test {
protected:
    // The order of these members matters. The view and the ticks are built from the log, and the
    // window from both of them, so the window must come last; it is then also destroyed first.
    Log log;
    FakeView view{log};
    FakeTickSource ticks{log};
    // Time stands still unless a test adds to this member, which makes the Seconds captions exact.
    std::chrono::steady_clock::time_point clock{1000h};
    // The outer lambda makes a library whenever the window asks for one. The inner one reads the
    // member at each call, so a test that advances the clock is noticed by a library that is
    // already open.
    SampleWindow window{
        view, [this] { return access::CreateAccessLibrary([this] { return clock; }); }, ticks};

    void SetUp() override {
        view.programFolder = ZAL_WIDE(ZAL_TEST_PROJECT_FOLDER);
        window.Load();
    }

    void Open() {
        // Clearing first limits the check below, and the callers' searches, to the entries of this
        // click. A failed ASSERT leaves only this helper; the calling test goes on.
        log.clear();
        window.OpenButtonClick();
        ASSERT_FALSE(AnyStartsWith(log, L"message"));
    }

    // Runs a whole cycle in the given mode, 233 ms long.
    void RunCycle(bool rangeMode) {
        ASSERT_EQ(window.State().PollStep, 0);
        // The readings are the cycle's start, the one that selects the mode (15000 for range mode,
        // 5000 for element mode) and its end: 1233 - 1000 = 233 ms.
        ticks.next = {1000, rangeMode ? 15000U : 5000U, 1233};
        // A cycle is over when PollStep is back at 0. The limit of 16 ticks keeps a cycle that
        // never gets there from hanging the test; the assertion after the loop then fails.
        for (int i = 0; i < 16; ++i) {
            window.UpdateTimerTimer();
            if (window.State().PollStep == 0) {
                break;
            }
        }
        ASSERT_EQ(window.State().PollStep, 0);
        ASSERT_EQ(window.State().UsingArrayRangeMode, rangeMode);
    }

    // What the polled labels show now, by label.
    std::map<Text, Text> PolledCaptions() const {
        std::map<Text, Text> captions;
        // Only polled labels are collected, so checksums, mode and mean time stay out of the
        // comparison. A label without a caption becomes "(none)" and shows up as a difference
        // between the maps instead of an exception.
        for (const auto& [label, initial] : InitialCaptions()) {
            const auto caption = view.captions.find(label);
            captions[label] = caption == view.captions.end() ? L"(none)" : caption->second;
        }
        return captions;
    }
};

TEST_F(RealLibraryTest, TheDefaultTextsOpenTheTestProjectAndShowItsChecksums) {
    Open();
    const std::map<ValueLabel, Text> expected = {
        {ValueLabel::ProjectChecksumCodeValue, L"9E3779B9"},
        {ValueLabel::ProjectChecksumConfigurationValue, L"2C1B3C6D"},
        {ValueLabel::ProjectChecksumSourcesValue, L"D4E5F607"},
        {ValueLabel::ProjectChecksumSymbolsValue, L"5A17C0DE"},
        {ValueLabel::TargetChecksumCodeValue, L"9E3779B9"},
        {ValueLabel::TargetChecksumConfigurationValue, L"2C1B3C6D"},
        {ValueLabel::TargetChecksumSourcesValue, L"D4E5F607"},
        {ValueLabel::TargetChecksumSymbolsValue, L"5A17C0DE"},
    };
    for (const auto& [label, caption] : expected) {
        EXPECT_EQ(view.captions.at(Name(label)), caption) << Name(label);
    }
    // No cycle has run yet, so the mode is still the initial one.
    EXPECT_EQ(view.captions.at(L"UsingArrayRangeModeValue"), L"OFF");
    EXPECT_NE(std::find(log.begin(), log.end(), L"enable CloseButton 1"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), L"timer 1"), log.end());
}

// The parameter is the mode, true for range mode, so each test of this suite runs once in each.
class RealCycleTest : public RealLibraryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RealCycleTest, ACycleShowsTheTestProjectValues) {
    Open();
    RunCycle(GetParam());
    EXPECT_EQ(PolledCaptions(), InitialCaptions());
    EXPECT_EQ(view.captions.at(L"UsingArrayRangeModeValue"), GetParam() ? L"ON" : L"OFF");
    // The 233 ms that RunCycle sets up give 233 / 15 = 15.53, the same in both modes.
    EXPECT_EQ(view.captions.at(L"MeanTimeValue"), L"15.53 mS");
}

TEST_P(RealCycleTest, SecondsFollowTheLibraryClock) {
    Open();
    RunCycle(GetParam());
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"0");
    clock += 3s;
    RunCycle(GetParam());
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"3");
    // The clock is now 3 + 1.5 = 4.5 s past the start, and the caption shows the whole seconds, 4.
    clock += 1500ms;
    RunCycle(GetParam());
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"4");
}

TEST_P(RealCycleTest, ResetAllIsReadBackByTheNextCycle) {
    Open();
    RunCycle(GetParam());
    // Time passes both before and after the reset. Without the write to Seconds the next cycle
    // would show 7 + 2 = 9; with it, 2.
    clock += 7s;
    // Puts the window in the middle of a cycle, so that the 0 expected below must come from the
    // click. RunCycle needs that 0 too.
    window.State().PollStep = 12;
    window.ResetAllButtonClick();
    EXPECT_EQ(window.State().PollStep, 0);
    clock += 2s;
    RunCycle(GetParam());
    // Reset All writes 0 everywhere and 1000 to 8000 into Pieces; Seconds has counted on since.
    std::map<Text, Text> expected;
    // Every polled label starts out as 0 here; Pieces and Seconds are then overwritten, so those
    // assignments have to follow this loop.
    for (const auto& [label, initial] : InitialCaptions()) {
        expected[label] = L"0";
    }
    for (int i = 0; i < ElementCount(ValueLabelArray::PiecesValue); ++i) {
        expected[Name(ValueLabelArray::PiecesValue, i)] = std::to_wstring(1000 * (i + 1));
    }
    expected[Name(ValueLabel::SecondsValue)] = L"2";
    EXPECT_EQ(PolledCaptions(), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, RealCycleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             // The returned text becomes the last part of the test's name, where
                             // GoogleTest accepts only letters, digits and underscores.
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
    // 8 checksums, 16 polled values, the mode and the mean time make 26, so the loop above has
    // seen the whole display.
    EXPECT_EQ(view.captions.size(), 26U);
    EXPECT_NE(std::find(log.begin(), log.end(), L"enable OpenButton 1"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), L"timer 0"), log.end());

    Open();
    // The mode of the last cycle outlives closing and reopening; only the next cycle selects it
    // anew.
    EXPECT_EQ(view.captions.at(L"UsingArrayRangeModeValue"), L"ON");
    RunCycle(false);
    EXPECT_EQ(PolledCaptions(), InitialCaptions());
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
    // An ASSERT, because messages[0] is read next and must exist.
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(messages[0].find(L"NO_SUCH_FILE.SYM"), std::wstring::npos) << messages[0];
    // The resource box was not read: opening ended at the symbols file.
    EXPECT_EQ(std::find(log.begin(), log.end(), L"text ResourceIDValue"), log.end());
    EXPECT_EQ(view.captions.at(L"SecondsValue"), L"*");
}

// The default texts of the two text boxes.
const Text kDefaultSymbolsFile = L"TEST_ZOLVACCESSLIBRARY01.SYM";
using test_support::kDefaultResourceId;

struct TypedText {
    Text typed;
    std::string shown;  // part of the message
};

// The messages the last action showed.
std::vector<Text> Messages(const Log& log) {
    std::vector<Text> messages;
    for (const Text& entry : log) {
        if (entry.rfind(L"message ", 0) == 0) {
            // 8 is the length of "message " with its space, which leaves the bare message text.
            messages.push_back(entry.substr(8));
        }
    }
    return messages;
}

using test_support::Narrow;

class BadTextTest : public RealLibraryTest {
protected:
    // Opens with `symbolsFile` and `resourceId` typed in; expects one message that holds `shown`
    // and the closed display, then opens and closes with the default texts.
    void OpenFailsThenTheDefaultsOpen(const Text& symbolsFile, const Text& resourceId,
                                      const std::string& shown) {
        view.symbolsFileText = symbolsFile;
        view.resourceIdText = resourceId;
        log.clear();
        window.OpenButtonClick();
        const std::vector<Text> messages = Messages(log);
        ASSERT_EQ(messages.size(), 1U);
        EXPECT_NE(Narrow(messages[0]).find(shown), std::string::npos) << Narrow(messages[0]);
        // Some cases type 10000 characters, so a message that repeated the typed text in full
        // would fail here.
        EXPECT_LT(messages[0].size(), 500U);
        EXPECT_EQ(std::find(log.begin(), log.end(), L"timer 1"), log.end());
        EXPECT_EQ(view.captions.at(L"SecondsValue"), L"*");
        EXPECT_NE(std::find(log.begin(), log.end(), L"enable OpenButton 1"), log.end());

        // The same window is used again, which shows that the failed opening left nothing behind
        // that hinders a good one.
        view.symbolsFileText = kDefaultSymbolsFile;
        view.resourceIdText = kDefaultResourceId;
        Open();
        EXPECT_NE(std::find(log.begin(), log.end(), L"timer 1"), log.end());
        log.clear();
        window.CloseButtonClick();
        EXPECT_TRUE(Messages(log).empty());
    }
};

TEST_F(BadTextTest, SymbolsFileNamesThatReachNoSymbolsFileShowOneMessage) {
    const Text folder = ZAL_WIDE(ZAL_TEST_PROJECT_FOLDER);
    // Empty and blank texts share one message. "/dev/zero" exists but is a device, so it is
    // refused for its kind. In "TEST\x0001.SYM" the escape ends at the dot and gives a single
    // control character, which the message shows as '?'.
    const TypedText cases[] = {
        {L"", "no file name was given"},
        {L"    ", "no file name was given"},
        {folder, "it is a directory, not a file"},
        {L"/", "it is a directory, not a file"},
        {L"..", "it is a directory, not a file"},
        {L"../NO_SUCH_FOLDER/../TEST_ZOLVACCESSLIBRARY01.SYM", "no such file"},
        {L"/dev/zero", "it is not a regular file"},
        {Text(10000, L'x'), "the name is too long"},
        {L"TEST\x0001.SYM", "TEST?.SYM\": no such file"},
        {folder + L"/TEST_ZOLVACCESSLIBRARY01.SYMx", "no such file"},
    };
    for (const TypedText& c : cases) {
        // Names the case in failure output, cut to 80 characters so that the long text does not
        // flood it.
        SCOPED_TRACE(Narrow(c.typed.substr(0, 80)));
        OpenFailsThenTheDefaultsOpen(c.typed, kDefaultResourceId, c.shown);
    }
}

// Which texts are identifiers is the library's to show; here the window's part: the text goes to
// the library as typed (a tab stays, shown as '?'), empty, long, or naming no resource.
TEST_F(BadTextTest, ResourceIdentifiersThatNameNoResourceShowOneMessage) {
    const std::string malformed = "is not a resource identifier; expected the form";
    const TypedText cases[] = {
        {L"", malformed},
        {L"6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB", malformed},
        {L"\t{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}", "\"?{6C053B0A"},
        {Text(10000, L'{'), malformed},
        {L"{00000000-0000-0000-0000-000000000000}", "no resource of this identifier is known"},
    };
    for (const TypedText& c : cases) {
        SCOPED_TRACE(Narrow(c.typed.substr(0, 80)));
        OpenFailsThenTheDefaultsOpen(kDefaultSymbolsFile, c.typed, c.shown);
    }
}

TEST_F(RealLibraryTest, UnloadClosesAndReleasesTheLibrary) {
    Open();
    std::int16_t cancel = 0;
    log.clear();
    window.Unload(cancel);
    EXPECT_EQ(window.State().Library, nullptr);
    // Unlike CloseButtonClick, Unload does not touch the view: no closed display and no "timer 0"
    // entry.
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace zal::logic::testing
