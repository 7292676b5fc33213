/*
 * Converts texts character by character; Narrow also tests c >= 0 because wchar_t is signed on
 * some platforms.
 */
#include "test_support/TestText.h"

namespace zal::test_support {

std::string Narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        out += c >= 0 && c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

Text Widen(std::string_view ascii) {
    return Text(ascii.begin(), ascii.end());
}

}  // namespace zal::test_support
