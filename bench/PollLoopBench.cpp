// The polling loop as a user watches it: the real window, the window logic and our library with
// the embedded target, polling for a fixed time in element mode and in range mode. For each mode
// it reports the completed cycles, the ticks per second, the mean time to resource access as the
// window shows it, the floor the 1 ms timer allows, the CPU time the polling costs and the peak
// resident set.
//
// Two baselines run in the same process for the same time, interleaved with the window's runs
// (before each of them, in every round), with the same timer slack: the floor, a 1 ms timerfd read
// through a socket notifier (the window's own timer) that does nothing else on its ticks; and a
// plain 1 ms precise QTimer. The window's CPU time and tick period are reported as ratios to both.
//
// The mode is forced through the tick source: its count is shifted at the start of each run so
// that it stays in the element half or the range half of the 20-second mode pattern for the whole
// run, which therefore lasts at most 9 seconds.
//
// With --target=simulator the window opens a resource on the target simulator zolv-target-sim,
// started on a port of its own (--port 0) and stopped by its own process id, instead of the
// embedded target; the simulator's CPU time and peak resident set are reported too.
//
// Usage: poll_loop_bench [--seconds=S] [--rounds=N] [--modes=element,range] [--no-baseline]
//                        [--timer=best|timerfd|qtimer] [--slack=finest|default]
//                        [--target=embedded|simulator]
// Without a display it runs on Qt's offscreen platform.
#include <sys/resource.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "access_library/Factory.h"
#include "main_window/LogicEvents.h"
#include "main_window/MainWindow.h"
#include "main_window/TickTimer.h"
#include "main_window/WindowEvents.h"
#include "main_window/WindowView.h"
#include "sample_logic/SampleWindow.h"
#include "sample_logic/TickSource.h"
#include "sample_logic/View.h"
#if ZAL_HAVE_SIMULATOR
#include "test_support/DeviceLibrary.h"
#include "test_support/SimulatorProcess.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using zal::logic::Button;
using zal::logic::ControlName;
using zal::logic::TextBox;
using zal::logic::ValueLabel;
using zal::window::TickTimer;

// The window logic's mode pattern: a second tick count whose remainder modulo 20000 is above
// 10000 selects range mode.
constexpr std::uint32_t kModePeriod = 20000;
constexpr std::uint32_t kFirstRangeRemainder = 10001;
// The longest run that stays inside one half of the pattern, with room for Open and Close.
constexpr double kMaxSeconds = 9.0;
// A run goes on past its time until one cycle has completed, but never beyond this.
constexpr double kHardLimitSeconds = 9.5;
// The time the shown window is given to be drawn before the first run.
constexpr int kSettleMs = 300;
// Steps per cycle that the window divides the elapsed time by, and timer intervals per cycle.
constexpr double kDivisor = 15.0;
constexpr double kElementIntervals = 15.0;
constexpr double kRangeIntervals = 8.0;

enum class Mode { Element, Range };

struct Options {
    double seconds = 3.0;
    int rounds = 1;
    std::vector<Mode> modes{Mode::Element, Mode::Range};
    bool baseline = true;
    TickTimer::Kind timer = TickTimer::Kind::Best;
    bool finestSlack = true;
    bool simulator = false;
};

// The resource the window opens on the simulator.
constexpr const wchar_t* kSimulatorResource = L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";

// Another process's CPU time in seconds, from the scheduler's count in nanoseconds; not a number
// when it cannot be read.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = NAN;
    if (!(schedstat >> ns)) {
        return NAN;
    }
    return ns / 1e9;
}

// Another process's peak resident set in KiB, or -1.
long ProcessPeakRssKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// What the window's library reaches: the embedded target, or a resource on a target process.
struct Target {
    zal::AccessLibraryFactory factory = zal::access::DefaultFactory();
    std::wstring resourceId;  // typed into the window's box; empty for the window's default
    pid_t pid = -1;           // the target process, if there is one
};

