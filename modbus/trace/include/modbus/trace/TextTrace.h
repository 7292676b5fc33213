#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "modbus/Trace.h"

// The frame trace as text: one line a frame or failure, e.g.
//   0.004213 > 127.0.0.1:1502 tid 7 unit 1 fc 3 read HR 100 ×2 | 00 07 00 00 00 06 01 03 00 64 00
//   02 0.004271 < 127.0.0.1:1502 tid 7 unit 1 fc 3 read HR 100 ×2 = 4096 4097 in 58 µs | 00 07 …
//   0.104300 ! 127.0.0.1:1502 tid 8 unit 1 fc 3 timeout: 127.0.0.1:1502 did not answer … in 100012
//   µs
// The seconds since the trace began, `>` sent, `<` received, `!` a failure; the peer; the MBAP
// transaction id (not on RTU); the unit and function code; what the frame says; for a reply or
// failure the wait since its request went out; the bytes in hex.
namespace zal::modbus::trace {

class TraceFile;

// The line for one event, without its newline; `startNs` is the steady-clock time that counts
// as 0.
std::string TraceLine(const TraceEvent& event, std::int64_t startNs);

// A sink that writes the lines. One sink may serve any number of clients on any threads: each
// line is written whole.
class TextTrace final : public TraceSink {
public:
    // Writes to `fd`, each line at once (standard error, a terminal, a pipe); the descriptor stays
    // the caller's. Times count from now.
    explicit TextTrace(int fd);
    // The same on a stdio stream, flushed first (stderr: `TextTrace(stderr)`).
    explicit TextTrace(std::FILE* file);
    ~TextTrace() override;
    TextTrace(const TextTrace&) = delete;
    TextTrace& operator=(const TextTrace&) = delete;

    void OnTrace(const TraceEvent& event) noexcept override;
    // Writes out the lines still buffered (a file opened by OpenTextTrace).
    void Flush() noexcept;
    // The first write that failed, or empty.
    std::string Error() const;

private:
    friend std::unique_ptr<TextTrace> OpenTextTrace(const std::string& path, std::string& error);
    explicit TextTrace(std::unique_ptr<TraceFile> file);

    std::unique_ptr<TraceFile> file_;
    std::int64_t startNs_;
};

// A text trace into the file at `path`, created or emptied. A regular file is written from a
// buffer at least every quarter of a second and at the end, so that the client's thread does not
// wait for the disk; anything else (a terminal, a pipe, /dev/stderr) each line at once. Nothing,
// with `error` saying why, when the file cannot be opened.
std::unique_ptr<TextTrace> OpenTextTrace(const std::string& path, std::string& error);

}  // namespace zal::modbus::trace
