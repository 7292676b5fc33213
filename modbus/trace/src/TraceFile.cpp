#include "TraceFile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "modbus/Status.h"

namespace zal::modbus::trace {
namespace {

// Past this much buffered the writer thread is woken before its time.
constexpr std::size_t kWakeWriterAt = 1 << 20;
// Past this much (a pipe whose reader stopped reading, a disk that stalls) appends are left out
// whole, so that the client never waits for the file and what is written stays well-formed.
constexpr std::size_t kMaxBuffered = 64 << 20;
// How long a write waits for a reader that does not take its bytes when the wait holds someone
// up: the client's own thread, or the end of the trace.
constexpr int kGiveUpMs = 1000;
constexpr int kPollSliceMs = 100;

// True on a trace file's writer thread, which writes only for its own file.
thread_local bool tWriterThread = false;

sigset_t PipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// Blocks SIGPIPE around a write on a thread that is not the writer's, so that a pipe whose
// reader has gone fails the write with EPIPE instead of ending the program; the signal that
// write raised is taken back, one that was pending before is left alone.
class NoPipeSignal {
public:
    NoPipeSignal() : set_(PipeSignal()) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~NoPipeSignal() {
        if (!pendingBefore_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{};
                sigtimedwait(&set_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoPipeSignal(const NoPipeSignal&) = delete;
    NoPipeSignal& operator=(const NoPipeSignal&) = delete;

private:
    sigset_t set_;
    sigset_t old_{};
    bool pendingBefore_ = false;
};

}  // namespace

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path, bool immediateOnDevices,
                                           std::string& error) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = "cannot open " + path + " for the trace: " + ErrorText(errno);
        return nullptr;
    }
    struct stat st {};
    const bool device = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    const Mode mode = device && immediateOnDevices ? Mode::Immediate : Mode::Periodic;
    if (mode == Mode::Immediate) {
        // A terminal's writes block as the program's other output does.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    try {
        return std::make_unique<TraceFile>(fd, true, mode);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        error = "cannot start the trace " + path + ": out of memory";
        return nullptr;
    }
}

TraceFile::TraceFile(int fd, bool owned, Mode mode) : fd_(fd), owned_(owned), mode_(mode) {
    struct stat st {};
    pipe_ = ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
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
        stopping_ = true;
        wake_.notify_one();
        thread_.join();  // it writes out the rest
    } else {
        Flush();
    }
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
    const bool writer = tWriterThread;
    std::optional<NoPipeSignal> noSignal;
    if (pipe_ && !writer) {
        noSignal.emplace();
    }
    int waitedMs = 0;
    // After a failed write nothing more is written: a capture cut off there stays readable.
    while (!bytes.empty() && fd_ >= 0 && !failed_) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A pipe that is full: its reader has not taken what came before. The writer thread
            // waits for it until the trace ends; anyone else a second at the most.
            if ((!writer || stopping_) && waitedMs >= kGiveUpMs) {
                Failed("its reader did not take the bytes for a second");
                return;
            }
            pollfd out{fd_, POLLOUT, 0};
            ::poll(&out, 1, kPollSliceMs);
            waitedMs += kPollSliceMs;
            continue;
        }
        if (n <= 0) {
            Failed(ErrorText(n < 0 ? errno : ENOSPC));
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        waitedMs = 0;
    }
}

void TraceFile::Failed(const std::string& why) noexcept {
    failed_ = true;
    std::lock_guard lock(mutex_);
    if (error_.empty()) {
        try {
            error_ = "cannot write the trace: " + why;
        } catch (...) {
        }
    }
}

void TraceFile::Run() {
    // A pipe whose reader has gone fails the writes with EPIPE on this thread, never with a
    // signal that would end the program.
    const sigset_t pipe = PipeSignal();
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    tWriterThread = true;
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
    lock.unlock();
    Flush();
}

}  // namespace zal::modbus::trace
