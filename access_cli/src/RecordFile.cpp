/*
 * Writes text either to a stream lent by the caller or to a descriptor the object owns and closes.
 * Open picks one of the two and leaves the other at its initial value, which is how Write and the
 * destructor tell them apart. A failure comes back as false, with its reason kept in error_.
 */
#include "RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zal::cli {

bool RecordFile::Open(const std::string& name, std::ostream& standardOutput) {
    if (name == "-") {
        stream_ = &standardOutput;
        return true;
    }
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        return Failed("cannot be opened for writing");
    }
    struct stat status {};
    regular_ = ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
    return true;
}

RecordFile::~RecordFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RecordFile::Write(std::string_view text) {
    if (stream_ != nullptr) {
        stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushed at once so that a failure shows in the stream state now, not at a later call.
        stream_->flush();
        if (!*stream_) {
            error_ = "could not be written to standard output";
            return false;
        }
        return true;
    }
    // write() may take only part of the text, so the rest is tried again.
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Failed("could not be written");
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RecordFile::Replace(std::string_view text) {
    if (!regular_) {
        return Write(text);
    }
    // Both steps are needed: ftruncate leaves the file offset alone, so after 100 bytes written
    // the next write would start at 100, behind a gap of zero bytes.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        return Failed("could not be written");
    }
    return Write(text);
}

bool RecordFile::SameFileAs(const RecordFile& other) const {
    struct stat mine {};
    struct stat theirs {};
    return fd_ >= 0 && other.fd_ >= 0 && ::fstat(fd_, &mine) == 0 &&
           ::fstat(other.fd_, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
           mine.st_ino == theirs.st_ino;
}

bool RecordFile::Failed(const char* what) {
    error_ = std::string(what) + ": " + std::strerror(errno);
    return false;
}

}  // namespace zal::cli