// The steady millisecond count moved by an offset, so that a run can sit inside one half of the
// mode pattern without waiting for the clock.
class ShiftedTickSource final : public zal::logic::TickSource {
public:
    std::uint32_t Now() override { return steady_.Now() + offset_; }

    // From now on the count reads `remainder` modulo the mode period and goes on from there; it
    // does not wrap within the next period.
    void StartAtRemainder(std::uint32_t remainder) {
        offset_ = 0;
        const std::uint32_t now = steady_.Now();
        std::uint32_t base = now - now % kModePeriod;
        if (base > UINT32_MAX - 3 * kModePeriod) {
            base = 0;
        }
        offset_ = base + remainder - now;
    }

private:
    zal::logic::SteadyTickSource steady_;
    std::uint32_t offset_ = 0;
};

// Hands the window's events to the logic and watches the polling cycle: it counts the ticks,
// and after every completed cycle it reads the mean time the window shows.
class MeasuringEvents final : public zal::window::WindowEvents {
public:
    MeasuringEvents(zal::logic::SampleWindow& logic, const QLabel& meanTime)
        : logic_(logic), inner_(logic), meanTime_(meanTime) {}

    void Load() override { inner_.Load(); }
    void Unload(std::int16_t& cancel) override { inner_.Unload(cancel); }
    void OpenButtonClick() override { inner_.OpenButtonClick(); }
    void CloseButtonClick() override { inner_.CloseButtonClick(); }
    void ResetAllButtonClick() override { inner_.ResetAllButtonClick(); }

    void UpdateTimerTimer() override {
        ++ticks;
        const std::int32_t step = logic_.State().PollStep;
        inner_.UpdateTimerTimer();
        // Only a cycle's last step sends the poll back to step 0.
        if (step == 0 || logic_.State().PollStep != 0) {
            return;
        }
        // The cycle's last step has run: the caption holds its mean time and CycleStart its length.
        // The captions are read as numbers after the run, which keeps that work out of the
        // CPU time measured.
        ++cycles;
        captions.push_back(meanTime_.text());
        elapsedSum += static_cast<double>(logic_.State().CycleStart);
        if (stopAfterCycle && loop != nullptr) {
            loop->quit();
        }
    }

    void Reset() {
        ticks = 0;
        cycles = 0;
        captions.clear();
        captions.reserve(10000);
        elapsedSum = 0.0;
        stopAfterCycle = false;
    }

    // The mean times shown, read as numbers in ms: their sum and count, and how many of them
    // were `floor` as the window rounds it (to hundredths).
    struct Shown {
        double sum = 0.0;
        std::int64_t count = 0;
        std::int64_t atFloor = 0;
    };
    Shown ShownCaptions(double floor) const {
        const double floorShown = std::round(floor * 100.0) / 100.0;
        Shown shown;
        for (QString caption : captions) {
            caption.remove(QStringLiteral(" mS"));
            bool ok = false;
            const double value = caption.toDouble(&ok);
            if (ok) {
                shown.sum += value;
                ++shown.count;
                shown.atFloor += std::abs(value - floorShown) < 0.001 ? 1 : 0;
            }
        }
        return shown;
    }

    std::int64_t ticks = 0;
    std::int64_t cycles = 0;
    std::vector<QString> captions;
    double elapsedSum = 0.0;
    bool stopAfterCycle = false;
    QEventLoop* loop = nullptr;

private:
    zal::logic::SampleWindow& logic_;
    zal::window::LogicEvents inner_;
    const QLabel& meanTime_;
};

// This process's CPU time so far, in seconds: in its own code and libraries (user) and in the
// kernel on its behalf (system).
struct Cpu {
    double user = 0.0;
    double system = 0.0;
};

Cpu CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

long PeakRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Milliseconds(double seconds) {
    return static_cast<int>(std::lround(seconds * 1000.0));
}

// A number for the JSON output; not-a-number as null.
std::string Json(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    std::ostringstream out;
    out << std::setprecision(6) << value;
    return out.str();
}

std::string Fixed(double value, int decimals) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

