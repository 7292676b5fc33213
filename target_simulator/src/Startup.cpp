#include "target_simulator/Startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "access_library/SymbolsParser.h"

namespace zal::sim {

std::string DefaultSymbolsFile() {
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    exe.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto slash = exe.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : exe.substr(0, slash);
    return folder + "/TEST_ZOLVACCESSLIBRARY01.SYM";
}

std::optional<access::Project> ReadSymbolsFile(const std::string& path, std::string& reason) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        reason = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = path + ": not a regular file";
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(info.st_size) > access::kMaxSymbolsSize) {
        reason = path + ": larger than " + std::to_string(access::kMaxSymbolsSize) + " bytes";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        reason = path + ": cannot be read";
        return std::nullopt;
    }
    auto parsed = access::ParseSymbols(text, path);
    if (!parsed.project) {
        reason = parsed.error.message;
        return std::nullopt;
    }
    return std::move(parsed.project);
}

}  // namespace zal::sim
