// A polling loop through the access library against the target simulator while the target goes
// wrong in turn: killed and restarted, stopped and continued (SIGSTOP/SIGCONT), dropping every
// reply, replying later than the call's timeout, refusing connections. One call every millisecond
// (the window's pattern: Seconds, Pieces[1..8], a write of Pieces[1]), each timed.
//
// Each fault lasts a while, then the target comes back; the next fault comes once a call has
// succeeded again and the healthy time is over. It reports the longest single call, the calls
// that took longer than the timeout, the time from the target's return to the first good call
// (per fault), the failures by code, and the growth of the resident set from the first fault on.
//
//   fault_soak [--seconds=S] [--fault-seconds=F] [--healthy-seconds=H]
//              (defaults 60, 3 and 2; the resource's timeout 50 ms, backoff 100 ms to 2 s)
//
// The simulator is started on a port of its own (--port 0) and stopped by its own process id. It
// prints readable lines and one JSON line.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "access_library/Factory.h"
#include "access_library/text/Errors.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const wchar_t* kDevice = L"{5C1B7E42-0D9A-4E36-8F25-A7B3C9D41E60}";
constexpr std::uint32_t kTimeoutMs = 50;
constexpr std::uint32_t kBackoffMs = 100;
constexpr std::uint32_t kBackoffMaxMs = 2000;
// A call that waited for its whole budget takes a little longer than the timeout: its own work
// and the wake-up after the wait. It counts as over the timeout from this much more on.
constexpr std::uint32_t kOverTimeoutMs = 1;
// The calls' times are counted in whole microseconds up to this.
constexpr std::size_t kHistogramUs = 200000;
// How long a healthy target is given to be read again before the fault counts as not recovered.
constexpr double kRecoveryLimitMs = kBackoffMaxMs + 3000.0;

enum class Fault { Kill, Stop, Drop, Delay, Refuse };
constexpr std::array<Fault, 5> kFaults{Fault::Kill, Fault::Stop, Fault::Drop, Fault::Delay,
                                       Fault::Refuse};

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::Kill:
            return "kill";
        case Fault::Stop:
            return "stop";
        case Fault::Drop:
            return "drop";
        case Fault::Delay:
            return "delay";
        case Fault::Refuse:
            return "refuse";
    }
    return "?";
}

struct Options {
    double seconds = 60.0;
    double faultSeconds = 3.0;
    double healthySeconds = 2.0;
};

// What one kind of fault did over its cycles.
struct FaultFigures {
    int cycles = 0;
    int notRecovered = 0;
    std::vector<double> recoveryMs;  // target back to the end of the first good call
    double longestCallMs = 0.0;      // while the fault lasted or the target was coming back
};

