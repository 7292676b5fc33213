#include "FileTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

#include "ResourceText.h"

namespace zal::access::resources {
namespace {

constexpr std::uint32_t kWritableByOthers = S_IWGRP | S_IWOTH;

// The caller and root: the users who may own a resource file and the folders above it.
bool MayOwn(std::uint32_t owner) {
    return owner == 0 || owner == static_cast<std::uint32_t>(::geteuid());
}

// "0664": the permission bits.
std::string Mode(std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777u));
    return text;
}

std::string Owner(std::uint32_t owner) {
    return "user " + std::to_string(owner) + ", neither you nor root";
}

// A name as a shell command takes it: as it is when a shell leaves each of its characters alone,
// else in single quotes.
std::string ShellWord(const std::string& name) {
    constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%";
    if (!name.empty() && name.find_first_not_of(kPlain) == std::string::npos) {
        return name;
    }
    std::string quoted = "'";
    for (const char c : name) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

// The folder holding `path`, an absolute name without "." and "..": "/a" for "/a/b", "/" for "/a".
std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> WhyUnsafe(const std::string& path, const files::OpenedFile& opened) {
    if (const char* allow = std::getenv(kAllowUnsafeFiles);
        allow != nullptr && std::string_view(allow) == "1") {
        return std::nullopt;
    }
    if (!MayOwn(opened.owner)) {
        return "not read: it belongs to " + Owner(opened.owner) +
               ", who could change it; use a copy of your own";
    }
    if ((opened.mode & kWritableByOthers) != 0) {
        return "not read: other users can change it (mode " + Mode(opened.mode) +
               "); make it writable by its owner alone: chmod go-w " + ShellWord(ShowFile(path));
    }
    // Whoever can write to a folder on the file's real path can put another file in its place.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) {
        return "not read: its folders cannot be checked (" + SystemReason(errno) + ")";
    }
    const std::string resolved(real.get());
    struct stat now {};
    if (::stat(resolved.c_str(), &now) != 0 ||
        static_cast<std::uint64_t>(now.st_dev) != opened.device ||
        static_cast<std::uint64_t>(now.st_ino) != opened.inode) {
        return std::string("not read: it was replaced while it was read");
    }
    for (std::string folder = Parent(resolved);; folder = Parent(folder)) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) {
            return "not read: its folder " + ShowFile(folder) + " cannot be checked (" +
                   SystemReason(errno) + ")";
        }
        const auto owner = static_cast<std::uint32_t>(status.st_uid);
        if (!MayOwn(owner)) {
            return "not read: its folder " + ShowFile(folder) + " belongs to " + Owner(owner) +
                   ", who could put another file in its place; keep it in a folder of your own";
        }
        if ((status.st_mode & kWritableByOthers) != 0 && (status.st_mode & S_ISVTX) == 0) {
            return "not read: other users can put another file in its place, as they can write "
                   "to its folder " +
                   ShowFile(folder) + " (mode " + Mode(status.st_mode) + "); chmod go-w " +
                   ShellWord(ShowFile(folder));
        }
        if (folder == "/") {
            return std::nullopt;
        }
    }
}

}  // namespace zal::access::resources
