/*
 * Condenses a stream of timed samples into a bounded row of buckets, and on request into pixel
 * columns. Add finds a sample's bucket by shifting its time and calls Widen until that bucket
 * fits; both Widen and Columns combine neighbours through Column::Merge, which relies on being
 * given them in time order.
 */
#include "access_cli/Decimation.h"

#include <algorithm>
#include <bit>

namespace zal::cli {

void ColumnSeries::Column::Add(double value) {
    if (count == 0) {
        first = last = min = max = value;
        minFirst = true;
        count = 1;
        return;
    }
    last = value;
    ++count;
    // A new lowest comes after the highest so far, and a new highest after the lowest.
    if (value < min) {
        min = value;
        minFirst = false;
    }
    if (value > max) {
        max = value;
        minFirst = true;
    }
}

void ColumnSeries::Column::Merge(const Column& later) {
    if (later.count == 0) {
        return;
    }
    if (count == 0) {
        *this = later;
        return;
    }
    // On a tie the earlier sample stays the extreme.
    const bool minLater = later.min < min;
    const bool maxLater = later.max > max;
    // With only one extreme replaced, the new one is the later; with both, their order is that
    // within `later`; with neither, the flag stands. This must be settled before min and max are
    // overwritten.
    if (minLater != maxLater) {
        minFirst = maxLater;
    } else if (minLater) {
        minFirst = later.minFirst;
    }
    min = std::min(min, later.min);
    max = std::max(max, later.max);
    last = later.last;
    count += later.count;
}

ColumnSeries::ColumnSeries(std::size_t maxBuckets, Nanoseconds initialWidth)
    : maxBuckets_(std::max<std::size_t>(maxBuckets, 2)) {
    const auto width =
        std::bit_ceil(static_cast<std::uint64_t>(std::max<Nanoseconds>(initialWidth, 1)));
    shift_ = static_cast<unsigned>(std::countr_zero(width));
}

void ColumnSeries::Add(Nanoseconds at, double value) {
    const auto t = static_cast<std::uint64_t>(std::max<Nanoseconds>(at, 0));
    // With 2048 buckets of 1024 ns, a sample at 3000000 ns would fall in bucket 2929; one widening
    // puts it in bucket 1464. A far jump may take several.
    while ((t >> shift_) >= maxBuckets_) {
        Widen();
    }
    const auto index = static_cast<std::size_t>(t >> shift_);
    if (index >= buckets_.size()) {
        // Buckets skipped by a gap in time are created with count 0, which Merge ignores.
        buckets_.resize(index + 1);
    }
    buckets_[index].Add(value);
    all_.Add(value);
}

void ColumnSeries::Widen() {
    // Works in place: bucket i is written only after 2i and 2i + 1 were read, and later steps read
    // higher ones. An odd last bucket moves down alone, so 5 become 3.
    for (std::size_t i = 0; 2 * i < buckets_.size(); ++i) {
        Column merged = buckets_[2 * i];
        if (2 * i + 1 < buckets_.size()) {
            merged.Merge(buckets_[2 * i + 1]);
        }
        buckets_[i] = merged;
    }
    buckets_.resize((buckets_.size() + 1) / 2);
    ++shift_;
}

std::vector<ColumnSeries::Column> ColumnSeries::Columns(std::size_t columns,
                                                        Nanoseconds span) const {
    std::vector<Column> drawn(std::max<std::size_t>(columns, 1));
    span = std::max<Nanoseconds>(span, 1);
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        const double middle = (static_cast<double>(i) + 0.5) * static_cast<double>(BucketWidth());
        const double at = middle / static_cast<double>(span) * static_cast<double>(drawn.size());
        // Clamped before the cast, so a middle past the span lands in the last column. For 100
        // columns over 1000000 ns, bucket 10 of width 1024 has its middle at 10752 and goes to
        // column 1.
        const auto column =
            static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(drawn.size() - 1)));
        drawn[column].Merge(buckets_[i]);
    }
    return drawn;
}

}  // namespace zal::cli
