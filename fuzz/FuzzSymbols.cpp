// Feeds arbitrary bytes to the symbols parser: it must answer with a project or an error that
// names the file, and a project it accepts must respect the declared limits: variables with an
// AT clause lie inside the address space, in an area that holds their type, without overlaps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "access_library/RegisterCodec.h"
#include "access_library/SymbolsParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zal::access::SymbolsParseResult result = zal::access::ParseSymbols(text, "fuzz.sym");
    if (result.project) {
        std::int64_t elements = 0;
        for (const auto& variable : result.project->variables) {
            if (variable.name.empty() || variable.ElementCount() < 1) {
                std::abort();
            }
            elements += variable.ElementCount();
        }
        if (elements > zal::access::kMaxProjectElements) {
            std::abort();
        }
        // The registers or bits each located variable takes, compared pair by pair.
        struct Extent {
            zal::access::RegisterArea area;
            std::int64_t first;
            std::int64_t end;
        };
        std::vector<Extent> extents;
        for (const auto& variable : result.project->variables) {
            if (!variable.location) {
                continue;
            }
            const std::uint32_t width =
                zal::access::modbus::ElementWidth(variable.type, variable.location->area);
            const std::int64_t first = variable.location->address;
            const std::int64_t end = first + variable.ElementCount() * width;
            if (width == 0 || end > 65536) {
                std::abort();
            }
            for (const Extent& other : extents) {
                if (other.area == variable.location->area && first < other.end &&
                    other.first < end) {
                    std::abort();
                }
            }
            extents.push_back({variable.location->area, first, end});
        }
    } else if (result.error.message.rfind("fuzz.sym", 0) != 0 || result.error.reason.empty()) {
        std::abort();
    }
    return 0;
}
