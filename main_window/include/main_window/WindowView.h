#pragma once

#include <array>
#include <vector>

#include "sample_logic/View.h"

class QPushButton;

namespace zal::window {

class AutoSizeLabel;
class MainWindow;
class TextBoxEdit;

// The toolkit operations of the window logic, carried out on the widgets of a MainWindow.
// Geometry is converted between twips and pixels with the window's logical DPI.
class WindowView final : public logic::View {
public:
    // Finds the widget of every control the logic addresses; a control the window lacks ends the
    // program with its name.
    explicit WindowView(MainWindow& window);

    void SetCaption(logic::ValueLabel label, const Text& caption) override;
    // An index outside the array changes nothing.
    void SetCaption(logic::ValueLabelArray array, int index, const Text& caption) override;

    void SetEnabled(logic::Button button, bool enabled) override;
    void SetEnabled(logic::TextBox textBox, bool enabled) override;
    void SetBackColour(logic::TextBox textBox, logic::SystemColour colour) override;
    Text GetText(logic::TextBox textBox) override;

    // Enabling a running timer leaves it running as it is.
    void SetTimerEnabled(bool enabled) override;

    // Plain text, an OK button, no icon, the application's display name as title.
    void ShowMessage(const Text& text) override;

    // The primary screen's full geometry.
    logic::SizeTwips ScreenSize() override;
    // The size with the frame: before the window is first mapped, the frame the window manager
    // announced, or none (see MainWindow::OuterSize).
    logic::SizeTwips WindowOuterSize() override;
    // Places the frame's top-left corner.
    void MoveWindow(float left, float top) override;

    // The folder of the executable, as Qt reports it (with "/" separators).
    Text ProgramFolder() override;

private:
    AutoSizeLabel* Label(logic::ValueLabel label) const;
    AutoSizeLabel* Label(logic::ValueLabelArray array, int index) const;
    QPushButton* ButtonWidget(logic::Button button) const;
    TextBoxEdit* TextBoxWidget(logic::TextBox textBox) const;

    MainWindow& window_;
    std::array<AutoSizeLabel*, logic::ControlCount<logic::ValueLabel>()> labels_{};
    // The elements of each label array, by their zero-based index.
    std::array<std::vector<AutoSizeLabel*>, logic::ControlCount<logic::ValueLabelArray>()>
        elements_{};
    std::array<QPushButton*, logic::ControlCount<logic::Button>()> buttons_{};
    std::array<TextBoxEdit*, logic::ControlCount<logic::TextBox>()> textBoxes_{};
};

}  // namespace zal::window
