// Feeds arbitrary texts to the resource file parser: it gives entries or problems, never a crash;
// every entry it gives keeps the format's ranges, and every problem is short and free of control
// characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access_library/registry/ResourceFile.h"
#include "access_library/registry/ResourceRegistry.h"

namespace {

// The check stays active in every build, unlike assert, which NDEBUG removes; the abort is what
// makes the fuzzer keep the input as a failure.
void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsIpv4(const std::string& host) {
    int parts = 0;
    std::size_t digits = 0;
    for (const char c : host) {
        if (c == '.') {
            Require(digits > 0);
            ++parts;
            digits = 0;
        } else {
            Require(c >= '0' && c <= '9');
            ++digits;
        }
    }
    return parts == 3 && digits > 0 && digits <= 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zal::access::ResourceFileResult result =
        zal::access::ParseResourceFile(text, "fuzz.toml");
    Require(result.found);
    for (const std::string& problem : result.problems) {
        Require(problem.rfind("fuzz.toml:", 0) == 0);
        Require(problem.size() <= 1000);
        for (const char c : problem) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and fail
            // the comparison with 0x20.
            Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
    }
    for (const zal::access::ResourceEntry& entry : result.entries) {
        const auto canonical = zal::access::CanonicalResourceId(entry.id);
        // The id must already be in canonical form, so making it canonical once more changes
        // nothing.
        Require(canonical && *canonical == entry.id);
        Require(entry.file == "fuzz.toml" && entry.line >= 1);
        using zal::access::TargetKind;
        if (entry.target == TargetKind::ModbusTcp || entry.target == TargetKind::ModbusRtuTcp) {
            // IPv6 literals are the engine's to check; an IPv4 one has the dotted form.
            Require(entry.host.find(':') != std::string::npos || IsIpv4(entry.host));
            Require(entry.port >= 1);
            Require(entry.device.empty());
        } else if (entry.target == TargetKind::ModbusRtu) {
            Require(entry.host.empty() && !entry.device.empty() && entry.device.front() == '/');
            Require(entry.dataBits == 7 || entry.dataBits == 8);
            Require(entry.stopBits == 1 || entry.stopBits == 2);
        }
        if (entry.target != TargetKind::Simulated) {
            // Modbus TCP also takes units 0 and 255; both RTU kinds take 1 to 247 only. Units 248
            // to 254 fit none of them.
            Require(entry.target == TargetKind::ModbusTcp ? (entry.unit <= 247 || entry.unit == 255)
                                                          : (entry.unit >= 1 && entry.unit <= 247));
            Require(entry.timeoutMs >= 1 && entry.timeoutMs <= 10000);
            // The lower limit is the entry's own timeout: with timeoutMs at 1000, an openTimeoutMs
            // of 500 fails although it is below 30000. The two backoff times are tied in the same
            // way.
            Require(entry.openTimeoutMs >= entry.timeoutMs && entry.openTimeoutMs <= 30000);
            Require(entry.backoffMs >= 1 && entry.backoffMs <= 60000);
            Require(entry.backoffMaxMs >= entry.backoffMs && entry.backoffMaxMs <= 600000);
        } else {
            Require(entry.host.empty());
        }
    }
    return 0;
}
