/*
 * Runs the real window, its view and the sample logic together, with only the library and the
 * clock replaced by fakes. A click on a button goes through LogicEvents to the logic, which calls
 * the fake library and writes its results back through the view to the labels the tests read. The
 * fake notes what was asked of it in a LibraryProbe that the fixture owns, so the notes can still
 * be read after the logic has destroyed the library. Polling runs on the window's own timer, so a
 * test has to let the event loop run before polled values appear.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "MessageBoxes.h"
#include "library_interface/AccessLibrary.h"
#include "main_window/LogicEvents.h"
#include "main_window/MainWindow.h"
#include "main_window/WindowView.h"
#include "sample_logic/SampleWindow.h"
#include "test_support/TestText.h"

namespace zal::window {
namespace {

// What the test sees of the library, kept beyond the instance's life.
struct LibraryProbe {
    std::vector<Text> symbolsFiles;
    std::vector<Text> resourceIds;
    int closes = 0;
    int writes = 0;
    // Set by the fake's destructor, which is how a test learns that the logic has let go of the
    // library.
    bool released = false;
    // Read at each LoadSymbols call, so a test that wants a failure sets it before it clicks Open.
    ErrorCode loadResult = kSuccess;
};

// A library that opens whatever it is given and reads the same value for every variable.
class FakeLibrary final : public AccessLibrary {
public:
    explicit FakeLibrary(LibraryProbe& probe) : probe_(probe) {}
    ~FakeLibrary() override { probe_.released = true; }

    Bool16 IsOpen() override { return open_ ? kTrue16 : kFalse16; }
    ErrorCode LoadSymbols(const Text& fileName) override {
        probe_.symbolsFiles.push_back(fileName);
        return probe_.loadResult;
    }
    std::int32_t ProjectChecksumCode() override { return 0; }
    std::int32_t ProjectChecksumConfiguration() override { return 255; }
    std::int32_t ProjectChecksumSources() override { return -1; }
    // Written as a subtraction because 2147483648 does not fit an int, so it cannot be written and
    // then negated. The result is the lowest 32-bit value, shown as 80000000.
    std::int32_t ProjectChecksumSymbols() override { return -2147483647 - 1; }
    std::int32_t TargetChecksumCode() override { return 10; }
    std::int32_t TargetChecksumConfiguration() override { return 4096; }
    std::int32_t TargetChecksumSources() override { return 2147483647; }
    // As an unsigned 32-bit value this is 4294967296 - 255, which is FFFFFF01 in hexadecimal. It
    // shows that negative checksums appear as their bit pattern, without a minus sign.
    std::int32_t TargetChecksumSymbols() override { return -255; }
    // Only this call makes IsOpen true. Loading symbols does not, so after a failed load the fake
    // still reports itself closed.
    ErrorCode OpenResource(const Text& resourceId) override {
        probe_.resourceIds.push_back(resourceId);
        open_ = true;
        return kSuccess;
    }
    // Counts every call, even when nothing is open, so a repeated close shows up in the probe.
    ErrorCode Close() override {
        ++probe_.closes;
        open_ = false;
        return kSuccess;
    }
    void ReadVariable(const Text&, Text& value, ErrorCode& error) override { Read(value, error); }
    void ReadArrayElement(const Text&, std::int32_t, Text& value, ErrorCode& error) override {
        Read(value, error);
    }
    void ReadIndexedElement(const Text&, std::int32_t, Text& value, ErrorCode& error) override {
        Read(value, error);
    }
    void ReadMatrixElement(const Text&, std::int32_t, std::int32_t, Text& value,
                           ErrorCode& error) override {
        Read(value, error);
    }
    void ReadParameter(const Text&, const Text&, Text& value, ErrorCode& error) override {
        Read(value, error);
    }
    void WriteVariable(const Text&, const Text&, ErrorCode& error) override { Write(error); }
    void WriteArrayElement(const Text&, std::int32_t, const Text&, ErrorCode& error) override {
        Write(error);
    }
    void WriteIndexedElement(const Text&, std::int32_t, const Text&, ErrorCode& error) override {
        Write(error);
    }
    void WriteMatrixElement(const Text&, std::int32_t, std::int32_t, const Text&,
                            ErrorCode& error) override {
        Write(error);
    }
    void WriteParameter(const Text&, const Text&, const Text&, ErrorCode& error) override {
        Write(error);
    }
    Text LastErrorText() override { return L"Cannot read the symbols file"; }
    void ReadArrayRange(const Text&, std::int32_t first, std::int32_t last, Variant& values,
                        ErrorCode& error) override {
        std::vector<Variant> elements;
        // Both bounds are included: first 0 and last 7 give eight elements. The array is then made
        // with the same lower bound, so an element is found under the index that was asked for.
        for (std::int32_t i = first; i <= last; ++i) {
            elements.push_back(Variant::FromText(L"1234"));
        }
        values = Variant::FromArray(first, std::move(elements));
        error = kSuccess;
    }
    void WriteArrayRange(const Text&, std::int32_t, std::int32_t, Variant,
                         ErrorCode& error) override {
        Write(error);
    }

private:
    static void Read(Text& value, ErrorCode& error) {
        value = L"1234";
        error = kSuccess;
    }
    void Write(ErrorCode& error) {
        ++probe_.writes;
        error = kSuccess;
    }

    LibraryProbe& probe_;
    bool open_ = false;
};

class FixedTicks final : public logic::TickSource {
public:
    // The clock stands still, so any time measured as the difference of two readings is 0. That
    // makes the mean time predictable: "0 mS".
    std::uint32_t Now() override { return 0; }
};

// The window with the real window logic behind it and a fake library behind that.
class LogicWiring : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the probe must be declared before the logic: a
    // library that the logic still holds writes to the probe from its destructor.
    LibraryProbe probe;
    MainWindow window;
    WindowView view{window};
    FixedTicks ticks;
    logic::SampleWindow logic{view, [this] { return std::make_unique<FakeLibrary>(probe); }, ticks};
    LogicEvents events{logic};

    void SetUp() override { window.SetEvents(&events); }
    // Detaches the events before the members are destroyed. The events object goes before the
    // window, which would otherwise keep a pointer to it.
    void TearDown() override { window.SetEvents(nullptr); }

    // Inside the fixture this name hides the string type Text, which is why the tests below write
    // zal::Text.
    QString Text(const char* name) { return window.Find<QLabel>(name)->text(); }
    bool Enabled(const char* name) { return window.Find<QWidget>(name)->isEnabled(); }
    void Click(const char* name) {
        QTest::mouseClick(window.Find<QPushButton>(name), Qt::LeftButton);
    }

    void ExpectClosedDisplay() {
        int placeholders = 0;
        // The right-aligned labels are the ones that show values. Counting them keeps the check
        // from passing when the search finds none.
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            if (label->alignment().testFlag(Qt::AlignRight)) {
                EXPECT_EQ(label->text(), "*") << label->objectName().toStdString();
                ++placeholders;
            }
        }
        EXPECT_EQ(placeholders, 26);
        EXPECT_TRUE(Enabled("OpenButton"));
        EXPECT_FALSE(Enabled("CloseButton"));
        EXPECT_FALSE(Enabled("ResetAllButton"));
        EXPECT_TRUE(Enabled("ResourceIDValue"));
        EXPECT_TRUE(Enabled("SymbolsFileValue"));
    }
};

TEST_F(LogicWiring, LoadShowsTheClosedDisplayCentredOnTheScreen) {
    window.show();
    ExpectClosedDisplay();
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    const QPoint windowCentre = window.frameGeometry().center();
    // Centres are whole pixels, so an odd difference between the two sizes can put them one pixel
    // apart.
    EXPECT_LE(std::abs(windowCentre.x() - screenCentre.x()), 1);
    EXPECT_LE(std::abs(windowCentre.y() - screenCentre.y()), 1);
}

TEST_F(LogicWiring, OpenPollCloseAndUnload) {
    window.show();
    Click("OpenButton");
    ASSERT_EQ(probe.symbolsFiles.size(), 1U);
    EXPECT_EQ(probe.symbolsFiles.front(), QCoreApplication::applicationDirPath().toStdWString() +
                                              L"\\TEST_ZOLVACCESSLIBRARY01.SYM");
    EXPECT_EQ(probe.resourceIds, std::vector<zal::Text>{zal::test_support::kDefaultResourceId});

    // The open display, with the checksums in hexadecimal at their right edge.
    EXPECT_FALSE(Enabled("OpenButton"));
    EXPECT_TRUE(Enabled("CloseButton"));
    EXPECT_TRUE(Enabled("ResetAllButton"));
    EXPECT_FALSE(Enabled("ResourceIDValue"));
    EXPECT_FALSE(Enabled("SymbolsFileValue"));
    EXPECT_EQ(Text("ProjectChecksumCodeValue"), "0");
    EXPECT_EQ(Text("ProjectChecksumConfigurationValue"), "FF");
    EXPECT_EQ(Text("ProjectChecksumSymbolsValue"), "80000000");
    EXPECT_EQ(Text("TargetChecksumSymbolsValue"), "FFFFFF01");
    const QLabel* checksum = window.Find<QLabel>("ProjectChecksumSymbolsValue");
    // QRect::right() is x + width - 1, so 358 here means that the label ends at x + width = 359.
    EXPECT_EQ(checksum->geometry().right(), 358);
    EXPECT_EQ(checksum->width(), 56);
    EXPECT_EQ(Text("UsingArrayRangeModeValue"), "OFF");
    EXPECT_TRUE(window.UpdateTimer()->isActive());

    // The timer drives the polling cycle until a whole cycle has been shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text("MeanTimeValue") != "*"; }, 5000));
    EXPECT_EQ(Text("MeanTimeValue"), "0 mS");
    EXPECT_EQ(Text("PiecesValue(7)"), "1234");
    EXPECT_EQ(Text("OffsetValue(3)"), "1234");
    EXPECT_EQ(Text("OSpar01Value"), "1234");

    Click("ResetAllButton");
    EXPECT_GT(probe.writes, 0);

    Click("CloseButton");
    EXPECT_EQ(probe.closes, 1);
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    ExpectClosedDisplay();

    EXPECT_TRUE(window.close());
    // The button's close was the first. Closing the window makes the logic close the library once
    // more, although it is no longer open, and then release it.
    EXPECT_EQ(probe.closes, 2);
    EXPECT_TRUE(probe.released);
}

TEST_F(LogicWiring, AFailedLoadIsReportedInAMessageBox) {
    probe.loadResult = 7;
    window.show();
    // Must exist before the click: the box opens while the click is still being handled, and the
    // answerer's timer dismisses it from there.
    MessageBoxAnswerer answerer;
    Click("OpenButton");
    ASSERT_EQ(answerer.shown.size(), 1U);
    EXPECT_EQ(answerer.shown.front().text, "Cannot read the symbols file");
    // A failed load ends the opening there: no resource is asked for.
    EXPECT_TRUE(probe.resourceIds.empty());
    ExpectClosedDisplay();
    EXPECT_FALSE(window.UpdateTimer()->isActive());
}

}  // namespace
}  // namespace zal::window
