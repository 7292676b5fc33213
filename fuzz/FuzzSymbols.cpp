// Feeds arbitrary bytes to the symbols parser: it must answer with a project or an error that
// names the file, and a project it accepts must respect the declared limits: variables with an
// AT clause lie inside the address space, in an area that holds their type, without overlaps.
// The file name does not change the outcome, and no message is overlong or garbled, whatever the
// text and the name (a newline, bidirectional controls, 4,000 characters).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "access_library/symbols/SymbolsParser.h"
#include "access_library/targets/modbus/RegisterCodec.h"
#include "test_support/MessageCheck.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// File names that would garble a message shown as they are.
const std::string kHostileNames[] = {
    "dir/line\nbreak.sym",
    "dir/\xE2\x80\xAE"
    "mys.sym",  // U+202E RIGHT-TO-LEFT OVERRIDE
    "\xE2\x81\xA6"
    "a\tb\xE2\x81\xA9\xC2\x85.sym",
    std::string(4000, 'x') + ".sym",
    "bad\xFF\xC0utf8.sym",
};

// The registers or bits each located variable takes, compared pair by pair.
void CheckPlacements(const zal::access::Project& project) {
    struct Extent {
        zal::access::RegisterArea area;
        std::int64_t first;
        std::int64_t end;
    };
    std::vector<Extent> extents;
    for (const auto& variable : project.variables) {
        if (!variable.location) {
            continue;
        }
        const std::uint32_t width =
            zal::access::modbus::ElementWidth(variable.type, variable.location->area);
        const std::int64_t first = variable.location->address;
        const std::int64_t end = first + variable.ElementCount() * width;
        Require(width != 0 && end <= 65536);
        for (const Extent& other : extents) {
            Require(other.area != variable.location->area || first >= other.end ||
                    other.first >= end);
        }
        extents.push_back({variable.location->area, first, end});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zal::access::SymbolsParseResult result = zal::access::ParseSymbols(text, "fuzz.sym");
    if (result.project) {
        std::int64_t elements = 0;
        for (const auto& variable : result.project->variables) {
            Require(!variable.name.empty() && variable.ElementCount() >= 1);
            elements += variable.ElementCount();
        }
        Require(elements <= zal::access::kMaxProjectElements);
        CheckPlacements(*result.project);
    } else {
        Require(result.error.message.rfind("\"fuzz.sym\"", 0) == 0 && !result.error.reason.empty());
        Require(zal::access::testing::MessageFault(result.error.message).empty());
    }

    const std::string& name = kHostileNames[size % std::size(kHostileNames)];
    const zal::access::SymbolsParseResult named = zal::access::ParseSymbols(text, name);
    Require(named.project.has_value() == result.project.has_value());
    if (!named.project) {
        Require(named.error.line == result.error.line && named.error.reason == result.error.reason);
        Require(zal::access::testing::MessageFault(named.error.message).empty());
    }
    return 0;
}
