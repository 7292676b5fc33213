/*
 * Checks that the lines of a symbols file are text and turns single words into typed values.
 * CheckLineText hands back a reason, or nothing for a good line, while the word readers throw
 * Fault to leave the statement at once, with the word quoted in the message. The number readers
 * share one rule: std::from_chars must stop exactly at the end of the digits, so an empty word or
 * one with trailing characters, such as 12x, is refused.
 */
#include "SymbolsText.h"

#include <algorithm>
#include <charconv>

#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"

namespace zal::access::symbols {
namespace {

using text::EqualsIgnoringAsciiCase;

// True when every byte is printable ASCII (0x20 to 0x7E), as on almost every line; eight bytes at
// a time. Without borrows or carries between the bytes, a byte below 0x20 sets the high bit of
// its byte in x - 0x20, and one from 0x7F up in x + 1 or in x; a borrow or carry only comes from a
// byte that is found itself.
bool IsPrintableAscii(std::string_view line) {
    const auto printable = [&](std::size_t at) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
        std::uint64_t x = 0;
        std::memcpy(&x, line.data() + at, sizeof x);
        return (((x - 0x20 * kOnes) | (x + kOnes) | x) & kHighBits) == 0;
    };
    // A shorter line has no eight bytes to load. An empty one passes, since all_of holds for no
    // elements. The unsigned subtraction below wraps for a byte under 0x20, so one comparison
    // covers both ends of the range.
    if (line.size() < 8) {
        return std::all_of(line.begin(), line.end(),
                           [](char c) { return static_cast<unsigned char>(c) - 0x20u <= 0x5Eu; });
    }
    // The strict comparison leaves the final block to the call after the loop. A line of 20 bytes
    // is checked at 0 and 8 here and at 12 there, so nothing past its end is read.
    for (std::size_t at = 0; at + 8 < line.size(); at += 8) {
        if (!printable(at)) {
            return false;
        }
    }
    // The last eight bytes, some of them looked at already.
    return printable(line.size() - 8);
}

}  // namespace

std::optional<std::string> CheckLineText(std::string_view line) {
    // Failing the fast check is not yet a fault: tabs and UTF-8 beyond ASCII fail it too, and the
    // loop below decides.
    if (IsPrintableAscii(line)) {
        return std::nullopt;
    }
    // The column counts characters and i counts bytes, so a two-byte character moves the column by
    // 1 and i by 2.
    std::size_t column = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        ++column;
        const auto lead = static_cast<unsigned char>(line[i]);
        if (lead < 0x80) {
            if (lead == 0) {
                return "NUL byte at column " + std::to_string(column) +
                       ": this is binary data, not a symbols file";
            }
            if ((lead < 0x20 && lead != '\t') || lead == 0x7F) {
                return "control character " + text::HexText(lead, 2) + " at column " +
                       std::to_string(column);
            }
            ++i;
            continue;
        }
        const auto decoded = text::DecodeUtf8At(line, i);
        if (!decoded) {
            return "invalid UTF-8 at column " + std::to_string(column) + " (byte " +
                   text::HexText(lead, 2) + ")";
        }
        i += decoded->length;
    }
    return std::nullopt;
}

std::string Quote(std::string_view s) {
    return text::QuotedUtf8(s, text::kQuoteLimit, '\'');
}

RegisterArea AreaWord(std::string_view word) {
    if (const std::optional<RegisterArea> area = RegisterAreaFromName(word)) {
        return *area;
    }
    throw Fault{"unknown area " + Quote(word) + " after AT; expected CO, DI, HR or IR"};
}

WordOrder OrderWord(std::string_view word) {
    for (const WordOrder order :
         {WordOrder::ABCD, WordOrder::CDAB, WordOrder::BADC, WordOrder::DCBA}) {
        if (EqualsIgnoringAsciiCase(word, WordOrderName(order))) {
            return order;
        }
    }
    throw Fault{"unknown order " + Quote(word) + "; expected ABCD, CDAB, BADC or DCBA"};
}

std::uint16_t Address(std::string_view word) {
    std::uint32_t value = 0;
    // The unsigned target takes no minus sign. 70000 fits its 32 bits and is refused by the
    // comparison, 4294967296 by ec.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || value > 65535) {
        throw Fault{"address " + Quote(word) +
                    " is not a number from 0 to 65535 (a 0-based PDU address)"};
    }
    return static_cast<std::uint16_t>(value);
}

std::int32_t BoundValue(std::string_view word, const char* what) {
    std::string_view digits = word;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars runs to the last digit even when the number overflows, so 3000000000 passes this
    // test and gets the 32-bit reason below, while 12x is refused here.
    if (digits.empty() || end != digits.data() + digits.size() ||
        ec == std::errc::invalid_argument) {
        throw Fault{std::string(what) + " " + Quote(word) + " is not a whole number"};
    }
    if (ec != std::errc{}) {
        throw Fault{std::string(what) + " " + Quote(word) + " is not a 32-bit integer"};
    }
    return value;
}

std::uint32_t StringLengthValue(std::string_view word) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || value < 1 ||
        value > kMaxStringLength) {
        throw Fault{"string length " + Quote(word) + " is not a number from 1 to " +
                    std::to_string(kMaxStringLength)};
    }
    return value;
}

std::uint32_t ChecksumValue(std::string_view written) {
    std::string_view digits = written;
    // A bare 0x keeps its prefix, so reading stops at the x and the word is refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // The size limit counts leading zeros too: 000000001 has nine digits and is refused although
    // its value fits.
    if (digits.empty() || digits.size() > 8 || ec != std::errc{} ||
        end != digits.data() + digits.size()) {
        throw Fault{"checksum " + Quote(written) +
                    " is not a 32-bit hexadecimal number (1 to 8 hexadecimal digits, "
                    "optionally after 0x)"};
    }
    return value;
}

}  // namespace zal::access::symbols
