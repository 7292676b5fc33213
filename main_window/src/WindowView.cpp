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

// Each table lists its enumeration in declaration order with the control's name.
constexpr std::array<std::pair<ValueLabel, std::string_view>, 12> kLabels{{
    {ValueLabel::ProjectChecksumCodeValue, "ProjectChecksumCodeValue"},
    {ValueLabel::ProjectChecksumConfigurationValue, "ProjectChecksumConfigurationValue"},
    {ValueLabel::ProjectChecksumSourcesValue, "ProjectChecksumSourcesValue"},
    {ValueLabel::ProjectChecksumSymbolsValue, "ProjectChecksumSymbolsValue"},
    {ValueLabel::TargetChecksumCodeValue, "TargetChecksumCodeValue"},
    {ValueLabel::TargetChecksumConfigurationValue, "TargetChecksumConfigurationValue"},
    {ValueLabel::TargetChecksumSourcesValue, "TargetChecksumSourcesValue"},
    {ValueLabel::TargetChecksumSymbolsValue, "TargetChecksumSymbolsValue"},
    {ValueLabel::UsingArrayRangeModeValue, "UsingArrayRangeModeValue"},
    {ValueLabel::SecondsValue, "SecondsValue"},
    {ValueLabel::OSpar01Value, "OSpar01Value"},
    {ValueLabel::MeanTimeValue, "MeanTimeValue"},
}};

constexpr std::array<std::pair<Button, std::string_view>, 3> kButtons{{
    {Button::OpenButton, "OpenButton"},
    {Button::CloseButton, "CloseButton"},
    {Button::ResetAllButton, "ResetAllButton"},
}};

constexpr std::array<std::pair<TextBox, std::string_view>, 2> kTextBoxes{{
    {TextBox::ResourceIDValue, "ResourceIDValue"},
    {TextBox::SymbolsFileValue, "SymbolsFileValue"},
}};

template <typename Table>
constexpr bool InDeclarationOrder(const Table& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (static_cast<std::size_t>(table[i].first) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InDeclarationOrder(kLabels));
static_assert(InDeclarationOrder(kButtons));
static_assert(InDeclarationOrder(kTextBoxes));

template <typename Element, std::size_t N>
void FindElements(const MainWindow& window, std::string_view name, std::array<Element*, N>& out) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string element = std::string(name) + '(' + std::to_string(i) + ')';
        out[i] = window.Find<Element>(element);
    }
}

QString ToQString(const Text& text) {
    return QString::fromStdWString(text);
}

}  // namespace

WindowView::WindowView(MainWindow& window) : window_(window) {
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        labels_[i] = window_.Find<AutoSizeLabel>(kLabels[i].second);
    }
    FindElements(window_, "PiecesValue", pieces_);
    FindElements(window_, "PositionValue", positions_);
    FindElements(window_, "OffsetValue", offsets_);
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        buttons_[i] = window_.Find<QPushButton>(kButtons[i].second);
    }
    for (std::size_t i = 0; i < kTextBoxes.size(); ++i) {
        textBoxes_[i] = window_.Find<TextBoxEdit>(kTextBoxes[i].second);
    }
}

AutoSizeLabel* WindowView::Label(ValueLabel label) const {
    const auto i = static_cast<std::size_t>(label);
    return i < labels_.size() ? labels_[i] : nullptr;
}

AutoSizeLabel* WindowView::Label(ValueLabelArray array, int index) const {
    const auto pick = [index](const auto& elements) -> AutoSizeLabel* {
        if (index < 0 || static_cast<std::size_t>(index) >= elements.size()) {
            return nullptr;
        }
        return elements[static_cast<std::size_t>(index)];
    };
    switch (array) {
        case ValueLabelArray::PiecesValue:
            return pick(pieces_);
        case ValueLabelArray::PositionValue:
            return pick(positions_);
        case ValueLabelArray::OffsetValue:
            return pick(offsets_);
    }
    return nullptr;
}

QPushButton* WindowView::ButtonWidget(Button button) const {
    const auto i = static_cast<std::size_t>(button);
    return i < buttons_.size() ? buttons_[i] : nullptr;
}

TextBoxEdit* WindowView::TextBoxWidget(TextBox textBox) const {
    const auto i = static_cast<std::size_t>(textBox);
    return i < textBoxes_.size() ? textBoxes_[i] : nullptr;
}

void WindowView::SetCaption(ValueLabel label, const Text& caption) {
    if (AutoSizeLabel* widget = Label(label); widget != nullptr) {
        widget->SetCaption(caption);
    }
}

void WindowView::SetCaption(ValueLabelArray array, int index, const Text& caption) {
    if (AutoSizeLabel* widget = Label(array, index); widget != nullptr) {
        widget->SetCaption(caption);
    }
}

void WindowView::SetEnabled(Button button, bool enabled) {
    if (QPushButton* widget = ButtonWidget(button); widget != nullptr) {
        widget->setEnabled(enabled);
    }
}

void WindowView::SetEnabled(TextBox textBox, bool enabled) {
    if (TextBoxEdit* widget = TextBoxWidget(textBox); widget != nullptr) {
        widget->setEnabled(enabled);
    }
}

void WindowView::SetBackColour(TextBox textBox, SystemColour colour) {
    TextBoxEdit* widget = TextBoxWidget(textBox);
    if (widget == nullptr) {
        return;
    }
    switch (colour) {
        case SystemColour::ButtonFace:
            widget->SetBackColourRole(QPalette::Button);
            break;
        case SystemColour::WindowBackground:
            widget->SetBackColourRole(QPalette::Base);
            break;
    }
}

Text WindowView::GetText(TextBox textBox) {
    const TextBoxEdit* widget = TextBoxWidget(textBox);
    return widget != nullptr ? widget->text().toStdWString() : Text();
}

void WindowView::SetTimerEnabled(bool enabled) {
    TickTimer* timer = window_.UpdateTimer();
    if (!enabled) {
        timer->stop();
    } else if (!timer->isActive()) {
        timer->start();
    }
}

void WindowView::ShowMessage(const Text& text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), ToQString(text),
                    QMessageBox::Ok, &window_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

logic::SizeTwips WindowView::ScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return {};
    }
    const QSize size = screen->geometry().size();
    return {PixelsToTwips(size.width(), window_.Dpi()),
            PixelsToTwips(size.height(), window_.Dpi())};
}

logic::SizeTwips WindowView::WindowOuterSize() {
    const QSize size = window_.OuterSize();
    return {PixelsToTwips(size.width(), window_.Dpi()),
            PixelsToTwips(size.height(), window_.Dpi())};
}

void WindowView::MoveWindow(float left, float top) {
    window_.MoveFrameTo(
        QPoint(TwipsToPixels(left, window_.Dpi()), TwipsToPixels(top, window_.Dpi())));
}

Text WindowView::ProgramFolder() {
    return QCoreApplication::applicationDirPath().toStdWString();
}

}  // namespace zal::window
