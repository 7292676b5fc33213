#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Where a trace writer's bytes go: a descriptor, written either at once (a terminal, standard
// error: the lines keep their place among the program's other output) or from a buffer that a
// thread of its own writes out a few times a second (a file or a pipe: the program's thread never
// waits for them, and nothing older than a second is left unwritten while the file keeps up; when
// it falls 64 MiB behind, appends are left out whole and Error() says so). Appending is
// thread-safe; the order of appends is the order in the file. After a failed write nothing more
// is written, so what is in the file stays well-formed.
namespace zal::modbus::trace {

class TraceFile {
public:
    enum class Mode : std::uint8_t { Immediate, Periodic };

    // How often the thread writes the buffer out.
    static constexpr std::chrono::milliseconds kFlushInterval{250};

    // Opens `path` for writing, created or emptied (never blocking on a pipe without a reader:
    // that fails). A character device (a terminal, /dev/stderr) is written at once when
    // `immediateOnDevices`; anything else periodically. Nothing, with `error` saying why, when it
    // cannot be opened.
    static std::unique_ptr<TraceFile> Open(const std::string& path, bool immediateOnDevices,
                                           std::string& error);

    // Takes `fd` (closed at the end when `owned`). Periodic starts the thread, which can fail:
    // then Error() says why and every append is written at once.
    TraceFile(int fd, bool owned, Mode mode);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void Append(std::span<const std::uint8_t> bytes) noexcept;
    void Append(std::string_view text) noexcept {
        Append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // Writes out what the buffer holds now.
    void Flush() noexcept;
    // The first failure (starting the thread, a write, appends left out), or empty.
    std::string Error() const;

private:
    // Writes `bytes` to the descriptor; the caller holds writeMutex_.
    void WriteOut(std::span<const std::uint8_t> bytes) noexcept;
    // A write failed: nothing more is written, Error() says why.
    void Failed(const std::string& why) noexcept;
    void Run();

    int fd_;
    bool owned_;
    Mode mode_;
    bool pipe_ = false;  // a pipe or socket: a write can raise SIGPIPE

    mutable std::mutex mutex_;  // buffer_, stop_, error_
    std::condition_variable wake_;
    std::vector<std::uint8_t> buffer_;
    bool stop_ = false;
    std::string error_;
    std::size_t left_ = 0;  // bytes left out: the buffer was full, or memory ran out

    std::mutex writeMutex_;  // the descriptor: one write at a time, in order; writing_, failed_
    std::vector<std::uint8_t> writing_;
    bool failed_ = false;  // a write failed: nothing more is written
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zal::modbus::trace
