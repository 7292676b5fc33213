/*
 * Drives a real MainWindow with clicks, keys, timer ticks and close requests, and compares what
 * reaches the event handlers with an expected log. The window reports to a recorder that appends
 * one name for each event, while the view changes control and timer states as the logic would.
 * Delivery starts with Load, raised by the first show, and ends with an Unload that is not
 * cancelled. Tests that need a running window therefore call ShowLoaded first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <string>
#include <vector>

#include "RecordingEvents.h"
#include "main_window/MainWindow.h"
#include "main_window/WindowView.h"

namespace zal::window {
namespace {

using Log = std::vector<std::string>;

class Events : public ::testing::Test {
protected:
    // The view is built on the window, so the window has to be declared before it.
    MainWindow window;
    WindowView view{window};
    RecordingEvents events;

    // The recorder is attached before the window is shown; otherwise the first Load would go
    // unrecorded.
    void SetUp() override { window.SetEvents(&events); }

    // Shows the window (which raises Load) and starts with an empty log.
    void ShowLoaded() {
        window.show();
        ASSERT_EQ(events.log, Log{"Load"});
        // Active, so that keys go where the focus is.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        events.log.clear();
    }

    QWidget* Control(const std::string& name) {
        QWidget* control = window.Find<QWidget>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
};

TEST_F(Events, LoadRunsOnceBeforeTheWindowIsMapped) {
    // Starts as true, so the test also fails if the Load callback never runs.
    bool mappedAtLoad = true;
    events.onLoad = [&] {
        // A widget has no native window until one is created for it; a null handle therefore
        // counts as not mapped.
        const QWindow* native = window.windowHandle();
        mappedAtLoad = native != nullptr && native->isVisible();
    };
    window.show();
    EXPECT_EQ(events.log, Log{"Load"});
    EXPECT_FALSE(mappedAtLoad);
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_TRUE(window.windowHandle()->isVisible());

    // Hiding and showing again must not raise a second Load.
    window.hide();
    window.show();
    EXPECT_EQ(events.log, Log{"Load"});
}

TEST_F(Events, NothingIsDeliveredBeforeLoad) {
    for (const char* name : {"OpenButton", "CloseButton", "ResetAllButton"}) {
        // click() works on a window that is not shown, so the buttons do fire here and it is the
        // window that holds the events back.
        static_cast<QPushButton*>(Control(name))->click();
    }
    EXPECT_TRUE(events.log.empty());
}

TEST_F(Events, EachButtonClickReachesItsOwnHandler) {
    ShowLoaded();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"OpenButton", "OpenButtonClick"},
        {"CloseButton", "CloseButtonClick"},
        {"ResetAllButton", "ResetAllButtonClick"},
    };
    for (const auto& [button, handler] : cases) {
        // Emptied for each button, so a handler reached by the wrong button cannot hide behind an
        // earlier entry.
        events.log.clear();
        QTest::mouseClick(Control(button), Qt::LeftButton);
        EXPECT_EQ(events.log, Log{handler}) << button;
    }
}

TEST_F(Events, ADisabledButtonDeliversNothing) {
    ShowLoaded();
    // The button is disabled after Load, so the silence comes from its state and not from delivery
    // that has yet to begin.
    view.SetEnabled(logic::Button::CloseButton, false);
    QTest::mouseClick(Control("CloseButton"), Qt::LeftButton);
    EXPECT_TRUE(events.log.empty());
}

TEST_F(Events, ClicksOnLabelsLinesAndTheWindowDoNothing) {
    ShowLoaded();
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Buttons do deliver clicks and are covered by their own test; what remains are labels,
        // lines and text boxes.
        if (qobject_cast<QPushButton*>(child) != nullptr) {
            continue;
        }
        QTest::mouseClick(child, Qt::LeftButton);
        QTest::mouseDClick(child, Qt::LeftButton);
        QTest::mouseClick(child, Qt::RightButton);
        EXPECT_TRUE(events.log.empty()) << child->objectName().toStdString();
    }
    // This point lies in the 377 by 499 client area, to the right of and below the controls, so
    // the click lands on the window itself.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(370, 490));
    EXPECT_TRUE(events.log.empty());
}

// Enter and Escape click no button, wherever the focus is; Space clicks the focused button, as a
// click does.
TEST_F(Events, KeysClickOnlyTheFocusedButtonWithSpace) {
    ShowLoaded();
    struct Case {
        std::string focus;
        Qt::Key key;
        Log expected;
    };
    // Return and Enter are separate Qt keys, for the main block and the keypad, so both are tried.
    const std::vector<Case> cases = {
        {"ResourceIDValue", Qt::Key_Return, {}},
        {"ResourceIDValue", Qt::Key_Enter, {}},
        {"ResourceIDValue", Qt::Key_Escape, {}},
        {"SymbolsFileValue", Qt::Key_Return, {}},
        {"SymbolsFileValue", Qt::Key_Escape, {}},
        {"OpenButton", Qt::Key_Return, {}},
        {"OpenButton", Qt::Key_Enter, {}},
        {"OpenButton", Qt::Key_Escape, {}},
        {"CloseButton", Qt::Key_Return, {}},
        {"ResetAllButton", Qt::Key_Enter, {}},
        {"ResetAllButton", Qt::Key_Escape, {}},
        {"OpenButton", Qt::Key_Space, {"OpenButtonClick"}},
        {"ResetAllButton", Qt::Key_Space, {"ResetAllButtonClick"}},
    };
    for (const Case& c : cases) {
        events.log.clear();
        QWidget* focus = Control(c.focus);
        focus->setFocus();
        QTest::keyClick(focus, c.key);
        EXPECT_EQ(events.log, c.expected) << c.focus << " key " << c.key;
        // A QDialog hides itself on Escape by default, which the log alone would not show.
        EXPECT_TRUE(window.isVisible()) << c.focus << " key " << c.key;
    }
}

TEST_F(Events, TypingInATextBoxDeliversNothing) {
    ShowLoaded();
    auto* box = static_cast<QLineEdit*>(Control("SymbolsFileValue"));
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, "abc");
    QTest::keyClick(box, Qt::Key_Backspace);
    // The box starts with text, is cleared, receives abc and loses the c. The result proves that
    // the keys arrived, so the empty log below means something.
    EXPECT_EQ(box->text(), "ab");
    EXPECT_TRUE(events.log.empty());
}

TEST_F(Events, TimerTicksReachTheTimerHandlerOnlyWhileEnabled) {
    ShowLoaded();
    const TickTimer* timer = window.UpdateTimer();
    // Load by itself leaves the timer stopped; it runs only once the view enables it.
    EXPECT_FALSE(timer->isActive());
    view.SetTimerEnabled(true);
    EXPECT_TRUE(timer->isActive());
    // Waiting runs the event loop, which the ticks need to be delivered. Three ticks show that the
    // timer repeats, and the wait gives up after 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.log.size() >= 3; }, 5000));
    view.SetTimerEnabled(false);
    EXPECT_FALSE(timer->isActive());
    for (const std::string& event : events.log) {
        EXPECT_EQ(event, "UpdateTimerTimer");
    }
}

TEST_F(Events, CloseRaisesUnloadAndAnUnsetCancelFlagLetsTheWindowGo) {
    ShowLoaded();
    view.SetTimerEnabled(true);
    // Drops any tick logged so far, so the log holds just what closing raises.
    events.log.clear();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(events.log, Log{"Unload"});
    EXPECT_FALSE(window.isVisible());
    // The timer ends with the window, and nothing reaches the logic after Unload.
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    events.log.clear();
    // After Unload neither a button click nor a second close may add an entry, so Unload is not
    // raised twice.
    static_cast<QPushButton*>(Control("OpenButton"))->click();
    window.close();
    EXPECT_TRUE(events.log.empty());
}

TEST_F(Events, ASetCancelFlagKeepsTheWindowOpen) {
    ShowLoaded();
    // A nonzero flag set during Unload refuses the close, so close() returns false and the window
    // stays up.
    events.cancelUnload = -1;
    EXPECT_FALSE(window.close());
    EXPECT_EQ(events.log, Log{"Unload"});
    EXPECT_TRUE(window.isVisible());
    // Still delivering, and the next close asks again.
    QTest::mouseClick(Control("OpenButton"), Qt::LeftButton);
    events.cancelUnload = 0;
    EXPECT_TRUE(window.close());
    // The log was not cleared in between, so it also proves the order: refused close, delivered
    // click, accepted close.
    EXPECT_EQ(events.log, (Log{"Unload", "OpenButtonClick", "Unload"}));
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace zal::window
