// The verb poll: one call per item per cycle, each timed, with a live status line on a terminal
// and a summary at the end.

#include <chrono>
#include <cmath>
#include <iomanip>
#include <map>
#include <sstream>
#include <thread>

#include "Session.h"
#include "access_cli/LatencyStats.h"
#include "access_library/text/Errors.h"

namespace zal::cli {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The longest the loop sleeps at once, so that Ctrl-C and the status line are served promptly
// whatever the interval.
constexpr auto kSleepSlice = std::chrono::milliseconds(20);
// The status line is redrawn at most this often (ten times a second).
constexpr auto kStatusPeriod = std::chrono::milliseconds(100);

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

double Microseconds(LatencyStats::Duration d) {
    return static_cast<double>(d.count()) / 1000.0;
}

// Microseconds to one decimal, as the summary shows them.
std::string Us(std::optional<double> us) {
    if (!us) {
        return "-";
    }
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << *us;
    return text.str();
}

std::optional<double> Us(std::optional<LatencyStats::Duration> d) {
    return d ? std::optional(Microseconds(*d)) : std::nullopt;
}

json UsJson(std::optional<double> us) {
    return us ? json(std::round(*us * 10.0) / 10.0) : json(nullptr);
}

json TallyJson(const Tally& tally) {
    json failed = json::object();
    for (const auto& [code, count] : tally.failed) {
        failed[access::ErrorName(code)] = count;
    }
    const LatencyStats& l = tally.latency;
    const std::optional<double> mean =
        l.MeanNanoseconds() ? std::optional(*l.MeanNanoseconds() / 1000.0) : std::nullopt;
    return {{"calls", l.Count()},
            {"ok", tally.ok},
            {"failed", std::move(failed)},
            {"latency_us",
             {{"min", UsJson(Us(l.Min()))},
              {"median", UsJson(Us(l.Percentile(50)))},
              {"p99", UsJson(Us(l.Percentile(99)))},
              {"max", UsJson(Us(l.Max()))},
              {"mean", UsJson(l.MeanNanoseconds() ? mean : std::nullopt)}}}};
}

// "min 0.2, median 0.3, p99 1.2, max 5.3, mean 0.4"
std::string LatencyLine(const LatencyStats& l) {
    const std::optional<double> mean =
        l.MeanNanoseconds() ? std::optional(*l.MeanNanoseconds() / 1000.0) : std::nullopt;
    return "min " + Us(Us(l.Min())) + ", median " + Us(Us(l.Percentile(50))) + ", p99 " +
           Us(Us(l.Percentile(99))) + ", max " + Us(Us(l.Max())) + ", mean " + Us(mean);
}

// "300 calls, 298 ok, 2 failed, 0.67 % failed" as mbpoll sums up.
std::string CountLine(const Tally& tally) {
    const std::uint64_t calls = tally.latency.Count();
    std::ostringstream text;
    text << calls << (calls == 1 ? " call, " : " calls, ") << tally.ok << " ok, " << tally.Failed()
         << " failed";
    if (calls > 0) {
        text << ", " << std::fixed << std::setprecision(2)
             << 100.0 * static_cast<double>(tally.Failed()) / static_cast<double>(calls)
             << " % failed";
    }
    return text.str();
}

std::string FailuresLine(const Tally& tally) {
    std::string line;
    for (const auto& [code, count] : tally.failed) {
        line += (line.empty() ? "" : ", ") + std::string(access::ErrorName(code)) + " (" +
                std::to_string(code) + ") " + std::to_string(count);
    }
    return line;
}

}  // namespace

