// Load, Open, Close and Unload.
#include <cstdint>
#include <string>

#include "WindowFixture.h"

namespace zal::logic::testing {
namespace {

using ::testing::ElementsAreArray;

const Text kDefaultId = test_support::kDefaultResourceId;
// Folder and file name are joined by a backslash even though the folder itself uses slashes; this
// is the path LoadSymbols must receive.
const Text kDefaultSymbols = L"/opt/sample\\TEST_ZOLVACCESSLIBRARY01.SYM";

// --- Load ---

TEST_F(WindowTest, LoadCreatesTheLibraryPreparesTheWindowAndShowsTheClosedDisplay) {
    // A leftover step shows that Load really resets it, since 0 could be there already.
    State().PollStep = 7;
    window->Load();
    EXPECT_EQ(script.created, 1);
    EXPECT_NE(State().Library, nullptr);
    EXPECT_EQ(State().PollStep, 0);
    // The timer is left alone: it is disabled by design.
    EXPECT_THAT(log, ElementsAreArray(Concat({{L"enable CloseButton 0", L"enable ResetAllButton 0",
                                               L"screen size", L"window size", L"move"},
                                              ClosedDisplay()})));
}

// The expected edges are half of screen minus window: (19200 - 5760) / 2 = 6720 and (10800 - 9000)
// / 2 = 900.
struct CentringCase {
    SizeTwips screen;
    SizeTwips window;
    float left;
    float top;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in its
// output.
void PrintTo(const CentringCase& c, std::ostream* os) {
    *os << "screen " << c.screen.width << "x" << c.screen.height << ", window " << c.window.width
        << "x" << c.window.height;
}

class CentringTest : public WindowTest, public ::testing::WithParamInterface<CentringCase> {};

TEST_P(CentringTest, MovesTheWindowToHalfTheDifferenceWithoutClamping) {
    view.screen = GetParam().screen;
    view.window = GetParam().window;
    window->Load();
    ASSERT_EQ(view.moves.size(), 1U);
    // Exact comparison of floats works because the halves used in the cases have exact binary
    // values.
    EXPECT_EQ(view.moves[0].first, GetParam().left);
    EXPECT_EQ(view.moves[0].second, GetParam().top);
}

// For a window larger than the screen the edge goes negative, such as (4000 - 5760) / 2 = -880,
// and must not be pulled back to 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CentringTest,
    ::testing::Values(CentringCase{{19200.0F, 10800.0F}, {5760.0F, 9000.0F}, 6720.0F, 900.0F},
                      // odd differences: the exact half
                      CentringCase{{19200.0F, 10800.0F}, {5745.0F, 8999.0F}, 6727.5F, 900.5F},
                      CentringCase{{20490.0F, 11521.0F}, {6015.0F, 9120.0F}, 7237.5F, 1200.5F},
                      // larger than the screen: negative edges
                      CentringCase{{4000.0F, 3000.0F}, {5760.0F, 9000.0F}, -880.0F, -3000.0F},
                      CentringCase{{4000.0F, 3001.0F}, {5761.0F, 3000.0F}, -880.5F, 0.5F},
                      CentringCase{{0.0F, 0.0F}, {15.0F, 1.0F}, -7.5F, -0.5F}));

// One factory returns a null pointer, the other is a default-constructed factory object; both must
// end the program with code 1 and the message.
TEST(LoadFailureTest, AnInstanceThatCannotBeCreatedEndsTheProgramWithAMessage) {
    Log log;
    FakeView view(log);
    FakeTickSource ticks(log);
    const AccessLibraryFactory factories[] = {
        [] { return std::unique_ptr<AccessLibrary>(); },
        AccessLibraryFactory(),
    };
    for (const AccessLibraryFactory& factory : factories) {
        SampleWindow window(view, factory, ticks);
        // EXPECT_EXIT runs Load in a child process, so the test survives the exit and goes on to
        // the next factory.
        EXPECT_EXIT(window.Load(), ::testing::ExitedWithCode(1),
                    "access library instance could not be created");
    }
}

// --- Open ---

TEST_F(WindowTest, OpenWithTheDefaultTextsOpensStartsThePollingAndShowsTheOpenDisplay) {
    // The expected log begins at the click, so what Load() recorded must be gone by then. Symbols
    // are loaded before the resource identifier is even read, and the timer starts only after the
    // resource has opened. The mode shows OFF because no cycle has chosen one yet.
    Load();
    State().PollStep = 7;
    window->OpenButtonClick();
    EXPECT_EQ(State().PollStep, 0);
    EXPECT_THAT(log, ElementsAreArray(Concat(
                         {{L"text SymbolsFileValue", L"folder", L"LoadSymbols " + kDefaultSymbols,
                           L"text ResourceIDValue", L"OpenResource " + kDefaultId, L"timer 1"},
                          OpenDisplay(L"OFF")})));
}

// Each code runs through both tests below. Negative and positive codes and both ends of the range
// are covered, so a check for only one sign would fail.
class OpenFailureTest : public WindowTest, public ::testing::WithParamInterface<ErrorCode> {};

// Work stops at the first failure: the resource text is not read, OpenResource is not called and
// the timer is not started.
TEST_P(OpenFailureTest, FailingSymbolsFileIsReportedAndNothingIsOpened) {
    Load();
    State().PollStep = 7;
    script.loadSymbolsResult = GetParam();
    script.lastErrorText = L"no such file";
    window->OpenButtonClick();
    // A failed open must leave the step alone; a successful one resets it to 0.
    EXPECT_EQ(State().PollStep, 7);
    EXPECT_THAT(log, ElementsAreArray(Concat(
                         {{L"text SymbolsFileValue", L"folder", L"LoadSymbols " + kDefaultSymbols,
                           L"LastErrorText", L"message no such file"},
                          ClosedDisplay()})));
}

TEST_P(OpenFailureTest, FailingResourceIsReportedAndTheNextOpenLoadsTheSymbolsAgain) {
    Load();
    State().PollStep = 7;
    script.openResourceResult = GetParam();
    script.lastErrorText = L"unknown resource";
    window->OpenButtonClick();
    EXPECT_EQ(State().PollStep, 7);
    EXPECT_THAT(log, ElementsAreArray(Concat(
                         {{L"text SymbolsFileValue", L"folder", L"LoadSymbols " + kDefaultSymbols,
                           L"text ResourceIDValue", L"OpenResource " + kDefaultId, L"LastErrorText",
                           L"message unknown resource"},
                          ClosedDisplay()})));

    // Symbols loaded by the failed attempt are not remembered: the second click repeats the whole
    // sequence.
    script.openResourceResult = kSuccess;
    log.clear();
    window->OpenButtonClick();
    EXPECT_THAT(log, ElementsAreArray(Concat(
                         {{L"text SymbolsFileValue", L"folder", L"LoadSymbols " + kDefaultSymbols,
                           L"text ResourceIDValue", L"OpenResource " + kDefaultId, L"timer 1"},
                          OpenDisplay(L"OFF")})));
}

INSTANTIATE_TEST_SUITE_P(ErrorCodes, OpenFailureTest,
                         ::testing::Values(ErrorCode{-1}, ErrorCode{1}, ErrorCode{INT32_MIN},
                                           ErrorCode{INT32_MAX}));

struct CompletionCase {
    Text typed;
    Text folder;
    Text passed;
};

void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.typed) << " in " << ::testing::PrintToString(c.folder);
}

