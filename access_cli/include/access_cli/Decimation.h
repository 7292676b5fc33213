#pragma once

// A series of samples over time kept for drawing, in bounded memory however long it runs: the
// time from 0 on is cut into buckets of one width, each keeping how many samples it holds and
// its first, last, lowest and highest. A sample beyond the last bucket doubles the width, two
// neighbours becoming one. At drawing the buckets fall into the plot's pixel columns, each column
// keeping the same four, so the drawn line passes through every extreme of the data.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zal::cli {

class ColumnSeries {
public:
    using Nanoseconds = std::int64_t;

    // The samples of one bucket or one pixel column; `count` 0 for none.
    struct Column {
        std::uint64_t count = 0;
        double first = 0;
        double last = 0;
        double min = 0;
        double max = 0;
        bool minFirst = true;  // the lowest came no later than the highest

        void Add(double value);
        // `later`'s samples all came after this one's.
        void Merge(const Column& later);
    };

    // At most `maxBuckets` buckets (at least 2), at first `initialWidth` wide, made a power of two
    // (at least 1 ns) so that a sample finds its bucket by a shift.
    explicit ColumnSeries(std::size_t maxBuckets = 2048, Nanoseconds initialWidth = 1024);

    // A sample at `at` after the start (a negative time counts as 0). Samples are expected in
    // time order; within one bucket "first" and "last" follow the order they were added in.
    void Add(Nanoseconds at, double value);

    std::uint64_t Count() const { return all_.count; }
    // The lowest and highest sample; 0 while there is none.
    double Min() const { return all_.min; }
    double Max() const { return all_.max; }
    Nanoseconds BucketWidth() const { return Nanoseconds{1} << shift_; }

    // The samples in `columns` equal pixel columns over [0, span) (span at least 1): each bucket
    // goes to the column of its middle, a bucket past the span to the last column.
    std::vector<Column> Columns(std::size_t columns, Nanoseconds span) const;

private:
    void Widen();

    std::size_t maxBuckets_;
    unsigned shift_ = 0;  // the bucket width is 2^shift_ ns
    std::vector<Column> buckets_;
    Column all_;
};

}  // namespace zal::cli
