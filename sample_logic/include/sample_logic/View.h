#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The arrays of value labels, addressed by a zero-based element index below ElementCount.
enum class ValueLabelArray {
    PiecesValue,
    PositionValue,  // the label array, not the window, which has the same object name
    OffsetValue,
};

enum class Button { OpenButton, CloseButton, ResetAllButton };

enum class TextBox { ResourceIDValue, SymbolsFileValue };

// The name of each control the logic addresses, the object name of its widget: the control table,
// the window and the tests take the names from here. An array's elements are named by
// ElementName. A value that is no enumerator has the empty name.
constexpr std::string_view ControlName(ValueLabel label) {
    switch (label) {
        case ValueLabel::ProjectChecksumCodeValue:
            return "ProjectChecksumCodeValue";
        case ValueLabel::ProjectChecksumConfigurationValue:
            return "ProjectChecksumConfigurationValue";
        case ValueLabel::ProjectChecksumSourcesValue:
            return "ProjectChecksumSourcesValue";
        case ValueLabel::ProjectChecksumSymbolsValue:
            return "ProjectChecksumSymbolsValue";
        case ValueLabel::TargetChecksumCodeValue:
            return "TargetChecksumCodeValue";
        case ValueLabel::TargetChecksumConfigurationValue:
            return "TargetChecksumConfigurationValue";
        case ValueLabel::TargetChecksumSourcesValue:
            return "TargetChecksumSourcesValue";
        case ValueLabel::TargetChecksumSymbolsValue:
            return "TargetChecksumSymbolsValue";
        case ValueLabel::UsingArrayRangeModeValue:
            return "UsingArrayRangeModeValue";
        case ValueLabel::SecondsValue:
            return "SecondsValue";
        case ValueLabel::OSpar01Value:
            return "OSpar01Value";
        case ValueLabel::MeanTimeValue:
            return "MeanTimeValue";
    }
    return {};
}

constexpr std::string_view ControlName(ValueLabelArray array) {
    switch (array) {
        case ValueLabelArray::PiecesValue:
            return "PiecesValue";
        case ValueLabelArray::PositionValue:
            return "PositionValue";
        case ValueLabelArray::OffsetValue:
            return "OffsetValue";
    }
    return {};
}

constexpr std::string_view ControlName(Button button) {
    switch (button) {
        case Button::OpenButton:
            return "OpenButton";
        case Button::CloseButton:
            return "CloseButton";
        case Button::ResetAllButton:
            return "ResetAllButton";
    }
    return {};
}

constexpr std::string_view ControlName(TextBox textBox) {
    switch (textBox) {
        case TextBox::ResourceIDValue:
            return "ResourceIDValue";
        case TextBox::SymbolsFileValue:
            return "SymbolsFileValue";
    }
    return {};
}

// How many elements each label array has.
constexpr int ElementCount(ValueLabelArray array) {
    switch (array) {
        case ValueLabelArray::PiecesValue:
            return 8;
        case ValueLabelArray::PositionValue:
            return 2;
        case ValueLabelArray::OffsetValue:
            return 4;
    }
    return 0;
}

// How many enumerators one of the control enumerations has: those from 0 up that have a name.
template <typename Control>
constexpr int ControlCount() {
    int count = 0;
    while (!ControlName(static_cast<Control>(count)).empty()) {
        ++count;
    }
    return count;
}

// The object name of an element of a control array: the array's name and the zero-based index in
// parentheses, as in "PiecesValue(3)".
inline std::string ElementName(std::string_view arrayName, int index) {
    return std::string(arrayName) + '(' + std::to_string(index) + ')';
}

inline std::string ElementName(ValueLabelArray array, int index) {
    return ElementName(ControlName(array), index);
}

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
