#include "main_window/Widgets.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <algorithm>
#include <limits>

namespace zal::window {

AutoSizeLabel::AutoSizeLabel(const QString& text, int left, int top, int width, int height,
                             Qt::Alignment horizontal, QWidget* parent)
    : QLabel(parent),
      caption_(text.toStdWString()),
      keepsRightEdge_(horizontal.testFlag(Qt::AlignRight)),
      edge_(keepsRightEdge_ ? left + width : left),
      top_(top),
      height_(height) {
    // Captions are shown as they are, never as markup.
    setTextFormat(Qt::PlainText);
    setAlignment(horizontal | Qt::AlignTop);
    setWordWrap(false);
    setFocusPolicy(Qt::NoFocus);
    setText(text);
    FitToText();
}

void AutoSizeLabel::SetCaption(const std::wstring& text) {
    // The polling cycle sets most captions to the text they already have; converting, measuring
    // and laying out the text again for those would cost more than the whole tick's library
    // access.
    if (text == caption_) {
        return;
    }
    caption_ = text;
    setText(QString::fromStdWString(text));
    FitToText();
}

void AutoSizeLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        FitToText();
    }
}

void AutoSizeLabel::FitToText() {
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    const int width =
        metrics.horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin();
    const int height = std::max(height_, metrics.height());
    const int left = keepsRightEdge_ ? edge_ - width : edge_;
    setGeometry(left, top_, width, height);
}

TextBoxEdit::TextBoxEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    // No length limit: the largest the line edit allows.
    setMaxLength(std::numeric_limits<int>::max());
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::StrongFocus);
    // A text wider than the box shows from its beginning.
    setCursorPosition(0);
}

void TextBoxEdit::SetBackColourRole(QPalette::ColorRole role) {
    hasBackColour_ = true;
    backColourRole_ = role;
    ApplyBackColour();
}

bool TextBoxEdit::event(QEvent* event) {
    const bool handled = QLineEdit::event(event);
    // A new application palette reaches a child as a change of its own palette.
    const QEvent::Type type = event->type();
    if ((type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange) &&
        hasBackColour_ && !applying_) {
        ApplyBackColour();
    }
    return handled;
}

void TextBoxEdit::ApplyBackColour() {
    const QColor colour = QApplication::palette().color(QPalette::Active, backColourRole_);
    if (palette().color(QPalette::Active, QPalette::Base) == colour &&
        palette().color(QPalette::Disabled, QPalette::Base) == colour) {
        return;
    }
    QPalette own = palette();
    // Every colour group, so that the colour holds while the box is disabled too.
    own.setColor(QPalette::Base, colour);
    applying_ = true;
    setPalette(own);
    applying_ = false;
}

}  // namespace zal::window
