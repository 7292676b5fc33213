#include "TraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "modbus/Status.h"

namespace zal::modbus::trace {
namespace {

// Past this much buffered the writer thread is woken before its time.
constexpr std::size_t kWakeWriterAt = 1 << 20;
// Past this much (a pipe whose reader stopped reading, a disk that stalls) appends are left out
// whole, so that the client never waits for the file and what is written stays well-formed.
constexpr std::size_t kMaxBuffered = 64 << 20;

}  // namespace

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path, bool immediateOnDevices,
                                           std::string& error) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = "cannot open " + path + " for the trace: " + ErrorText(errno);
        return nullptr;
    }
    // Writes block again: on a pipe, only the writer thread waits for its reader.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st {};
    const bool device = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    try {
        return std::make_unique<TraceFile>(
            fd, true, device && immediateOnDevices ? Mode::Immediate : Mode::Periodic);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        error = "cannot start the trace " + path + ": out of memory";
        return nullptr;
    }
}

TraceFile::TraceFile(int fd, bool owned, Mode mode) : fd_(fd), owned_(owned), mode_(mode) {
    if (mode_ == Mode::Periodic) {
        try {
            buffer_.reserve(64 * 1024);
            thread_ = std::thread([this] { Run(); });
        } catch (const std::exception& e) {
            mode_ = Mode::Immediate;
            error_ = std::string("cannot start the trace's writer thread: ") + e.what();
        }
    }
}

TraceFile::~TraceFile() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Flush();
    if (owned_ && fd_ >= 0) {
        ::close(fd_);
    }
}

void TraceFile::Append(std::span<const std::uint8_t> bytes) noexcept {
    if (mode_ == Mode::Immediate) {
        std::lock_guard write(writeMutex_);
        WriteOut(bytes);
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (buffer_.size() + bytes.size() > kMaxBuffered) {
            left_ += bytes.size();
            return;
        }
        try {
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        } catch (const std::bad_alloc&) {
            left_ += bytes.size();
        }
        wake = buffer_.size() >= kWakeWriterAt;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void TraceFile::Flush() noexcept {
    std::lock_guard write(writeMutex_);
    {
        std::lock_guard lock(mutex_);
        writing_.swap(buffer_);
    }
    WriteOut(writing_);
    writing_.clear();
}

std::string TraceFile::Error() const {
    std::lock_guard lock(mutex_);
    if (left_ != 0 && error_.empty()) {
        return "the trace fell behind its file: " + std::to_string(left_) + " bytes were left out";
    }
    return error_;
}

void TraceFile::WriteOut(std::span<const std::uint8_t> bytes) noexcept {
    // After a failed write nothing more is written: a capture cut off there stays readable.
    while (!bytes.empty() && fd_ >= 0 && !failed_) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            failed_ = true;
            std::lock_guard lock(mutex_);
            if (error_.empty()) {
                try {
                    error_ = "cannot write the trace: " + ErrorText(error);
                } catch (...) {
                }
            }
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void TraceFile::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, kFlushInterval,
                       [this] { return stop_ || buffer_.size() >= kWakeWriterAt; });
        if (buffer_.empty()) {
            continue;
        }
        lock.unlock();
        Flush();
        lock.lock();
    }
}

}  // namespace zal::modbus::trace
