// Feeds arbitrary texts to the resource identifier check: what it accepts must be the canonical
// 38-character registry form, and the canonical form must be accepted again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>

#include "access_library/registry/ResourceRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    for (std::size_t i = 0; i < size; ++i) {
        // Bytes above 0x7F stand for characters beyond ASCII, some of them wide.
        text.push_back(data[i] < 0x80 ? static_cast<wchar_t>(data[i])
                                      : static_cast<wchar_t>(0x100 + data[i] * 97));
    }
    const auto canonical = zal::access::CanonicalResourceId(text);
    if (!canonical) {
        return 0;
    }
    if (canonical->size() != 38 || (*canonical)[0] != L'{' || (*canonical)[37] != L'}') {
        std::abort();
    }
    for (const std::size_t dash : {9u, 14u, 19u, 24u}) {
        if ((*canonical)[dash] != L'-') {
            std::abort();
        }
    }
    const auto again = zal::access::CanonicalResourceId(*canonical);
    if (!again || *again != *canonical) {
        std::abort();
    }
    return 0;
}
