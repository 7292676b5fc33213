#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The ASCII character helpers of the library: names, keywords and numbers of the symbols file, the
// resource file, the identity block and the value texts are ASCII, compared without regard to
// ASCII case. Every part of the library takes these rather than writing its own.
namespace zal::access::text {

// ASCII lower case of one character; others unchanged. Without a branch, as the parser and the
// name hashes lower every character of every keyword and name.
constexpr char LowerAscii(char c) {
    return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26u ? 'a' - 'A' : 0));
}
constexpr wchar_t LowerAscii(wchar_t c) {
    return static_cast<wchar_t>(
        c + (static_cast<std::uint32_t>(c) - std::uint32_t{L'A'} < 26u ? L'a' - L'A' : 0));
}

template <typename Char>
constexpr bool IsAsciiDigit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

template <typename Char>
constexpr bool IsAsciiLetter(Char c) {
    return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
}

// Letters, digits and '_', the characters of names and words, looked up in a table: the
// symbols file's tokenizer asks for every character.
inline constexpr std::array<bool, 256> kNameChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = IsAsciiDigit(c) || IsAsciiLetter(c) || c == '_';
    }
    return table;
}();

constexpr bool IsNameChar(char c) {
    return kNameChars[static_cast<unsigned char>(c)];
}
constexpr bool IsNameChar(wchar_t c) {
    return c >= 0 && c < 0x80 && kNameChars[static_cast<std::size_t>(c)];
}

namespace detail {

constexpr char32_t LowerCode(char c) {
    return static_cast<unsigned char>(LowerAscii(c));
}
constexpr char32_t LowerCode(wchar_t c) {
    return static_cast<char32_t>(LowerAscii(c));
}

template <typename CharA, typename CharB>
constexpr bool EqualsIgnoringAsciiCase(std::basic_string_view<CharA> a,
                                       std::basic_string_view<CharB> b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerCode(a[i]) != LowerCode(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

// True when the two texts are the same without regard to ASCII case; a char is compared as the
// byte it holds, so a UTF-8 byte never equals a wide character beyond ASCII.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return detail::EqualsIgnoringAsciiCase(a, b);
}
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::wstring_view b) {
    return detail::EqualsIgnoringAsciiCase(a, b);
}
constexpr bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    return detail::EqualsIgnoringAsciiCase(a, b);
}

// `text` with its ASCII letters in lower case.
inline std::string LowerAsciiCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = LowerAscii(c);
    }
    return out;
}

// The lowest `digits` hexadecimal digits of `value`, in upper case: HexDigits(0x2192, 4) is "2192".
inline std::string HexDigits(std::uint32_t value, int digits) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        text += kDigits[(value >> shift) & 0xFu];
    }
    return text;
}

// A byte, a register or a checksum as messages write it: HexText(0x0A, 2) is "0x0A".
inline std::string HexText(std::uint32_t value, int digits) {
    return "0x" + HexDigits(value, digits);
}

// A character by its code point as messages name it: "U+202E", "U+1F600".
inline std::string CodePointText(std::uint32_t code) {
    return "U+" + HexDigits(code, code > 0xFFFFu ? 6 : 4);
}

// Bounds as messages write them: "lower..upper".
inline std::string BoundsText(std::int64_t lower, std::int64_t upper) {
    return std::to_string(lower) + ".." + std::to_string(upper);
}

}  // namespace zal::access::text
