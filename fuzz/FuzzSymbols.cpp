// Feeds arbitrary bytes to the symbols parser: it must answer with a project or an error that
// names the file, and a project it accepts must respect the declared limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
    } else if (result.error.message.rfind("fuzz.sym", 0) != 0 || result.error.reason.empty()) {
        std::abort();
    }
    return 0;
}
