// The polling loop as a user watches it: the real window, the window logic and our library with
// the embedded target, polling for a fixed time in element mode and in range mode. For each mode
// it reports the completed cycles, the ticks per second, the mean time to resource access as the
// window shows it, the floor the 1 ms timer allows, the CPU time the polling costs and the peak
// resident set. In the same process a plain 1 ms precise QTimer runs for the same time as the
// baseline the window's timer is compared with.
//
// The mode is forced through the tick source: its count is shifted at the start of each run so
// that it stays in the element half or the range half of the 20-second mode pattern for the whole
// run, which therefore lasts at most 9 seconds.
//
// Usage: poll_loop_bench [--seconds=S] [--modes=element,range] [--no-baseline]
//                        [--timer=best|timerfd|qtimer] [--slack=finest|default]
// Without a display it runs on Qt's offscreen platform.
#include <sys/resource.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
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

namespace {

using Clock = std::chrono::steady_clock;
using zal::window::TickTimer;

// The window logic's mode pattern: a second tick count whose remainder modulo 20000 is above
// 10000 selects range mode.
constexpr std::uint32_t kModePeriod = 20000;
constexpr std::uint32_t kFirstRangeRemainder = 10001;
// The longest run that stays inside one half of the pattern, with room for Open and Close.
constexpr double kMaxSeconds = 9.0;
// A run goes on past its time until one cycle has completed, but never beyond this.
constexpr double kHardLimitSeconds = 9.5;
// Steps per cycle that the window divides the elapsed time by, and timer intervals per cycle.
constexpr double kDivisor = 15.0;
constexpr double kElementIntervals = 15.0;
constexpr double kRangeIntervals = 8.0;

enum class Mode { Element, Range };

struct Options {
    double seconds = 3.0;
    std::vector<Mode> modes{Mode::Element, Mode::Range};
    bool baseline = true;
    TickTimer::Kind timer = TickTimer::Kind::Best;
    bool finestSlack = true;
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
        if (step != 15 || logic_.State().PollStep != 0) {
            return;
        }
        // Step 15 has run: the caption holds the cycle's mean time and CycleStart its length.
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

    // The mean of the mean times shown, in ms; not a number when none could be read.
    double ShownMean() const {
        double sum = 0.0;
        int count = 0;
        for (QString caption : captions) {
            caption.remove(QStringLiteral(" mS"));
            bool ok = false;
            const double shown = caption.toDouble(&ok);
            if (ok) {
                sum += shown;
                ++count;
            }
        }
        return count > 0 ? sum / count : NAN;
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

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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

struct BaselineResult {
    std::int64_t ticks = 0;
    double seconds = 0.0;
    double cpuPerSecond = 0.0;
    double MsPerTick() const {
        return ticks > 0 ? seconds * 1000.0 / static_cast<double>(ticks) : NAN;
    }
};

// A plain 1 ms precise QTimer, counting its ticks for the given time.
BaselineResult RunBaseline(double seconds) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    BaselineResult result;
    QObject::connect(&timer, &QTimer::timeout, [&result] { ++result.ticks; });
    QEventLoop loop;
    const double cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    timer.start();
    QTimer::singleShot(Milliseconds(seconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    timer.stop();
    result.seconds = SecondsSince(start);
    result.cpuPerSecond = (CpuSeconds() - cpuStart) / result.seconds;
    return result;
}

struct ModeResult {
    Mode mode = Mode::Element;
    std::int64_t ticks = 0;
    std::int64_t cycles = 0;
    double seconds = 0.0;
    double shownMean = NAN;    // the mean of the captions the window showed, in ms
    double elapsedMean = NAN;  // the mean elapsed time per cycle divided by 15, unrounded, in ms
    double cpuPerSecond = 0.0;
    std::uint64_t missed = 0;
    bool modeShown = false;  // the window showed the forced mode

    double Floor() const {
        return (mode == Mode::Element ? kElementIntervals : kRangeIntervals) / kDivisor;
    }
    double TicksPerSecond() const {
        return seconds > 0.0 ? static_cast<double>(ticks) / seconds : NAN;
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
    explicit Bench(const Options& options)
        : options_(options),
          window_(nullptr, options.timer),
          view_(window_),
          logic_(view_, zal::access::DefaultFactory(), ticks_, L'.'),
          events_(logic_, *window_.Find<QLabel>("MeanTimeValue")) {
        window_.SetEvents(&events_);
        window_.show();
    }

    ~Bench() {
        window_.close();
        window_.SetEvents(nullptr);
    }

    bool Run(ModeResult& result) {
        events_.Reset();
        ticks_.StartAtRemainder(result.mode == Mode::Element ? 0 : kFirstRangeRemainder);
        const QString failure =
            AnswerMessageBox([this] { window_.Find<QPushButton>("OpenButton")->click(); });
        if (!window_.Find<QPushButton>("CloseButton")->isEnabled()) {
            std::fprintf(stderr, "poll_loop_bench: Open failed: %s\n", qPrintable(failure));
            return false;
        }
        const std::uint64_t missedBefore = window_.UpdateTimer()->missedTicks();

        QEventLoop loop;
        events_.loop = &loop;
        const double cpuStart = CpuSeconds();
        const Clock::time_point start = Clock::now();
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
        loop.exec();
        result.seconds = SecondsSince(start);
        result.cpuPerSecond = (CpuSeconds() - cpuStart) / result.seconds;
        events_.loop = nullptr;

        result.ticks = events_.ticks;
        result.cycles = events_.cycles;
        result.missed = window_.UpdateTimer()->missedTicks() - missedBefore;
        result.shownMean = events_.ShownMean();
        if (events_.cycles > 0) {
            result.elapsedMean =
                events_.elapsedSum / static_cast<double>(events_.cycles) / kDivisor;
        }
        const QString expectedMode = result.mode == Mode::Range ? "ON" : "OFF";
        result.modeShown = window_.Find<QLabel>("UsingArrayRangeModeValue")->text() == expectedMode;
        window_.Find<QPushButton>("CloseButton")->click();
        return true;
    }

    TickTimer::Kind TimerKind() const { return window_.UpdateTimer()->kind(); }

private:
    const Options& options_;
    ShiftedTickSource ticks_;
    zal::window::MainWindow window_;
    zal::window::WindowView view_;
    zal::logic::SampleWindow logic_;
    MeasuringEvents events_;
};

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
            char* end = nullptr;
            const std::string text(v);
            options.seconds = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || !(options.seconds > 0.0) ||
                options.seconds > kMaxSeconds) {
                std::fprintf(stderr,
                             "poll_loop_bench: --seconds takes a number above 0 and up to %g\n",
                             kMaxSeconds);
                return false;
            }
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
        } else {
            std::fprintf(stderr, "poll_loop_bench: unknown argument %s\n", argv[i]);
            return false;
        }
    }
    return true;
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
    QApplication app(argc, argv);