// Ticks, wall time and CPU time of one kind of run, summed over its runs.
struct Totals {
    std::int64_t ticks = 0;
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    double userSeconds = 0.0;    // cpuSeconds in user space
    double systemSeconds = 0.0;  // and in the kernel

    double MsPerTick() const {
        return ticks > 0 ? seconds * 1000.0 / static_cast<double>(ticks) : NAN;
    }
    double TicksPerSecond() const {
        return seconds > 0.0 ? static_cast<double>(ticks) / seconds : NAN;
    }
    double CpuPerSecond() const { return seconds > 0.0 ? cpuSeconds / seconds : NAN; }
    double UserPerSecond() const { return seconds > 0.0 ? userSeconds / seconds : NAN; }
    double SystemPerSecond() const { return seconds > 0.0 ? systemSeconds / seconds : NAN; }

    std::string ToJson() const {
        return "{\"ticks\":" + std::to_string(ticks) + ",\"seconds\":" + Json(seconds) +
               ",\"ms_per_tick\":" + Json(MsPerTick()) +
               ",\"cpu_per_second\":" + Json(CpuPerSecond()) +
               ",\"user_per_second\":" + Json(UserPerSecond()) +
               ",\"system_per_second\":" + Json(SystemPerSecond()) + "}";
    }
};

// Runs `loop` until `quit` ends it and adds its wall and CPU time to `totals`.
void Measure(QEventLoop& loop, Totals& totals) {
    const Cpu cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    loop.exec();
    totals.seconds += SecondsSince(start);
    const Cpu cpuEnd = CpuSeconds();
    totals.userSeconds += cpuEnd.user - cpuStart.user;
    totals.systemSeconds += cpuEnd.system - cpuStart.system;
    totals.cpuSeconds += (cpuEnd.user - cpuStart.user) + (cpuEnd.system - cpuStart.system);
}

// The window's polling, measured as Measure does; out of line, so that a profile tells the window's
// polling apart from its Open and Close.
[[gnu::noinline]] void MeasureWindow(QEventLoop& loop, Totals& totals) {
    Measure(loop, totals);
}

// A baseline timer ticking every millisecond for the given time, counting its ticks and nothing
// else; `timer` has a start(), a stop() and a timeout() signal.
template <typename Timer>
void RunBaseline(Timer& timer, double seconds, Totals& totals) {
    std::int64_t ticks = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&timer, &Timer::timeout, [&ticks] { ++ticks; });
    QEventLoop loop;
    QTimer::singleShot(Milliseconds(seconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    timer.start();
    Measure(loop, totals);
    timer.stop();
    QObject::disconnect(counting);
    totals.ticks += ticks;
}

// The floor: the window's own timerfd, read through a socket notifier, doing nothing on its ticks.
// This and the other runs are kept out of line, so that a profile (callgrind's inclusive cost)
// tells them apart.
[[gnu::noinline]] void RunTimerFdFloor(double seconds, Totals& totals) {
    TickTimer timer(1, TickTimer::Kind::TimerFd, nullptr);
    RunBaseline(timer, seconds, totals);
}

// A plain precise 1 ms QTimer.
[[gnu::noinline]] void RunQTimer(double seconds, Totals& totals) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    RunBaseline(timer, seconds, totals);
}

struct ModeResult {
    Mode mode = Mode::Element;
    Totals window;
    Totals floor;                   // the timerfd floor's runs next to this mode's
    Totals qtimer;                  // the plain QTimer's runs next to this mode's
    double targetCpuSeconds = 0.0;  // the target process's CPU time during the window's runs
    std::int64_t cycles = 0;
    MeasuringEvents::Shown shown;
    double elapsedSum = 0.0;  // the cycles' elapsed times, in ms
    std::uint64_t missed = 0;
    bool modeShown = true;  // the window showed the forced mode in every run

