/*
 * Checks a value type that can be empty, a number, a text or an array with a lower bound of its
 * own. The first tests cover lookup by index and equality. The later ones cover SetText and
 * SwapArray, which replace the content in place, first for their result and then for the memory
 * they keep, which is visible only through the addresses of the data.
 */
#include "library_interface/Variant.h"

#include <gtest/gtest.h>

#include <vector>

namespace zal {
namespace {

TEST(VariantTest, ArrayElementsAreAddressedByTheirOwnIndices) {
    // Three elements from lower bound 1 make the upper bound 1 + 3 - 1 = 3, so 0 and 4 are the
    // nearest indices outside.
    Variant a = Variant::FromArray(1, {Variant::FromText(L"a"), Variant::FromNumber(2.5), {}});
    EXPECT_EQ(a.LowerBound(), 1);
    EXPECT_EQ(a.UpperBound(), 3);
    EXPECT_EQ(a.Element(0), nullptr);
    EXPECT_EQ(a.Element(4), nullptr);
    ASSERT_NE(a.Element(1), nullptr);
    EXPECT_EQ(a.Element(1)->TextValue(), L"a");
    EXPECT_EQ(a.Element(2)->Number(), 2.5);
    EXPECT_TRUE(a.Element(3)->IsEmpty());
    // Element gives a pointer into the array and not to a copy, so the assignment changes a
    // itself.
    a.Element(3)->operator=(Variant::FromText(L"c"));
    EXPECT_EQ(*a.Element(3), Variant::FromText(L"c"));
}

TEST(VariantTest, ExtremeIndicesNeverReachOutsideTheArray) {
    const Variant a = Variant::FromArray(INT32_MIN, {Variant::FromNumber(1)});
    EXPECT_NE(a.Element(INT32_MIN), nullptr);
    // The distance from the lower bound is 4294967295, too large for 32 signed bits, where it
    // would wrap to -1. In the opposite case below it would wrap to 1.
    EXPECT_EQ(a.Element(INT32_MAX), nullptr);
    // A variant that isn't an array has no elements, so each index gives null.
    EXPECT_EQ(Variant::FromText(L"x").Element(0), nullptr);
    const Variant b = Variant::FromArray(INT32_MAX, {Variant::FromNumber(1)});
    EXPECT_NE(b.Element(INT32_MAX), nullptr);
    EXPECT_EQ(b.Element(INT32_MIN), nullptr);
}

TEST(VariantTest, EqualityComparesKindAndValue) {
    EXPECT_EQ(Variant(), Variant());
    EXPECT_NE(Variant::FromNumber(0), Variant());
    EXPECT_NE(Variant::FromText(L"1"), Variant::FromNumber(1));
    // The lower bound is part of the value: equal elements at different indices make different
    // arrays.
    EXPECT_NE(Variant::FromArray(0, {Variant()}), Variant::FromArray(1, {Variant()}));
    EXPECT_EQ(Variant::FromArray(1, {Variant::FromText(L"x")}),
              Variant::FromArray(1, {Variant::FromText(L"x")}));
}

// Whatever a variant held, SetText makes it the text and SwapArray the array, as FromText and
// FromArray would.
TEST(VariantTest, SetTextAndSwapArrayReplaceEveryKind) {
    const Variant before[] = {
        Variant(),
        Variant::FromNumber(2.5),
        Variant::FromText(L"an older and longer text"),
        Variant::FromArray(0, {Variant::FromText(L"x"), Variant::FromNumber(1)}),
    };
    for (const Variant& held : before) {
        Variant text = held;
        text.SetText(L"new");
        EXPECT_EQ(text, Variant::FromText(L"new"));
        EXPECT_EQ(text.Element(0), nullptr);

        Variant array = held;
        // Built anew in each round, because SwapArray replaces its content with what the variant
        // held.
        std::vector<Variant> elements = {Variant::FromText(L"a"), Variant::FromText(L"b")};
        array.SwapArray(5, elements);
        EXPECT_EQ(array, Variant::FromArray(5, {Variant::FromText(L"a"), Variant::FromText(L"b")}));
        EXPECT_EQ(array.TextValue(), L"");
        // The vector now holds the elements of the array that was there, and nothing else.
        EXPECT_EQ(elements, held.IsArray() ? held.Elements() : std::vector<Variant>());
    }
}

TEST(VariantTest, SetTextKeepsTheStorageOfALongerText) {
    Variant v = Variant::FromText(Text(40, L'x'));
    // The old buffer has room for 40 characters, so the shorter text fits and the address must
    // stay the same.
    const wchar_t* storage = v.TextValue().data();
    v.SetText(L"1000");
    EXPECT_EQ(v.TextValue(), L"1000");
    EXPECT_EQ(v.TextValue().data(), storage);
}

TEST(VariantTest, SwappingTheSameVectorInAgainReusesBothArrays) {
    Variant v;
    std::vector<Variant> scratch(3);
    v.SwapArray(1, scratch);
    // v held no array, so the first swap left scratch empty. Resizing gives it a second array, and
    // from here on the two only change places.
    scratch.resize(3);
    const Variant* first = v.Element(1);
    v.SwapArray(1, scratch);
    ASSERT_EQ(scratch.size(), 3u);
    // Swapping vectors moves no elements, so the array that v held is now in scratch at its old
    // address. The third swap brings it back to v.
    EXPECT_EQ(scratch.data(), first);
    v.SwapArray(1, scratch);
    EXPECT_EQ(v.Element(1), first);
}

}  // namespace
}  // namespace zal
