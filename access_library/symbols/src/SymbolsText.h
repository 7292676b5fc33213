#pragma once

// The text of a symbols file below its statements: lines that must be text, the keywords compared
// in one step, and the words that hold a value (an area, an order, an address, a bound, a string
// length, a checksum), each read or refused with the reason.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "access_library/symbols/Project.h"

namespace zal::access::symbols {

// Thrown inside the parser only, to leave a statement at its first fault.
struct Fault {
    std::string reason;
};

// A word of up to eight characters packed into one number, the first character in the low byte,
// each with its bit 0x20 set, so that comparing a word with a keyword takes one step rather than a
// loop per keyword; 0 for a longer word, which is no keyword. Setting 0x20 makes a letter lower
// case and maps the other characters of words (digits, '_', '+', '-') to no letter, and words hold
// no NUL, so a word packs like a keyword only when it is that keyword in some case.
constexpr std::uint64_t Packed(std::string_view word) {
    if (word.size() > 8) {
        return 0;
    }
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        packed |= std::uint64_t{static_cast<unsigned char>(word[i]) | 0x20u} << (8 * i);
    }
    return packed;
}

// Packed for a word of `text`, in one load of eight bytes where the text goes on for that long
// after the word's start (a word from elsewhere is packed character by character).
inline std::uint64_t Packed(std::string_view word, std::string_view text) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto start = reinterpret_cast<std::uintptr_t>(word.data());
        const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
        if (word.size() <= 8 && start >= begin && text.size() >= 8 &&
            start - begin <= text.size() - 8) {
            std::uint64_t bytes = 0;
            std::memcpy(&bytes, word.data(), sizeof bytes);
            const std::uint64_t mask =
                word.size() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * word.size())) - 1;
            return (bytes | 0x2020202020202020ull) & mask;
        }
    }
    return Packed(word);
}

// A keyword as Packed gives it, worked out when the parser is compiled.
consteval std::uint64_t Keyword(std::string_view keyword) {
    return Packed(keyword);
}

inline bool IsArrayWord(std::string_view word) {
    return word.size() == 5 && Packed(word) == Keyword("ARRAY");
}

// A word of the file as messages show it, in single quotes.
std::string Quote(std::string_view s);

// Checks that a line is text: valid UTF-8 without NUL bytes or control characters other than tab.
// Returns the reason when it is not.
std::optional<std::string> CheckLineText(std::string_view line);

// The words after AT and ORDER, and the address after the area; each throws Fault when the word is
// none of them.
RegisterArea AreaWord(std::string_view word);
WordOrder OrderWord(std::string_view word);
std::uint16_t Address(std::string_view word);

// An array bound, `what` ("the lower bound") naming it in the fault: a whole number, optionally
// signed, of 32 bits.
std::int32_t BoundValue(std::string_view word, const char* what);
// The length in STRING[n]: 1 to kMaxStringLength.
std::uint32_t StringLengthValue(std::string_view word);
// A checksum as CHECKSUM gives it: 1 to 8 hexadecimal digits, optionally after 0x.
std::uint32_t ChecksumValue(std::string_view written);

}  // namespace zal::access::symbols
