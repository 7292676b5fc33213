/*
 * Makes file names and message pieces fit to show: text is widened, troublesome characters are
 * replaced, long text is shortened, and the result goes back to UTF-8.
 */
#include "ResourceText.h"

#include <cstdint>

#include "access_library/text/TextConvert.h"

namespace zal::access::resources {
namespace {

std::wstring Plain(std::string_view utf8) {
    std::wstring wide = text::FromUtf8(utf8);
    for (wchar_t& c : wide) {
        if (text::GarblesMessages(static_cast<char32_t>(static_cast<std::uint32_t>(c)))) {
            c = L'?';
        }
    }
    return wide;
}

}  // namespace

std::string Sanitized(std::string_view utf8, std::size_t limit) {
    std::wstring wide = Plain(utf8);
    // The limit is applied to wide characters, after replacement, so the cut cannot fall inside a
    // multi-byte UTF-8 sequence.
    if (wide.size() > limit) {
        wide.resize(limit);
        wide += L"...";
    }
    return text::ToUtf8(wide).value_or("?");
}

std::string ShowFile(std::string_view path) {
    std::wstring wide = Plain(path);
    if (wide.size() > kMaxShownFile) {
        wide.replace(0, wide.size() - kMaxShownFile, L"...");
    }
    return text::ToUtf8(wide).value_or("?");
}

}  // namespace zal::access::resources
