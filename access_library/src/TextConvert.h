#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Conversions between the library's wide texts and the UTF-8 of files and file names.
namespace zal::access::text {

// Decodes the UTF-8 sequence that starts at `at`: its code point and its length in bytes.
// Nothing when the bytes there are no well-formed sequence (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, or a value above U+10FFFF).
struct DecodedChar {
    char32_t code;
    std::size_t length;
};
std::optional<DecodedChar> DecodeUtf8At(std::string_view utf8, std::size_t at);

// UTF-8 to wide text; any invalid sequence becomes U+FFFD.
std::wstring FromUtf8(std::string_view utf8);

// Wide text to UTF-8; nothing when the text holds a value that is no Unicode scalar value
// (a surrogate or above U+10FFFF).
std::optional<std::string> ToUtf8(std::wstring_view wide);

// Widens ASCII text (each byte becomes the character of the same value).
std::wstring Widen(std::string_view ascii);

// The text in double quotes for a message; texts longer than `limit` characters are cut and
// end in "...", and control characters show as "?", so that no user text bloats or garbles a
// message.
std::wstring Quoted(std::wstring_view text, std::size_t limit = 64);

// ASCII lower case of one character; others unchanged.
constexpr wchar_t LowerAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? c + (L'a' - L'A') : c;
}
constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace zal::access::text
