// Call-time statistics: nearest-rank percentiles, exact extremes and mean, bounded error for long
// times.

#include "access_cli/LatencyStats.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace zal::cli {
namespace {

using std::chrono::nanoseconds;

// Feeds known times into LatencyStats and compares its count, extremes, mean and percentiles with
// values worked out by hand. The times are shuffled first, so no result may rest on the order of
// arrival, and the fixed seed makes each run repeat the same order. Small times are compared
// exactly; those of 2048 ns and more get a tolerance of one part in 2048, while minimum, maximum
// and mean stay exact.
LatencyStats Of(std::vector<std::int64_t> ns) {
    std::shuffle(ns.begin(), ns.end(), std::mt19937(7));
    LatencyStats stats;
    for (const std::int64_t n : ns) {
        stats.Add(nanoseconds(n));
    }
    return stats;
}

// OneTo(3) gives 1, 2, 3, so the k-th smallest time is k itself and a rank can be read straight
// off the result.
std::vector<std::int64_t> OneTo(std::int64_t n) {
    std::vector<std::int64_t> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 1);
    return values;
}

TEST(LatencyStats, EmptyHasNoFigures) {
    const LatencyStats stats;
    EXPECT_EQ(stats.Count(), 0u);
    EXPECT_FALSE(stats.Min());
    EXPECT_FALSE(stats.Max());
    EXPECT_FALSE(stats.MeanNanoseconds());
    EXPECT_FALSE(stats.Percentile(50));
}

struct Rank {
    std::int64_t count;  // the times 1..count ns
    double percent;
    std::int64_t expected;  // the ceil(percent / 100 * count)-th smallest
};

class NearestRank : public testing::TestWithParam<Rank> {};

// For 1999 times, 99 percent is rank 1979.01, which rounds up to 1980; for 2 times, 50.1 percent
// is 1.002 and gives 2. Every expected time is below 2048 ns, so exact equality holds.
TEST_P(NearestRank, IsTheCeilingRankWithoutInterpolation) {
    const Rank& r = GetParam();
    EXPECT_EQ(Of(OneTo(r.count)).Percentile(r.percent), nanoseconds(r.expected));
}

INSTANTIATE_TEST_SUITE_P(All, NearestRank,
                         testing::Values(Rank{1, 50, 1}, Rank{1, 99, 1}, Rank{2, 50, 1},
                                         Rank{2, 50.1, 2}, Rank{2, 99, 2}, Rank{100, 50, 50},
                                         Rank{100, 99, 99}, Rank{100, 100, 100}, Rank{100, 1, 1},
                                         Rank{101, 50, 51}, Rank{200, 99, 198}, Rank{1000, 99, 990},
                                         Rank{1999, 99, 1980}));

TEST(LatencyStats, ExtremesAndMeanAreExact) {
    const LatencyStats stats = Of(OneTo(100));
    EXPECT_EQ(stats.Count(), 100u);
    EXPECT_EQ(stats.Min(), nanoseconds(1));
    EXPECT_EQ(stats.Max(), nanoseconds(100));
    // The sum 5050 over 100 times; a mean cut to whole nanoseconds would give 50.
    EXPECT_DOUBLE_EQ(*stats.MeanNanoseconds(), 50.5);
}

// Of 1000 times, the 99th percentile is rank 990, still among the 999 short ones. The mean rises
// from 30,000 to 79,970 ns.
TEST(LatencyStats, OneOutlierMovesMaxAndMeanButNotP99) {
    std::vector<std::int64_t> times(999, 30'000);
    times.push_back(50'000'000);
    const LatencyStats stats = Of(times);
    EXPECT_EQ(stats.Max(), nanoseconds(50'000'000));
    // Rank 1000 is the maximum itself, so it is compared without the tolerance.
    EXPECT_EQ(stats.Percentile(100), nanoseconds(50'000'000));
    EXPECT_NEAR(static_cast<double>(stats.Percentile(99)->count()), 30'000, 30'000 / 2048.0);
    EXPECT_DOUBLE_EQ(*stats.MeanNanoseconds(), (999 * 30'000.0 + 50'000'000.0) / 1000.0);
}

TEST(LatencyStats, LongTimesAreWithinOnePart2048) {
    // The first five values sit on both sides of 2048 and 4096, where an error in choosing the
    // bucket would show.
    for (const std::int64_t ns : {2047LL, 2048LL, 2049LL, 4095LL, 4096LL, 31'900LL, 1'000'003LL,
                                  10'000'000'019LL, 4'000'000'000'000LL}) {
        // Between two exact neighbours, so that min and max do not pin the percentile.
        const LatencyStats stats = Of({1, ns, ns + 1'000'000'000'000'000LL});
        const auto median = static_cast<double>(stats.Percentile(50)->count());
        EXPECT_NEAR(median, static_cast<double>(ns), static_cast<double>(ns) / 2048.0) << ns;
        // Of three times, 50 percent is rank 1.5 and 66 percent is 1.98; both round up to 2 and
        // must give the same figure.
        EXPECT_EQ(stats.Percentile(50), stats.Percentile(66)) << ns;
    }
    // Below 2048 ns every time is its own bucket.
    const LatencyStats exact = Of({1, 2046, 5000});
    EXPECT_EQ(exact.Percentile(50), nanoseconds(2046));
}

TEST(LatencyStats, MedianOfLongTimesInTheirOwnBuckets) {
    // 1..1000 µs: the 500th smallest is 500 µs.
    std::vector<std::int64_t> times;
    for (std::int64_t us = 1; us <= 1000; ++us) {
        times.push_back(us * 1000);
    }
    const LatencyStats stats = Of(times);
    // The tolerance is about 244 ns and the times lie 1000 ns apart, so being off by one rank
    // would fail.
    EXPECT_NEAR(static_cast<double>(stats.Percentile(50)->count()), 500'000, 500'000 / 2048.0);
    EXPECT_NEAR(static_cast<double>(stats.Percentile(99)->count()), 990'000, 990'000 / 2048.0);
    EXPECT_EQ(stats.Min(), nanoseconds(1000));
}

// The valid range excludes 0, which has no rank, and includes 100. NaN needs its own case because
// every ordering comparison with it is false.
TEST(LatencyStats, PercentileOutsideItsRangeHasNoValue) {
    const LatencyStats stats = Of({5});
    EXPECT_FALSE(stats.Percentile(0));
    EXPECT_FALSE(stats.Percentile(100.5));
    EXPECT_FALSE(stats.Percentile(std::numeric_limits<double>::quiet_NaN()));
}

TEST(LatencyStats, ANegativeTimeCountsAsZero) {
    const LatencyStats stats = Of({-5, 10});
    EXPECT_EQ(stats.Min(), nanoseconds(0));
    // (0 + 10) / 2 is 5; keeping the -5 in the sum would give 2.5.
    EXPECT_DOUBLE_EQ(*stats.MeanNanoseconds(), 5.0);
}

}  // namespace
}  // namespace zal::cli
