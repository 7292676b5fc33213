#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zal::test_support {

// A description of a case as a test name: letters and digits as they are, everything else '_'.
std::string CaseName(std::string_view what);

// Names each case of a parameterised test by its `what`, e.g.
// INSTANTIATE_TEST_SUITE_P(Cases, SomeTest, ::testing::Values(...), NameByWhat());
struct NameByWhat {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return CaseName(info.param.what);
    }
};

}  // namespace zal::test_support