    double Floor() const {
        return (mode == Mode::Element ? kElementIntervals : kRangeIntervals) / kDivisor;
    }
    // The mean of the captions the window showed, in ms.
    double ShownMean() const {
        return shown.count > 0 ? shown.sum / static_cast<double>(shown.count) : NAN;
    }
    // The share of the cycles whose caption showed the floor.
    double AtFloorShare() const {
        return shown.count > 0
                   ? static_cast<double>(shown.atFloor) / static_cast<double>(shown.count)
                   : NAN;
    }
    // The mean elapsed time per cycle divided by 15, unrounded, in ms.
    double ElapsedMean() const {
        return cycles > 0 ? elapsedSum / static_cast<double>(cycles) / kDivisor : NAN;
    }
};

const char* ModeName(Mode mode) {
    return mode == Mode::Element ? "element" : "range";
}

const char* TimerName(TickTimer::Kind kind) {
    switch (kind) {
        case TickTimer::Kind::TimerFd:
            return "timerfd";
        case TickTimer::Kind::QtTimer:
            return "qtimer";
        case TickTimer::Kind::Best:
            break;
    }
    return "best";
}

// Answers a message box that an event handler shows while `action` runs, so that a failing Open
// ends the run instead of waiting for a user. Returns the box's text, empty when none was shown.
template <typename Action>
QString AnswerMessageBox(Action action) {
    QString shown;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&shown] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) {
            if (const auto* text = modal->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                shown = text->text();
            }
            modal->close();
        }
    });
    watcher.start();
    action();
    watcher.stop();
    return shown;
}

class Bench {
public:
    Bench(const Options& options, const Target& target)
        : options_(options),
          target_(target),
          window_(nullptr, options.timer),
          view_(window_),
          logic_(view_, target.factory, ticks_, L'.'),
          events_(logic_, *window_.Find<QLabel>(ControlName(ValueLabel::MeanTimeValue))) {
        window_.SetEvents(&events_);
        window_.show();
        if (!target.resourceId.empty()) {
            window_.Find<QLineEdit>(ControlName(TextBox::ResourceIDValue))
                ->setText(QString::fromStdWString(target.resourceId));
        }
        // The window is laid out and drawn for the first time before anything is measured, so
        // that this does not fall into the first run, a baseline's.
        QEventLoop loop;
        QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
        loop.exec();
    }

    ~Bench() {
        window_.close();
        window_.SetEvents(nullptr);
    }

    // One run of the window in the result's mode, added to the result.
    [[gnu::noinline]] bool Run(ModeResult& result) {
        events_.Reset();
        ticks_.StartAtRemainder(result.mode == Mode::Element ? 0 : kFirstRangeRemainder);
        const QString failure = AnswerMessageBox(
            [this] { window_.Find<QPushButton>(ControlName(Button::OpenButton))->click(); });
        if (!window_.Find<QPushButton>(ControlName(Button::CloseButton))->isEnabled()) {
            std::fprintf(stderr, "poll_loop_bench: Open failed: %s\n", qPrintable(failure));
            return false;
        }
        const std::uint64_t missedBefore = window_.UpdateTimer()->missedTicks();

        QEventLoop loop;
        events_.loop = &loop;
        QTimer deadline;
        deadline.setTimerType(Qt::PreciseTimer);
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            if (events_.cycles > 0) {
                loop.quit();
            } else {
                events_.stopAfterCycle = true;
            }
        });
        deadline.start(Milliseconds(options_.seconds));
        QTimer::singleShot(Milliseconds(kHardLimitSeconds), &loop, &QEventLoop::quit);
        const double targetCpuStart = ProcessCpuSeconds(target_.pid);
        MeasureWindow(loop, result.window);
        result.targetCpuSeconds += ProcessCpuSeconds(target_.pid) - targetCpuStart;
        events_.loop = nullptr;

        result.window.ticks += events_.ticks;
        result.cycles += events_.cycles;
        result.missed += window_.UpdateTimer()->missedTicks() - missedBefore;
        const MeasuringEvents::Shown shown = events_.ShownCaptions(result.Floor());
        result.shown.sum += shown.sum;
        result.shown.count += shown.count;
        result.shown.atFloor += shown.atFloor;
        result.elapsedSum += events_.elapsedSum;
        const QString expectedMode = result.mode == Mode::Range ? "ON" : "OFF";
        result.modeShown =
            result.modeShown &&
            window_.Find<QLabel>(ControlName(ValueLabel::UsingArrayRangeModeValue))->text() ==
                expectedMode;
        window_.Find<QPushButton>(ControlName(Button::CloseButton))->click();
        return true;
    }

    TickTimer::Kind TimerKind() const { return window_.UpdateTimer()->kind(); }

