#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access_library/targets/ResourceEntry.h"

namespace zal::access {

// What reading one resource file gave.
struct ResourceFileResult {
    bool found = false;  // false when the file does not exist
    // The file's device and inode, when it was opened: the same file under another name (a
    // trailing "/", "." or "..", a symbolic or hard link) has the same.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
    std::vector<ResourceEntry> entries;
    // One "file:line: reason" (or "file: reason") per faulty entry or file; the other entries load.
    std::vector<std::string> problems;
};

// The rules of an entry's values, for the resource files and for a caller that makes an entry of
// its own from a user's texts (zolv-access's --modbus):
// the host: "localhost" as 127.0.0.1, "a.b.c.d" with four decimal numbers 0..255 and no leading
// zeros (which some readers take for octal), or an IPv6 literal ("::1", "fe80::1%eth0" with the
// zone of an interface of this machine; in brackets or not, given back without them); nothing for
// any other text (no name is looked up).
std::optional<std::string> HostAddress(std::string_view host);
// The target's name in a resource file: "modbus-tcp", "modbus-rtu", "modbus-rtu-tcp",
// "simulated".
std::string TargetName(TargetKind kind);
// The identity block: "none", or "IR" and a register address (0..65535), in either case, with
// blanks between; false for any other text, `at` then unchanged.
bool ParseIdentity(std::string_view text, std::optional<std::uint16_t>& at);
// The unit identifier: 0..247 or 255.
constexpr bool IsUnitIdentifier(std::int64_t unit) {
    return (unit >= 0 && unit <= 247) || unit == 255;
}
// The shortest and the longest timeout_ms, the time a call waits for the device. A request is
// sent only with 1 ms or more of the call's time left, which a call of 1 ms never has once it
// started; 2 ms is the least that works, and works on loopback (a request to the target
// simulator and its reply take about 0.1 ms there).
inline constexpr std::uint32_t kMinTimeoutMs = 2;
inline constexpr std::uint32_t kMaxTimeoutMs = 10000;
// The timeout_ms of a serial line (modbus-rtu) when none is given: serial devices are slower.
inline constexpr std::uint32_t kSerialTimeoutMs = 100;
// Why a shorter timeout_ms is refused, for the texts that refuse it.
inline constexpr const char* kMinTimeoutReason =
    "a request is sent only with 1 ms or more of the call's time left, so a call needs 2 ms at "
    "least";

// The largest resource file read, in bytes.
inline constexpr std::size_t kMaxResourceFileSize = 1024u * 1024u;

// Parses the TOML text of a resource file; `displayName` names it in the problems. Throws nothing
// but std::bad_alloc.
ResourceFileResult ParseResourceFile(std::string_view text, std::string_view displayName);

// Reads and parses the resource file at `path` (regular files of at most kMaxResourceFileSize
// only). Throws nothing but std::bad_alloc.
ResourceFileResult LoadResourceFile(const std::string& path);

// The files to read, in order: `explicitFiles` when given, else $ZOLV_ACCESS_RESOURCES
// (colon-separated) when set, else $XDG_CONFIG_HOME/zolv-access/resources.toml (default
// ~/.config/...), zolv-resources.toml in the program's folder, for a program in
// <prefix>/lib/zolv-access (a prefix other than /usr) <prefix>/etc/xdg/zolv-access/resources.toml,
// and <each of $XDG_CONFIG_DIRS, default /etc/xdg>/zolv-access/resources.toml.
std::vector<std::string> ResourceSearchPath(
    const std::optional<std::vector<std::string>>& explicitFiles);

}  // namespace zal::access
