#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sample_logic/View.h"

namespace zal::window {

// The kinds of control the window is made of.
enum class ControlKind { Label, TextBox, Button, Line };

enum class Alignment { None, Left, Centre, Right };

// Window: the window's own font, Liberation Sans 8 points. CourierNew9: "Courier New", 9 points.
enum class FontKind { Window, CourierNew9 };

// One control of the window, in twips relative to the top-left corner of the client area. A label's
// width and height are those that fit its initial caption. A line runs from (left, top) to
// (left + width, top + height): one of width and height is 0. The controls the logic addresses
// are named by logic::ControlName.
struct ControlRow {
    ControlKind kind;
    std::string_view name;
    int index;  // element index within a control array, -1 for a single control
    std::string_view text;
    int left;
    int top;
    int width;
    int height;
    Alignment alignment;
    FontKind font;
    int tab;  // place in the tab order, -1 for lines
};

// Every control of the window: the inputs and buttons, the checksums, the variables, the footer,
// then the lines.
std::span<const ControlRow> Controls();

// The object name of a control: its name, and for an array element logic::ElementName, as in
// "PiecesValue(3)".
std::string ObjectName(const ControlRow& control);

// The object name of the window, which it shares with a two-element label array.
inline constexpr std::string_view kWindowName = "PositionValue";
inline constexpr std::string_view kWindowCaption = "Zolv Access Library Sample";
inline constexpr int kClientWidth = 5655;
inline constexpr int kClientHeight = 7485;

inline constexpr std::string_view kUpdateTimerName = "UpdateTimer";
inline constexpr int kUpdateTimerIntervalMs = 1;

// Twips are 1/1440 inch; the screen's logical DPI gives the pixels.
inline constexpr double kTwipsPerInch = 1440.0;

// The nearest whole pixel for a length or coordinate in twips.
int TwipsToPixels(double twips, double dpi);
// A length or coordinate in pixels, in twips.
float PixelsToTwips(double pixels, double dpi);

// A control's place in pixels of the client area. Each edge is its own twips converted once, so a
// right or bottom edge falls on the pixel of its twips at any DPI (a right-aligned label keeps
// exactly that right edge), and the width and height follow from the edges.
struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
PixelRect ToPixels(const ControlRow& control, double dpi);

}  // namespace zal::window
