/*
 * Checks the control table as plain data, then the unit conversions that turn it into pixels. The
 * table tests walk Controls() and test rules that hold across rows: tab positions, object names,
 * label sizes and right edges. The conversion tests take rows or bare numbers through ToPixels,
 * TwipsToPixels and PixelsToTwips at several DPIs. A twip is 1/1440 inch, so a pixel is 15 twips
 * at 96 DPI, 12 at 120 and 10 at 144.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <string>

#include "main_window/ControlTable.h"

namespace zal::window {
namespace {

TEST(ControlTable, TabPositionsAreZeroToFiftyEightEachOnce) {
    std::multiset<int> tabs;
    for (const ControlRow& control : Controls()) {
        // Lines stay out of the tab order and carry -1, which would otherwise sort in front of
        // position 0.
        if (control.kind == ControlKind::Line) {
            EXPECT_EQ(control.tab, -1) << control.name;
        } else {
            tabs.insert(control.tab);
        }
    }
    // Positions 0 to 58 make 59 entries. The multiset keeps duplicates and sorts them, so with 0,
    // 1, 1, 3 the second 1 is compared with 2 and fails.
    ASSERT_EQ(tabs.size(), 59U);
    int expected = 0;
    for (const int tab : tabs) {
        EXPECT_EQ(tab, expected++);
    }
}

TEST(ControlTable, ObjectNamesAreUniqueAndArrayElementsCarryTheirIndex) {
    std::set<std::string> names;
    for (const ControlRow& control : Controls()) {
        // The insertion reports false when an earlier row already produced the same object name.
        EXPECT_TRUE(names.insert(ObjectName(control)).second) << ObjectName(control);
    }
    for (const char* name :
         {"PiecesLabel(7)", "PiecesValue(0)", "Position(1)", "PositionValue(0)", "PositionValue(1)",
          "Offset(2)", "OffsetValue(3)", "SecondsValue", "Line2"}) {
        EXPECT_EQ(names.count(name), 1U) << name;
    }
    // The window's own name is not taken by a control: the label array's elements are indexed.
    EXPECT_EQ(names.count(std::string(kWindowName)), 0U);
}

// Each Courier New label is 105 twips wide per character of its caption and 225 high.
TEST(ControlTable, CourierLabelsAreSizedToTheirCaptions) {
    int labels = 0;
    for (const ControlRow& control : Controls()) {
        if (control.kind != ControlKind::Label || control.font != FontKind::CourierNew9) {
            continue;
        }
        ++labels;
        // A caption of three characters, such as OFF, must be 315 twips wide.
        EXPECT_EQ(control.width, 105 * static_cast<int>(control.text.size())) << control.name;
        EXPECT_EQ(control.height, 225) << control.name;
    }
    // The count shows that the filter above really matched the labels; with no match the loop
    // would pass without checking anything.
    EXPECT_EQ(labels, 52);
}

TEST(ControlTable, RightAlignedLabelsEndAtTheirColumnsRightEdge) {
    // Array elements share one table name, so a single entry here covers a whole array. The edges
    // are 158, 358 and 359 pixels at 96 DPI.
    const auto expectedRight = [](std::string_view name) {
        if (name == "SecondsValue" || name == "PiecesValue") {
            return 2370;
        }
        if (name == "PositionValue" || name == "OffsetValue" || name == "OSpar01Value") {
            return 5370;
        }
        return 5385;
    };
    int values = 0;
    for (const ControlRow& control : Controls()) {
        if (control.kind == ControlKind::Label && control.alignment == Alignment::Right) {
            ++values;
            EXPECT_EQ(control.left + control.width, expectedRight(control.name)) << control.name;
        }
    }
    // Eight pieces, two positions, four offsets and twelve single labels.
    EXPECT_EQ(values, 26);  // the value labels the logic writes
}

// Takes the first row with that name, so PositionValue stands for the first element of its array.
const ControlRow& Control(std::string_view name) {
    const auto found = std::find_if(Controls().begin(), Controls().end(),
                                    [name](const ControlRow& c) { return c.name == name; });
    EXPECT_NE(found, Controls().end()) << name;
    return *found;
}

// Each edge is its own twips rounded once: at 144 DPI (10 twips a pixel) SecondsValue's 2265 + 105
// twips would round to 227 + 11 = 238 pixels, one past the 237 of its 2370-twip right edge.
TEST(ControlTable, EdgesInPixelsAreTheirOwnTwipsRoundedOnce) {
    struct Case {
        std::string_view name;
        double dpi;
        int left, top, right, bottom;
    };
    // The numbers are edges, not sizes. At 144 DPI SecondsValue starts at 2265 / 10 = 226.5,
    // rounded to 227, and ends at 2370 / 10 = 237.
    const Case cases[] = {
        {"SecondsValue", 96.0, 151, 282, 158, 297},
        {"SecondsValue", 144.0, 227, 423, 237, 446},
        {"PositionValue", 144.0, 527, 422, 537, 444},
        {"ProjectChecksumCodeValue", 144.0, 528, 192, 539, 215},
        {"OpenButton", 144.0, 23, 111, 144, 161},
        {"ResourceIDValue", 120.0, 120, 18, 451, 41},
    };
    for (const Case& c : cases) {
        const PixelRect r = ToPixels(Control(c.name), c.dpi);
        EXPECT_EQ(r.left, c.left) << c.name << " at " << c.dpi;
        EXPECT_EQ(r.top, c.top) << c.name << " at " << c.dpi;
        // Adding the width back gives the right edge, so the width has to be the difference of the
        // rounded edges: 237 - 227 = 10 here, not the 11 of 105 twips rounded alone.
        EXPECT_EQ(r.left + r.width, c.right) << c.name << " at " << c.dpi;
        EXPECT_EQ(r.top + r.height, c.bottom) << c.name << " at " << c.dpi;
    }
}

struct PixelCase {
    double twips;
    double dpi;
    int pixels;
};

// GoogleTest finds this overload through the namespace of PixelCase and uses it to print the
// parameter in failure messages.
void PrintTo(const PixelCase& c, std::ostream* out) {
    *out << c.twips << " twips at " << c.dpi << " DPI";
}

class TwipsToPixelsTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(TwipsToPixelsTest, RoundsToTheNearestPixel) {
    const PixelCase& c = GetParam();
    EXPECT_EQ(TwipsToPixels(c.twips, c.dpi), c.pixels);
}

// At 96 DPI 7 twips are 0.47 pixels and give 0, while 8 are 0.53 and give 1. The half in 3172.5 /
// 15 = 211.5 goes up to 212. NaN becomes 0, and values too large are held at 100000000 either way.
INSTANTIATE_TEST_SUITE_P(
    Cases, TwipsToPixelsTest,
    ::testing::Values(PixelCase{240, 96, 16}, PixelCase{5655, 96, 377}, PixelCase{7485, 96, 499},
                      PixelCase{7, 96, 0}, PixelCase{8, 96, 1}, PixelCase{3172.5, 96, 212},
                      PixelCase{-1500, 96, -100}, PixelCase{1440, 120, 120},
                      PixelCase{105, 144, 11},
                      PixelCase{std::numeric_limits<double>::quiet_NaN(), 96, 0},
                      PixelCase{std::numeric_limits<double>::infinity(), 96, 100000000},
                      PixelCase{-1.0e30, 96, -100000000}));

TEST(PixelsToTwips, FifteenTwipsPerPixelAt96Dpi) {
    EXPECT_FLOAT_EQ(PixelsToTwips(377, 96), 5655.0F);
    EXPECT_FLOAT_EQ(PixelsToTwips(1280, 96), 19200.0F);
    // Fractional pixels are kept: 211.5 * 15 = 3172.5, with no rounding on the way back.
    EXPECT_FLOAT_EQ(PixelsToTwips(211.5, 96), 3172.5F);
    EXPECT_FLOAT_EQ(PixelsToTwips(120, 120), 1440.0F);
}

}  // namespace
}  // namespace zal::window
