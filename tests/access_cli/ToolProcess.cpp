/*
 * Runs the command-line tool as a child process for a test and returns its output and how it
 * ended. RunTool connects the child's stdout and stderr, builds its arguments and environment,
 * spawns it, gathers both streams in one poll loop, and reaps the child once they have ended or
 * the hang guard has expired. The same loop sends SIGINT on a time, a condition or a text on
 * stderr. The small functions before it prepare the options that steer a run.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace zal::cli::test {
namespace {

// openpty takes no close-on-exec flag as pipe2 does, so the terminal's descriptors get it here;
// otherwise the tool would inherit them besides its own stdout.
void CloseOnExec(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + " failed");
    }
}

}  // namespace

// Like the helpers below, sets its own fields and leaves the rest at their defaults; a test that
// needs more changes the returned options.
ToolRunOptions InFolder(std::string folder) {
    ToolRunOptions options;
    options.workingFolder = std::move(folder);
    return options;
}

ToolRunOptions OnTerminal(std::function<void(pid_t pid, const std::string& out)> onOutput) {
    ToolRunOptions options;
    options.terminal = true;
    options.onOutput = std::move(onOutput);
    return options;
}

ToolRunOptions InterruptedAfter(std::chrono::milliseconds after) {
    ToolRunOptions options;
    options.interruptAfter = after;
    return options;
}

ToolRunOptions GuardedFor(std::chrono::seconds guard) {
    ToolRunOptions options;
    options.guard = guard;
    return options;
}

ToolRunOptions WithEnvironment(std::vector<std::string> environment) {
    ToolRunOptions options;
    options.environment = std::move(environment);
    return options;
}

std::string ToolFolder() {
    return std::filesystem::path(ZAL_CLI_TOOL).parent_path().string();
}

ToolRun RunTool(const std::vector<std::string>& args, const ToolRunOptions& options) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // stderr is a pipe even when stdout is a terminal, so the two streams stay apart.
    Check(::pipe2(errPipe, O_CLOEXEC) == 0, "pipe2");
    if (options.terminal) {
        Check(::openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, nullptr) == 0, "openpty");
        CloseOnExec(outPipe[0]);
        CloseOnExec(outPipe[1]);
        // Raw mode: the tool's bytes arrive as written, without "\n" becoming "\r\n".
        termios mode{};
        ::tcgetattr(outPipe[1], &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(outPipe[1], TCSANOW, &mode);
    } else {
        Check(::pipe2(outPipe, O_CLOEXEC) == 0, "pipe2");
    }

    // The child performs these actions in the order they are added. The dup2 copies don't carry
    // close-on-exec, so they survive the exec while the original descriptors close.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // Replaces the stdout set just above. There is no O_CREAT, so the file must exist, and a
    // relative path is resolved before the change of working folder below.
    if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY, 0);
    }
    if (!options.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    }
    std::vector<std::string> argv = {ZAL_CLI_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers are taken once argv is complete, because a growing vector moves its strings and
    // would leave them dangling.
    std::vector<char*> pointers;
    for (std::string& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    std::vector<std::string> environment = {"XDG_CONFIG_HOME=/nonexistent/zolv-access-test",
                                            "XDG_CONFIG_DIRS=/nonexistent/zolv-access-test-dirs"};
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view variable(*e);
        const std::string_view name = variable.substr(0, variable.find('='));
        // Comparing with the "=" matches whole names: an inherited HOME is not replaced by an
        // entry for HOMEPATH. The test's own ZOLV_ACCESS_RESOURCES is dropped even when the
        // options set none.
        const bool replaced =
            name == "ZOLV_ACCESS_RESOURCES" ||
            std::any_of(environment.begin(), environment.end(), [&](const std::string& mine) {
                return mine.starts_with(std::string(name) + "=");
            });
        if (!replaced) {
            environment.emplace_back(variable);
        }
    }
    std::vector<char*> environmentPointers;
    for (std::string& e : environment) {
        environmentPointers.push_back(e.data());
    }
    environmentPointers.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, ZAL_CLI_TOOL, &actions, nullptr, pointers.data(),
                                      environmentPointers.data());
    // The parent must close its copies of the write ends, or the reads below would not see the end
    // of the output and the run would last until the guard.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    Check(spawned == 0, "posix_spawn");

    ToolRun run;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + options.guard;
    std::optional<std::chrono::steady_clock::time_point> interruptAt;
    std::optional<std::chrono::steady_clock::time_point> interruptedAt;
    if (options.interruptAfter) {
        interruptAt = started + *options.interruptAfter;
    }
    std::array<pollfd, 2> fds = {pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        const auto now = std::chrono::steady_clock::now();
        // Output gathered so far is kept, and the killed child is still reaped below.
        if (now >= deadline) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (interruptAt && now >= *interruptAt) {
            ::kill(pid, SIGINT);
            interruptAt.reset();
            interruptedAt = now;
        }
        if (options.interruptWhen && !interruptedAt && options.interruptWhen()) {
            ::kill(pid, SIGINT);
            run.interrupted = true;
            interruptedAt = now;
        }
        // A condition has to be asked again every few milliseconds; without one, the wait can last
        // until the next fixed time.
        const auto asked =
            options.interruptWhen && !interruptedAt ? now + std::chrono::milliseconds(5) : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min({deadline, asked, interruptAt.value_or(deadline)}) - now);
        // The cast above rounds down, so one millisecond is added: 0.4 ms left waits 1 ms instead
        // of spinning on a zero timeout. A timeout or an interrupted poll goes back to check the
        // times again.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, since a hang-up may come without POLLIN. poll ignores a
            // stream whose descriptor is -1.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                // Runs on this thread with the whole text so far, so a slow callback delays the
                // guard and the interrupts.
                const auto& callback = i == 0 ? options.onOutput : options.onError;
                if (callback) {
                    callback(pid, *sinks[i]);
                }
                // Searching all of stderr finds a text split over two reads. The check happens
                // only when stderr brings new bytes.
                if (i == 1 && !run.interrupted && !options.interruptOnError.empty() &&
                    (options.armed == nullptr || options.armed->load()) &&
                    run.err.find(options.interruptOnError) != std::string::npos) {
                    ::kill(pid, SIGINT);
                    run.interrupted = true;
                    interruptedAt = std::chrono::steady_clock::now();
                }
            } else if (n == 0 || errno != EINTR) {
                // End of file, or EIO from a terminal whose other end has gone.
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (interruptedAt) {
        run.afterInterrupt = std::chrono::steady_clock::now() - *interruptedAt;
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace zal::cli::test
