// The item parser: every form, the texts that are no items, the values of a write.

#include "access_library/items/Item.h"

#include <gtest/gtest.h>

namespace zal::access::items {
namespace {

// One accepted text and the item it must become. The item's values are kind, variable name,
// parameter name and two numbers. Those a form doesn't use stay empty or 0, so the whole item can
// be compared with ==.
struct Parsed {
    const char* text;
    Item item;
};

class ItemForms : public testing::TestWithParam<Parsed> {};

TEST_P(ItemForms, ParseToTheirCallAndBackToTheirText) {
    const Parsed& p = GetParam();
    std::string error;
    const std::optional<Item> item = ParseItem(p.text, error);
    // Fatal on failure, because the optional is dereferenced in the next check.
    ASSERT_TRUE(item) << p.text << ": " << error;
    EXPECT_EQ(*item, p.item);
    // The text the tool writes for the item reads back as the same item.
    const std::optional<Item> again = ParseItem(ItemText(*item), error);
    // ItemText may write a different spelling than the input, such as no blanks around the name,
    // so the second parse is compared by item and not by text.
    ASSERT_TRUE(again) << ItemText(*item);
    EXPECT_EQ(*again, *item);
}

// Blanks around names and numbers are dropped and a sign may lead a number. A reversed range such
// as [8..1] still parses, with its bounds in the order given. The last case puts both ends of the
// 32-bit range into one item.
INSTANTIATE_TEST_SUITE_P(
    All, ItemForms,
    testing::Values(Parsed{"Seconds", {ItemKind::Variable, L"Seconds", L"", 0, 0}},
                    Parsed{"  _x9  ", {ItemKind::Variable, L"_x9", L"", 0, 0}},
                    Parsed{"Pieces[3]", {ItemKind::ArrayElement, L"Pieces", L"", 3, 0}},
                    Parsed{"Pieces[ -7 ]", {ItemKind::ArrayElement, L"Pieces", L"", -7, 0}},
                    Parsed{"Pieces[+2]", {ItemKind::ArrayElement, L"Pieces", L"", 2, 0}},
                    Parsed{"Pieces[1..8]", {ItemKind::ArrayRange, L"Pieces", L"", 1, 8}},
                    Parsed{"Pieces[-3..-1]", {ItemKind::ArrayRange, L"Pieces", L"", -3, -1}},
                    Parsed{"Pieces[8..1]", {ItemKind::ArrayRange, L"Pieces", L"", 8, 1}},
                    Parsed{"Offset[2,1]", {ItemKind::MatrixElement, L"Offset", L"", 2, 1}},
                    Parsed{"Offset[ 2 , 1 ]", {ItemKind::MatrixElement, L"Offset", L"", 2, 1}},
                    Parsed{"Position@2", {ItemKind::IndexedElement, L"Position", L"", 2, 0}},
                    Parsed{"Offset@-1", {ItemKind::IndexedElement, L"Offset", L"", -1, 0}},
                    Parsed{"OS.par01", {ItemKind::Parameter, L"OS", L"par01", 0, 0}},
                    Parsed{"Pieces[-2147483648..2147483647]",
                           {ItemKind::ArrayRange, L"Pieces", L"", INT32_MIN, INT32_MAX}}));

// Holds std::string and not const char*, since some texts and messages are put together at run
// time from repeated characters.
struct Refused {
    std::string text;
    std::string error;
};

class NoItems : public testing::TestWithParam<Refused> {};

TEST_P(NoItems, AreRefusedWithTheReason) {
    std::string error;
    EXPECT_FALSE(ParseItem(GetParam().text, error));
    // The whole message is compared, so a change of wording in the parser needs the same change in
    // the table.
    EXPECT_EQ(error, GetParam().error);
}

// Positions count from 1: in "Pieces[]" the bracket at position 8 stands where the number should.
// If the text runs out first, the message says "at the end" instead. An overlong number is quoted
// by its first 24 digits and "...", as the case of 30 nines shows.
INSTANTIATE_TEST_SUITE_P(
    All, NoItems,
    testing::Values(
        Refused{"",
                "the item is empty; give a variable name such as Seconds, Pieces[3] or OS.par01"},
        Refused{"   ",
                "the item is empty; give a variable name such as Seconds, Pieces[3] or OS.par01"},
        Refused{"9lives",
                "expected a variable name (a letter or \"_\", then letters, digits and \"_\") at "
                "position 1"},
        Refused{"Pieces[", "expected index (a whole number) at the end"},
        Refused{"Pieces[]", "expected index (a whole number) at position 8"},
        Refused{"Pieces[1", "expected \"]\" at the end"},
        Refused{"Pieces[1 2]", "expected \"]\" at position 10"},
        Refused{"Pieces[1...2]", "expected last index (a whole number) at position 11"},
        Refused{"Pieces[0x10]", "expected \"]\" at position 9"},
        Refused{"Pieces[2147483648]",
                "the index \"2147483648\" is out of the range of a 32-bit index "
                "(-2147483648..2147483647)"},
        Refused{"Pieces[1..-2147483649]",
                "the last index \"-2147483649\" is out of the range of a 32-bit index "
                "(-2147483648..2147483647)"},
        Refused{"Offset[1," + std::string(30, '9') + "]",
                "the second index \"" + std::string(24, '9') +
                    "...\" is out of the range of a 32-bit index (-2147483648..2147483647)"},
        Refused{"Position@", "expected position (a whole number) at the end"},
        Refused{"Position@1.5", "unexpected \".\" at position 11"},
        Refused{"OS.",
                "expected a parameter name (a letter or \"_\", then letters, digits and \"_\") "
                "at the end"},
        Refused{"OS.par01[1]", "unexpected \"[\" at position 9"},
        Refused{"Seconds=5", "\"=\" at position 8: a value is given only to write"},
        Refused{"Sec\xc3\xb6nds", "unexpected \"\xc3\xb6\" at position 4"},
        // A character that would garble the message is named by its code point.
        Refused{"Sec\xe2\x80\xaeonds", "unexpected character U+202E at position 4"},
        Refused{"Sec\xc2\x85nds", "unexpected character U+0085 at position 4"},
        Refused{"Sec\xffnds", "unexpected byte 0xFF, which is no UTF-8, at position 4"},
        Refused{"Sec\tnds", "unexpected control character 0x09 at position 4"},
        Refused{std::string(129, 'n'), "the variable name is longer than 128 characters"},
        Refused{"OS." + std::string(129, 'p'),
                "the parameter name is longer than 128 characters"}));

// The accepting side of the length limit: 128 characters pass here, 129 are refused in the table
// above.
TEST(ItemName, OfTheLongestLengthIsAnItem) {
    std::string error;
    EXPECT_TRUE(ParseItem(std::string(128, 'n'), error)) << error;
}

TEST(Assignment, SplitsAtTheFirstEqualsSign) {
    std::string error;
    // A single variable takes one value, so the separator "," inside the value doesn't split it.
    // The blank before the first "=" goes with the item and is dropped, while the one after it
    // belongs to the value and is kept.
    const std::optional<Assignment> a = ParseAssignment("Name = a=b,c", ',', error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->item, (Item{ItemKind::Variable, L"Name", L"", 0, 0}));
    EXPECT_EQ(a->values, std::vector<std::string>{" a=b,c"});

    // Nothing after "=" is one empty value, which differs from a missing "=".
    const std::optional<Assignment> empty = ParseAssignment("Pieces[2]=", ',', error);
    ASSERT_TRUE(empty) << error;
    EXPECT_EQ(empty->values, std::vector<std::string>{""});
}

TEST(Assignment, ARangeTakesOneValuePerElement) {
    std::string error;
    // 2..4 spans three elements, so "1;;3" must give three parts. The empty middle part is kept as
    // a value; dropping it would shift 3 to the wrong element.
    const std::optional<Assignment> a = ParseAssignment("Pieces[2..4]=1;;3", ';', error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->values, (std::vector<std::string>{"1", "", "3"}));

    EXPECT_FALSE(ParseAssignment("Pieces[2..4]=1;2", ';', error));
    EXPECT_EQ(error, "Pieces[2..4] takes 3 values separated by \";\"; 2 are given");
    // A range of one element is still a range: its values are split at the separator and counted,
    // unlike the value of a plain variable.
    EXPECT_FALSE(ParseAssignment("Pieces[1..1]=1,2", ',', error));
    EXPECT_EQ(error, "Pieces[1..1] takes 1 values separated by \",\"; 2 are given");
    // A reversed range is the library's to refuse; its values are passed as given.
    const std::optional<Assignment> reversed = ParseAssignment("Pieces[4..2]=1,2", ',', error);
    ASSERT_TRUE(reversed) << error;
    EXPECT_EQ(reversed->values.size(), 2u);
}

TEST(Assignment, WithoutValueOrWithABadItemIsRefused) {
    std::string error;
    EXPECT_FALSE(ParseAssignment("Seconds", ',', error));
    EXPECT_EQ(error, "expected ITEM=VALUE, e.g. Seconds=0 or Pieces[1..2]=10,20");
    // A separator that would garble the message shows in hexadecimal.
    EXPECT_FALSE(ParseAssignment("Seconds", '\n', error));
    // The example in the message joins 10 and 20 with the caller's separator. A newline is written
    // as 0x0A, so "10", "0x0A" and "20" run together as "100x0A20".
    EXPECT_EQ(error, "expected ITEM=VALUE, e.g. Seconds=0 or Pieces[1..2]=100x0A20");
    // The item's own error comes through unchanged. The parser sees just the text before "=", so
    // the missing index is reported at the end although more text follows.
    EXPECT_FALSE(ParseAssignment("Pieces[=1", ',', error));
    EXPECT_EQ(error, "expected index (a whole number) at the end");
}

}  // namespace
}  // namespace zal::access::items
