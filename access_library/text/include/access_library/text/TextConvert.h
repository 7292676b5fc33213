#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Conversions between the library's wide texts and the UTF-8 of files, file names and command
// lines.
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
// Wide text to UTF-8, with U+FFFD for every value that is no Unicode scalar value.
std::string ToUtf8Replacing(std::wstring_view wide);

// Where the first byte lies that begins no well-formed UTF-8 sequence (see DecodeUtf8At); nothing
// when the whole text is well-formed UTF-8.
std::optional<std::size_t> InvalidUtf8At(std::string_view utf8);

// Widens a text of the library's own making (a fixed text, a lower layer's reason, a name or text
// from a device or a file): FromUtf8, the one conversion of narrow text, so that "×" or "≤" in a
// reason stays one character and never becomes bytes that show as control characters.
std::wstring Widen(std::string_view utf8);

// How many characters of an outside text a message shows: file names, and every other text
// (names, values, identifiers, tokens of a file).
inline constexpr std::size_t kFileNameQuoteLimit = 260;
inline constexpr std::size_t kQuoteLimit = 64;

// True for the characters that would garble a message shown as they are: the C0 and C1 control
// characters and DEL (a newline breaks the message box's text), the line and paragraph separators,
// the bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069:
// they make a message box draw the rest of the sentence backwards), the other invisible format
// characters (soft hyphen, zero-width characters, U+FEFF, the tag characters, ...), and values
// that are no Unicode scalar value (surrogates, above U+10FFFF).
bool GarblesMessages(char32_t c);

// An outside text as every message shows it: in double quotes, cut after `limit` characters and
// then ending in "...", with each character for which GarblesMessages holds shown as "?". Every
// text that comes from outside the library (a caller's name, value or identifier, a file name, a
// word of a file) goes into a message through this function (or the two below), so that no input
// can bloat or garble one.
std::wstring Quoted(std::wstring_view text, std::size_t limit = kQuoteLimit);

// A file name as messages show it: Quoted after kFileNameQuoteLimit characters.
std::wstring QuotedFileName(std::wstring_view name);

// The most characters an error text has.
inline constexpr std::size_t kMaxMessageLength = 1024;

// `message` as the library keeps an error text: as it is up to kMaxMessageLength characters, else
// its first kMaxMessageLength - 3 characters and "...". Every error text passes it, so that no
// input can make one longer, however many outside texts (file names, say) it holds.
std::wstring CappedMessage(std::wstring message);

// Quoted for UTF-8 text, giving UTF-8, in `quote` marks; an invalid UTF-8 sequence counts as one
// character and shows as "?".
std::string QuotedUtf8(std::string_view utf8, std::size_t limit = kQuoteLimit, char quote = '"');

}  // namespace zal::access::text