class CompletionTest : public WindowTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTest, TheTrimmedNameIsCompletedWithTheProgramFolderUnlessAbsolute) {
    Load();
    view.symbolsFileText = GetParam().typed;
    view.programFolder = GetParam().folder;
    window->OpenButtonClick();
    ASSERT_GE(log.size(), 3U);
    // Entries 0 and 1 are the readings of the text box and the folder. The index relies on the
    // folder being read even when the typed name is absolute and does not need it.
    EXPECT_EQ(log[2], L"LoadSymbols " + GetParam().passed);
}

// Spaces are trimmed first. The name then stays as it is when it starts with a slash, has ":\" as
// its second and third characters, or is at most two characters long, as with "ab" and "\x". The
// character before the colon is not checked, so "1:\a.sym" counts as absolute, while "C:a.sym",
// "C:/a.sym" and "\a.sym" get the folder in front.
INSTANTIATE_TEST_SUITE_P(
    Names, CompletionTest,
    ::testing::Values(
        CompletionCase{L"TEST_ZOLVACCESSLIBRARY01.SYM", L"/opt/sample",
                       L"/opt/sample\\TEST_ZOLVACCESSLIBRARY01.SYM"},
        CompletionCase{L"C:\\data\\a.sym", L"/opt/sample", L"C:\\data\\a.sym"},
        CompletionCase{L"  C:\\data\\a.sym  ", L"/opt/sample", L"C:\\data\\a.sym"},
        CompletionCase{L"c:\\a.sym", L"/opt/sample", L"c:\\a.sym"},
        CompletionCase{L"1:\\a.sym", L"/opt/sample", L"1:\\a.sym"},
        CompletionCase{L"C:a.sym", L"/opt/sample", L"/opt/sample\\C:a.sym"},
        CompletionCase{L"C:/a.sym", L"/opt/sample", L"/opt/sample\\C:/a.sym"},
        CompletionCase{L"\\a.sym", L"/opt/sample", L"/opt/sample\\\\a.sym"},
        CompletionCase{L"\\x", L"/opt/sample", L"\\x"},
        CompletionCase{L"\\\\server\\x", L"/opt/sample", L"/opt/sample\\\\\\server\\x"},
        CompletionCase{L"ab", L"/opt/sample", L"ab"}, CompletionCase{L" a ", L"/opt/sample", L"a"},
        CompletionCase{L"", L"/opt/sample", L""}, CompletionCase{L"    ", L"/opt/sample", L""},
        CompletionCase{L"/abs/path/a.sym", L"/opt/sample", L"/abs/path/a.sym"},
        CompletionCase{L"  /abs/a.sym ", L"/opt/sample", L"/abs/a.sym"},
        // a tab is no space: it stays and the name is completed
        CompletionCase{L"\tC:\\a.sym", L"/opt/sample", L"/opt/sample\\\tC:\\a.sym"},
        CompletionCase{L" a.sym\t ", L"/opt/sample", L"/opt/sample\\a.sym\t"},
        // one backslash is added whatever the folder ends with
        CompletionCase{L"a.sym", L"/opt/sample/", L"/opt/sample/\\a.sym"},
        CompletionCase{L"a.sym", L"C:\\prog\\", L"C:\\prog\\\\a.sym"},
        CompletionCase{L"a.sym", L"", L"\\a.sym"}));

