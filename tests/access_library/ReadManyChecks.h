#pragma once

// What a list of items read together must give: for each item what its own call gives.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "access_library/ReadMany.h"
#include "access_library/items/ItemCall.h"

namespace zal::access::testing {

// Each item's own call, as the list must give it.
inline std::vector<ItemReading> OwnCalls(AccessLibrary& lib, const std::vector<items::Item>& list) {
    std::vector<ItemReading> own(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        own[i].error = items::ReadItem(lib, list[i], own[i].value, own[i].range);
        own[i].errorText = own[i].error == kSuccess ? Text() : lib.LastErrorText();
    }
    return own;
}

// The same codes, texts and values. The value of the variable `counting` (a counter that goes on
// between the two reads) may be one more in `own`.
inline void ExpectSame(const std::vector<ItemReading>& got, const std::vector<ItemReading>& own,
                       const std::vector<items::Item>& list, const Text& counting = Text()) {
    ASSERT_EQ(got.size(), own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        const std::string item = items::ItemText(list[i]);
        EXPECT_EQ(got[i].error, own[i].error) << item;
        EXPECT_EQ(Narrow(got[i].errorText), Narrow(own[i].errorText)) << item;
        if (own[i].error != kSuccess) {
            continue;
        }
        if (list[i].kind == items::ItemKind::ArrayRange) {
            EXPECT_TRUE(got[i].range == own[i].range) << item;
        } else if (!counting.empty() && list[i].name == counting) {
            const long later = std::stol(Narrow(own[i].value)) - std::stol(Narrow(got[i].value));
            EXPECT_TRUE(later == 0 || later == 1) << item << " went on by " << later;
        } else {
            EXPECT_EQ(Narrow(got[i].value), Narrow(own[i].value)) << item;
        }
    }
}

}  // namespace zal::access::testing
