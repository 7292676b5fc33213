// The verb poll: every cycle reads the items together (in as few requests as they fit, or with
// --no-merge each with its own), each item timed, with a live status line on a terminal and a
// summary at the end; with --csv and --report it records the cycles as it goes.

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "PollRecording.h"
#include "Session.h"
#include "access_cli/PollSummary.h"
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

json UsJson(std::optional<double> us) {
    return us ? json(std::round(*us * 10.0) / 10.0) : json(nullptr);
}

json TallyJson(const Tally& tally) {
    json failed = json::object();
    for (const auto& [code, count] : tally.failed) {
        failed[access::ErrorName(code)] = count;
    }
    const LatencyStats& l = tally.latency;
    return {{"calls", l.Count()},
            {"ok", tally.ok},
            {"failed", std::move(failed)},
            {"latency_us",
             {{"min", UsJson(Microseconds(l.Min()))},
              {"median", UsJson(Microseconds(l.Percentile(50)))},
              {"p99", UsJson(Microseconds(l.Percentile(99)))},
              {"max", UsJson(Microseconds(l.Max()))},
              {"mean", UsJson(MeanMicroseconds(l))}}}};
}

// A mean count of requests: "3", or "2.5", with at most two decimals.
std::string RequestsText(double perCycle) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f", perCycle);
    std::string shown = text.data();
    while (shown.back() == '0') {
        shown.pop_back();
    }
    if (shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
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
    const std::unique_ptr<access::ItemReads> together =
        access::PrepareReadMany(session->library(), parsed, poll.reads);
    if (!together) {
        ReportRunFailure(options, io, "library",
                         {ToCode(access::Error::OutOfMemory), "out of memory"});
        return kExitAccessFailed;
    }
    // The records are opened before the first call, so that a file that cannot be written is
    // told at once.
    PollRecording recording;
    if (!recording.Open(poll, parsed, session->resource(), io, exit)) {
        return exit;
    }
    if (io.catchInterrupt) {
        io.catchInterrupt();
    }
    const auto interrupted = [&] {
        return io.interrupted != nullptr && io.interrupted->load(std::memory_order_relaxed);
    };
    // With the CSV on standard output the summary goes to standard error, and no status line is
    // drawn; nor with --trace, whose lines would run into it.
    ToolIo summaryIo{
        .out = recording.CsvOnStandardOutput() ? io.err : io.out,
        .err = io.err,
        .outIsTerminal = io.outIsTerminal && !recording.CsvOnStandardOutput() && !options.trace,
        .programFolder = io.programFolder,
        .interrupted = io.interrupted,
        .catchInterrupt = {},
        .wakeDescriptor = io.wakeDescriptor};

    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(poll.intervalMs));
    const Clock::time_point start = Clock::now();
    recording.Start(start, std::chrono::system_clock::now());
    // The end of the run: after --duration, or never.
    const Clock::time_point end =
        poll.durationSeconds ? start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(*poll.durationSeconds))
                             : Clock::time_point::max();

    std::vector<Tally> perItem(parsed.size());
    std::vector<ErrorCode> lastCode(parsed.size(), 0);
    std::vector<std::uint64_t> failedInARow(parsed.size(), 0);
    std::vector<std::string> names;
    for (const Item& item : parsed) {
        names.push_back(ItemText(item));
    }
    Tally total;
    std::vector<access::ItemReading> readings;
    std::uint64_t requests = 0;
    std::int64_t cycles = 0;
    Clock::time_point nextCycle = start;
    Clock::time_point nextStatus = start + kStatusPeriod;
    bool statusShown = false;

    const auto showStatus = [&] {
        io.out << "\r\x1b[K" << total.latency.Count() << " calls, " << total.Failed()
               << " failed, median " << MicrosecondsText(Microseconds(total.latency.Percentile(50)))
               << " µs, p99 " << MicrosecondsText(Microseconds(total.latency.Percentile(99)))
               << " µs" << std::flush;
        statusShown = true;
    };
    const auto stop = [&] { return interrupted() || recording.Failed(); };

    while (!stop() && (!poll.count || cycles < *poll.count) && Clock::now() < end) {
        recording.BeginCycle(cycles + 1);
        const Clock::time_point cycleStart = Clock::now();
        together->Read(readings);
        requests += together->LastRequests();
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            const access::ItemReading& reading = readings[i];
            const ErrorCode code = reading.error;
            if (code != 0 && interrupted()) {
                // Ctrl-C ended this call in its wait: it tells nothing about the device.
                continue;
            }
            const auto time = std::chrono::duration_cast<LatencyStats::Duration>(reading.time);
            perItem[i].Add(time, code);
            total.Add(time, code);
            recording.AddCall(i, cycleStart + reading.start, time, code, reading.value,
                              reading.range);
            // Failures are told when they start or change, and the recovery when it comes, so a
            // long outage gives a few lines, not one per call.
            if (code != lastCode[i]) {
                // The line goes where the status line was; the next redraw puts that back.
                if (statusShown) {
                    io.out << "\r\x1b[K" << std::flush;
                }
                if (code != 0) {
                    ReportItemFailure(options, io, names[i], {code, Utf8(reading.errorText)});
                } else {
                    io.err << "zolv-access: " << names[i] << ": ok again after " << failedInARow[i]
                           << (failedInARow[i] == 1 ? " failed call\n" : " failed calls\n");
                }
            }
            failedInARow[i] = code == 0 ? 0 : failedInARow[i] + 1;
            lastCode[i] = code;
        }
        ++cycles;
        recording.EndCycle(Clock::now());
        // Cycles start an interval apart; one that ran late is followed at once, without a burst
        // of cycles to catch up.
        nextCycle = std::max(nextCycle + interval, Clock::now());
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (summaryIo.outIsTerminal && now >= nextStatus) {
                showStatus();
                nextStatus = now + kStatusPeriod;
            }
            // What the CSV holds reaches its file while the poll waits, too.
            recording.Tick(now);
            const Clock::time_point wake = std::min({nextCycle, now + kSleepSlice, end});
            if (now >= wake || stop() || (poll.count && cycles >= *poll.count)) {
                break;
            }
            std::this_thread::sleep_until(wake);
        }
    }
    if (statusShown) {
        io.out << "\r\x1b[K";
    }

    const bool stopped = interrupted();
    const Clock::duration elapsed = Clock::now() - start;
    const double perCycle =
        cycles > 0 ? static_cast<double>(requests) / static_cast<double>(cycles) : 0.0;
    if (options.format == Format::Json) {
        json document = {
            {"resource", Utf8(session->resource())}, {"cycles", cycles}, {"interrupted", stopped}};
        document.update(TallyJson(total));
        document["requests"] = requests;
        document["requests_per_cycle"] = std::round(perCycle * 100.0) / 100.0;
        document["merged"] = poll.reads.merge;
        json perItemJson = json::array();
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            json one = {{"item", names[i]}};
            one.update(TallyJson(perItem[i]));
            perItemJson.push_back(std::move(one));
        }
        document["items"] = std::move(perItemJson);
        PrintJson(summaryIo, document);
    } else {
        std::ostream& out = summaryIo.out;
        out << "--- " << Utf8(session->resource()) << " poll: " << cycles
            << (cycles == 1 ? " cycle" : " cycles") << " of " << parsed.size()
            << (parsed.size() == 1 ? " item" : " items") << (stopped ? ", interrupted" : "")
            << " ---\n"
            << CountLine(total) << '\n'
            << "requests: " << requests << ", " << RequestsText(perCycle) << " per cycle"
            << (poll.reads.merge ? "" : " (--no-merge)") << '\n';
        if (!total.failed.empty()) {
            out << "failures: " << FiguresOf(total).failures << '\n';
        }
        out << "latency in µs: " << LatencyLine(total) << '\n';
        if (parsed.size() > 1) {
            for (std::size_t i = 0; i < parsed.size(); ++i) {
                out << names[i] << ": " << CountLine(perItem[i]) << "; µs "
                    << LatencyLine(perItem[i]) << '\n';
            }
        }
        out.flush();
    }
    const bool recorded =
        recording.Finish({.cycles = cycles,
                          .interrupted = stopped,
                          .elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed),
                          .total = &total,
                          .perItem = &perItem});
    return total.Failed() > 0 || !recorded ? kExitAccessFailed : kExitOk;
}

}  // namespace zal::cli
