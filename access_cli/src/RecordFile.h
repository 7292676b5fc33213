#pragma once

// A file a poll records into (--csv, --report): opened before the poll starts, so that a name
// that cannot be written is told at once, not after an hour of polling.

#include <ostream>
#include <string>
#include <string_view>

namespace zal::cli {

class RecordFile {
public:
    // "-" is `standardOutput`; any other name a file, made or emptied. On failure, false with the
    // reason in Error().
    bool Open(const std::string& name, std::ostream& standardOutput);
    ~RecordFile();
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Appends `text`; false, with the reason in Error(), when it could not all be written.
    bool Write(std::string_view text);
    // Replaces what a regular file holds with `text`; appends it to anything else (standard
    // output, a pipe, a device).
    bool Replace(std::string_view text);

    // True when both are open on the same file (by device and inode, whatever the names).
    bool SameFileAs(const RecordFile& other) const;

    bool IsStandardOutput() const { return stream_ != nullptr; }
    bool IsRegular() const { return regular_; }
    const std::string& Error() const { return error_; }

private:
    bool Failed(const char* what);

    int fd_ = -1;
    bool regular_ = false;
    std::ostream* stream_ = nullptr;
    std::string error_;
};

}  // namespace zal::cli
