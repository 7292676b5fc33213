#pragma once

// The report of a poll: one self-contained HTML page (no script, and no font, style or picture
// from anywhere else) with inline SVG plots: the summary table, the distribution of every call's
// time on a log scale with the median and p99 marked, and per item, in the order of the command
// line, its value over time (numbers and TRUE/FALSE; text values are not drawn) and its call time
// over time with the failed calls marked in red. However long the poll ran, each plot draws at
// most four points per pixel column (ColumnSeries) and says when it did so.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "access_cli/Decimation.h"
#include "access_library/items/Item.h"
#include "access_cli/PollSummary.h"
#include "library_interface/ErrorCode.h"
#include "library_interface/Text.h"
#include "library_interface/Variant.h"

namespace zal::cli {

using access::items::Item;

class PollReport {
public:
    // The most elements of a range drawn, as lines of one plot; the rest are only in the CSV.
    static constexpr std::size_t kMaxLines = 16;

    struct Run {
        std::string resource;  // UTF-8
        std::chrono::system_clock::time_point start;
        double intervalMs = 1.0;
    };
    PollReport(Run run, const std::vector<Item>& items);

    // Item `index`'s call that started `at` after the poll and took `time`, with its value (or,
    // for a range, its elements) when it succeeded.
    void AddCall(std::size_t index, std::chrono::nanoseconds at, std::chrono::nanoseconds time,
                 ErrorCode code, const Text& value, const Variant& range);

    // How the poll ended, with its figures as the summary gives them.
    struct End {
        std::int64_t cycles = 0;
        bool interrupted = false;
        std::chrono::nanoseconds elapsed{0};
        const Tally* total = nullptr;
        const std::vector<Tally>* perItem = nullptr;
    };
    std::string Html(const End& end) const;

    // The page written while a poll runs, until its report replaces it.
    std::string PlaceholderHtml() const;

private:
    struct Series;

    void AddValue(Series& item, std::size_t element, std::int64_t at, const Text& text);
    // The parts of the page; `span` is the run's length in nanoseconds, the plots' time axis.
    void WriteSummary(std::string& out, const End& end) const;
    void WriteDistribution(std::string& out, const End& end) const;
    void WriteValues(std::string& out, const Series& item, std::int64_t span) const;
    void WriteCalls(std::string& out, const Series& item, std::int64_t span) const;

    // The distribution's bins: ten per decade of nanoseconds, from 1 ns.
    static constexpr std::size_t kBinsPerDecade = 10;
    static constexpr std::size_t kBins = 14 * kBinsPerDecade;

    Run run_;
    std::vector<Series> items_;
    std::vector<std::uint64_t> okBins_;
    std::vector<std::uint64_t> failedBins_;
};

// The report's item data. Defined here so that PollReport keeps it by value.
struct PollReport::Series {
    std::string name;
    bool range = false;
    std::vector<std::string> valueNames;  // every value's name; the first kMaxLines are drawn
    std::vector<ColumnSeries> values;     // one per drawn value
    bool boolean = true;                  // every value so far TRUE or FALSE
    bool text = false;                    // a value that is no number: nothing is drawn
    std::uint64_t valueCount = 0;
    ColumnSeries okTimes;      // in microseconds
    ColumnSeries failedTimes;  // in microseconds
};

}  // namespace zal::cli