// The resident set of this process, in KiB, from /proc; 0 where there is none.
long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// A number for the JSON output; not-a-number as null.
std::string Json(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

class Soak {
public:
    Soak(const Options& options, zal::test_support::SimulatorProcess& simulator,
         zal::AccessLibrary& lib)
        : options_(options), simulator_(simulator), lib_(lib) {}

    // Polls until `end`; while `untilGood` it also stops at the first good call. The calls are
    // paced one per millisecond from the loop's start; a late one is not made up for.
    void Poll(Clock::time_point end, bool untilGood, FaultFigures* figures) {
        Clock::time_point next = Clock::now();
        while (Clock::now() < end) {
            next += std::chrono::milliseconds(1);
            const Clock::time_point now = Clock::now();
            if (next > now) {
                std::this_thread::sleep_until(next);
            } else {
                next = now;
            }
            if (CallOnce(figures) && untilGood) {
                return;
            }
        }
    }

    // One fault: on, held for the fault time while polling, off; then polling until a call
    // succeeds and the healthy time is over. False when the harness could not do its part.
    bool Cycle(Fault fault, FaultFigures& figures) {
        ++figures.cycles;
        if (!Start(fault)) {
            return false;
        }
        Poll(Clock::now() + Seconds(options_.faultSeconds), false, &figures);
        if (!Stop(fault)) {
            return false;
        }
        const Clock::time_point back = Clock::now();
        lastGood_ = Clock::time_point{};
        Poll(back + std::chrono::milliseconds(static_cast<int>(kRecoveryLimitMs)), true, &figures);
        if (lastGood_ > back) {
            figures.recoveryMs.push_back(Ms(lastGood_ - back).count());
        } else {
            ++figures.notRecovered;
        }
        Poll(back + Seconds(options_.healthySeconds), false, nullptr);
        return true;
    }

    std::int64_t calls = 0;
    std::int64_t good = 0;
    std::int64_t overTimeout = 0;
    std::int64_t atTimeout = 0;
    double longestMs = 0.0;
    const char* longestDuring = "none";
    std::map<std::string, std::int64_t> failures;
    // The calls' times in whole microseconds, the last bucket for any longer: made before the
    // resident set is first measured, so that counting a call never allocates.
    std::vector<std::int64_t> histogram = std::vector<std::int64_t>(kHistogramUs + 1, 0);

    // The time in microseconds that a share `p` of the calls took at most (nearest rank).
    double PercentileUs(double p) const {
        const auto rank = static_cast<std::int64_t>(std::ceil(p * static_cast<double>(calls)));
        std::int64_t seen = 0;
        for (std::size_t us = 0; us < histogram.size(); ++us) {
            seen += histogram[us];
            if (seen >= std::max<std::int64_t>(rank, 1)) {
                return static_cast<double>(us);
            }
        }
        return NAN;
    }

private:
    static std::chrono::milliseconds Seconds(double seconds) {
        return std::chrono::milliseconds(static_cast<long>(std::lround(seconds * 1000.0)));
    }

    // The i-th call of the window's cycle; true when it succeeded.
    bool CallOnce(FaultFigures* figures) {
        const int step = static_cast<int>(calls % 10);
        zal::ErrorCode error = 0;
        const Clock::time_point start = Clock::now();
        if (step == 0) {
            lib_.ReadVariable(L"Seconds", value_, error);
        } else if (step <= 8) {
            lib_.ReadArrayElement(L"Pieces", step, value_, error);
        } else {
            lib_.WriteArrayElement(L"Pieces", 1, L"1000", error);
        }
        const Clock::time_point end = Clock::now();
        const double ms = Ms(end - start).count();
        ++calls;
        ++histogram[std::min<std::size_t>(static_cast<std::size_t>(ms * 1000.0), kHistogramUs)];
        if (ms > static_cast<double>(kTimeoutMs + kOverTimeoutMs)) {
            ++overTimeout;
        } else if (ms > static_cast<double>(kTimeoutMs)) {
            ++atTimeout;
        }
        if (ms > longestMs) {
            longestMs = ms;
            longestDuring = figures != nullptr ? current_ : "healthy";
        }
        if (figures != nullptr) {
            figures->longestCallMs = std::max(figures->longestCallMs, ms);
        }
        if (error == 0) {
            ++good;
            lastGood_ = end;
            return true;
        }
        ++failures[zal::access::ErrorName(error)];
        return false;
    }

    bool Send(const std::string& line) {
        const std::string answer = simulator_.Send(line);
        if (answer.rfind("ok", 0) != 0) {
            std::fprintf(stderr, "fault_soak: the simulator answered \"%s\" to \"%s\": %s\n",
                         answer.c_str(), line.c_str(), simulator_.Error().c_str());
            if (simulator_.Running()) {
                // Its exit status tells an ended simulator (a number) from a killed one (-1).
                std::fprintf(stderr, "fault_soak: the simulator's exit status: %d\n",
                             simulator_.Finish(std::chrono::milliseconds(500)));
            }
            return false;
        }
        return true;
    }

    bool Start(Fault fault) {
        current_ = FaultName(fault);
        switch (fault) {
            case Fault::Kill:
                simulator_.Kill();
                return true;
            case Fault::Stop:
                simulator_.Pause();
                return true;
            case Fault::Drop:
                return Send("fault drop");
            case Fault::Delay:
                return Send("fault delay=" + std::to_string(kTimeoutMs + 30));
            case Fault::Refuse:
                return Send("fault refuse");
        }
        return false;
    }

    bool Stop(Fault fault) {
        switch (fault) {
            case Fault::Kill:
                if (!simulator_.Restart()) {
                    std::fprintf(stderr, "fault_soak: the simulator did not restart: %s\n",
                                 simulator_.Error().c_str());
                    return false;
                }
                return true;
            case Fault::Stop:
                simulator_.Resume();
                return true;
            case Fault::Drop:
            case Fault::Delay:
            case Fault::Refuse:
                return Send("clear");
        }
        return false;
    }

    const Options& options_;
    zal::test_support::SimulatorProcess& simulator_;
    zal::AccessLibrary& lib_;
    zal::Text value_;
    const char* current_ = "none";
    Clock::time_point lastGood_;
};

bool ParseSeconds(std::string_view arg, std::string_view prefix, double& out) {
    if (arg.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const std::string text(arg.substr(prefix.size()));
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(out > 0.0) || out > 86400.0) {
        out = -1.0;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A control line to a simulator that has ended must come back as an error to report, not end
    // this process.
    signal(SIGPIPE, SIG_IGN);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!ParseSeconds(arg, "--seconds=", options.seconds) &&
            !ParseSeconds(arg, "--fault-seconds=", options.faultSeconds) &&
            !ParseSeconds(arg, "--healthy-seconds=", options.healthySeconds)) {
            options.seconds = -1.0;
        }
    }
    if (options.seconds <= 0.0 || options.faultSeconds <= 0.0 || options.healthySeconds <= 0.0) {
        std::fputs(
            "usage: fault_soak [--seconds=S] [--fault-seconds=F] [--healthy-seconds=H] (each "
            "above 0, at most 86400)\n",
            stderr);
        return 2;
    }

    zal::test_support::SimulatorProcess simulator;
    if (!simulator.Start()) {
        std::fprintf(stderr, "fault_soak: %s\n", simulator.Error().c_str());
        return 1;
    }
    zal::access::ResourceEntry entry;
    entry.id = kDevice;
    entry.host = "127.0.0.1";
    entry.port = simulator.Port();
    entry.identityAt = 0;
    entry.timeoutMs = kTimeoutMs;
    entry.backoffMs = kBackoffMs;
    entry.backoffMaxMs = kBackoffMaxMs;
    const std::unique_ptr<zal::AccessLibrary> lib = zal::test_support::DeviceLibrary(entry);
    if (!lib || lib->LoadSymbols(L"" ZAL_TEST_SYMBOLS_FILE) != 0 ||
        lib->OpenResource(kDevice) != 0) {
        std::fprintf(stderr, "fault_soak: the library could not open the simulator: %ls\n",
                     lib ? lib->LastErrorText().c_str() : L"no library");
        return 1;
    }

    Soak soak(options, simulator, *lib);
    // A healthy start, so that the resident set is measured from a warm library on.
    soak.Poll(Clock::now() + std::chrono::seconds(1), false, nullptr);
    const long rssStart = ResidentKib();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::milliseconds(static_cast<long>(std::lround(options.seconds * 1000)));
    std::map<Fault, FaultFigures> figures;
    for (std::size_t i = 0; Clock::now() < end || i < kFaults.size(); ++i) {
        const Fault fault = kFaults[i % kFaults.size()];
        if (!soak.Cycle(fault, figures[fault])) {
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long rssEnd = ResidentKib();
    lib->Close();

    std::vector<double> allRecovery;
    int notRecovered = 0;
    for (const auto& [fault, f] : figures) {
        allRecovery.insert(allRecovery.end(), f.recoveryMs.begin(), f.recoveryMs.end());
        notRecovered += f.notRecovered;
    }
    const double recoveryMax =
        allRecovery.empty() ? NAN : *std::max_element(allRecovery.begin(), allRecovery.end());
    const double medianUs = soak.PercentileUs(0.5);
    const double p99Us = soak.PercentileUs(0.99);

    std::printf("%.1f s, %lld calls (%lld ok), timeout %u ms, backoff %u ms to %u ms\n", seconds,
                static_cast<long long>(soak.calls), static_cast<long long>(soak.good), kTimeoutMs,
                kBackoffMs, kBackoffMaxMs);
    std::printf(
        "longest call %.3f ms (during %s; goal at most %u ms); calls over the timeout by more "
        "than %u ms %lld (goal 0), within it %lld; median call %.1f us, p99 %.1f us\n",
        soak.longestMs, soak.longestDuring, kTimeoutMs + 2, kOverTimeoutMs,
        static_cast<long long>(soak.overTimeout), static_cast<long long>(soak.atTimeout), medianUs,
        p99Us);
    std::printf(
        "target back to the first good call: at most %.1f ms (goal at most %u ms and one call), "
        "%d time(s) not within %.0f ms\n",
        recoveryMax, kBackoffMaxMs, notRecovered, kRecoveryLimitMs);
    std::printf(
        "resident set %ld KiB at the first fault, %ld KiB at the end: %+ld KiB (goal "
        "under 1024 KiB over 10 min)\n",
        rssStart, rssEnd, rssEnd - rssStart);
    std::string failuresJson = "{";
    std::printf("failures:");
    for (const auto& [name, count] : soak.failures) {
        std::printf(" %s %lld;", name.c_str(), static_cast<long long>(count));
        failuresJson +=
            (failuresJson.size() > 1 ? ",\"" : "\"") + name + "\":" + std::to_string(count);
    }
    std::printf("\n");
    failuresJson += "}";
    std::string faultsJson = "[";
    for (const auto& [fault, f] : figures) {
        const double maxMs = f.recoveryMs.empty()
                                 ? NAN
                                 : *std::max_element(f.recoveryMs.begin(), f.recoveryMs.end());
        std::printf(
            "  %-6s %d cycle(s): back to good in median %.1f ms, at most %.1f ms; %d not "
            "recovered; longest call %.3f ms\n",
            FaultName(fault), f.cycles, Median(f.recoveryMs), maxMs, f.notRecovered,
            f.longestCallMs);
        faultsJson += std::string(faultsJson.size() > 1 ? "," : "") + "{\"fault\":\"" +
                      FaultName(fault) + "\",\"cycles\":" + std::to_string(f.cycles) +
                      ",\"recovery_ms_median\":" + Json(Median(f.recoveryMs)) +
                      ",\"recovery_ms_max\":" + Json(maxMs) +
                      ",\"not_recovered\":" + std::to_string(f.notRecovered) +
                      ",\"longest_call_ms\":" + Json(f.longestCallMs) + "}";
    }
    faultsJson += "]";
    std::printf(
        "{\"bench\":\"fault_soak\",\"seconds\":%s,\"timeout_ms\":%u,\"backoff_max_ms\":%u,"
        "\"calls\":%lld,\"ok\":%lld,\"failed\":%s,\"longest_call_ms\":%s,\"longest_call_during\":"
        "\"%s\",\"calls_over_timeout\":%lld,\"calls_at_timeout\":%lld,\"median_call_us\":%s,"
        "\"p99_call_us\":%s,\"recovery_ms_max\":%s,\"not_recovered\":%d,\"faults\":%s,\"rss_start_"
        "kib\":%ld,"
        "\"rss_end_kib\":%ld,\"rss_growth_kib\":%ld}\n",
        Json(seconds).c_str(), kTimeoutMs, kBackoffMaxMs, static_cast<long long>(soak.calls),
        static_cast<long long>(soak.good), failuresJson.c_str(), Json(soak.longestMs).c_str(),
        soak.longestDuring, static_cast<long long>(soak.overTimeout),
        static_cast<long long>(soak.atTimeout), Json(medianUs).c_str(), Json(p99Us).c_str(),
        Json(recoveryMax).c_str(), notRecovered, faultsJson.c_str(), rssStart, rssEnd,
        rssEnd - rssStart);
    return 0;
}
