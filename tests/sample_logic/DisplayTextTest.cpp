/*
 * Fixes the exact results of the display helpers that turn numbers, variants and checksums into
 * text and round numbers to hundredths. The tests call these free functions directly and share no
 * state, so they can run in any order. Most walk a table of inputs and expected results with
 * EXPECT checks, so one failing row does not hide the rows after it.
 */
#include "sample_logic/DisplayText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace zal::logic {
namespace {

struct NumberCase {
    double number;
    wchar_t separator;
    Text text;
};

// Spells out the long runs of zeros in plain decimals. DBL_MAX has 309 digits, of which 15 are
// significant, which leaves 294 zeros.
Text Zeros(std::size_t count) {
    return Text(count, L'0');
}

// Digits after the fifteenth are rounded away, and zeros hold their places before the point:
// 123456789012345678 becomes 123456789012346000. Rounding can carry through every digit, as
// 999999999999999.9 shows, and it turns the sum 0.1 + 0.2 into 0.3. Negative zero loses its sign.
TEST(NumberToTextTest, ShortestPlainDecimalWithAtMostFifteenSignificantDigits) {
    const NumberCase cases[] = {
        {0.0, L'.', L"0"},
        {-0.0, L'.', L"0"},
        {1.0, L'.', L"1"},
        {-1.0, L'.', L"-1"},
        {0.2, L'.', L"0.2"},
        {-0.25, L'.', L"-0.25"},
        {15.53, L'.', L"15.53"},
        {10.0, L'.', L"10"},
        {1234567.0, L'.', L"1234567"},
        {123.456, L'.', L"123.456"},
        {0.1 + 0.2, L'.', L"0.3"},
        {1.0 / 3.0, L'.', L"0.333333333333333"},
        {2.0 / 3.0, L'.', L"0.666666666666667"},
        {-2.0 / 3.0, L'.', L"-0.666666666666667"},
        {123456789012345678.0, L'.', L"123456789012346000"},
        {999999999999999.9, L'.', L"1000000000000000"},
        {1e15, L'.', L"1000000000000000"},
        {1e20, L'.', L"100000000000000000000"},
        {1e-7, L'.', L"0.0000001"},
        {-1.5e-10, L'.', L"-0.00000000015"},
        {0.000123456789012345678, L'.', L"0.000123456789012346"},
        {286331153.0, L'.', L"286331153"},
        {1e300, L'.', L"1" + Zeros(300)},
        {DBL_MAX, L'.', L"179769313486232" + Zeros(294)},
        {std::numeric_limits<double>::denorm_min(), L'.', L"0." + Zeros(323) + L"494065645841247"},
        {15.53, L',', L"15,53"},
        {0.2, L',', L"0,2"},
        {1000.0, L',', L"1000"},
        {-1.5e-10, L',', L"-0,00000000015"},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(NumberToText(c.number, c.separator), c.text) << "number " << c.number;
    }
}

TEST(NumberToTextTest, NonFiniteNumbersHaveNoTextForm) {
    for (const double number :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(NumberToText(number, L'.'), L"???");
    }
}

// The comma separator shows which values are formatted: the number 2.5 becomes "2,5", while the
// text " 1.5 " keeps its point and its blanks.
TEST(VariantToTextTest, TextsUnchangedEmptyAsEmptyNumbersInDecimalArraysUnshowable) {
    const struct {
        Variant value;
        Text text;
    } cases[] = {
        {Variant(), L""},
        {Variant::FromText(L""), L""},
        {Variant::FromText(L"abc"), L"abc"},
        {Variant::FromText(L" 1.5 "), L" 1.5 "},
        {Variant::FromNumber(2.5), L"2,5"},
        {Variant::FromNumber(-8000.0), L"-8000"},
        {Variant::FromArray(1, {Variant::FromText(L"1")}), L"???"},
        {Variant::FromArray(1, {}), L"???"},
    };
    // Names the failing row by its position, counted from 0, as the empty and array variants have
    // no short printable form here.
    int row = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(VariantToText(c.value, L','), c.text) << "row " << row;
        ++row;
    }
}

// A negative checksum is shown as its value plus 2^32: -1 gives FFFFFFFF.
TEST(ChecksumToHexTest, UnsignedUpperCaseWithoutLeadingZeros) {
    const struct {
        std::int32_t checksum;
        Text text;
    } cases[] = {
        {0, L"0"},
        {10, L"A"},
        {15, L"F"},
        {16, L"10"},
        {255, L"FF"},
        {4096, L"1000"},
        {0x1234ABCD, L"1234ABCD"},
        {2147483647, L"7FFFFFFF"},
        {-1, L"FFFFFFFF"},
        {-255, L"FFFFFF01"},
        {-2147483647 - 1, L"80000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChecksumToHex(c.checksum), c.text) << "checksum " << c.checksum;
    }
}

// 0.125 and 0.375 are exact in binary, so they are true halves and go to 0.12 and 0.38. 2.675 is
// stored slightly below its decimal value and must give 2.67, yet multiplying it by 100 in double
// yields exactly 267.5, which would round to 2.68. The same multiplication would overflow for
// DBL_MAX, which has to come back unchanged.
TEST(RoundToHundredthsTest, RoundsTheExactValueHalvesToEven) {
    const struct {
        double number;
        double rounded;
    } cases[] = {
        {233.0 / 15.0, 15.53}, {151.0 / 15.0, 10.07}, {16.0 / 15.0, 1.07},
        {150.0 / 15.0, 10.0},  {3.0 / 15.0, 0.2},     {0.0, 0.0},
        {0.125, 0.12},  // exactly half: to the even hundredth
        {0.375, 0.38},         {-0.125, -0.12},       {2.5, 2.5},
        {1.005, 1.0},  // the double lies just below 1.005
        {2.675, 2.67},         {0.004, 0.0},          {286331153.0, 286331153.0},
        {1e300, 1e300},        {DBL_MAX, DBL_MAX},
    };
    for (const auto& c : cases) {
        // Compared exactly, without a tolerance: the result must be the very double that the
        // expected literal denotes.
        EXPECT_EQ(RoundToHundredths(c.number), c.rounded) << "number " << c.number;
    }
}

TEST(RoundToHundredthsTest, NonFiniteNumbersStayAsTheyAre) {
    EXPECT_EQ(RoundToHundredths(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    // NaN is unequal even to itself, so EXPECT_EQ could not check this case.
    EXPECT_TRUE(std::isnan(RoundToHundredths(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace zal::logic
