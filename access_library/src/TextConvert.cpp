/*
 * Converts between UTF-8 and wide text and prepares text for messages. DecodeUtf8At does the
 * strict decoding of one character, and FromUtf8 repeats it over a whole string, replacing what it
 * rejects, whereas ToUtf8 gives up on the first value it cannot encode. One wchar_t stands for one
 * code point throughout; surrogate pairs are neither formed nor joined.
 */
#include "TextConvert.h"

#include <cstdint>

namespace zal::access::text {

// Requires at < utf8.size(), since the lead byte is read unchecked. The lead byte gives the length
// and top bits, and each further byte adds six: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
std::optional<DecodedChar> DecodeUtf8At(std::string_view utf8, std::size_t at) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        return DecodedChar{lead, 1};
    }
    if ((lead & 0xE0u) == 0xC0u) {
        length = 2;
        code = lead & 0x1Fu;
        minimum = 0x80;
    } else if ((lead & 0xF0u) == 0xE0u) {
        length = 3;
        code = lead & 0x0Fu;
        minimum = 0x800;
    } else if ((lead & 0xF8u) == 0xF0u) {
        length = 4;
        code = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > utf8.size()) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(utf8[at + k]);
        if ((next & 0xC0u) != 0x80u) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    // `minimum` is the smallest code that needs this length, so C0 80, which decodes to 0, is
    // refused as overlong.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return DecodedChar{code, length};
}

std::wstring FromUtf8(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (const auto decoded = DecodeUtf8At(utf8, i)) {
            out.push_back(static_cast<wchar_t>(decoded->code));
            i += decoded->length;
        } else {
            out.push_back(L'\uFFFD');
            // Only one byte is skipped, so decoding can resume at the next valid character; a text
            // ending in the cut sequence E2 82 yields two U+FFFD.
            ++i;
        }
    }
    return out;
}

std::optional<std::string> ToUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t c : wide) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0u | (code >> 6)));
            out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
        } else if (code < 0x10000) {
            if (code >= 0xD800 && code <= 0xDFFF) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(0xE0u | (code >> 12)));
            out.push_back(static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)));
            out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
        } else if (code <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0u | (code >> 18)));
            out.push_back(static_cast<char>(0x80u | ((code >> 12) & 0x3Fu)));
            out.push_back(static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)));
            out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::wstring Widen(std::string_view ascii) {
    std::wstring out;
    out.reserve(ascii.size());
    for (const char c : ascii) {
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended where char
        // is signed: 0xE9 stays 0xE9.
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

std::wstring Quoted(std::wstring_view text, std::size_t limit) {
    std::wstring out = L"\"";
    // Text of exactly `limit` characters stays whole. The quotes and dots come on top, so the
    // result has at most limit + 5 characters.
    const bool cut = text.size() > limit;
    for (const wchar_t c : text.substr(0, cut ? limit : text.size())) {
        const bool control = static_cast<std::uint32_t>(c) < 0x20 || c == 0x7F;
        out.push_back(control ? L'?' : c);
    }
    if (cut) {
        out += L"...";
    }
    out.push_back(L'"');
    return out;
}

}  // namespace zal::access::text
