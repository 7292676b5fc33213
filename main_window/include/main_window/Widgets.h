#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <string>

namespace zal::window {

// A one-line label that sizes itself to its text. A left-aligned label keeps its left edge, a
// right-aligned one its right edge, and grows or shrinks from the other side; its top stays where
// it is. The height is the given one, or the font's line height where that is taller, so that the
// text is never cut off.
class AutoSizeLabel final : public QLabel {
    Q_OBJECT

public:
    // `left`, `top`, `width` and `height` in pixels: where the label stands with the text it is
    // given here. Only the edge it keeps, its top and its height are taken from them.
    AutoSizeLabel(const QString& text, int left, int top, int width, int height,
                  Qt::Alignment horizontal, QWidget* parent);

    // Sets the text and sizes the label to it; a text equal to the last one set changes nothing.
    void SetCaption(const std::wstring& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void FitToText();

    // The text last set, as it was given: the polling cycle's captions are compared with it
    // without converting either text.
    std::wstring caption_;
    bool keepsRightEdge_;
    int edge_;  // the left edge, or one past the right edge
    int top_;
    int height_;
};

// A single-line text box whose background follows one colour role of the application palette, so
// that it changes with the user's colour scheme.
class TextBoxEdit final : public QLineEdit {
    Q_OBJECT

public:
    explicit TextBoxEdit(const QString& text, QWidget* parent);

    // Takes the background from `role` of the application palette, now and after every change
    // of that palette.
    void SetBackColourRole(QPalette::ColorRole role);

protected:
    bool event(QEvent* event) override;

private:
    void ApplyBackColour();

    bool hasBackColour_ = false;
    bool applying_ = false;
    QPalette::ColorRole backColourRole_ = QPalette::Base;
};

}  // namespace zal::window
