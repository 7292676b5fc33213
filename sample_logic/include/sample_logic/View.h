#pragma once

#include <cstdint>

#include "library_interface/Text.h"

namespace zal::logic {

// The value labels that show one text each.
enum class ValueLabel {
    ProjectChecksumCodeValue,
    ProjectChecksumConfigurationValue,
    ProjectChecksumSourcesValue,
    ProjectChecksumSymbolsValue,
    TargetChecksumCodeValue,
    TargetChecksumConfigurationValue,
    TargetChecksumSourcesValue,
    TargetChecksumSymbolsValue,
    UsingArrayRangeModeValue,
    SecondsValue,
    OSpar01Value,
    MeanTimeValue,
};

// The arrays of value labels, addressed by a zero-based element index.
enum class ValueLabelArray {
    PiecesValue,    // elements 0..7
    PositionValue,  // elements 0..1 (the label array, not the window)
    OffsetValue,    // elements 0..3
};

enum class Button { OpenButton, CloseButton, ResetAllButton };

enum class TextBox { ResourceIDValue, SymbolsFileValue };

// The two system colours a text box takes as its back colour.
enum class SystemColour {
    ButtonFace,        // read-only text box
    WindowBackground,  // editable text box
};

struct SizeTwips {
    float width = 0.0F;
    float height = 0.0F;
};

// Every toolkit operation the window logic performs. The main window implements it with widgets;
// tests implement it with a recorder.
class View {
public:
    virtual ~View() = default;

    virtual void SetCaption(ValueLabel label, const Text& caption) = 0;
    virtual void SetCaption(ValueLabelArray array, int index, const Text& caption) = 0;

    virtual void SetEnabled(Button button, bool enabled) = 0;
    virtual void SetEnabled(TextBox textBox, bool enabled) = 0;
    virtual void SetBackColour(TextBox textBox, SystemColour colour) = 0;
    virtual Text GetText(TextBox textBox) = 0;

    virtual void SetTimerEnabled(bool enabled) = 0;

    // A modal message box with the text, an OK button and the application's default title;
    // returns when the user dismisses it.
    virtual void ShowMessage(const Text& text) = 0;

    // The screen's full size and the window's outer size (frame included), in twips.
    virtual SizeTwips ScreenSize() = 0;
    virtual SizeTwips WindowOuterSize() = 0;
    // Moves the window's outer top-left corner, in twips, keeping its size.
    virtual void MoveWindow(float left, float top) = 0;

    // The folder that holds the program's executable file.
    virtual Text ProgramFolder() = 0;
};

}  // namespace zal::logic
