#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <array>
#include <string>

#include "FindControl.h"
#include "main_window/MainWindow.h"

// These hold at whatever DPI the screen has; the build runs them at 96, 120 and 144 DPI, the
// latter two both scaled by the toolkit (device pixel ratios 1.25 and 1.5) and laid out at that
// DPI itself.
namespace zal::window {
namespace {

class WindowFont : public ::testing::Test {
protected:
    MainWindow window;

    template <typename T>
    T* Get(const std::string& name) {
        return FindControl<T>(window, name);
    }

    static std::string AtDpi() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return " at " + std::to_string(screen->logicalDotsPerInch()) +
               " logical DPI, pixel ratio " + std::to_string(screen->devicePixelRatio());
    }
};

TEST_F(WindowFont, IsLiberationSansEightPointFromFontconfig) {
    const QFont font = window.font();
    EXPECT_EQ(font.family(), "Liberation Sans");
    EXPECT_EQ(font.pointSize(), 8);
    EXPECT_EQ(static_cast<int>(font.weight()), 400);
    EXPECT_FALSE(font.italic());
    EXPECT_FALSE(font.underline());
    EXPECT_FALSE(font.strikeOut());
    // The font actually drawn, not a substitute.
    const QFontInfo drawn(font);
    EXPECT_EQ(drawn.family(), "Liberation Sans");
    EXPECT_EQ(drawn.pointSize(), 8);
    EXPECT_FALSE(drawn.italic());
}

// Each default text shows whole, with nothing scrolled out on either side: the character under
// the left end of the box's text area is the first, and the right end lies past the last.
TEST_F(WindowFont, EachDefaultTextFitsItsBoxWhole) {
    window.show();
    for (const char* name : {"ResourceIDValue", "SymbolsFileValue"}) {
        QLineEdit* box = Get<QLineEdit>(name);
        ASSERT_NE(box, nullptr);
        // Painting lays the text out in the box and scrolls it if it does not fit.
        static_cast<void>(box->grab());
        const QRect area = box->contentsRect().marginsRemoved(box->textMargins());
        const int middle = area.center().y();
        const int length = static_cast<int>(box->text().size());
        EXPECT_EQ(box->cursorPositionAt(QPoint(area.left() + 1, middle)), 0) << name << AtDpi();
        EXPECT_EQ(box->cursorPositionAt(QPoint(area.right() - 1, middle)), length)
            << name << AtDpi();
        // The same with the cursor at the end, which scrolls a text that is too wide.
        box->setCursorPosition(length);
        static_cast<void>(box->grab());
        EXPECT_EQ(box->cursorPositionAt(QPoint(area.left() + 1, middle)), 0) << name << AtDpi();
        box->setCursorPosition(0);
    }
}

// Each input label, sized to its caption, ends before the text box to its right begins, and is
// tall enough for its text.
TEST_F(WindowFont, EachInputLabelEndsBeforeItsTextBox) {
    for (const auto& [labelName, boxName] : {std::pair{"ResourceIDLabel", "ResourceIDValue"},
                                             std::pair{"SymbolsFileLabel", "SymbolsFileValue"}}) {
        const QLabel* label = Get<QLabel>(labelName);
        const QLineEdit* box = Get<QLineEdit>(boxName);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(box, nullptr);
        const QFontMetrics metrics(label->font());
        EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text())) << labelName << AtDpi();
        EXPECT_GE(label->height(), metrics.height()) << labelName << AtDpi();
        EXPECT_LT(label->geometry().right(), box->geometry().left()) << labelName << AtDpi();
    }
}

TEST_F(WindowFont, ButtonCaptionsFitTheirButtons) {
    for (const char* name : {"OpenButton", "CloseButton", "ResetAllButton"}) {
        const QPushButton* button = Get<QPushButton>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_LE(button->sizeHint().width(), button->width()) << name << AtDpi();
        EXPECT_LE(button->sizeHint().height(), button->height()) << name << AtDpi();
    }
}

}  // namespace
}  // namespace zal::window
