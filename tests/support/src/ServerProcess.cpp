/*
 * Runs a server as a child process with its standard input and output on pipes. Spawn starts it
 * and returns true only after Ready has accepted a line that says where it listens; after that,
 * Send writes a control line and takes the next output line as the answer. ReadLine serves both
 * and keeps unread bytes in buffered_. Finish ends the child by closing its input and falls back
 * to Kill, and both reap it and close the pipes.
 */
#include "test_support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace zal::test_support {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Bounds on waits for what must come (a ready line, an answer): generous, so that a loaded machine
// only makes them longer, never fails them; they end as soon as it comes.
constexpr auto kReadyLimit = std::chrono::seconds(30);
constexpr auto kAnswerLimit = std::chrono::seconds(30);

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> command, std::vector<std::string> arguments)
    : command_(std::move(command)), arguments_(std::move(arguments)) {}

ServerProcess::~ServerProcess() {
    Finish();
}

bool ServerProcess::Spawn(std::uint16_t port) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The first pipe is already open here, so this failure has to close its two ends.
    if (pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec, so the child keeps these two ends while the
    // original descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> all = command_;
    if (passPort_) {
        all.insert(all.end(), {"--port", std::to_string(port)});
    }
    all.insert(all.end(), arguments_.begin(), arguments_.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        // argv points into the strings of `all`, which must therefore stay unchanged until the
        // spawn.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here; if out[1] stayed open, ReadLine would never see the end of
    // the output.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // Output left from an earlier run could otherwise pass for this run's ready line.
    buffered_.clear();
    if (failed != 0) {
        pid_ = -1;
        error_ = "posix_spawn " + command_[0] + ": " + std::strerror(failed);
        CloseStdio();
        return false;
    }
    std::string line;
    std::string printed;
    const auto until = SteadyClock::now() + kReadyLimit;
    // Each call gets only what remains of the one limit, so a chatty server cannot extend it.
    while (ReadLine(
        line, std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()))) {
        if (Ready(line)) {
            return true;
        }
        printed += line + "\n";
    }
    // Finish runs while the message is built: a child still alive gets 500 ms to end, is then
    // killed, and shows as status -1.
    error_ = command_.back() + " did not say ready within " + std::to_string(kReadyLimit.count()) +
             " s (exit status " + std::to_string(Finish(std::chrono::milliseconds(500))) +
             "); it printed: " + printed;
    return false;
}

bool ServerProcess::Ready(const std::string& line) {
    std::istringstream words(line);
    std::string ready;
    std::string first;
    words >> ready >> first;
    if (ready != "ready") {
        return false;
    }
    if (first == "rtu") {
        std::string device;
        words >> device;
        if (device.rfind("/dev/", 0) != 0) {
            return false;
        }
        device_ = device;
        address_.clear();
        return true;
    }
    std::string address = first;
    if (first == "rtu-tcp" || first == "tls") {
        words >> address;
    }
    // Wider than a port, so that 70000 is read whole and refused instead of being cut to 4464.
    unsigned readyPort = 0;
    // Loopback only: nothing else is ever a test's target.
    if (!(words >> readyPort) || readyPort == 0 || readyPort > 65535 ||
        (address != "127.0.0.1" && address != "::1")) {
        return false;
    }
    address_ = address;
    device_.clear();
    port_ = static_cast<std::uint16_t>(readyPort);
    return true;
}

bool ServerProcess::Start(std::uint16_t port) {
    if (Running()) {
        Finish();
    }
    return Spawn(port);
}

bool ServerProcess::Restart() {
    if (Running()) {
        Kill();
    }
    // port_ comes from the last accepted ready line, so a port the server chose itself is asked
    // for again.
    return Spawn(port_);
}

// With "a\nb\n" buffered, one call returns "a" and the next "b" without reading. A buffered line
// is returned even when the limit is zero or negative; a last piece without a newline is never
// returned.
bool ServerProcess::ReadLine(std::string& line, std::chrono::milliseconds limit) {
    const auto until = SteadyClock::now() + limit;
    for (;;) {
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
        if (stdout_ < 0 || left.count() <= 0) {
            return false;
        }
        pollfd fd{stdout_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            // A timeout or an interrupted poll goes back to the deadline check above.
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(stdout_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;  // it has ended
        }
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

// An empty result with error_ set means failure. Output must be read up to here, since the oldest
// unread line is taken as the answer.
std::string ServerProcess::Send(const std::string& line) {
    const std::string text = line + "\n";
    if (stdin_ < 0 ||
        write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        error_ = "the server does not take control lines (it has ended)";
        return {};
    }
    std::string answer;
    if (!ReadLine(answer, kAnswerLimit)) {
        error_ =
            "no answer to '" + line + "' within " + std::to_string(kAnswerLimit.count()) + " s";
        return {};
    }
    return answer;
}

void ServerProcess::Pause() {
    if (Running()) {
        kill(pid_, SIGSTOP);
        paused_ = true;
    }
}

void ServerProcess::Resume() {
    if (Running()) {
        kill(pid_, SIGCONT);
        paused_ = false;
    }
}

void ServerProcess::Kill() {
    if (!Running()) {
        return;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    paused_ = false;
    CloseStdio();
}

// Returns the exit code, -1 when a signal ended the child or waiting failed, and -2 when it still
// runs at the limit. In the first two cases pid_ is reset, so no later signal can hit a reused
// process id.
int ServerProcess::Reap(std::chrono::milliseconds limit) {
    const auto until = SteadyClock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        if (SteadyClock::now() >= until) {
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ServerProcess::Finish(std::chrono::milliseconds limit) {
    if (!Running()) {
        CloseStdio();
        return -1;
    }
    if (paused_) {
        Resume();  // a stopped process would not see the end of its input
    }
    // End of input is the request to end; it must come before Reap, which only waits.
    if (stdin_ >= 0) {
        close(stdin_);
        stdin_ = -1;
    }
    const int status = Reap(limit);
    if (status == -2) {
        Kill();
        return -1;
    }
    CloseStdio();
    return status;
}

void ServerProcess::CloseStdio() {
    // Setting each descriptor to -1 makes a second call harmless.
    for (int* fd : {&stdin_, &stdout_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

}  // namespace zal::test_support
