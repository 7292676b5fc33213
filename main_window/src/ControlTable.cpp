/*
 * Holds the window's controls as one compile-time table and converts lengths between twips and
 * pixels. Small constexpr helpers fill in the columns that rows of the same sort share, and static
 * assertions compare the table with the control enumerations of the window logic, so that a
 * forgotten or doubled row stops the build. At run time Controls() hands out the rows,
 * ObjectName() forms the name of a row's widget, and ToPixels() turns the row's twips into a
 * rectangle by way of TwipsToPixels(). The table is constant, so these functions share no changing
 * state and need no order of calls.
 */
#include "main_window/ControlTable.h"

#include <array>
#include <cmath>

namespace zal::window {

namespace {

using enum ControlKind;
using enum Alignment;
using enum FontKind;
using logic::ControlName;
using logic::ValueLabel;
using logic::ValueLabelArray;

// Both heights are in twips. Rows in Courier New get 225 through Named and Value; the two input
// captions, in the window's font, name the 195 themselves.
constexpr int kLabelHeight = 225;
constexpr int kInputLabelHeight = 195;

// Left-aligned, so `left` is the edge that matters; `width` only has to fit the initial caption.
constexpr ControlRow Named(std::string_view name, int index, std::string_view caption, int left,
                           int top, int width, int tab) {
    return {Label, name, index, caption, left, top, width, kLabelHeight, Left, CourierNew9, tab};
}

// Right-aligned, so the edge that matters is left + width. Rows of one column must agree in that
// sum, not in `left`: the checksums' 5280 + 105 and the footer's 5070 + 315 both end at 5385.
constexpr ControlRow Value(std::string_view name, int index, std::string_view caption, int left,
                           int top, int width, int tab) {
    return {Label, name, index, caption, left, top, width, kLabelHeight, Right, CourierNew9, tab};
}

// Takes both ends and stores the distance: Line4, from 240 to 5400, gets width 5160. Pass the
// smaller x first, or the width turns negative.
constexpr ControlRow HorizontalLine(std::string_view name, int x1, int y, int x2) {
    return {Line, name, -1, {}, x1, y, x2 - x1, 0, None, Window, -1};
}

// The counterpart with width 0: Line2, from 4215 down to 6615, gets height 2400. The upper end
// comes first.
constexpr ControlRow VerticalLine(std::string_view name, int x, int y1, int y2) {
    return {Line, name, -1, {}, x, y1, 0, y2 - y1, None, Window, -1};
}

// clang-format off
constexpr std::array kControls{
    // Inputs and buttons.
    ControlRow{Label,   "ResourceIDLabel",  -1, "Resource ID", 240, 240, 900, kInputLabelHeight, Left, Window, 0},
    ControlRow{TextBox, ControlName(logic::TextBox::ResourceIDValue),  -1, "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}", 1440, 210, 3975, 285, Centre, Window, 1},
    ControlRow{Label,   "SymbolsFileLabel", -1, "Symbols File", 240, 630, 870, kInputLabelHeight, Left, Window, 2},
    ControlRow{TextBox, ControlName(logic::TextBox::SymbolsFileValue), -1, "TEST_ZOLVACCESSLIBRARY01.SYM", 1440, 600, 3975, 285, Centre, Window, 3},
    ControlRow{Button,  ControlName(logic::Button::OpenButton), -1, "Open", 225, 1110, 1215, 495, None, Window, 4},
    ControlRow{Button,  ControlName(logic::Button::CloseButton), -1, "Close", 1545, 1110, 1215, 495, None, Window, 5},
    ControlRow{Button,  ControlName(logic::Button::ResetAllButton), -1, "Reset All", 4200, 1095, 1215, 495, None, Window, 36},

    // Checksums: name label, value label.
    Named("ProjectChecksumCodeLabel", -1, "Project Checksum Code", 240, 1920, 2205, 42),
    Value(ControlName(ValueLabel::ProjectChecksumCodeValue), -1, "0", 5280, 1920, 105, 41),
    Named("ProjectChecksumConfigurationLabel", -1, "Project Checksum Configuration", 240, 2160, 3150, 43),
    Value(ControlName(ValueLabel::ProjectChecksumConfigurationValue), -1, "0", 5280, 2160, 105, 46),
    Named("ProjectChecksumSourcesLabel", -1, "Project Checksum Sources", 240, 2400, 2520, 44),
    Value(ControlName(ValueLabel::ProjectChecksumSourcesValue), -1, "0", 5280, 2400, 105, 47),
    Named("ProjectChecksumSymbolsLabel", -1, "Project Checksum Symbols", 240, 2640, 2520, 45),
    Value(ControlName(ValueLabel::ProjectChecksumSymbolsValue), -1, "0", 5280, 2640, 105, 48),
    Named("TargetChecksumCodeLabel", -1, "Target Checksum Code", 240, 3000, 2100, 50),
    Value(ControlName(ValueLabel::TargetChecksumCodeValue), -1, "0", 5280, 3000, 105, 49),
    Named("TargetChecksumConfigurationLabel", -1, "Target Checksum Configuration", 240, 3240, 3045, 51),
    Value(ControlName(ValueLabel::TargetChecksumConfigurationValue), -1, "0", 5280, 3240, 105, 54),
    Named("TargetChecksumSourcesLabel", -1, "Target Checksum Sources", 240, 3480, 2415, 52),
    Value(ControlName(ValueLabel::TargetChecksumSourcesValue), -1, "0", 5280, 3480, 105, 55),
    Named("TargetChecksumSymbolsLabel", -1, "Target Checksum Symbols", 240, 3720, 2415, 53),
    Value(ControlName(ValueLabel::TargetChecksumSymbolsValue), -1, "0", 5280, 3720, 105, 56),

    // Variables, left column.
    Named("SecondsLabel", -1, "Seconds", 225, 4230, 735, 6),
    Value(ControlName(ValueLabel::SecondsValue), -1, "0", 2265, 4230, 105, 7),
    Named("PiecesLabel", 0, "Pieces[1]", 225, 4590, 945, 8),
    Named("PiecesLabel", 1, "Pieces[2]", 225, 4830, 945, 9),
    Named("PiecesLabel", 2, "Pieces[3]", 225, 5070, 945, 10),
    Named("PiecesLabel", 3, "Pieces[4]", 225, 5310, 945, 11),
    Named("PiecesLabel", 4, "Pieces[5]", 225, 5550, 945, 12),
    Named("PiecesLabel", 5, "Pieces[6]", 225, 5790, 945, 13),
    Named("PiecesLabel", 6, "Pieces[7]", 225, 6030, 945, 14),
    Named("PiecesLabel", 7, "Pieces[8]", 225, 6270, 945, 15),
    Value(ControlName(ValueLabelArray::PiecesValue), 0, "0", 2265, 4590, 105, 16),
    Value(ControlName(ValueLabelArray::PiecesValue), 1, "0", 2265, 4830, 105, 17),
    Value(ControlName(ValueLabelArray::PiecesValue), 2, "0", 2265, 5070, 105, 18),
    Value(ControlName(ValueLabelArray::PiecesValue), 3, "0", 2265, 5310, 105, 19),
    Value(ControlName(ValueLabelArray::PiecesValue), 4, "0", 2265, 5550, 105, 20),
    Value(ControlName(ValueLabelArray::PiecesValue), 5, "0", 2265, 5790, 105, 21),
    Value(ControlName(ValueLabelArray::PiecesValue), 6, "0", 2265, 6030, 105, 22),
    Value(ControlName(ValueLabelArray::PiecesValue), 7, "0", 2265, 6270, 105, 23),

    // Variables, right column: each value label stands 15 twips above its name label.
    Named("Position", 0, "Position[1]", 2865, 4230, 1155, 24),
    Named("Position", 1, "Position[2]", 2865, 4470, 1155, 25),
    Value(ControlName(ValueLabelArray::PositionValue), 0, "0", 5265, 4215, 105, 26),
    Value(ControlName(ValueLabelArray::PositionValue), 1, "0", 5265, 4455, 105, 27),
    Named("Offset", 0, "Offset[1, 1]", 2865, 4950, 1260, 28),
    Named("Offset", 1, "Offset[1, 2]", 2865, 5190, 1260, 30),
    Named("Offset", 2, "Offset[2, 1]", 2865, 5430, 1260, 31),
    Named("Offset", 3, "Offset[2, 2]", 2865, 5670, 1260, 32),
    Value(ControlName(ValueLabelArray::OffsetValue), 0, "0", 5265, 4935, 105, 29),
    Value(ControlName(ValueLabelArray::OffsetValue), 1, "0", 5265, 5175, 105, 33),
    Value(ControlName(ValueLabelArray::OffsetValue), 2, "0", 5265, 5415, 105, 34),
    Value(ControlName(ValueLabelArray::OffsetValue), 3, "0", 5265, 5655, 105, 35),
    Named("OSpar01Label", -1, "OS.par01", 2865, 6270, 840, 38),
    Value(ControlName(ValueLabel::OSpar01Value), -1, "0", 5265, 6255, 105, 37),

    // Footer.
    Named("UsingArrayRangeModeLabel", -1, "Using Array Range Mode", 240, 6840, 2310, 57),
    Value(ControlName(ValueLabel::UsingArrayRangeModeValue), -1, "OFF", 5070, 6840, 315, 58),
    Named("MeanTimeLabel", -1, "Mean Time to Resource Access", 240, 7095, 2940, 40),
    Value(ControlName(ValueLabel::MeanTimeValue), -1, "0 mS", 4965, 7095, 420, 39),

    // Lines.
    HorizontalLine("Line4", 240, 975, 5400),
    HorizontalLine("Line3", 240, 1815, 5400),
    HorizontalLine("Line5", 240, 4080, 5400),
    VerticalLine("Line2", 2520, 4215, 6615),
    HorizontalLine("Line1", 240, 6705, 5400),
};
// clang-format on

constexpr int RowsNamed(std::string_view name) {
    // The index is not compared, so the elements of a label array add up: PiecesValue gives 8, a
    // name without a row 0.
    int rows = 0;
    for (const ControlRow& control : kControls) {
        rows += control.name == name ? 1 : 0;
    }
    return rows;
}

// Every control the logic addresses is in the table once, each label array with its element count.
template <typename Control>
constexpr bool EachOnce() {
    // The cast relies on enumerators that run from 0 without gaps up to ControlCount - 1.
    for (int i = 0; i < logic::ControlCount<Control>(); ++i) {
        if (RowsNamed(ControlName(static_cast<Control>(i))) != 1) {
            return false;
        }
    }
    return true;
}
// Checked while compiling: a new enumerator in the logic needs its row here before the program
// builds again.
static_assert(EachOnce<ValueLabel>() && EachOnce<logic::Button>() && EachOnce<logic::TextBox>());
constexpr bool EachArrayComplete() {
    for (int i = 0; i < logic::ControlCount<ValueLabelArray>(); ++i) {
        const auto array = static_cast<ValueLabelArray>(i);
        // An array's rows share one name, so their number must equal the element count the logic
        // declares, rather than 1.
        if (RowsNamed(ControlName(array)) != logic::ElementCount(array)) {
            return false;
        }
    }
    return true;
}
static_assert(EachArrayComplete());

}  // namespace

// The span refers to the constant table and stays valid for the whole run. Its order is not the
// tab order: the Reset All button is the seventh row but has tab place 36.
std::span<const ControlRow> Controls() {
    return kControls;
}

// Index 0 is already an array element; only the negative index of a single control leaves the name
// bare.
std::string ObjectName(const ControlRow& control) {
    return control.index >= 0 ? logic::ElementName(control.name, control.index)
                              : std::string(control.name);
}

// Converting the width or height by itself could shift the far edge. At 120 DPI the Seconds label
// runs from 4230 to 4455 twips, which gives pixels 353 and 371 and so a height of 18; its 225
// twips alone would round to 19 and end one pixel lower.
PixelRect ToPixels(const ControlRow& control, double dpi) {
    const int left = TwipsToPixels(control.left, dpi);
    const int top = TwipsToPixels(control.top, dpi);
    return {left, top, TwipsToPixels(control.left + control.width, dpi) - left,
            TwipsToPixels(control.top + control.height, dpi) - top};
}

// At 96 DPI 15 twips make one pixel. std::round takes halves away from zero, so 352.5 becomes 353.
int TwipsToPixels(double twips, double dpi) {
    const double pixels = std::round(twips * dpi / kTwipsPerInch);
    // Far beyond any screen; keeps the conversion defined for any input.
    constexpr double kLimit = 1.0e8;
    // Written as a negated comparison so that NaN, for which any comparison is false, enters this
    // branch together with values that are too small.
    if (!(pixels > -kLimit)) {
        return pixels < 0 ? static_cast<int>(-kLimit) : 0;  // NaN gives 0
    }
    // Converting a double outside the range of int is undefined, so large values and infinity must
    // stop here before the cast.
    if (pixels > kLimit) {
        return static_cast<int>(kLimit);
    }
    return static_cast<int>(pixels);
}

// `dpi` is the divisor and must not be 0. Nothing is rounded to whole twips, yet a trip through
// pixels can change a length: at 120 DPI 210 twips become 18 pixels, and those give 216 twips.
float PixelsToTwips(double pixels, double dpi) {
    return static_cast<float>(pixels * kTwipsPerInch / dpi);
}

}  // namespace zal::window
