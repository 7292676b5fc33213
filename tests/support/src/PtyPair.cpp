/*
 * Provides pseudo-terminals in two ways. PtyPair starts socat with two pty addresses, reads its
 * standard error until it reports that relaying has begun, and takes both device paths from that
 * text; its destructor ends the process. PseudoTerminal opens a master in this process and holds
 * it for its own lifetime. Both constructors leave a failure in the object's fields.
 */
#include "test_support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

extern char** environ;

namespace zal::test_support {

PtyPair::PtyPair() {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char socat[] = "socat";
    char debug[] = "-d";
    char side[] = "pty,raw,echo=0";
    char* argv[] = {socat, debug, debug, side, side, nullptr};
    const int failed = posix_spawnp(&pid_, socat, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end closed, read returns 0 once socat has ended, which stops the
    // loop below early.
    close(err[1]);
    stderr_ = err[0];
    if (failed != 0) {
        pid_ = -1;
        error_ = std::string("cannot start socat (Debian: socat): ") + std::strerror(failed);
        return;
    }
    // "... N PTY is /dev/pts/3", once for each side; it relays once it says it starts.
    const std::regex pty("PTY is (/dev/pts/[0-9]+)");
    std::string printed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Both paths are printed before this phrase, so waiting for it also waits for them.
    while (printed.find("starting data transfer loop") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        pollfd p{stderr_, POLLIN, 0};
        // The 100 ms slices bring the loop back to its deadline even when socat prints nothing.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t n = read(stderr_, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> paths;
    for (auto it = std::sregex_iterator(printed.begin(), printed.end(), pty);
         it != std::sregex_iterator(); ++it) {
        paths.push_back((*it)[1]);
    }
    if (paths.size() == 2 && printed.find("starting data transfer loop") != std::string::npos) {
        first_ = paths[0];
        second_ = paths[1];
    }
    if (!Ok()) {
        error_ = "socat gave no two pseudo-terminals within 5 s; it printed: " + printed;
    }
}

PtyPair::~PtyPair() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                kill(pid_, SIGKILL);
                // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie.
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (stderr_ >= 0) {
        close(stderr_);
    }
}

PseudoTerminal::PseudoTerminal(bool unlock) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) {
        return;
    }
    // Without unlockpt the path exists but the slave side cannot be opened.
    if (grantpt(master_) != 0 || (unlock && unlockpt(master_) != 0) ||
        ptsname(master_) == nullptr) {
        close(master_);
        master_ = -1;
        return;
    }
    path_ = ptsname(master_);
    // Raw mode turns off echo and line editing, so bytes pass unchanged.
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
}

PseudoTerminal::~PseudoTerminal() {
    if (master_ >= 0) {
        close(master_);
    }
}

}  // namespace zal::test_support
