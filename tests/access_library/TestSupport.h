#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "access_library/Factory.h"
#include "access_library/targets/simulated/TestProject.h"
#include "library_interface/Text.h"
#include "test_support/TestFiles.h"
#include "test_support/TestText.h"

namespace zal::access::testing {

using test_support::Narrow;
using test_support::ReadWholeFile;
using test_support::TempDir;
using test_support::Widen;

// A clock the test moves by hand.
class FakeClock {
public:
    Clock AsClock() const {
        return [now = now_] { return *now; };
    }
    void Advance(std::chrono::steady_clock::duration by) { *now_ += by; }
    // The time itself, for fakes that let time pass while they work.
    std::shared_ptr<std::chrono::steady_clock::time_point> Now() const { return now_; }

private:
    std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
};

inline Text Wide(const std::filesystem::path& path) {
    return path.wstring();
}

// The shipped symbols file of the test project.
inline Text ShippedSymbolsFile() {
    return Wide(ZAL_TEST_SYMBOLS_FILE);
}

}  // namespace zal::access::testing
