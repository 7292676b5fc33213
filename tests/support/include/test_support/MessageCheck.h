#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// What every error text of the library must be, whatever the input that led to it: at most
// kMaxMessageLength characters, and without a character that garbles a message box: no control
// character (a newline breaks the text), no line or paragraph separator, no bidirectional
// formatting character (the box would draw the rest of the sentence backwards), and nothing that
// is no Unicode character. Kept apart from the library's own list, so that the tests and fuzzers
// check it rather than repeat it.
namespace zal::access::testing {

inline constexpr std::size_t kMaxMessageLength = 1024;

constexpr bool GarblesMessage(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF;
}

// What is wrong with `message`: "" when nothing, else its length or its first character that
// garbles it, e.g. "U+202E at 17".
inline std::string MessageFault(std::wstring_view message) {
    if (message.size() > kMaxMessageLength) {
        return std::to_string(message.size()) + " characters";
    }
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<char32_t>(static_cast<std::uint32_t>(message[i]));
        if (GarblesMessage(c)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            return std::string(code) + " at " + std::to_string(i);
        }
    }
    return {};
}

// The same for a UTF-8 message, which must be valid UTF-8 too.
inline std::string MessageFault(std::string_view utf8) {
    std::wstring wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > utf8.size()) {
            return "invalid UTF-8 at byte " + std::to_string(i);
        }
        char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return "invalid UTF-8 at byte " + std::to_string(i + k);
            }
            c = (c << 6) | (next & 0x3Fu);
        }
        wide.push_back(static_cast<wchar_t>(c));
        i += length;
    }
    return MessageFault(wide);
}

}  // namespace zal::access::testing
