// The one call each item names, on the built-in simulated target with the test project: what it
// reads, that a write lands where the read looks, and a range with its bounds.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "access_library/Factory.h"
#include "access_library/items/ItemCall.h"
#include "access_library/targets/simulated/TestProject.h"
#include "access_library/text/Errors.h"

namespace zal::access::items {
namespace {

Text SymbolsFile() {
    const std::string path = ZAL_TEST_SYMBOLS_FILE;
    return Text(path.begin(), path.end());
}

Item Parsed(const std::string& text) {
    std::string error;
    const std::optional<Item> item = ParseItem(text, error);
    EXPECT_TRUE(item) << text << ": " << error;
    return item.value_or(Item{});
}

// The test project open on the built-in target, its clock standing still.
class ItemCall : public testing::Test {
protected:
    void SetUp() override {
        const auto start = std::chrono::steady_clock::now();
        library_ = CreateAccessLibrary([start] { return start; });
        ASSERT_TRUE(library_);
        ASSERT_EQ(library_->LoadSymbols(SymbolsFile()), 0)
            << std::string(library_->LastErrorText().begin(), library_->LastErrorText().end());
        ASSERT_EQ(library_->OpenResource(kTestTargetResourceId), 0);
    }

    // The text an element item reads, or "error N".
    std::string Read(const std::string& text) {
        Text value = L"old";
        Variant range;
        if (const ErrorCode code = ReadItem(*library_, Parsed(text), value, range)) {
            return "error " + std::to_string(code);
        }
        return std::string(value.begin(), value.end());
    }

    std::unique_ptr<AccessLibrary> library_;
};

struct Expected {
    const char* item;
    const char* value;
};

TEST_F(ItemCall, EachFormReadsItsElement) {
    for (const Expected& e :
         {Expected{"Seconds", "0"}, Expected{"Pieces[3]", "3"}, Expected{"Offset[2,1]", "21"},
          Expected{"Offset[1,2]", "12"}, Expected{"Position@2", "-2.25"},
          Expected{"Offset@3", "21"}, Expected{"OS.par01", "42"}, Expected{"Pieces[9]", "error 13"},
          Expected{"Pieces", "error 12"}}) {
        EXPECT_EQ(Read(e.item), e.value) << e.item;
    }
}

TEST_F(ItemCall, AWriteLandsWhereTheReadLooks) {
    for (const Expected& e :
         {Expected{"Seconds", "7"}, Expected{"Pieces[3]", "300"}, Expected{"Offset[2,1]", "-21"},
          Expected{"Position@2", "0.5"}, Expected{"Offset@2", "99"}, Expected{"OS.par01", "-42"}}) {
        const Text value(e.value, e.value + std::char_traits<char>::length(e.value));
        ASSERT_EQ(WriteItem(*library_, Parsed(e.item), std::vector<Text>{value}), 0) << e.item;
        EXPECT_EQ(Read(e.item), e.value) << e.item;
    }
    // Offset@2 is the first row's second element.
    EXPECT_EQ(Read("Offset[1,2]"), "99");
}

TEST_F(ItemCall, ARangeReadsAndWritesItsElementsWithTheirBounds) {
    const std::vector<Text> values{L"20", L"30", L"40"};
    ASSERT_EQ(WriteItem(*library_, Parsed("Pieces[2..4]"), values), 0);
    Text value;
    Variant range;
    ASSERT_EQ(ReadItem(*library_, Parsed("Pieces[1..5]"), value, range), 0);
    ASSERT_TRUE(range.IsArray());
    EXPECT_EQ(range.LowerBound(), 1);
    EXPECT_EQ(range.UpperBound(), 5);
    std::vector<Text> read;
    for (const Variant& element : range.Elements()) {
        read.push_back(element.TextValue());
    }
    EXPECT_EQ(read, (std::vector<Text>{L"1", L"20", L"30", L"40", L"5"}));
    // Too few values for the range are the library's to refuse.
    EXPECT_EQ(WriteItem(*library_, Parsed("Pieces[2..4]"), std::vector<Text>{L"1"}),
              ToCode(Error::BadArray));
}

TEST_F(ItemCall, AnElementGivenOtherThanOneValueIsRefusedWithoutACall) {
    for (const std::vector<Text>& values : {std::vector<Text>{}, std::vector<Text>{L"1", L"2"}}) {
        EXPECT_EQ(WriteItem(*library_, Parsed("Pieces[3]"), values), ToCode(Error::Internal));
    }
    EXPECT_EQ(Read("Pieces[3]"), "3");
}

}  // namespace
}  // namespace zal::access::items