TEST_F(WindowTest, TheResourceIdentifierLosesItsSpacesButKeepsItsTabs) {
    Load();
    view.resourceIdText = L"  \t{id} x\t  ";
    window->OpenButtonClick();
    ASSERT_GE(log.size(), 5U);
    // Fifth entry, after the symbols text, the folder, LoadSymbols and the resource text. Only
    // outer spaces go; the one before x stays.
    EXPECT_EQ(log[4], L"OpenResource \t{id} x\t");
}

// --- Close ---

TEST_F(WindowTest, CloseStopsThePollingAndShowsTheClosedDisplay) {
    LoadAndOpen();
    State().PollStep = 5;
    window->CloseButtonClick();
    EXPECT_EQ(State().PollStep, 0);
    // The library is closed before the timer is stopped. The step, left at 5 in mid-cycle, is back
    // at 0, so polling after a later open begins with a full cycle.
    EXPECT_THAT(log, ElementsAreArray(Concat({{L"Close", L"timer 0"}, ClosedDisplay()})));
}

TEST_F(WindowTest, AFailingCloseIsReportedThenStopsThePollingAndShowsTheOpenDisplayAgain) {
    LoadAndOpen();
    State().PollStep = 5;
    // The fake clears isOpen only on a successful Close, so the library still reports open and the
    // open display follows. Polling stops all the same.
    script.closeResult = 4;
    script.lastErrorText = L"target busy";
    window->CloseButtonClick();
    EXPECT_EQ(State().PollStep, 0);
    // The checksums are read again and Close stays enabled.
    EXPECT_THAT(log, ElementsAreArray(
                         Concat({{L"Close", L"LastErrorText", L"message target busy", L"timer 0"},
                                 OpenDisplay(L"OFF")})));
}

// --- Unload ---

struct UnloadCase {
    bool open;
    ErrorCode closeResult;
};

void PrintTo(const UnloadCase& c, std::ostream* os) {
    *os << (c.open ? "open" : "not open") << ", Close gives " << c.closeResult;
}

class UnloadTest : public WindowTest, public ::testing::WithParamInterface<UnloadCase> {};

// Close is called even when nothing was opened. Its failure leaves no trace: no LastErrorText, no
// message, and cancel stays 0, so the unload goes ahead. The destructor entry after Close shows
// that the library was released inside Unload.
TEST_P(UnloadTest, ClosesWithoutReportingAndReleasesTheLibrary) {
    if (GetParam().open) {
        LoadAndOpen();
    } else {
        Load();
    }
    script.closeResult = GetParam().closeResult;
    std::int16_t cancel = 0;
    window->Unload(cancel);
    EXPECT_EQ(cancel, 0);
    EXPECT_EQ(State().Library, nullptr);
    EXPECT_THAT(log, ElementsAreArray(Log{L"Close", L"~AccessLibrary"}));
}

INSTANTIATE_TEST_SUITE_P(OpenOrNot, UnloadTest,
                         ::testing::Values(UnloadCase{true, kSuccess}, UnloadCase{true, 3},
                                           UnloadCase{false, kSuccess}, UnloadCase{false, -3}));

TEST_F(WindowTest, HandlersAfterUnloadDoNothing) {
    LoadAndOpen();
    std::int16_t cancel = 0;
    window->Unload(cancel);
    log.clear();
    // A timer handler that still ran a step would change this value, so an unchanged 3 shows that
    // it did nothing.
    State().PollStep = 3;
    window->OpenButtonClick();
    window->CloseButtonClick();
    window->ResetAllButtonClick();
    window->UpdateTimerTimer();
    window->Unload(cancel);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(State().PollStep, 3);
    // No handler may create a new library in place of the released one.
    EXPECT_EQ(script.created, 1);
}

}  // namespace
}  // namespace zal::logic::testing