private:
    const Options& options_;
    const Target& target_;
    ShiftedTickSource ticks_;
    zal::window::MainWindow window_;
    zal::window::WindowView view_;
    zal::logic::SampleWindow logic_;
    MeasuringEvents events_;
};

// A number from `text` into `out` if it lies in [minimum, maximum].
bool ParseNumber(std::string_view text, double minimum, double maximum, double& out) {
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() || *end != '\0' || !(value >= minimum) || value > maximum) {
        return false;
    }
    out = value;
    return true;
}

bool ParseOptions(int argc, char* argv[], Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&arg](std::string_view prefix, std::string_view& out) {
            if (arg.substr(0, prefix.size()) != prefix) {
                return false;
            }
            out = arg.substr(prefix.size());
            return true;
        };
        std::string_view v;
        if (value("--seconds=", v)) {
            if (!ParseNumber(v, 0.0, kMaxSeconds, options.seconds) || options.seconds <= 0.0) {
                std::fprintf(stderr,
                             "poll_loop_bench: --seconds takes a number above 0 and up to %g\n",
                             kMaxSeconds);
                return false;
            }
        } else if (value("--rounds=", v)) {
            double rounds = 0.0;
            if (!ParseNumber(v, 1.0, 100.0, rounds) || rounds != std::floor(rounds)) {
                std::fputs("poll_loop_bench: --rounds takes a whole number from 1 to 100\n",
                           stderr);
                return false;
            }
            options.rounds = static_cast<int>(rounds);
        } else if (value("--modes=", v)) {
            options.modes.clear();
            for (const std::string_view name :
                 {std::string_view("element"), std::string_view("range")}) {
                if (v.find(name) != std::string_view::npos) {
                    options.modes.push_back(name == "element" ? Mode::Element : Mode::Range);
                }
            }
            if (options.modes.empty()) {
                std::fputs("poll_loop_bench: --modes takes element, range or both\n", stderr);
                return false;
            }
        } else if (arg == "--no-baseline") {
            options.baseline = false;
        } else if (value("--timer=", v)) {
            if (v == "best") {
                options.timer = TickTimer::Kind::Best;
            } else if (v == "timerfd") {
                options.timer = TickTimer::Kind::TimerFd;
            } else if (v == "qtimer") {
                options.timer = TickTimer::Kind::QtTimer;
            } else {
                std::fputs("poll_loop_bench: --timer takes best, timerfd or qtimer\n", stderr);
                return false;
            }
        } else if (value("--slack=", v)) {
            if (v != "finest" && v != "default") {
                std::fputs("poll_loop_bench: --slack takes finest or default\n", stderr);
                return false;
            }
            options.finestSlack = v == "finest";
        } else if (value("--target=", v)) {
            if (v != "embedded" && v != "simulator") {
                std::fputs("poll_loop_bench: --target takes embedded or simulator\n", stderr);
                return false;
            }
            options.simulator = v == "simulator";
#if !ZAL_HAVE_SIMULATOR
            if (options.simulator) {
                std::fputs("poll_loop_bench: built without the target simulator\n", stderr);
                return false;
            }
#endif
        } else {
            std::fprintf(stderr, "poll_loop_bench: unknown argument %s\n", argv[i]);
            return false;
        }
    }
    return true;
}

// `value` over `base`; not a number when either is missing.
double Ratio(double value, double base) {
    return base > 0.0 ? value / base : NAN;
}

}  // namespace

int main(int argc, char* argv[]) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // As in the sample's main: the slack before the application object is made.
    const long slackBefore = zal::window::CurrentTimerSlackNs();
    if (options.finestSlack) {
        zal::window::UseFinestTimerSlack();
    }
    const long slack = zal::window::CurrentTimerSlackNs();
    QApplication app(argc, argv);

    Target target;
