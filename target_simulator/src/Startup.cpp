/*
 * Builds the path of a symbols file beside the running executable, and loads such a file into a
 * project or a textual reason.
 */
#include "target_simulator/Startup.h"

#include <unistd.h>

#include "access_library/symbols/SymbolsParser.h"
#include "access_library/text/FileReader.h"
#include "access_library/text/TextConvert.h"

namespace zal::sim {

std::string DefaultSymbolsFile() {
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    // readlink adds no terminator and returns -1 on failure, which becomes an empty string here.
    exe.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto slash = exe.rfind('/');
    // With no slash, as after a failed readlink, the working directory is used; /opt/sim/run gives
    // /opt/sim.
    const std::string folder = slash == std::string::npos ? "." : exe.substr(0, slash);
    return folder + "/TEST_ZOLVACCESSLIBRARY01.SYM";
}

std::optional<access::Project> ReadSymbolsFile(const std::string& path, std::string& reason) {
    const access::files::ReadResult read =
        access::files::ReadRegularFile(path, access::kMaxSymbolsSize);
    // Must precede the general check, which would also catch this status and lose the size limit.
    if (read.status == access::files::ReadStatus::TooLarge) {
        reason = path + ": larger than " + std::to_string(access::kMaxSymbolsSize) + " bytes";
        return std::nullopt;
    }
    if (read.status != access::files::ReadStatus::Ok) {
        reason = path + ": " + access::text::ToUtf8(read.reason).value_or("cannot be read");
        return std::nullopt;
    }
    auto parsed = access::ParseSymbols(read.content, path);
    if (!parsed.project) {
        reason = parsed.error.message;
        return std::nullopt;
    }
    // Returning a member does not move it implicitly.
    return std::move(parsed.project);
}

}  // namespace zal::sim
