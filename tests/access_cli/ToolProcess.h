#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support/TestFiles.h"

namespace zal::cli::test {

using test_support::TempDir;

// What a run of zolv-access gave.
struct ToolRun {
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    bool timedOut = false;
    bool interrupted = false;  // the run sent it SIGINT
    // From the SIGINT the run sent to the end of the tool's output, when it sent one.
    std::optional<std::chrono::steady_clock::duration> afterInterrupt;
    std::string out;
    std::string err;
};

struct ToolRunOptions {
    // The working folder; empty for the test's own.
    std::string workingFolder;
    // Give the tool a terminal (a pseudo-terminal in raw mode) as its stdout instead of a pipe.
    bool terminal = false;
    // When set, the tool's stdout is this file (opened for writing) instead of a pipe.
    std::string outputFile;
    // Called whenever output arrives, with the tool's process id and its stdout (onOutput) or
    // stderr (onError) so far.
    std::function<void(pid_t pid, const std::string& out)> onOutput;
    std::function<void(pid_t pid, const std::string& err)> onError;
    // Environment variables to set ("NAME=VALUE"). Every run starts without $ZOLV_ACCESS_RESOURCES
    // and with $XDG_CONFIG_HOME and $XDG_CONFIG_DIRS naming a folder that does not exist, so the
    // resource search finds only the file the build puts beside the tool, whatever the machine's
    // own configuration holds.
    std::vector<std::string> environment;
    // When set, the tool gets SIGINT (Ctrl-C) this long after it was started.
    std::optional<std::chrono::milliseconds> interruptAfter;
    // When set, the tool gets SIGINT once its stderr holds this text, but not before `armed` (if
    // given) is true.
    std::string interruptOnError;
    const std::atomic<bool>* armed = nullptr;
    // When set, the tool gets SIGINT once this returns true (asked every 5 ms).
    std::function<bool()> interruptWhen;
    // A hang guard, not a timing: the tool is killed (and the run marked timed out) after this.
    std::chrono::seconds guard{60};
};

// Options for the usual cases.
ToolRunOptions InFolder(std::string folder);
ToolRunOptions OnTerminal(std::function<void(pid_t pid, const std::string& out)> onOutput = {});
ToolRunOptions InterruptedAfter(std::chrono::milliseconds after);
ToolRunOptions GuardedFor(std::chrono::seconds guard);
ToolRunOptions WithEnvironment(std::vector<std::string> environment);

// Runs the built zolv-access with `args` (without the program name) and collects its output.
ToolRun RunTool(const std::vector<std::string>& args, const ToolRunOptions& options = {});

// The folder zolv-access was built into, which holds the test project's symbols file.
std::string ToolFolder();

}  // namespace zal::cli::test
