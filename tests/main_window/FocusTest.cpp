/*
 * Walks the keyboard focus through the window and compares the controls visited with an expected
 * cycle. Each case enables one set of inputs and buttons through the view, shows the window, and
 * then presses Tab and Backtab for two full rounds. The window must be active before the walk,
 * because the focus widget is read from the application.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>
#include <vector>

#include "main_window/MainWindow.h"
#include "main_window/WindowView.h"
#include "test_support/CaseName.h"

namespace zal::window {
namespace {

using Names = std::vector<std::string>;
using logic::Button;
using logic::TextBox;

struct FocusCase {
    const char* what;        // the display
    bool inputsEnabled;      // the text boxes and OpenButton
    bool closeResetEnabled;  // CloseButton and ResetAllButton
    // One round of Tab presses, beginning at the control where the walk starts.
    Names forward;
};

class FocusOrder : public ::testing::TestWithParam<FocusCase> {
protected:
    MainWindow window;
    WindowView view{window};

    // Where the focus goes after each of `count` presses of `key`, starting at `start`.
    Names Walk(const std::string& start, Qt::Key key, std::size_t count) {
        window.Find<QWidget>(start)->setFocus();
        // The start is recorded too, so count presses give count + 1 names.
        Names visited{QApplication::focusWidget()->objectName().toStdString()};
        for (std::size_t i = 0; i < count; ++i) {
            // The key goes to whichever control has the focus now, as a user's key press would.
            QTest::keyClick(QApplication::focusWidget(), key);
            visited.push_back(QApplication::focusWidget()->objectName().toStdString());
        }
        return visited;
    }
};

TEST_P(FocusOrder, TabCyclesThroughTheEnabledInputsAndButtonsOnly) {
    const FocusCase& c = GetParam();
    view.SetEnabled(Button::OpenButton, c.inputsEnabled);
    view.SetEnabled(TextBox::ResourceIDValue, c.inputsEnabled);
    view.SetEnabled(TextBox::SymbolsFileValue, c.inputsEnabled);
    view.SetEnabled(Button::CloseButton, c.closeResetEnabled);
    view.SetEnabled(Button::ResetAllButton, c.closeResetEnabled);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Twice round, forwards, then backwards.
    Names forward = c.forward;
    // Two rounds plus the first name again: the three names of the closed display become seven,
    // reached with six presses.
    forward.insert(forward.end(), c.forward.begin(), c.forward.end());
    forward.push_back(c.forward.front());
    EXPECT_EQ(Walk(c.forward.front(), Qt::Key_Tab, forward.size() - 1), forward) << c.what;

    // The doubled list begins and ends with the same name, so its reverse also starts at the front
    // control.
    const Names backward(forward.rbegin(), forward.rend());
    EXPECT_EQ(Walk(c.forward.front(), Qt::Key_Backtab, backward.size() - 1), backward) << c.what;
}

// Controls left out of a case's list are disabled in it and must be skipped. The last case shows
// the whole order with nothing disabled.
INSTANTIATE_TEST_SUITE_P(
    Displays, FocusOrder,
    ::testing::Values(
        FocusCase{"closed", true, false, {"ResourceIDValue", "SymbolsFileValue", "OpenButton"}},
        FocusCase{"open", false, true, {"CloseButton", "ResetAllButton"}},
        FocusCase{"all enabled",
                  true,
                  true,
                  {"ResourceIDValue", "SymbolsFileValue", "OpenButton", "CloseButton",
                   "ResetAllButton"}}),
    test_support::NameByWhat());

}  // namespace
}  // namespace zal::window
