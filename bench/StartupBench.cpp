// Start-up time of the sample: from just before the process is started to the moment the X server
// maps its window (the window first shown), measured several times on the display in DISPLAY.
// Each run closes the window as a close box does and waits for the process to end.
//
// Usage: startup_bench [--runs=N] <sample executable>
// Without a window manager (as under xvfb-run) the sample's window is a child of the root window,
// whose map notifications tell the time. It prints one readable line and one JSON line.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kWindowTitle = "Zolv Access Library Sample";
constexpr auto kMapTimeout = std::chrono::seconds(10);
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

std::string WindowTitle(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                        xcb_atom_t type) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
    if (!reply) {
        return {};
    }
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(text, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

class Display {
public:
    Display() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool Open() {
        if (xcb_connection_has_error(connection_) != 0) {
            return false;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        netWmName_ = Atom(connection_, "_NET_WM_NAME");
        utf8String_ = Atom(connection_, "UTF8_STRING");
        protocols_ = Atom(connection_, "WM_PROTOCOLS");
        deleteWindow_ = Atom(connection_, "WM_DELETE_WINDOW");
        xcb_flush(connection_);
        return true;
    }

    // Waits for the sample's window to be mapped; returns it, or 0 when the time ran out or the
    // process ended first.
    xcb_window_t WaitForMappedWindow(pid_t child) {
        const Clock::time_point deadline = Clock::now() + kMapTimeout;
        while (Clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(
                xcb_poll_for_event(connection_));
            if (!event) {
                if (xcb_connection_has_error(connection_) != 0 ||
                    waitpid(child, nullptr, WNOHANG) == child) {
                    return 0;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY) {
                continue;
            }
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            if (IsSampleWindow(map->window)) {
                return map->window;
            }
        }
        return 0;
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
    bool IsSampleWindow(xcb_window_t window) {
        return WindowTitle(connection_, window, netWmName_, utf8String_) == kWindowTitle ||
               WindowTitle(connection_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == kWindowTitle;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t netWmName_ = XCB_ATOM_NONE;
    xcb_atom_t utf8String_ = XCB_ATOM_NONE;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
};

pid_t Start(const char* program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The sample's own messages (Qt's notes about the environment) would only clutter the report.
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

}  // namespace

int main(int argc, char* argv[]) {
    int runs = 5;
    const char* program = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 7) == "--runs=") {
            runs = std::atoi(argv[i] + 7);
        } else if (program == nullptr && arg.substr(0, 2) != "--") {
            program = argv[i];
        } else {
            program = nullptr;
            break;
        }
    }
    if (program == nullptr || runs < 1 || runs > 100) {
        std::fputs("usage: startup_bench [--runs=N (1 to 100)] <sample executable>\n", stderr);
        return 2;
    }
    Display display;
    if (!display.Open()) {
        std::fputs("startup_bench: cannot connect to the X server in DISPLAY\n", stderr);
        return 1;
    }

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        const pid_t pid = Start(program);
        if (pid < 0) {
            std::fprintf(stderr, "startup_bench: cannot start %s\n", program);
            return 1;
        }
        const xcb_window_t window = display.WaitForMappedWindow(pid);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (window == 0) {
            kill(pid, SIGKILL);
            WaitForExit(pid);
            std::fputs("startup_bench: the window was not shown\n", stderr);
            return 1;
        }
        times.push_back(ms);
        display.RequestClose(window);
        if (const int status = WaitForExit(pid); status != 0) {
            std::fprintf(stderr, "startup_bench: the sample ended with status %d\n", status);
            return 1;
        }
    }

    const double fastest = *std::min_element(times.begin(), times.end());
    const double median = Median(times);
    std::printf("start-up to window shown: min %.1f ms, median %.1f ms over %d runs (", fastest,
                median, runs);
    std::string json = "{\"bench\":\"startup\",\"runs\":" + std::to_string(runs) + ",\"ms\":[";
    for (std::size_t i = 0; i < times.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%.1f", times[i]);
        std::printf("%s%s", i == 0 ? "" : ", ", number);
        json += (i == 0 ? "" : ",") + std::string(number);
    }
    char tail[96];
    std::snprintf(tail, sizeof tail, "],\"min_ms\":%.1f,\"median_ms\":%.1f}", fastest, median);
    std::printf(")\n%s%s\n", json.c_str(), tail);
    return 0;
}
