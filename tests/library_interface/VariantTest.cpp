#include "library_interface/Variant.h"

#include <gtest/gtest.h>

namespace zal {
namespace {

TEST(VariantTest, ArrayElementsAreAddressedByTheirOwnIndices) {
    Variant a = Variant::FromArray(1, {Variant::FromText(L"a"), Variant::FromNumber(2.5), {}});
    EXPECT_EQ(a.LowerBound(), 1);
    EXPECT_EQ(a.UpperBound(), 3);
    EXPECT_EQ(a.Element(0), nullptr);
    EXPECT_EQ(a.Element(4), nullptr);
    ASSERT_NE(a.Element(1), nullptr);
    EXPECT_EQ(a.Element(1)->TextValue(), L"a");
    EXPECT_EQ(a.Element(2)->Number(), 2.5);
    EXPECT_TRUE(a.Element(3)->IsEmpty());
    a.Element(3)->operator=(Variant::FromText(L"c"));
    EXPECT_EQ(*a.Element(3), Variant::FromText(L"c"));
}

TEST(VariantTest, ExtremeIndicesNeverReachOutsideTheArray) {
    const Variant a = Variant::FromArray(INT32_MIN, {Variant::FromNumber(1)});
    EXPECT_NE(a.Element(INT32_MIN), nullptr);
    EXPECT_EQ(a.Element(INT32_MAX), nullptr);
    EXPECT_EQ(Variant::FromText(L"x").Element(0), nullptr);
    const Variant b = Variant::FromArray(INT32_MAX, {Variant::FromNumber(1)});
    EXPECT_NE(b.Element(INT32_MAX), nullptr);
    EXPECT_EQ(b.Element(INT32_MIN), nullptr);
}

TEST(VariantTest, EqualityComparesKindAndValue) {
    EXPECT_EQ(Variant(), Variant());
    EXPECT_NE(Variant::FromNumber(0), Variant());
    EXPECT_NE(Variant::FromText(L"1"), Variant::FromNumber(1));
    EXPECT_NE(Variant::FromArray(0, {Variant()}), Variant::FromArray(1, {Variant()}));
    EXPECT_EQ(Variant::FromArray(1, {Variant::FromText(L"x")}),
              Variant::FromArray(1, {Variant::FromText(L"x")}));
}

}  // namespace
}  // namespace zal
