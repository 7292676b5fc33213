// Start-up time of the sample next to other programs that show a window (the sample's content as
// a plain Qt program, the sample linked statically, a window with one label), all started on the
// display in DISPLAY in turn, several times. For each start it takes the time from just before the
// process is started to the moment the X server maps its window (the window first shown) and to
// the first drawing into that window (the first damage the DAMAGE extension reports for it). Each
// run closes the window as a close box does and waits for the process to end. The first program's
// medians are then set against each other's.
//
// Usage: startup_bench [--runs=N] NAME=EXECUTABLE NAME=EXECUTABLE...
// Without a window manager (as under Xvfb) a program's window is a child of the root window, whose
// create and map notifications tell the time; the window is the started process's by its
// _NET_WM_PID. It prints readable lines and one JSON line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kShowTimeout = std::chrono::seconds(10);
constexpr auto kExitTimeout = std::chrono::seconds(10);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

double MillisecondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// When a started program's window was first shown and first drawn into.
struct Shown {
    xcb_window_t window = 0;
    double mappedMs = 0.0;
    double drawnMs = 0.0;
};

class Display {
public:
    Display() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Connects and watches the root window's children; false with a reason when the server
    // cannot be reached or has no DAMAGE extension.
    bool Open(std::string& reason) {
        if (xcb_connection_has_error(connection_) != 0) {
            reason = "cannot connect to the X server in DISPLAY";
            return false;
        }
        const xcb_query_extension_reply_t* damage =
            xcb_get_extension_data(connection_, &xcb_damage_id);
        if (damage == nullptr || damage->present == 0) {
            reason = "the X server has no DAMAGE extension";
            return false;
        }
        damageNotify_ = static_cast<std::uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
        // A client must say which version it speaks before it makes damage objects.
        const Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
            connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
        if (!version) {
            reason = "the X server's DAMAGE extension does not answer";
            return false;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        netWmPid_ = Atom(connection_, "_NET_WM_PID");
        protocols_ = Atom(connection_, "WM_PROTOCOLS");
        deleteWindow_ = Atom(connection_, "WM_DELETE_WINDOW");
        xcb_flush(connection_);
        return true;
    }

    // Waits until a window of process `child` has been mapped and drawn into; the times are
    // measured from `start`. Nothing when the time ran out or the process ended first.
    std::optional<Shown> WaitForShownWindow(pid_t child, Clock::time_point start) {
        const Clock::time_point deadline = start + kShowTimeout;
        std::map<xcb_window_t, Clock::time_point> firstDrawn;
        std::optional<Shown> shown;
        while (Clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(
                xcb_poll_for_event(connection_));
            if (!event) {
                if (xcb_connection_has_error(connection_) != 0 ||
                    waitpid(child, nullptr, WNOHANG) == child) {
                    break;
                }
                pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
                poll(&wait, 1, 5);
                continue;
            }
            const Clock::time_point now = Clock::now();
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_CREATE_NOTIFY) {
                // Every new top-level window is watched from its creation, before it can be
                // drawn into; which one is the program's is known once it is mapped.
                const auto* create =
                    reinterpret_cast<const xcb_create_notify_event_t*>(event.get());
                const xcb_damage_damage_t damage = xcb_generate_id(connection_);
                xcb_damage_create(connection_, damage, create->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                damages_.push_back(damage);
                xcb_flush(connection_);
            } else if (type == damageNotify_) {
                const auto* damage =
                    reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
                firstDrawn.emplace(damage->drawable, now);
            } else if (type == XCB_MAP_NOTIFY && !shown) {
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
                if (WindowPid(map->window) == child) {
                    shown = Shown{map->window, MillisecondsSince(start, now), 0.0};
                }
            }
            // A window destroyed before its damage object was made answers with an error
            // (response type 0); it was not the program's window, or the program ends anyway.
            if (shown) {
                if (const auto drawn = firstDrawn.find(shown->window); drawn != firstDrawn.end()) {
                    shown->drawnMs = MillisecondsSince(start, drawn->second);
                    DestroyDamages();
                    return shown;
                }
            }
        }
        DestroyDamages();
        return std::nullopt;
    }

    // A WM_DELETE_WINDOW message, as a window manager's close box sends.
    void RequestClose(xcb_window_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols_;
        message.data.data32[0] = deleteWindow_;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

private:
    // The process id a window's owner gave it, or -1.
    pid_t WindowPid(xcb_window_t window) {
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, netWmPid_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) {
            return -1;
        }
        std::uint32_t pid = 0;
        std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
        return static_cast<pid_t>(pid);
    }

    void DestroyDamages() {
        for (const xcb_damage_damage_t damage : damages_) {
            xcb_damage_destroy(connection_, damage);
        }
        damages_.clear();
        xcb_flush(connection_);
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    std::uint8_t damageNotify_ = 0;
    xcb_atom_t netWmPid_ = XCB_ATOM_NONE;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
    std::vector<xcb_damage_damage_t> damages_;
};

pid_t Start(const char* program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The programs' own messages (Qt's notes about the environment) would only clutter the report.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Waits for the process to end, killing it when it does not in time; its exit status, or -1.
int WaitForExit(pid_t pid) {
    const Clock::time_point deadline = Clock::now() + kExitTimeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// One program's start-up times over the runs.
struct Series {
    std::string name;
    std::string program;
    std::vector<double> mapped;
    std::vector<double> drawn;
};

// Starts the series' program once, waits for its window to be shown and drawn, closes it.
bool RunOnce(Display& display, Series& series) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = Start(series.program.c_str());
    if (pid < 0) {
        std::fprintf(stderr, "startup_bench: cannot start %s\n", series.program.c_str());
        return false;
    }
    const std::optional<Shown> shown = display.WaitForShownWindow(pid, start);
    if (!shown) {
        kill(pid, SIGKILL);
        WaitForExit(pid);
        std::fprintf(stderr, "startup_bench: %s did not show and draw its window\n",
                     series.program.c_str());
        return false;
    }
    series.mapped.push_back(shown->mappedMs);
    series.drawn.push_back(shown->drawnMs);
    display.RequestClose(shown->window);
    if (const int status = WaitForExit(pid); status != 0) {
        std::fprintf(stderr, "startup_bench: %s ended with status %d\n", series.program.c_str(),
                     status);
        return false;
    }
    return true;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string JsonList(const std::vector<double>& values) {
    std::string json = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        json += (i == 0 ? "" : ",") + Number(values[i]);
    }
    return json + "]";
}

std::string SeriesJson(const Series& s) {
    return "{\"name\":\"" + s.name + "\",\"mapped_ms\":" + JsonList(s.mapped) +
           ",\"drawn_ms\":" + JsonList(s.drawn) +
           ",\"mapped_min_ms\":" + Number(*std::min_element(s.mapped.begin(), s.mapped.end())) +
           ",\"mapped_median_ms\":" + Number(Median(s.mapped)) +
           ",\"drawn_min_ms\":" + Number(*std::min_element(s.drawn.begin(), s.drawn.end())) +
           ",\"drawn_median_ms\":" + Number(Median(s.drawn)) + "}";
}

}  // namespace

int main(int argc, char* argv[]) {
    int runs = 5;
    std::vector<Series> series;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto equals = arg.find('=');
        if (arg.substr(0, 7) == "--runs=") {
            runs = std::atoi(argv[i] + 7);
        } else if (arg.substr(0, 2) != "--" && equals != std::string_view::npos && equals > 0 &&
                   equals + 1 < arg.size() && arg.find_first_of("\"\\") == std::string_view::npos) {
            series.push_back(Series{
                std::string(arg.substr(0, equals)), std::string(arg.substr(equals + 1)), {}, {}});
        } else {
            usage = true;
        }
    }
    if (usage || series.size() < 2 || runs < 1 || runs > 100) {
        std::fputs(
            "usage: startup_bench [--runs=N (1 to 100)] NAME=EXECUTABLE NAME=EXECUTABLE...\n"
            "  the first program's medians are set against each other's\n",
            stderr);
        return 2;
    }
    Display display;
    if (std::string reason; !display.Open(reason)) {
        std::fprintf(stderr, "startup_bench: %s\n", reason.c_str());
        return 1;
    }

