#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace zal::cli {

// The call times of a poll: count, minimum, maximum and mean exactly, percentiles by nearest rank
// (the p-th percentile of N times is the ceil(p / 100 * N)-th smallest). The times are kept in a
// histogram, so memory stays bounded however long a poll runs: times below 2048 ns are kept
// exactly, longer ones to within 1/2048 of their value (a bucket reports its middle); the first
// and the last rank are the exact minimum and maximum.
class LatencyStats {
public:
    using Duration = std::chrono::nanoseconds;

    void Add(Duration time);

    std::uint64_t Count() const { return count_; }
    // Nothing while no time was added.
    std::optional<Duration> Min() const;
    std::optional<Duration> Max() const;
    std::optional<double> MeanNanoseconds() const;
    // The nearest-rank percentile, `percent` in (0, 100]; the median is Percentile(50).
    std::optional<Duration> Percentile(double percent) const;

private:
    static std::uint32_t Bucket(std::uint64_t ns);
    static std::uint64_t BucketValue(std::uint32_t bucket);

    std::uint64_t count_ = 0;
    std::uint64_t min_ = 0;
    std::uint64_t max_ = 0;
    long double sum_ = 0;
    std::map<std::uint32_t, std::uint64_t> buckets_;  // only the buckets that hold times
};

}  // namespace zal::cli
