/*
 * Turns the text of an item, such as Pieces[1..2], into an Item and back, and splits ITEM=VALUE
 * texts into an item and its values. ParseAssignment cuts the text at the first "=" and hands the
 * left part to ParseItem, which trims it and moves an ItemReader through it, choosing the kind by
 * the character after the name. The steps share the reader's position, so their order is the
 * grammar. A failure gives an empty optional and the reason in `error`; success leaves `error` as
 * it was.
 */
#include "access_library/items/Item.h"

#include <charconv>
#include <limits>

#include "access_library/symbols/SymbolsParser.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"

namespace zal::access::items {
namespace {

// "0x0A" for a byte in a message.
std::string Hex(unsigned char byte) {
    return text::HexText(byte, 2);
}

// Reads an item left to right; every failure names what was expected where.
class ItemReader {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit ItemReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ == text_.size(); }
    // At the end this gives '\0', so a test for an expected character fails there without a bounds
    // check. A zero byte inside the text looks the same; AtEnd tells them apart.
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
    bool Take(char c) {
        if (Peek() != c) {
            return false;
        }
        ++at_;
        return true;
    }
    // Takes the whole word or nothing: on a mismatch the position stays, so the caller can try
    // another form.
    bool Take(std::string_view word) {
        if (text_.substr(at_).starts_with(word)) {
            at_ += word.size();
            return true;
        }
        return false;
    }
    void SkipSpaces() {
        while (Peek() == ' ') {
            ++at_;
        }
    }

    // Reads a name; `what` is "variable" or "parameter".
    std::optional<std::string> Name(const char* what, std::string& error) {
        const std::size_t start = at_;
        if (!text::IsAsciiLetter(Peek()) && Peek() != '_') {
            error = std::string("expected a ") + what +
                    " name (a letter or \"_\", then letters, digits and \"_\")" + Where();
            return std::nullopt;
        }
        while (text::IsNameChar(Peek())) {
            ++at_;
        }
        if (at_ - start > kMaxNameLength) {
            error = std::string("the ") + what + " name is longer than " +
                    std::to_string(kMaxNameLength) + " characters";
            return std::nullopt;
        }
        return std::string(text_.substr(start, at_ - start));
    }

    // Also takes the spaces on both sides of the number, so Pieces[ 1 .. 2 ] reads like
    // Pieces[1..2].
    std::optional<std::int32_t> Number(const char* what, std::string& error) {
        SkipSpaces();
        const std::size_t start = at_;
        if (Peek() == '+' || Peek() == '-') {
            ++at_;
        }
        while (text::IsAsciiDigit(Peek())) {
            ++at_;
        }
        const std::string_view digits = text_.substr(start, at_ - start);
        // std::from_chars accepts a leading "-" but no "+", so the plus is cut off here; `digits`
        // keeps it for the message.
        const std::string_view unsigned_digits =
            digits.starts_with('+') ? digits.substr(1) : digits;
        std::int64_t value = 0;
        const auto [end, failure] = std::from_chars(
            unsigned_digits.data(), unsigned_digits.data() + unsigned_digits.size(), value);
        // Catches numbers too long even for 64 bits; 3000000000 fits those and is caught by the
        // 32-bit limits below.
        if (failure == std::errc::result_out_of_range) {
            return OutOfRange(what, digits, error);
        }
        if (failure != std::errc() || end != unsigned_digits.data() + unsigned_digits.size()) {
            // A sign may have been stepped over already; going back makes Where() name the start:
            // position 8 for Pieces[+x], not 9.
            at_ = start;
            error = std::string("expected ") + what + " (a whole number)" + Where();
            return std::nullopt;
        }
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
            return OutOfRange(what, digits, error);
        }
        SkipSpaces();
        return static_cast<std::int32_t>(value);
    }

    // What stands where the item should have ended, shown so that no byte garbles the message.
    std::string Unexpected() const {
        // Where char is signed, 0xC3 would be negative without this cast and pass for a control
        // character below.
        const auto byte = static_cast<unsigned char>(Peek());
        // ParseAssignment cuts at the first "=", so one met here comes from text given straight to
        // ParseItem, such as Seconds=5.
        if (byte == '=') {
            return "\"=\"" + Where() + ": a value is given only to write";
        }
        if (byte < 0x20 || byte == 0x7F) {
            return "unexpected control character " + Hex(byte) + Where();
        }
        if (byte < 0x80) {
            return "unexpected \"" + std::string(1, Peek()) + "\"" + Where();
        }
        // From 0x80 up the whole character is shown, since a single byte of a UTF-8 sequence would
        // make the message invalid UTF-8.
        if (const auto c = text::DecodeUtf8At(text_, at_)) {
            if (text::GarblesMessages(c->code)) {
                return "unexpected character " + text::CodePointText(c->code) + Where();
            }
            return "unexpected \"" + std::string(text_.substr(at_, c->length)) + "\"" + Where();
        }
        return "unexpected byte " + Hex(byte) + ", which is no UTF-8," + Where();
    }

