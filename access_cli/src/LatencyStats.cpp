#include "access_cli/LatencyStats.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zal::cli {
namespace {

// Times below 2^11 ns have a bucket each; above, each power of two is split into 1024 buckets.
constexpr unsigned kExactBits = 11;
constexpr std::uint64_t kExactLimit = std::uint64_t{1} << kExactBits;
constexpr std::uint64_t kSubBuckets = kExactLimit / 2;

}  // namespace

std::uint32_t LatencyStats::Bucket(std::uint64_t ns) {
    if (ns < kExactLimit) {
        return static_cast<std::uint32_t>(ns);
    }
    // ns lies in [2^(shift + 10), 2^(shift + 11)); its top 11 bits pick the bucket.
    const auto shift = static_cast<unsigned>(std::bit_width(ns)) - kExactBits;
    const std::uint64_t top = ns >> shift;  // in [1024, 2047]
    return static_cast<std::uint32_t>(kExactLimit + (shift - 1) * kSubBuckets +
                                      (top - kSubBuckets));
}

std::uint64_t LatencyStats::BucketValue(std::uint32_t bucket) {
    if (bucket < kExactLimit) {
        return bucket;
    }
    const std::uint64_t offset = bucket - kExactLimit;
    const auto shift = static_cast<unsigned>(offset / kSubBuckets) + 1;
    const std::uint64_t top = kSubBuckets + offset % kSubBuckets;
    return (top << shift) + ((std::uint64_t{1} << shift) >> 1);
}

void LatencyStats::Add(Duration time) {
    const auto ns = static_cast<std::uint64_t>(std::max<Duration::rep>(time.count(), 0));
    min_ = count_ == 0 ? ns : std::min(min_, ns);
    max_ = count_ == 0 ? ns : std::max(max_, ns);
    ++count_;
    sum_ += static_cast<long double>(ns);
    ++buckets_[Bucket(ns)];
}

std::optional<LatencyStats::Duration> LatencyStats::Min() const {
    return count_ == 0 ? std::nullopt : std::optional(Duration(static_cast<Duration::rep>(min_)));
}

std::optional<LatencyStats::Duration> LatencyStats::Max() const {
    return count_ == 0 ? std::nullopt : std::optional(Duration(static_cast<Duration::rep>(max_)));
}

std::optional<double> LatencyStats::MeanNanoseconds() const {
    if (count_ == 0) {
        return std::nullopt;
    }
    return static_cast<double>(sum_ / static_cast<long double>(count_));
}

std::optional<LatencyStats::Duration> LatencyStats::Percentile(double percent) const {
    if (count_ == 0 || !(percent > 0.0) || percent > 100.0) {
        return std::nullopt;
    }
    // The rank in exact arithmetic as far as a double allows: 99 % of 200 is rank 198, not 199.
    const double exact = percent / 100.0 * static_cast<double>(count_);
    auto rank = static_cast<std::uint64_t>(std::ceil(exact - 1e-9 * exact));
    rank = std::clamp<std::uint64_t>(rank, 1, count_);
    // The smallest and the largest time are known exactly.
    if (rank == 1) {
        return Min();
    }
    if (rank == count_) {
        return Max();
    }
    std::uint64_t seen = 0;
    for (const auto& [bucket, times] : buckets_) {
        seen += times;
        if (seen >= rank) {
            // A bucket's middle may lie beyond the smallest or largest time.
            const std::uint64_t value = std::clamp(BucketValue(bucket), min_, max_);
            return Duration(static_cast<Duration::rep>(value));
        }
    }
    return Duration(static_cast<Duration::rep>(max_));
}

}  // namespace zal::cli
