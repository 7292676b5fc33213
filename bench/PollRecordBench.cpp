// The cost of recording a poll: zolv-access poll of the built-in simulated target, N cycles of
// eight items back to back (--interval 0.001), plain, with --csv FILE, with --report FILE and with
// both, run inside this process through the tool's own entry point; the variants take turns for
// R rounds, so that a busy machine's drift spreads over all of them alike. Per variant: the median
// over the rounds of the wall and CPU time (getrusage, user + system, the file writes included)
// per cycle, and its ratio to the plain poll's; the files' sizes.
//
//   poll_record_bench [--cycles=N] [--rounds=R]     (default 100000 cycles, 3 rounds)
//
// It prints readable lines and one JSON line.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "access_cli/Tool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Eight items, three of them ranges: 21 values a cycle. The calls alone take longer than the
// 1 µs interval (a range read some 350 ns), so the poll never sleeps between cycles (a sleep that
// short would take the kernel's 50 µs timer slack) and the wall time is the work's.
constexpr const char* kItems[] = {"Seconds",  "Pieces[1..8]", "Position[1..2]", "Offset[2,1]",
                                  "OS.par01", "Pieces[2..7]", "Position@2",     "Offset@4"};
constexpr int kItemCount = static_cast<int>(std::size(kItems));

struct Variant {
    const char* name;
    bool csv;
    bool report;
    std::vector<double> wallUs;  // per cycle, one per round
    std::vector<double> cpuUs;
    std::uintmax_t csvBytes = 0;
    std::uintmax_t reportBytes = 0;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    return std::filesystem::path(std::string(path, static_cast<std::size_t>(length)))
        .parent_path()
        .string();
}

// One poll; false, saying why, when it did not poll every cycle without a failure.
bool RunPoll(Variant& variant, long cycles, const std::filesystem::path& folder) {
    const std::string csv = (folder / "poll.csv").string();
    const std::string report = (folder / "poll.html").string();
    std::vector<std::string> args = {"zolv-access",          "poll",       "--count",
                                     std::to_string(cycles), "--interval", "0.001"};
    if (variant.csv) {
        args.insert(args.end(), {"--csv", csv});
    }
    if (variant.report) {
        args.insert(args.end(), {"--report", report});
    }
    args.insert(args.end(), std::begin(kItems), std::end(kItems));
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    zal::cli::ToolIo io{.out = out,
                        .err = err,
                        .outIsTerminal = false,
                        .programFolder = ProgramFolder(),
                        .interrupted = nullptr,
                        .catchInterrupt = {}};
    const double cpuBefore = CpuSeconds();
    const Clock::time_point before = Clock::now();
    const int exit = zal::cli::RunTool(static_cast<int>(argv.size()), argv.data(), io);
    const Clock::time_point after = Clock::now();
    const double cpu = CpuSeconds() - cpuBefore;
    const std::string expected = " poll: " + std::to_string(cycles) + " cycles of " +
                                 std::to_string(kItemCount) + " items ---";
    if (exit != 0 || out.str().find(expected) == std::string::npos) {
        std::fprintf(stderr, "%s: exit %d\n%s%s", variant.name, exit, out.str().c_str(),
                     err.str().c_str());
        return false;
    }
    const double wall = std::chrono::duration<double, std::micro>(after - before).count();
    variant.wallUs.push_back(wall / static_cast<double>(cycles));
    variant.cpuUs.push_back(cpu * 1e6 / static_cast<double>(cycles));
    std::error_code ignored;
    variant.csvBytes = variant.csv ? std::filesystem::file_size(csv, ignored) : 0;
    variant.reportBytes = variant.report ? std::filesystem::file_size(report, ignored) : 0;
    return true;
}

long Option(int argc, char** argv, std::string_view name, long fallback) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
            return std::strtol(argv[i] + name.size() + 1, nullptr, 10);
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const long cycles = std::max(Option(argc, argv, "--cycles", 100000), 1L);
    const long rounds = std::max(Option(argc, argv, "--rounds", 3), 1L);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("zal-poll-record-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    std::vector<Variant> variants = {{"plain", false, false, {}, {}},
                                     {"csv", true, false, {}, {}},
                                     {"report", false, true, {}, {}},
                                     {"csv+report", true, true, {}, {}}};
    bool ok = true;
    // One short poll of each first, so that the first round does not pay for warming up.
    for (Variant& v : variants) {
        ok = ok && RunPoll(v, std::min(cycles, 1000L), folder);
        v.wallUs.clear();
        v.cpuUs.clear();
    }
    for (long round = 0; round < rounds && ok; ++round) {
        for (Variant& v : variants) {
            ok = ok && RunPoll(v, cycles, folder);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!ok) {
        return 1;
    }

    const double plainWall = Median(variants[0].wallUs);
    const double plainCpu = Median(variants[0].cpuUs);
    std::printf("zolv-access poll of the built-in target, %ld cycles of %d items, %ld rounds\n",
                cycles, kItemCount, rounds);
    std::printf("%-11s %12s %10s %12s %10s %12s %12s\n", "variant", "wall us/cyc", "ratio",
                "cpu us/cyc", "ratio", "csv bytes", "report bytes");
    std::string json = "{\"bench\":\"poll_record\",\"cycles\":" + std::to_string(cycles) +
                       ",\"rounds\":" + std::to_string(rounds) +
                       ",\"items\":" + std::to_string(kItemCount) + ",\"variants\":{";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const Variant& v = variants[i];
        const double wall = Median(v.wallUs);
        const double cpu = Median(v.cpuUs);
        std::printf("%-11s %12.3f %10.3f %12.3f %10.3f %12ju %12ju\n", v.name, wall,
                    wall / plainWall, cpu, cpu / plainCpu, v.csvBytes, v.reportBytes);
        char entry[320];
        std::snprintf(entry, sizeof entry,
                      "%s\"%s\":{\"wall_us_per_cycle\":%.4f,\"wall_ratio\":%.4f,"
                      "\"cpu_us_per_cycle\":%.4f,\"cpu_ratio\":%.4f,\"csv_bytes\":%ju,"
                      "\"report_bytes\":%ju}",
                      i == 0 ? "" : ",", v.name, wall, wall / plainWall, cpu, cpu / plainCpu,
                      v.csvBytes, v.reportBytes);
        json += entry;
    }
    json += "}}";
    std::printf("%s\n", json.c_str());
    return 0;
}
