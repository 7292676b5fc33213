/*
 * Checks how a freshly built MainWindow looks before the logic has changed anything: positions,
 * captions, alignment, fonts, lines, window frame and timer. The expected values are written out
 * here in pixels at 96 DPI instead of being computed from the control table, so an error in the
 * table or in its conversion shows up. Controls are looked up by object name, with array elements
 * written as a name and an index in parentheses. Except in the timer test, the window is never
 * shown, so its constructor must have set up what is checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>
#include <string>
#include <vector>

#include "FindControl.h"
#include "main_window/MainWindow.h"
#include "test_support/TestText.h"

namespace zal::window {
namespace {

// Where a control stands at 96 DPI (15 twips per pixel), in pixels of the client area.
struct Placement {
    std::string name;
    int left;
    int top;
    int width;
    int height;
};

// Builds the object name of an array element, for example PiecesLabel(3).
std::string Element(const std::string& name, int index) {
    return name + "(" + std::to_string(index) + ")";
}

// Every control but the two window-font labels, whose width depends on the window's font.
std::vector<Placement> ExpectedPlacements() {
    // Value labels are as wide as their initial text at 7 pixels a character: 7 for a single
    // digit, 21 for OFF and 28 for 0 mS.
    std::vector<Placement> rows = {
        {"ResourceIDValue", 96, 14, 265, 19},
        {"SymbolsFileValue", 96, 40, 265, 19},
        {"OpenButton", 15, 74, 81, 33},
        {"CloseButton", 103, 74, 81, 33},
        {"ResetAllButton", 280, 73, 81, 33},
        {"ProjectChecksumCodeLabel", 16, 128, 147, 15},
        {"ProjectChecksumConfigurationLabel", 16, 144, 210, 15},
        {"ProjectChecksumSourcesLabel", 16, 160, 168, 15},
        {"ProjectChecksumSymbolsLabel", 16, 176, 168, 15},
        {"TargetChecksumCodeLabel", 16, 200, 140, 15},
        {"TargetChecksumConfigurationLabel", 16, 216, 203, 15},
        {"TargetChecksumSourcesLabel", 16, 232, 161, 15},
        {"TargetChecksumSymbolsLabel", 16, 248, 161, 15},
        {"ProjectChecksumCodeValue", 352, 128, 7, 15},
        {"ProjectChecksumConfigurationValue", 352, 144, 7, 15},
        {"ProjectChecksumSourcesValue", 352, 160, 7, 15},
        {"ProjectChecksumSymbolsValue", 352, 176, 7, 15},
        {"TargetChecksumCodeValue", 352, 200, 7, 15},
        {"TargetChecksumConfigurationValue", 352, 216, 7, 15},
        {"TargetChecksumSourcesValue", 352, 232, 7, 15},
        {"TargetChecksumSymbolsValue", 352, 248, 7, 15},
        {"SecondsLabel", 15, 282, 49, 15},
        {"SecondsValue", 151, 282, 7, 15},
        {"OSpar01Label", 191, 418, 56, 15},
        {"OSpar01Value", 351, 417, 7, 15},
        {"UsingArrayRangeModeLabel", 16, 456, 154, 15},
        {"UsingArrayRangeModeValue", 338, 456, 21, 15},
        {"MeanTimeLabel", 16, 473, 196, 15},
        {"MeanTimeValue", 331, 473, 28, 15},
        {"Line4", 16, 65, 344, 1},
        {"Line3", 16, 121, 344, 1},
        {"Line5", 16, 272, 344, 1},
        {"Line2", 168, 281, 1, 160},
        {"Line1", 16, 447, 344, 1},
    };
    // Array rows are 16 pixels apart, one more than their height of 15, so PiecesLabel(7) stands
    // at 306 + 112 = 418.
    for (int i = 0; i < 8; ++i) {
        rows.push_back({Element("PiecesLabel", i), 15, 306 + 16 * i, 63, 15});
        rows.push_back({Element("PiecesValue", i), 151, 306 + 16 * i, 7, 15});
    }
    // Here and in the offsets the value stands one pixel above its caption, 281 against 282 and
    // 329 against 330.
    for (int i = 0; i < 2; ++i) {
        rows.push_back({Element("Position", i), 191, 282 + 16 * i, 77, 15});
        rows.push_back({Element("PositionValue", i), 351, 281 + 16 * i, 7, 15});
    }
    for (int i = 0; i < 4; ++i) {
        rows.push_back({Element("Offset", i), 191, 330 + 16 * i, 84, 15});
        rows.push_back({Element("OffsetValue", i), 351, 329 + 16 * i, 7, 15});
    }
    return rows;
}

class Layout : public ::testing::Test {
protected:
    MainWindow window;

    // Returns null after recording a failure, so callers skip that control or stop the test before
    // using it.
    template <typename T>
    T* Get(const std::string& name) {
        return FindControl<T>(window, name);
    }
};

// The pixel numbers in the other tests hold only at this resolution, so look here first when many
// of them fail.
TEST_F(Layout, RunsAt96Dpi) {
    ASSERT_DOUBLE_EQ(window.Dpi(), 96.0);
}

TEST_F(Layout, EveryControlStandsWhereTheTableSays) {
    const std::vector<Placement> rows = ExpectedPlacements();
    // The 57 are 52 Courier New labels, two text boxes and three buttons; the 5 are the lines.
    // With the two labels left out, the 57 make up the 59 tab positions of the control table.
    EXPECT_EQ(rows.size(), 57U + 5U);
    for (const Placement& row : rows) {
        const QWidget* control = Get<QWidget>(row.name);
        if (control == nullptr) {
            continue;
        }
        // Geometry is relative to the parent, so these are client area coordinates without the
        // window frame.
        EXPECT_EQ(control->geometry(), QRect(row.left, row.top, row.width, row.height)) << row.name;
        EXPECT_TRUE(control->isEnabled()) << row.name;
        // isHidden() tells whether the control itself was hidden. isVisible() would be false for
        // each of them while the window is not shown.
        EXPECT_FALSE(control->isHidden()) << row.name;
    }
}

// The two input labels use the window's font: they keep their left edge and top and fit their
// text, whatever that font's width.
TEST_F(Layout, InputLabelsFitTheirTextInTheWindowFont) {
    for (const auto& [name, left, top] :
         {std::tuple{"ResourceIDLabel", 16, 16}, std::tuple{"SymbolsFileLabel", 16, 42}}) {
        const QLabel* label = Get<QLabel>(name);
        ASSERT_NE(label, nullptr);
        // Measured in the label's own font, so the test holds on machines whose window font is
        // wider or narrower.
        const QFontMetrics metrics(label->font());
        EXPECT_EQ(label->x(), left) << name;
        EXPECT_EQ(label->y(), top) << name;
        EXPECT_EQ(label->width(), metrics.horizontalAdvance(label->text())) << name;
        // The height follows the font but never falls below 13 pixels.
        EXPECT_EQ(label->height(), std::max(13, metrics.height())) << name;
        // Clear of the text boxes beside them.
        EXPECT_LE(label->geometry().right(), 95) << name;
    }
}

TEST_F(Layout, CaptionsAndInitialTexts) {
    // Captions count from one while object names count from zero. Offsets run by rows of two:
    // element 1 is [1, 2] and element 2 is [2, 1].
    const std::vector<std::pair<std::string, QString>> labels = {
        {"ResourceIDLabel", "Resource ID"},
        {"SymbolsFileLabel", "Symbols File"},
        {"ProjectChecksumConfigurationLabel", "Project Checksum Configuration"},
        {"TargetChecksumSymbolsLabel", "Target Checksum Symbols"},
        {"PiecesLabel(0)", "Pieces[1]"},
        {"PiecesLabel(7)", "Pieces[8]"},
        {"Position(1)", "Position[2]"},
        {"Offset(1)", "Offset[1, 2]"},
        {"Offset(2)", "Offset[2, 1]"},
        {"OSpar01Label", "OS.par01"},
        {"UsingArrayRangeModeValue", "OFF"},
        {"MeanTimeLabel", "Mean Time to Resource Access"},
        {"MeanTimeValue", "0 mS"},
        {"PositionValue(1)", "0"},
    };
    for (const auto& [name, caption] : labels) {
        // A missing control has already been reported by the lookup, so the loop goes on to the
        // next one.
        if (const QLabel* label = Get<QLabel>(name); label != nullptr) {
            EXPECT_EQ(label->text(), caption) << name;
        }
    }
    const std::vector<std::pair<std::string, QString>> buttons = {
        {"OpenButton", "Open"}, {"CloseButton", "Close"}, {"ResetAllButton", "Reset All"}};
    for (const auto& [name, caption] : buttons) {
        if (const QPushButton* button = Get<QPushButton>(name); button != nullptr) {
            EXPECT_EQ(button->text(), caption) << name;
            EXPECT_FALSE(button->isDefault()) << name;
            // QDialog gives its buttons autoDefault unless told otherwise, and Enter would then
            // click one. With both flags off, Enter clicks none.
            EXPECT_FALSE(button->autoDefault()) << name;
        }
    }
    const std::vector<std::pair<std::string, QString>> boxes = {
        {"ResourceIDValue", QString::fromWCharArray(test_support::kDefaultResourceId)},
        {"SymbolsFileValue", "TEST_ZOLVACCESSLIBRARY01.SYM"}};
    for (const auto& [name, text] : boxes) {
        if (const QLineEdit* box = Get<QLineEdit>(name); box != nullptr) {
            EXPECT_EQ(box->text(), text) << name;
            EXPECT_EQ(box->alignment(), Qt::AlignCenter) << name;
            // QLineEdit stops at 32767 characters by default, so the limit has to be raised
            // explicitly.
            EXPECT_EQ(box->maxLength(), std::numeric_limits<int>::max()) << name;
            EXPECT_FALSE(box->isReadOnly()) << name;
            // A text wider than the box shows from its beginning.
            EXPECT_EQ(box->cursorPosition(), 0) << name;
        }
    }
}

TEST_F(Layout, LabelsAlignByTheEdgeTheyKeep) {
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        const QString name = label->objectName();
        // The naming rule separates the two sorts: names with Value belong to right-aligned
        // labels, whose text grows to the left from a fixed edge, and the others are left-aligned
        // captions.
        const bool value = name.contains("Value");
        // The mask drops the vertical bits, which this test leaves open.
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask,
                  value ? Qt::AlignRight : Qt::AlignLeft)
            << name.toStdString();
        // With the default automatic format, a caption that looks like markup would be rendered as
        // rich text instead of shown as written.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name.toStdString();
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus) << name.toStdString();
    }
    // The 52 Courier New labels and the two input labels. The lines are frames but not labels, so
    // they are not counted.
    EXPECT_EQ(window.findChildren<QLabel*>().size(), 54);
}

TEST_F(Layout, LinesArePlainOnePixelLines) {
    for (const char* name : {"Line1", "Line2", "Line3", "Line4", "Line5"}) {
        const QFrame* line = Get<QFrame>(name);
        ASSERT_NE(line, nullptr);
        // Line2 is the upright divider between the columns, 1 wide and 160 high; the others run
        // across the window.
        EXPECT_EQ(line->frameShape(), std::string(name) == "Line2" ? QFrame::VLine : QFrame::HLine)
            << name;
        // A raised or sunken line is drawn in two tones and would need more than one pixel.
        EXPECT_EQ(line->frameShadow(), QFrame::Plain) << name;
        EXPECT_EQ(line->lineWidth(), 1) << name;
    }
}

TEST_F(Layout, CourierLabelsUseCourierNewNinePoint) {
    int checked = 0;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        const QString name = label->objectName();
        // These two take the window's font, which a separate test checks.
        if (name == "ResourceIDLabel" || name == "SymbolsFileLabel") {
            continue;
        }
        ++checked;
        const QFont font = label->font();
        // family() gives the name that was requested, not the font found for it, so this also
        // passes where Courier New is not installed.
        EXPECT_EQ(font.family(), "Courier New") << name.toStdString();
        EXPECT_EQ(font.pointSize(), 9) << name.toStdString();
        EXPECT_EQ(font.weight(), QFont::Normal) << name.toStdString();
        EXPECT_EQ(static_cast<int>(font.weight()), 400) << name.toStdString();
        EXPECT_FALSE(font.italic()) << name.toStdString();
        EXPECT_FALSE(font.underline()) << name.toStdString();
        EXPECT_FALSE(font.strikeOut()) << name.toStdString();
    }
    // Guards against a loop that finds too few labels and passes without checking them.
    EXPECT_EQ(checked, 52);
}

// The window has a font of its own (see WindowFontTest); these controls have none and take it.
TEST_F(Layout, InputsButtonsAndInputLabelsUseTheWindowFont) {
    // Qt sets this attribute on a widget that was given a font of its own. The window must have it
    // and the controls below must not, or they would stop following the window's font.
    EXPECT_TRUE(window.testAttribute(Qt::WA_SetFont));
    // If the two fonts were equal, the comparison below could not tell a control that follows the
    // window from one that follows the application.
    EXPECT_NE(window.font(), QApplication::font());
    for (const char* name : {"ResourceIDLabel", "SymbolsFileLabel", "ResourceIDValue",
                             "SymbolsFileValue", "OpenButton", "CloseButton", "ResetAllButton"}) {
        const QWidget* control = Get<QWidget>(name);
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->testAttribute(Qt::WA_SetFont)) << name;
        EXPECT_EQ(control->font(), window.font()) << name;
    }
}

TEST_F(Layout, FixedSizeDialogWithCloseBoxOnly) {
    EXPECT_EQ(window.objectName(), "PositionValue");
    EXPECT_EQ(window.windowTitle(), "Zolv Access Library Sample");
    // The client area is 5655 by 7485 twips, which at 15 twips a pixel is 377 by 499. Equal
    // minimum and maximum sizes keep the user from resizing it.
    EXPECT_EQ(window.size(), QSize(377, 499));
    EXPECT_EQ(window.minimumSize(), QSize(377, 499));
    EXPECT_EQ(window.maximumSize(), QSize(377, 499));

    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_EQ(window.windowType(), Qt::Dialog);
    // This hint turns off the default title bar decorations, so only those asked for appear: the
    // title and the close button.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

TEST_F(Layout, TimerIsAOneMillisecondKernelTimerNotRunning) {
    const TickTimer* timer = window.UpdateTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->objectName(), "UpdateTimer");
    EXPECT_EQ(timer->interval(), 1);
#ifdef __linux__
    // The kernel keeps the period, so that the polling ticks do not drift.
    EXPECT_EQ(timer->kind(), TickTimer::Kind::TimerFd);
#endif
    EXPECT_FALSE(timer->isActive());
    // Showing the window must not start the timer either; it stays stopped until it is enabled.
    window.show();
    EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace zal::window
