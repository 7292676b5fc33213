/*
 * Turns the tally of a poll into the text of its summary. FiguresOf formats the counts and
 * latencies, and LatencyLine and CountLine build their lines from its strings, so a figure reads
 * the same in both. A latency that does not exist travels as an empty optional and becomes "-"
 * only at the last step, in MicrosecondsText.
 */
#include "access_cli/PollSummary.h"

#include <iomanip>
#include <sstream>

#include "access_library/text/Errors.h"

namespace zal::cli {

std::string MicrosecondsText(std::optional<double> us) {
    if (!us) {
        return "-";
    }
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << *us;
    return text.str();
}

std::optional<double> Microseconds(std::optional<LatencyStats::Duration> time) {
    // Dividing by 1000.0 keeps the fraction: a count of 12345 becomes 12.345, shown as 12.3.
    return time ? std::optional(static_cast<double>(time->count()) / 1000.0) : std::nullopt;
}

std::optional<double> MeanMicroseconds(const LatencyStats& latency) {
    const std::optional<double> nanoseconds = latency.MeanNanoseconds();
    if (!nanoseconds) {
        return std::nullopt;
    }
    return *nanoseconds / 1000.0;
}

TallyFigures FiguresOf(const Tally& tally) {
    const LatencyStats& l = tally.latency;
    const std::uint64_t calls = l.Count();
    TallyFigures figures{.calls = std::to_string(calls),
                         .ok = std::to_string(tally.ok),
                         .failed = std::to_string(tally.Failed()),
                         .failedPercent = {},
                         .min = MicrosecondsText(Microseconds(l.Min())),
                         .median = MicrosecondsText(Microseconds(l.Percentile(50))),
                         .p99 = MicrosecondsText(Microseconds(l.Percentile(99))),
                         .max = MicrosecondsText(Microseconds(l.Max())),
                         .mean = MicrosecondsText(MeanMicroseconds(l)),
                         .failures = {}};
    // Without calls there is no share to compute, and 0 / 0 would print as a NaN. failedPercent
    // then stays empty, which tells CountLine to leave the percentage out. One failure in three
    // calls gives 33.33.
    if (calls > 0) {
        std::ostringstream percent;
        percent << std::fixed << std::setprecision(2)
                << 100.0 * static_cast<double>(tally.Failed()) / static_cast<double>(calls);
        figures.failedPercent = percent.str();
    }
    // The separator goes before each entry but the first, so without failures the string stays
    // empty.
    for (const auto& [code, count] : tally.failed) {
        figures.failures += (figures.failures.empty() ? "" : ", ") +
                            std::string(access::ErrorName(code)) + " (" + std::to_string(code) +
                            ") " + std::to_string(count);
    }
    return figures;
}

std::string LatencyLine(const Tally& tally) {
    const TallyFigures f = FiguresOf(tally);
    return "min " + f.min + ", median " + f.median + ", p99 " + f.p99 + ", max " + f.max +
           ", mean " + f.mean;
}

std::string CountLine(const Tally& tally) {
    const TallyFigures f = FiguresOf(tally);
    std::string line = f.calls + (tally.latency.Count() == 1 ? " call, " : " calls, ") + f.ok +
                       " ok, " + f.failed + " failed";
    if (!f.failedPercent.empty()) {
        line += ", " + f.failedPercent + " % failed";
    }
    return line;
}

}  // namespace zal::cli