#if ZAL_HAVE_SIMULATOR
    std::unique_ptr<zal::test_support::SimulatorProcess> simulator;
    if (options.simulator) {
        simulator = std::make_unique<zal::test_support::SimulatorProcess>();
        if (!simulator->Start()) {
            std::fprintf(stderr, "poll_loop_bench: %s\n", simulator->Error().c_str());
            return 1;
        }
        zal::access::ResourceEntry entry;
        entry.id = kSimulatorResource;
        entry.host = "127.0.0.1";
        entry.port = simulator->Port();
        entry.identityAt = 0;
        target.factory = [entry] { return zal::test_support::DeviceLibrary(entry); };
        target.resourceId = kSimulatorResource;
        target.pid = simulator->Pid();
    }
#endif

    std::vector<ModeResult> results;
    for (const Mode mode : options.modes) {
        results.emplace_back().mode = mode;
    }
    TickTimer::Kind timer = options.timer;
    {
        Bench bench(options, target);
        timer = bench.TimerKind();
        // Each of the window's runs comes right after one run of each baseline, so that the
        // three see the same load on the machine.
        for (int round = 0; round < options.rounds; ++round) {
            for (ModeResult& result : results) {
                if (options.baseline) {
                    RunTimerFdFloor(options.seconds, result.floor);
                    RunQTimer(options.seconds, result.qtimer);
                }
                if (!bench.Run(result)) {
                    return 1;
                }
            }
        }
    }
    const long peakRss = PeakRssKib();
    const long targetPeakRss = target.pid > 0 ? ProcessPeakRssKib(target.pid) : -1;

    const QString platform = QGuiApplication::platformName();
    const char* dispatcher = QAbstractEventDispatcher::instance()->metaObject()->className();
    std::printf(
        "platform %s, event dispatcher %s, window timer %s, timer slack %ld ns (was %ld ns), %d "
        "round(s) of %.1f s per run, peak RSS %ld KiB; target %s",
        qPrintable(platform), dispatcher, TimerName(timer), slack, slackBefore, options.rounds,
        options.seconds, peakRss, options.simulator ? "zolv-target-sim" : "embedded");
    if (options.simulator) {
        std::printf(", its peak RSS %ld KiB", targetPeakRss);
    }
    std::printf("\n");
    std::ostringstream json;
    json << "{\"bench\":\"poll_loop\",\"platform\":\"" << qPrintable(platform)
         << "\",\"dispatcher\":\"" << dispatcher << "\",\"timer\":\"" << TimerName(timer)
         << "\",\"timer_slack_ns\":" << slack << ",\"seconds_per_run\":" << Json(options.seconds)
         << ",\"rounds\":" << options.rounds << ",\"peak_rss_kib\":" << peakRss << ",\"target\":\""
         << (options.simulator ? "zolv-target-sim" : "embedded") << "\"";
    if (options.simulator) {
        json << ",\"target_peak_rss_kib\":" << targetPeakRss;
    }
    json << ",\"modes\":[";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ModeResult& r = results[i];
        const double shownMean = r.ShownMean();
        const double toFloor = shownMean / r.Floor();
        // What the plain QTimer would show for a cycle of as many intervals.
        const double qtimerFigure = r.qtimer.MsPerTick() * r.Floor();
        const double toQTimerFigure = Ratio(shownMean, qtimerFigure);
        const double cpuToFloor = Ratio(r.window.CpuPerSecond(), r.floor.CpuPerSecond());
        const double cpuToQTimer = Ratio(r.window.CpuPerSecond(), r.qtimer.CpuPerSecond());
        const double tickToFloor = Ratio(r.window.MsPerTick(), r.floor.MsPerTick());
        const double tickToQTimer = Ratio(r.window.MsPerTick(), r.qtimer.MsPerTick());
        std::printf(
            "%s mode: %lld cycles, %.1f ticks/s (%.4f ms per tick), mean time %s mS as shown "
            "(%s from elapsed/15; %.1f %% of the cycles showed the floor), floor %.3f mS, ratio "
            "%s; %.2f %% of a core (user %.2f, system %.2f); %llu missed expirations%s\n",
            ModeName(r.mode), static_cast<long long>(r.cycles), r.window.TicksPerSecond(),
            r.window.MsPerTick(), Fixed(shownMean, 3).c_str(), Fixed(r.ElapsedMean(), 4).c_str(),
            r.AtFloorShare() * 100.0, r.Floor(), Fixed(toFloor, 4).c_str(),
            r.window.CpuPerSecond() * 100.0, r.window.UserPerSecond() * 100.0,
            r.window.SystemPerSecond() * 100.0, static_cast<unsigned long long>(r.missed),
            r.modeShown ? "" : "; THE WINDOW SHOWED THE OTHER MODE");
        const double targetCpu = Ratio(r.targetCpuSeconds, r.window.seconds);
        if (options.simulator) {
            std::printf("  the simulator: %.2f %% of a core\n", targetCpu * 100.0);
        }
        if (options.baseline) {
            std::printf(
                "  timerfd floor: %.4f ms per tick, %.2f %% of a core (user %.2f, system %.2f); "
                "window/floor: CPU %s, tick %s\n"
                "  plain QTimer: %.4f ms per tick, %.2f %% of a core, would show %s mS (window's "
                "figure/its %s); window/QTimer: CPU %s, tick %s\n",
                r.floor.MsPerTick(), r.floor.CpuPerSecond() * 100.0,
                r.floor.UserPerSecond() * 100.0, r.floor.SystemPerSecond() * 100.0,
                Fixed(cpuToFloor, 2).c_str(), Fixed(tickToFloor, 4).c_str(), r.qtimer.MsPerTick(),
                r.qtimer.CpuPerSecond() * 100.0, Fixed(qtimerFigure, 3).c_str(),
                Fixed(toQTimerFigure, 3).c_str(), Fixed(cpuToQTimer, 2).c_str(),
                Fixed(tickToQTimer, 4).c_str());
        }
        json << (i == 0 ? "" : ",") << "{\"mode\":\"" << ModeName(r.mode)
             << "\",\"cycles\":" << r.cycles << ",\"ticks\":" << r.window.ticks
             << ",\"seconds\":" << Json(r.window.seconds)
             << ",\"ticks_per_second\":" << Json(r.window.TicksPerSecond())
             << ",\"ms_per_tick\":" << Json(r.window.MsPerTick())
             << ",\"mean_time_ms\":" << Json(shownMean)
             << ",\"mean_elapsed_ms\":" << Json(r.ElapsedMean())
             << ",\"floor_ms\":" << Json(r.Floor()) << ",\"ratio_to_floor\":" << Json(toFloor)
             << ",\"cycles_at_floor_share\":" << Json(r.AtFloorShare())
             << ",\"cpu_per_second\":" << Json(r.window.CpuPerSecond())
             << ",\"user_per_second\":" << Json(r.window.UserPerSecond())
             << ",\"system_per_second\":" << Json(r.window.SystemPerSecond())
             << ",\"missed_expirations\":" << r.missed
             << ",\"mode_shown\":" << (r.modeShown ? "true" : "false");
        if (options.simulator) {
            json << ",\"target_cpu_per_second\":" << Json(targetCpu);
        }
        if (options.baseline) {
            json << ",\"timerfd_floor\":" << r.floor.ToJson() << ",\"qtimer\":" << r.qtimer.ToJson()
                 << ",\"cpu_to_timerfd_floor\":" << Json(cpuToFloor)
                 << ",\"cpu_to_qtimer\":" << Json(cpuToQTimer)
                 << ",\"tick_to_timerfd_floor\":" << Json(tickToFloor)
                 << ",\"tick_to_qtimer\":" << Json(tickToQTimer)
                 << ",\"ratio_to_qtimer_figure\":" << Json(toQTimerFigure);
        }
        json << "}";
    }
    json << "]}";
    std::printf("%s\n", json.str().c_str());
    return 0;
}
