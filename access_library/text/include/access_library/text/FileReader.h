#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the whole of a small regular file without ever blocking on a pipe or a device: the
// library's symbols and resource files, and the simulator's symbols file.
namespace zal::access::files {

enum class ReadStatus {
    Ok,
    NotFound,     // no such file, or a folder on the way is a file
    NameTooLong,  // the system refused the name as too long
    Denied,       // no permission
    NotRegular,   // a directory, a device, a pipe or a socket
    TooLarge,     // larger than the limit
    Failed,       // another system error
};

// What fstat said of a file opened: which file it is, and who may change it.
struct OpenedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;  // st_mode
    std::uint32_t owner = 0;
};

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    OpenedFile opened;  // for Ok and TooLarge
    std::wstring
        reason;  // why it failed, in words ("permission denied"); empty for Ok and TooLarge
    std::string content;  // the file's bytes, for Ok
};

// Opens `path` with O_NONBLOCK, refuses everything but a regular file (checked with fstat on the
// open descriptor), and reads at most `limit` bytes; a file that is or grows larger gives
// TooLarge. Throws nothing but std::bad_alloc.
ReadResult ReadRegularFile(const std::string& path, std::size_t limit);

}  // namespace zal::access::files