int RunPoll(const GlobalOptions& options, const PollOptions& poll,
            const std::vector<std::string>& texts, ToolIo& io) {
    std::vector<Item> parsed;
    int exit = kExitOk;
    const std::unique_ptr<Session> session = OpenForItems(options, texts, io, parsed, exit);
    if (!session) {
        return exit;
    }
    if (io.catchInterrupt) {
        io.catchInterrupt();
    }
    const auto interrupted = [&] {
        return io.interrupted != nullptr && io.interrupted->load(std::memory_order_relaxed);
    };

    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(poll.intervalMs));
    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> end =
        poll.durationSeconds
            ? std::optional(start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(*poll.durationSeconds)))
            : std::nullopt;

    std::vector<Tally> perItem(parsed.size());
    std::vector<ErrorCode> lastCode(parsed.size(), 0);
    std::vector<std::uint64_t> failedInARow(parsed.size(), 0);
    std::vector<std::string> names;
    for (const Item& item : parsed) {
        names.push_back(ItemText(item));
    }
    Tally total;
    Text value;
    Variant range;
    std::int64_t cycles = 0;
    Clock::time_point nextCycle = start;
    Clock::time_point nextStatus = start + kStatusPeriod;
    bool statusShown = false;

    const auto showStatus = [&] {
        io.out << "\r\x1b[K" << total.latency.Count() << " calls, " << total.Failed()
               << " failed, median " << Us(Us(total.latency.Percentile(50))) << " µs, p99 "
               << Us(Us(total.latency.Percentile(99))) << " µs" << std::flush;
        statusShown = true;
    };

    while (!interrupted() && (!poll.count || cycles < *poll.count) &&
           (!end || Clock::now() < *end)) {
        for (std::size_t i = 0; i < parsed.size() && !interrupted(); ++i) {
            const Clock::time_point before = Clock::now();
            const ErrorCode code = session->Read(parsed[i], value, range);
            const Clock::time_point after = Clock::now();
            const auto time = std::chrono::duration_cast<LatencyStats::Duration>(after - before);
            perItem[i].Add(time, code);
            total.Add(time, code);
            // Failures are told when they start or change, and the recovery when it comes, so a
            // long outage gives a few lines, not one per call.
            if (code != lastCode[i]) {
                // The line goes where the status line was; the next redraw puts that back.
                if (statusShown) {
                    io.out << "\r\x1b[K" << std::flush;
                }
                if (code != 0) {
                    ReportItemFailure(io, names[i], session->LastFailure(code));
                } else {
                    io.err << "zolv-access: " << names[i] << ": ok again after " << failedInARow[i]
                           << (failedInARow[i] == 1 ? " failed call\n" : " failed calls\n");
                }
            }
            failedInARow[i] = code == 0 ? 0 : failedInARow[i] + 1;
            lastCode[i] = code;
        }
        ++cycles;
        // Cycles start an interval apart; one that ran late is followed at once, without a burst
        // of cycles to catch up.
        nextCycle = std::max(nextCycle + interval, Clock::now());
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (io.outIsTerminal && now >= nextStatus) {
                showStatus();
                nextStatus = now + kStatusPeriod;
            }
            const Clock::time_point wake =
                std::min({nextCycle, now + kSleepSlice, end.value_or(Clock::time_point::max())});
            if (now >= wake || interrupted() || (poll.count && cycles >= *poll.count)) {
                break;
            }
            std::this_thread::sleep_until(wake);
        }
    }
    if (statusShown) {
        io.out << "\r\x1b[K";
    }

    const bool stopped = interrupted();
    if (options.format == Format::Json) {
        json document = {
            {"resource", Utf8(session->resource())}, {"cycles", cycles}, {"interrupted", stopped}};
        document.update(TallyJson(total));
        json perItemJson = json::array();
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            json one = {{"item", names[i]}};
            one.update(TallyJson(perItem[i]));
            perItemJson.push_back(std::move(one));
        }
        document["items"] = std::move(perItemJson);
        PrintJson(io, document);
    } else {
        io.out << "--- " << Utf8(session->resource()) << " poll: " << cycles
               << (cycles == 1 ? " cycle" : " cycles") << " of " << parsed.size()
               << (parsed.size() == 1 ? " item" : " items") << (stopped ? ", interrupted" : "")
               << " ---\n"
               << CountLine(total) << '\n';
        if (!total.failed.empty()) {
            io.out << "failures: " << FailuresLine(total) << '\n';
        }
        io.out << "latency in µs: " << LatencyLine(total.latency) << '\n';
        if (parsed.size() > 1) {
            for (std::size_t i = 0; i < parsed.size(); ++i) {
                io.out << names[i] << ": " << CountLine(perItem[i]) << "; µs "
                       << LatencyLine(perItem[i].latency) << '\n';
            }
        }
        io.out.flush();
    }
    return total.Failed() > 0 ? kExitAccessFailed : kExitOk;
}

}  // namespace zal::cli