    // " at position N" (counted from 1), or " at the end".
    std::string Where() const {
        return AtEnd() ? std::string(" at the end") : " at position " + std::to_string(at_ + 1);
    }

private:
    static std::optional<std::int32_t> OutOfRange(const char* what, std::string_view digits,
                                                  std::string& error) {
        error = std::string("the ") + what + " " + text::QuotedUtf8(digits, 24) +
                " is out of the range of a 32-bit index (-2147483648..2147483647)";
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The separator as a message shows it: a printable character as it is, any other byte in hex.
std::string Shown(char separator) {
    // A space falls outside the printable range used here and is shown as 0x20, while ";" stays as
    // it is.
    const auto byte = static_cast<unsigned char>(separator);
    return byte > 0x20 && byte < 0x7F ? std::string(1, separator) : Hex(byte);
}

// Trims the space character alone: a tab at either end stays, and ParseItem then refuses it. Text
// of nothing but spaces gives an empty view.
std::string_view TrimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// A bare name matches none of the branches and keeps the kind a new Item has. Spaces are accepted
// only around the whole text and around numbers, so "Pieces [3]" is refused at position 7.
std::optional<Item> ParseItem(std::string_view text, std::string& error) {
    ItemReader in(TrimSpaces(text));
    Item item;
    if (in.AtEnd()) {
        error = "the item is empty; give a variable name such as Seconds, Pieces[3] or OS.par01";
        return std::nullopt;
    }
    const std::optional<std::string> name = in.Name("variable", error);
    if (!name) {
        return std::nullopt;
    }
    item.name.assign(name->begin(), name->end());
    if (in.Take('.')) {
        const std::optional<std::string> parameter = in.Name("parameter", error);
        if (!parameter) {
            return std::nullopt;
        }
        item.kind = ItemKind::Parameter;
        item.parameter.assign(parameter->begin(), parameter->end());
    } else if (in.Take('@')) {
        const std::optional<std::int32_t> position = in.Number("position", error);
        if (!position) {
            return std::nullopt;
        }
        item.kind = ItemKind::IndexedElement;
        item.first = *position;
    } else if (in.Take('[')) {
        const std::optional<std::int32_t> first = in.Number("index", error);
        if (!first) {
            return std::nullopt;
        }
        item.first = *first;
        item.kind = ItemKind::ArrayElement;
        // Number stops at the first dot, so both dots are still there to take. The bounds are not
        // compared here: [5..3] parses as a range.
        if (in.Take("..")) {
            const std::optional<std::int32_t> last = in.Number("last index", error);
            if (!last) {
                return std::nullopt;
            }
            item.kind = ItemKind::ArrayRange;
            item.second = *last;
        } else if (in.Take(',')) {
            const std::optional<std::int32_t> second = in.Number("second index", error);
            if (!second) {
                return std::nullopt;
            }
            item.kind = ItemKind::MatrixElement;
            item.second = *second;
        }
        if (!in.Take(']')) {
            error = "expected \"]\"" + in.Where();
            return std::nullopt;
        }
    }
    // Each form has taken all it can by now, so anything left is an error: OS.par01.x fails at its
    // second dot, position 9.
    if (!in.AtEnd()) {
        error = in.Unexpected();
        return std::nullopt;
    }
    return item;
}

std::string RefusedItem(std::string_view text, std::string_view reason) {
    return "item " + text::QuotedUtf8(text) + ": " + std::string(reason);
}

std::optional<Assignment> ParseAssignment(std::string_view text, char separator,
                                          std::string& error) {
    // Only the first "=" splits, so a value may contain more of them: Name=a=b gives the value
    // a=b.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        error = "expected ITEM=VALUE, e.g. Seconds=0 or Pieces[1..2]=10" + Shown(separator) + "20";
        return std::nullopt;
    }
    std::optional<Item> item = ParseItem(text.substr(0, equals), error);
    if (!item) {
        return std::nullopt;
    }
    Assignment assignment{std::move(*item), {}};
    const std::string_view value = text.substr(equals + 1);
    // Only a range is split; for the other kinds the value goes in whole, with its separators and
    // spaces.
    if (assignment.item.kind != ItemKind::ArrayRange) {
        assignment.values.emplace_back(value);
        return assignment;
    }
    std::size_t start = 0;
    // Empty values are kept: with ";" as separator, 10;;20 gives three values and an empty text
    // gives one. For the last value `end` is npos, and substr cuts the oversized length at the end
    // of the text.
    for (;;) {
        const std::size_t end = value.find(separator, start);
        assignment.values.emplace_back(value.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    // A range whose first index lies above its last is the library's to refuse (BadRange).
    const Item& range = assignment.item;
    // Widened before subtracting, since the full index range spans 4294967296 elements, too many
    // for 32 bits. Pieces[1..2] expects 2 - 1 + 1 = 2 values; Pieces[5..3] gives -1, which skips
    // the count check.
    const std::int64_t expected = std::int64_t{range.second} - range.first + 1;
    const auto given = static_cast<std::int64_t>(assignment.values.size());
    if (expected > 0 && given != expected) {
        error = ItemText(range) + " takes " + std::to_string(expected) + " values separated by \"" +
                Shown(separator) + "\"; " + std::to_string(given) + (given == 1 ? " is" : " are") +
                " given";
        return std::nullopt;
    }
    return assignment;
}

// The switch has no default: Parameter leaves it for the return at the end, and so would a value
// outside the listed kinds.
std::string ItemText(const Item& item) {
    const std::string name(item.name.begin(), item.name.end());
    const auto number = [](std::int32_t n) { return std::to_string(n); };
    switch (item.kind) {
        case ItemKind::Variable:
            return name;
        case ItemKind::ArrayElement:
            return name + "[" + number(item.first) + "]";
        case ItemKind::MatrixElement:
            return name + "[" + number(item.first) + "," + number(item.second) + "]";
        case ItemKind::IndexedElement:
            return name + "@" + number(item.first);
        case ItemKind::ArrayRange:
            return name + "[" + text::BoundsText(item.first, item.second) + "]";
        case ItemKind::Parameter:
            break;
    }
    return name + "." + std::string(item.parameter.begin(), item.parameter.end());
}

}  // namespace zal::access::items