    // The baseline runs first, with the timer slack the process was started with.
    BaselineResult baseline;
    if (options.baseline) {
        baseline = RunBaseline(options.seconds);
    }
    const long slackBefore = zal::window::CurrentTimerSlackNs();
    if (options.finestSlack) {
        zal::window::UseFinestTimerSlack();
    }
    const long slack = zal::window::CurrentTimerSlackNs();

    std::vector<ModeResult> results;
    TickTimer::Kind timer = options.timer;
    {
        Bench bench(options);
        timer = bench.TimerKind();
        for (const Mode mode : options.modes) {
            ModeResult result;
            result.mode = mode;
            if (!bench.Run(result)) {
                return 1;
            }
            results.push_back(result);
        }
    }
    const long peakRss = PeakRssKib();

    const QString platform = QGuiApplication::platformName();
    const char* dispatcher = QAbstractEventDispatcher::instance()->metaObject()->className();
    std::printf(
        "platform %s, event dispatcher %s, window timer %s, timer slack %ld ns (was %ld ns)\n",
        qPrintable(platform), dispatcher, TimerName(timer), slack, slackBefore);
    if (options.baseline) {
        std::printf(
            "baseline QTimer 1 ms precise: %lld ticks in %.3f s, %.4f ms per tick, %.2f %% of a "
            "core\n",
            static_cast<long long>(baseline.ticks), baseline.seconds, baseline.MsPerTick(),
            baseline.cpuPerSecond * 100.0);
    }
    std::ostringstream json;
    json << "{\"bench\":\"poll_loop\",\"platform\":\"" << qPrintable(platform)
         << "\",\"dispatcher\":\"" << dispatcher << "\",\"timer\":\"" << TimerName(timer)
         << "\",\"timer_slack_ns\":" << slack << ",\"seconds_per_mode\":" << Json(options.seconds)
         << ",\"peak_rss_kib\":" << peakRss;
    if (options.baseline) {
        json << ",\"baseline\":{\"ticks\":" << baseline.ticks
             << ",\"seconds\":" << Json(baseline.seconds)
             << ",\"ms_per_tick\":" << Json(baseline.MsPerTick())
             << ",\"cpu_per_second\":" << Json(baseline.cpuPerSecond) << "}";
    }
    json << ",\"modes\":[";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ModeResult& r = results[i];
        const double ratio = r.shownMean / r.Floor();
        // What the plain timer would show for a cycle of as many intervals.
        const double baselineFigure = baseline.MsPerTick() * r.Floor();
        const double toBaseline = options.baseline ? r.shownMean / baselineFigure : NAN;
        std::printf(
            "%s mode: %lld cycles, %.1f ticks/s, mean time %s mS as shown (%s from elapsed/15), "
            "floor %.3f mS, ratio %s; %.2f %% of a core; the plain QTimer would show %s mS (ratio "
            "%s); %llu missed expirations%s\n",
            ModeName(r.mode), static_cast<long long>(r.cycles), r.TicksPerSecond(),
            Fixed(r.shownMean, 3).c_str(), Fixed(r.elapsedMean, 4).c_str(), r.Floor(),
            Fixed(ratio, 4).c_str(), r.cpuPerSecond * 100.0, Fixed(baselineFigure, 3).c_str(),
            Fixed(toBaseline, 3).c_str(), static_cast<unsigned long long>(r.missed),
            r.modeShown ? "" : "; THE WINDOW SHOWED THE OTHER MODE");
        json << (i == 0 ? "" : ",") << "{\"mode\":\"" << ModeName(r.mode)
             << "\",\"cycles\":" << r.cycles << ",\"ticks\":" << r.ticks
             << ",\"seconds\":" << Json(r.seconds)
             << ",\"ticks_per_second\":" << Json(r.TicksPerSecond())
             << ",\"mean_time_ms\":" << Json(r.shownMean)
             << ",\"mean_elapsed_ms\":" << Json(r.elapsedMean)
             << ",\"floor_ms\":" << Json(r.Floor()) << ",\"ratio_to_floor\":" << Json(ratio)
             << ",\"ratio_to_baseline\":" << Json(toBaseline)
             << ",\"cpu_per_second\":" << Json(r.cpuPerSecond)
             << ",\"missed_expirations\":" << r.missed
             << ",\"mode_shown\":" << (r.modeShown ? "true" : "false") << "}";
    }
    json << "]}";
    std::printf("%s\n", json.str().c_str());
    return 0;
}
