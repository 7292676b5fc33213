/*
 * Carries the logic's requests to the window's widgets and hands back text, sizes and the program
 * folder. The constructor looks up each control by name once and keeps plain pointers in tables
 * indexed by enumerator, so later calls need no search. The window owns the widgets and must
 * outlive the view. Sizes and positions cross this boundary in twips and are converted with the
 * window's DPI.
 */
#include "main_window/WindowView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "main_window/ControlTable.h"
#include "main_window/MainWindow.h"
#include "main_window/Widgets.h"

namespace zal::window {

namespace {

using logic::Button;
using logic::SystemColour;
using logic::TextBox;
using logic::ValueLabel;
using logic::ValueLabelArray;

// The widget of the control named `name`; a window without it is a broken build, which ends here
// rather than leave a control that the logic can never reach.
template <typename Widget>
Widget* Require(const MainWindow& window, const std::string& name) {
    Widget* widget = window.Find<Widget>(name);
    if (widget == nullptr) {
        qFatal("The window has no control named %s", name.c_str());
    }
    return widget;
}

// Fills `widgets` with the widget of each enumerator of Control, by its control name.
template <typename Widget, typename Control, std::size_t N>
void RequireAll(const MainWindow& window, std::array<Widget*, N>& widgets) {
    // The index is cast straight to an enumerator, so the values of Control must run from 0 to N -
    // 1 without gaps.
    for (std::size_t i = 0; i < N; ++i) {
        widgets[i] = Require<Widget>(
            window, std::string(logic::ControlName(static_cast<Control>(static_cast<int>(i)))));
    }
}

QString ToQString(const Text& text) {
    return QString::fromStdWString(text);
}

}  // namespace

WindowView::WindowView(MainWindow& window) : window_(window) {
    RequireAll<AutoSizeLabel, ValueLabel>(window_, labels_);
    RequireAll<QPushButton, Button>(window_, buttons_);
    RequireAll<TextBoxEdit, TextBox>(window_, textBoxes_);
    // The outer index is the array's enumerator, the inner one the element's index; pushing in
    // ascending order keeps the two in step for Label().
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const auto array = static_cast<ValueLabelArray>(static_cast<int>(i));
        for (int index = 0; index < logic::ElementCount(array); ++index) {
            elements_[i].push_back(
                Require<AutoSizeLabel>(window_, logic::ElementName(array, index)));
        }
    }
}

// No null check is needed by callers: the constructor has filled every slot or ended the program.
AutoSizeLabel* WindowView::Label(ValueLabel label) const {
    return labels_[static_cast<std::size_t>(label)];
}

// Null for an index outside the array: with four elements, 0 to 3 give a widget, -1 and 4 do not.
AutoSizeLabel* WindowView::Label(ValueLabelArray array, int index) const {
    const std::vector<AutoSizeLabel*>& elements = elements_[static_cast<std::size_t>(array)];
    if (index < 0 || static_cast<std::size_t>(index) >= elements.size()) {
        return nullptr;
    }
    return elements[static_cast<std::size_t>(index)];
}

QPushButton* WindowView::ButtonWidget(Button button) const {
    return buttons_[static_cast<std::size_t>(button)];
}

TextBoxEdit* WindowView::TextBoxWidget(TextBox textBox) const {
    return textBoxes_[static_cast<std::size_t>(textBox)];
}

void WindowView::SetCaption(ValueLabel label, const Text& caption) {
    Label(label)->SetCaption(caption);
}

// An index outside the array is ignored without a report.
void WindowView::SetCaption(ValueLabelArray array, int index, const Text& caption) {
    if (AutoSizeLabel* widget = Label(array, index); widget != nullptr) {
        widget->SetCaption(caption);
    }
}

void WindowView::SetEnabled(Button button, bool enabled) {
    ButtonWidget(button)->setEnabled(enabled);
}

void WindowView::SetEnabled(TextBox textBox, bool enabled) {
    TextBoxWidget(textBox)->setEnabled(enabled);
}

// Hands over a palette role, not a fixed colour, so that the box can look the colour up again when
// the application palette changes.
void WindowView::SetBackColour(TextBox textBox, SystemColour colour) {
    switch (colour) {
        case SystemColour::ButtonFace:
            TextBoxWidget(textBox)->SetBackColourRole(QPalette::Button);
            break;
        case SystemColour::WindowBackground:
            TextBoxWidget(textBox)->SetBackColourRole(QPalette::Base);
            break;
    }
}

Text WindowView::GetText(TextBox textBox) {
    return TextBoxWidget(textBox)->text().toStdWString();
}

// A timer that already runs is left alone: starting it again would put its next tick off by up to
// a whole interval, and frequent calls could hold back the ticks.
void WindowView::SetTimerEnabled(bool enabled) {
    TickTimer* timer = window_.UpdateTimer();
    if (!enabled) {
        timer->stop();
    } else if (!timer->isActive()) {
        timer->start();
    }
}

// Returns only once the user has closed the box. exec() runs an event loop of its own, so timer
// and other events are still dispatched meanwhile, and code further up the call stack can be
// entered again.
void WindowView::ShowMessage(const Text& text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), ToQString(text),
                    QMessageBox::Ok, &window_);
    // Shows the text literally; otherwise Qt could take something that looks like markup for rich
    // text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The whole primary screen, panels included. At 96 DPI a pixel is 15 twips, so a width of 1920
// pixels gives 28800.
logic::SizeTwips WindowView::ScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return {};
    }
    const QSize size = screen->geometry().size();
    return {PixelsToTwips(size.width(), window_.Dpi()),
            PixelsToTwips(size.height(), window_.Dpi())};
}

// Includes the frame, for which OuterSize() falls back on the announced extents while the toolkit
// knows none.
logic::SizeTwips WindowView::WindowOuterSize() {
    const QSize size = window_.OuterSize();
    return {PixelsToTwips(size.width(), window_.Dpi()),
            PixelsToTwips(size.height(), window_.Dpi())};
}

// The position is that of the frame's corner, not the client area's, which matches
// WindowOuterSize() when centring.
void WindowView::MoveWindow(float left, float top) {
    window_.MoveFrameTo(
        QPoint(TwipsToPixels(left, window_.Dpi()), TwipsToPixels(top, window_.Dpi())));
}

// The folder that holds the executable, whatever the current working directory is.
Text WindowView::ProgramFolder() {
    return QCoreApplication::applicationDirPath().toStdWString();
}

}  // namespace zal::window
