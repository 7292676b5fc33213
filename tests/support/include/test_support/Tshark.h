#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zal::test_support {

// tshark (Debian's tshark) on the capture `file` with `options` (no capture, no name resolution):
// its lines of output in `lines`, or a failure saying what it printed.
::testing::AssertionResult Tshark(const std::string& file, const std::string& options,
                                  std::vector<std::string>& lines);

}  // namespace zal::test_support
