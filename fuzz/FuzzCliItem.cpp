// Feeds arbitrary texts to the item parser (the command-line tool's, the C interface's), as an item
// and as a write: an item it accepts must read back unchanged from the text the tool writes for it,
// a write's values must join back to the text after "=", and every refusal must be a message that
// shows well (UTF-8 without control characters), however garbled the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access_library/items/Item.h"
#include "test_support/MessageCheck.h"

namespace {

// A refusal says something, and passes the check every library message passes.
void CheckMessage(const std::string& message) {
    if (message.empty() || !zal::access::testing::MessageFault(message).empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte is the separator of a range's values, the rest the argument.
    const char separator = static_cast<char>(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string error;
    if (const auto item = zal::access::items::ParseItem(text, error)) {
        const std::string shown = zal::access::items::ItemText(*item);
        std::string again;
        const auto reparsed = zal::access::items::ParseItem(shown, again);
        if (!reparsed || !(*reparsed == *item)) {
            std::abort();
        }
    } else {
        CheckMessage(error);
    }

    error.clear();
    if (const auto write = zal::access::items::ParseAssignment(text, separator, error)) {
        const std::string_view value = text.substr(text.find('=') + 1);
        std::string joined;
        for (std::size_t i = 0; i < write->values.size(); ++i) {
            joined += (i == 0 ? "" : std::string(1, separator)) + write->values[i];
        }
        if (joined != value || write->values.empty()) {
            std::abort();
        }
        const auto& it = write->item;
        const std::int64_t elements = std::int64_t{it.second} - it.first + 1;
        const bool range = it.kind == zal::access::items::ItemKind::ArrayRange;
        if ((!range && write->values.size() != 1) ||
            (range && elements > 0 &&
             static_cast<std::int64_t>(write->values.size()) != elements)) {
            std::abort();
        }
    } else {
        CheckMessage(error);
    }
    return 0;
}
