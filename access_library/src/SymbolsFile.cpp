/*
 * Loads a symbols file from disk into a project, or gives an error code with a message. The name
 * is checked and converted, the file opened, its type and size tested, its whole content read into
 * memory and then parsed. Type and size are taken from the open descriptor, so they concern the
 * very file that is read, even if the path is replaced meanwhile.
 */
#include "access_library/SymbolsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "TextConvert.h"
#include "access_library/SymbolsParser.h"

namespace zal::access {
namespace {

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
public:
    // Takes ownership of the descriptor; a negative one from a failed open is accepted and not
    // closed.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // A copy would close the same descriptor twice.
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

SymbolsFileResult Failure(Error error, const Text& fileName, const std::wstring& why) {
    SymbolsFileResult result;
    result.error = error;
    result.message = L"cannot load symbols file " + text::QuotedFileName(fileName) + L": " + why;
    return result;
}

std::wstring SystemReason(int error) {
    return text::FromUtf8(std::generic_category().message(error));
}

}  // namespace

SymbolsFileResult LoadSymbolsFile(const Text& fileName) {
    if (fileName.empty()) {
        SymbolsFileResult result;
        result.error = Error::FileNotFound;
        result.message = L"cannot load symbols: no file name was given";
        return result;
    }
    // open() takes a C string, which ends at the first NUL, so a longer name would silently open a
    // different file.
    if (fileName.find(L'\0') != Text::npos) {
        return Failure(Error::FileNotFound, fileName, L"the name contains a NUL character");
    }
    const std::optional<std::string> utf8 = text::ToUtf8(fileName);
    if (!utf8) {
        return Failure(Error::FileNotFound, fileName,
                       L"the name holds characters that are not valid Unicode");
    }
    // Works on a copy, so the parser below still gets the name as the caller spelled it.
    // Backslashes become slashes, so `dir\file` opens `dir/file`.
    std::string path = *utf8;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }

    // O_NONBLOCK keeps a named pipe from blocking the open; such files are refused below anyway.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        // Saved at once, because later calls may overwrite errno.
        const int error = errno;
        switch (error) {
            case ENOENT:
            case ENOTDIR:
                return Failure(Error::FileNotFound, fileName, L"no such file");
            case ENAMETOOLONG:
                return Failure(Error::FileNotFound, fileName, L"the name is too long");
            case EACCES:
            case EPERM:
                return Failure(Error::FileUnreadable, fileName, L"permission denied");
            default:
                return Failure(Error::FileUnreadable, fileName, SystemReason(error));
        }
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return Failure(Error::FileUnreadable, fileName, SystemReason(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return Failure(Error::FileUnreadable, fileName, L"it is a directory, not a file");
    }
    if (!S_ISREG(status.st_mode)) {
        return Failure(Error::FileUnreadable, fileName,
                       L"it is not a regular file (a device, pipe or socket)");
    }
    const std::wstring tooLarge = L"the file is larger than " + std::to_wstring(kMaxSymbolsSize) +
                                  L" bytes (16 MiB), the most a symbols file may have";
    // Refuses a large file before a buffer of its size is allocated.
    if (status.st_size > static_cast<off_t>(kMaxSymbolsSize)) {
        return Failure(Error::FileTooLarge, fileName, tooLarge);
    }

    // Read up to one byte beyond the limit, in case the file grew since fstat.
    std::string content(static_cast<std::size_t>(status.st_size) + 1, '\0');
    // The spare byte leaves room for the read that reports the end. A file of 100 bytes gets a
    // buffer of 101: one read may fill 100, and the next returns 0.
    std::size_t used = 0;
    for (;;) {
        // A full buffer means the file has grown. If it already holds one byte more than the
        // limit, the file is too large; otherwise there is room to grow further.
        if (used == content.size()) {
            if (content.size() > kMaxSymbolsSize) {
                return Failure(Error::FileTooLarge, fileName, tooLarge);
            }
            // Doubles the buffer, say from 101 to 202 bytes, but stops one byte past the limit,
            // which is enough to tell a file of exactly the allowed size from a larger one.
            content.resize(std::min(content.size() * 2, kMaxSymbolsSize + 1));
        }
        const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            // A signal arrived before anything was read, so the same read is simply tried again.
            if (errno == EINTR) {
                continue;
            }
            // Can arise because the descriptor was opened with O_NONBLOCK.
            if (errno == EAGAIN) {
                return Failure(Error::FileUnreadable, fileName, L"the file is not ready to read");
            }
            return Failure(Error::FileUnreadable, fileName, SystemReason(errno));
        }
        if (n == 0) {
            break;
        }
        // A read may return less than was asked for, so the loop goes on until one returns 0.
        used += static_cast<std::size_t>(n);
    }
    // Cuts off the unused zero bytes, which the parser would otherwise take for content.
    content.resize(used);

    SymbolsParseResult parsed = ParseSymbols(content, *utf8);
    SymbolsFileResult result;
    if (!parsed.project) {
        result.error = Error::ParseError;
        result.message = text::FromUtf8(parsed.error.message);
        return result;
    }
    result.project = std::move(parsed.project);
    return result;
}

}  // namespace zal::access