    // In turn, so that all see the same load on the machine.
    for (int run = 0; run < runs; ++run) {
        for (Series& s : series) {
            if (!RunOnce(display, s)) {
                return 1;
            }
        }
    }

    for (const Series& s : series) {
        std::printf(
            "%s: mapped min %.1f ms, median %.1f ms; first drawn min %.1f ms, median %.1f "
            "ms (%d runs)\n",
            s.name.c_str(), *std::min_element(s.mapped.begin(), s.mapped.end()), Median(s.mapped),
            *std::min_element(s.drawn.begin(), s.drawn.end()), Median(s.drawn), runs);
    }
    const Series& first = series.front();
    std::string programs;
    std::string ratios;
    for (const Series& s : series) {
        programs += (programs.empty() ? "" : ",") + SeriesJson(s);
        if (&s == &first) {
            continue;
        }
        const double mapped = Median(first.mapped) / Median(s.mapped);
        const double drawn = Median(first.drawn) / Median(s.drawn);
        std::printf("%s / %s, medians: mapped %.3f, first drawn %.3f\n", first.name.c_str(),
                    s.name.c_str(), mapped, drawn);
        char figures[64];
        std::snprintf(figures, sizeof figures, "\"mapped\":%.4f,\"drawn\":%.4f", mapped, drawn);
        ratios +=
            (ratios.empty() ? "" : ",") + ("{\"against\":\"" + s.name + "\",") + figures + "}";
    }
    std::printf("{\"bench\":\"startup\",\"runs\":%d,\"programs\":[%s],\"ratios\":[%s]}\n", runs,
                programs.c_str(), ratios.c_str());
    return 0;
}
