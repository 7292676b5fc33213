#pragma once

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

namespace zal::cli {

// The exit codes of zolv-access.
enum ExitCode : int {
    kExitOk = 0,              // every item succeeded
    kExitAccessFailed = 1,    // at least one access failed (details on stderr)
    kExitUsage = 2,           // the command line is wrong
    kExitSymbolsFailed = 3,   // the symbols file could not be loaded
    kExitResourceFailed = 4,  // the resource could not be opened
};

// What the tool runs with besides its arguments.
struct ToolIo {
    std::ostream& out;
    std::ostream& err;
    // True when `out` is a terminal: only then does poll show its live status line.
    bool outIsTerminal = false;
    // The executable's folder: a relative symbols file name not found from the working folder is
    // completed with it, as the window completes its names.
    std::string programFolder;
    // Set (by a signal handler) when the user asks a poll to stop; poll calls `catchInterrupt`
    // before it starts, so that Ctrl-C ends the other verbs as usual.
    const std::atomic<bool>* interrupted = nullptr;
    std::function<void()> catchInterrupt;
    // A descriptor that becomes readable when `interrupted` is set (the read end of a pipe the
    // signal handler writes), or -1: the library's Modbus calls watch it, so that Ctrl-C ends the
    // call in progress at once.
    int wakeDescriptor = -1;
};

// Runs zolv-access with the command line `argv[0..argc)`; returns the exit code.
int RunTool(int argc, const char* const* argv, ToolIo& io);

}  // namespace zal::cli
