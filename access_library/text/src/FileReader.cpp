/*
 * Loads a regular file into a string under a size limit and reports failures as a status with a
 * reason. ReadRegularFile opens the path, checks type and size on the open descriptor, then reads
 * until end of file. The descriptor is held by a scoped owner, so every return path closes it.
 */
#include "access_library/text/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "access_library/text/LargeBuffers.h"
#include "access_library/text/TextConvert.h"

namespace zal::access::files {
namespace {

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // A copy would close the same number twice, and by then it could belong to another open file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

ReadResult Failure(ReadStatus status, std::wstring reason) {
    ReadResult result;
    result.status = status;
    result.reason = std::move(reason);
    return result;
}

std::wstring SystemReason(int error) {
    return text::FromUtf8(std::generic_category().message(error));
}

}  // namespace

ReadResult ReadRegularFile(const std::string& path, std::size_t limit) {
    // O_NONBLOCK keeps a named pipe from blocking the open; such files are refused below anyway.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        // Saved at once, since later library calls may overwrite errno.
        const int error = errno;
        switch (error) {
            case ENOENT:
            case ENOTDIR:
                return Failure(ReadStatus::NotFound, L"no such file");
            case ENAMETOOLONG:
                return Failure(ReadStatus::NameTooLong, L"the name is too long");
            case EACCES:
            case EPERM:
                return Failure(ReadStatus::Denied, L"permission denied");
            default:
                return Failure(ReadStatus::Failed, SystemReason(error));
        }
    }
    // Asking the descriptor, not the path, ensures that the file checked is the one read, even if
    // the path is replaced meanwhile.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return Failure(ReadStatus::Failed, SystemReason(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return Failure(ReadStatus::NotRegular, L"it is a directory, not a file");
    }
    if (!S_ISREG(status.st_mode)) {
        return Failure(ReadStatus::NotRegular,
                       L"it is not a regular file (a device, pipe or socket)");
    }
    const OpenedFile opened{
        static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::uint32_t>(status.st_mode), static_cast<std::uint32_t>(status.st_uid)};
    const auto tooLarge = [&opened] {
        ReadResult result = Failure(ReadStatus::TooLarge, L"");
        result.opened = opened;
        return result;
    };
    // The sign is tested first because a negative size would turn into a huge unsigned number in
    // the cast.
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit) {
        return tooLarge();
    }

    // Read up to one byte beyond the limit, in case the file grew since fstat.
    ReadResult result;
    result.opened = opened;
    std::string& content = result.content;
    // The extra byte lets an unchanged file reach end of file without growing the buffer: 10 bytes
    // get a buffer of 11, the first read can fill 10, and the next returns 0. It also keeps the
    // buffer non-empty for an empty file.
    content.reserve(static_cast<std::size_t>(status.st_size) + 1);
    // Must come between reserve and assign, because assign writes to the pages for the first time.
    AdviseHugePages(content.data(), content.capacity());
    content.assign(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        // A full buffer means the file grew. With a limit of 100 and 60 bytes at fstat, the size
        // goes from 61 to min(122, 101) = 101; filling that too proves the file exceeds the limit.
        if (used == content.size()) {
            if (content.size() > limit) {
                return tooLarge();
            }
            content.resize(std::min(content.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                return Failure(ReadStatus::Failed, L"the file is not ready to read");
            }
            return Failure(ReadStatus::Failed, SystemReason(errno));
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    // Cuts off the zero bytes that no read filled.
    content.resize(used);
    result.status = ReadStatus::Ok;
    return result;
}

}  // namespace zal::access::files
