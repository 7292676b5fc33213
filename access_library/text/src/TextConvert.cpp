#include "access_library/text/TextConvert.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace zal::access::text {
namespace {

// Appends the UTF-8 form of a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0u | (code >> 6)));
        out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0u | (code >> 12)));
        out.push_back(static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
    } else {
        out.push_back(static_cast<char>(0xF0u | (code >> 18)));
        out.push_back(static_cast<char>(0x80u | ((code >> 12) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
    }
}

}  // namespace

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
            ++i;
        }
    }
    return out;
}

namespace {

bool IsScalarValue(std::uint32_t code) {
    return code < 0xD800 || (code > 0xDFFF && code <= 0x10FFFF);
}

}  // namespace

std::optional<std::string> ToUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t c : wide) {
        const auto code = static_cast<std::uint32_t>(c);
        if (!IsScalarValue(code)) {
            return std::nullopt;
        }
        AppendUtf8(out, code);
    }
    return out;
}

std::string ToUtf8Replacing(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t c : wide) {
        const auto code = static_cast<std::uint32_t>(c);
        AppendUtf8(out, IsScalarValue(code) ? code : 0xFFFDu);
    }
    return out;
}

std::optional<std::size_t> InvalidUtf8At(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        const std::optional<DecodedChar> c = DecodeUtf8At(utf8, at);
        if (!c) {
            return at;
        }
        at += c->length;
    }
    return std::nullopt;
}

std::wstring Widen(std::string_view utf8) {
    return FromUtf8(utf8);
}

bool GarblesMessages(char32_t c) {
    // Ranges of code points, in ascending order.
    static constexpr std::array<std::pair<char32_t, char32_t>, 24> kRanges = {{
        {0x0000, 0x001F},  // C0 controls
        {0x007F, 0x009F},  // DEL and the C1 controls
        {0x00AD, 0x00AD},  // soft hyphen
        {0x0600, 0x0605},  // Arabic number signs
        {0x061C, 0x061C},  // Arabic letter mark
        {0x06DD, 0x06DD},  // Arabic end of ayah
        {0x070F, 0x070F},  // Syriac abbreviation mark
        {0x0890, 0x0891},  // Arabic pound and piastre marks above
        {0x08E2, 0x08E2},  // Arabic disputed end of ayah
        {0x180E, 0x180E},  // Mongolian vowel separator
        {0x200B,
         0x200F},  // zero-width space, non-joiner, joiner; left-to-right, right-to-left mark
        {0x2028, 0x202E},    // line and paragraph separators; embeddings and overrides
        {0x2060, 0x206F},    // word joiner, invisible operators, isolates, deprecated format chars
        {0xD800, 0xDFFF},    // surrogates
        {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
        {0xFFF9, 0xFFFB},    // interlinear annotation
        {0x110BD, 0x110BD},  // Kaithi number sign
        {0x110CD, 0x110CD},  // Kaithi number sign above
        {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
        {0x1BCA0, 0x1BCA3},  // shorthand format controls
        {0x1D173, 0x1D17A},  // musical symbol format controls
        {0xE0001, 0xE0001},  // language tag
        {0xE0020, 0xE007F},  // tag characters
        {0x110000, 0xFFFFFFFF},
    }};
    for (const auto& [first, last] : kRanges) {
        if (c < first) {
            return false;
        }
        if (c <= last) {
            return true;
        }
    }
    return false;
}

namespace {

// Appends the first `limit` code points that `next` gives, each one that garbles messages as '?',
// in double quotes; "..." when more follow. `next(c)` puts the next code point into c and returns
// false at the end; `put(c)` appends one code point to the result.
template <typename Next, typename Put>
void QuoteInto(Next next, Put put, std::size_t limit, char32_t quote = U'"') {
    put(quote);
    char32_t c = 0;
    std::size_t shown = 0;
    while (next(c)) {
        if (shown == limit) {
            put(U'.');
            put(U'.');
            put(U'.');
            break;
        }
        put(GarblesMessages(c) ? U'?' : c);
        ++shown;
    }
    put(quote);
}

}  // namespace

std::wstring Quoted(std::wstring_view text, std::size_t limit) {
    std::wstring out;
    out.reserve(std::min(text.size(), limit) + 5);
    std::size_t at = 0;
    QuoteInto(
        [&](char32_t& c) {
            if (at == text.size()) {
                return false;
            }
            c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[at++]));
            return true;
        },
        [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); }, limit);
    return out;
}

std::wstring QuotedFileName(std::wstring_view name) {
    return Quoted(name, kFileNameQuoteLimit);
}

std::wstring CappedMessage(std::wstring message) {
    // A wide character is one code point here, so every cut falls between characters.
    static_assert(sizeof(wchar_t) == 4, "a wide character holds a whole code point");
    if (message.size() > kMaxMessageLength) {
        message.resize(kMaxMessageLength - 3);
        message += L"...";
    }
    return message;
}

std::string QuotedUtf8(std::string_view utf8, std::size_t limit, char quote) {
    std::string out;
    out.reserve(std::min(utf8.size(), limit) + 5);
    std::size_t at = 0;
    QuoteInto(
        [&](char32_t& c) {
            if (at == utf8.size()) {
                return false;
            }
            if (const auto decoded = DecodeUtf8At(utf8, at)) {
                c = decoded->code;
                at += decoded->length;
            } else {
                c = 0xFFFFFFFF;  // garbles messages, so it shows as '?'
                ++at;
            }
            return true;
        },
        [&](char32_t c) { AppendUtf8(out, c); }, limit, static_cast<unsigned char>(quote));
    return out;
}

}  // namespace zal::access::text
