#pragma once

// The figures a poll sums up its calls with, shared by its plain summary, its JSON document and
// the tables of its report, so that all of them show the same numbers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "access_cli/LatencyStats.h"
#include "library_interface/ErrorCode.h"

namespace zal::cli {

// The calls of one item, or of all of them.
struct Tally {
    LatencyStats latency;
    std::uint64_t ok = 0;
    std::map<ErrorCode, std::uint64_t> failed;

    void Add(LatencyStats::Duration time, ErrorCode code) {
        latency.Add(time);
        if (code == 0) {
            ++ok;
        } else {
            ++failed[code];
        }
    }
    std::uint64_t Failed() const { return latency.Count() - ok; }
};

// A tally's figures as texts: the counts, the failed share with two decimals ("0.67"; empty
// without calls), the call times in microseconds with one decimal ("-" without calls), and the
// failures by error ("TargetUnavailable (10) 2, IndexOutOfBounds (13) 1"; empty without any).
struct TallyFigures {
    std::string calls;
    std::string ok;
    std::string failed;
    std::string failedPercent;
    std::string min;
    std::string median;
    std::string p99;
    std::string max;
    std::string mean;
    std::string failures;
};
TallyFigures FiguresOf(const Tally& tally);

// Microseconds to one decimal, as the summary shows them; "-" for nothing.
std::string MicrosecondsText(std::optional<double> us);
std::optional<double> Microseconds(std::optional<LatencyStats::Duration> time);
// The mean call time in microseconds, when there was a call.
std::optional<double> MeanMicroseconds(const LatencyStats& latency);

// "min 0.2, median 0.3, p99 1.2, max 5.3, mean 0.4"
std::string LatencyLine(const Tally& tally);
// "300 calls, 298 ok, 2 failed, 0.67 % failed" as mbpoll sums up.
std::string CountLine(const Tally& tally);

}  // namespace zal::cli
