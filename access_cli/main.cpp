// zolv-access: reads, writes and polls the variables of a resource from the command line.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <exception>
#include <iostream>
#include <string>

#include "access_cli/Tool.h"

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
// The write end of the pipe whose read end the library's Modbus calls watch: a byte in it ends
// the call in progress.
int wakeWriter = -1;

void OnInterrupt(int) {
    interrupted.store(true, std::memory_order_relaxed);
    if (wakeWriter >= 0) {
        const int saved = errno;
        const char byte = 1;
        // Non-blocking: a pipe already full is readable already.
        [[maybe_unused]] const ssize_t n = ::write(wakeWriter, &byte, 1);
        errno = saved;
    }
}

// The folder of the running executable, from /proc/self/exe.
std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        return ".";
    }
    std::string folder(path, static_cast<std::size_t>(length));
    const std::size_t slash = folder.rfind('/');
    return slash == 0 ? std::string("/") : folder.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    zal::cli::ToolIo io{.out = std::cout,
                        .err = std::cerr,
                        .outIsTerminal = false,
                        .programFolder = {},
                        .interrupted = nullptr,
                        .catchInterrupt = {},
                        .wakeDescriptor = -1};
    io.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    io.programFolder = ProgramFolder();
    io.interrupted = &interrupted;
    if (int wake[2]; ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        io.wakeDescriptor = wake[0];
        wakeWriter = wake[1];
    }
    // Only a poll catches Ctrl-C, to end with its summary; no SA_RESTART, so a sleep ends at once.
    io.catchInterrupt = [] {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    };
    // The library reports its own failures as error codes; what is left (running out of memory
    // in the tool itself) ends the run with a message rather than an abort.
    try {
        const int exit = zal::cli::RunTool(argc, argv, io);
        std::cout.flush();
        // Output that could not be written (a full disk, say) is a failure, not a success.
        if (!std::cout) {
            std::cerr << "zolv-access: the output could not be written\n";
            return zal::cli::kExitAccessFailed;
        }
        return exit;
    } catch (const std::exception& e) {
        std::cerr << "zolv-access: " << e.what() << '\n';
        return zal::cli::kExitAccessFailed;
    }
}
