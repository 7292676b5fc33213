/*
 * Converts between typed values and their text, and from a double to a typed value. Formatting
 * picks the writer by the alternative the variant holds, and real numbers try a quick
 * short-decimal path before std::to_chars. Parsing goes the other way by the declared type: the
 * text is narrowed to ASCII, its form is checked by hand, and only then does std::from_chars
 * compute the number. The functions that can refuse return an Error and fill `reason`; they assign
 * `value` only once every check has passed, so a refused input leaves the old value in place.
 */
#include "access_library/symbols/ValueText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"

namespace zal::access {
namespace {

// The longest number text that ParseValue reads, leading zeros, sign and exponent included;
// longer texts are refused as such, whatever they hold. Within it every text of a number is read,
// however many zeros it begins with.
constexpr std::size_t kMaxNumberText = 256;

// Replaces `text` with the ASCII characters first..last, in the storage `text` already has: the
// characters are widened on the stack, so a text that fits its capacity needs no allocation.
void AssignAscii(const char* first, const char* last, Text& text) {
    // Holds at most 64 characters and the loop does not check this, so callers must pass no more;
    // the formatters here use buffers of 16 and 64.
    std::array<wchar_t, 64> wide;
    const auto length = static_cast<std::size_t>(last - first);
    for (std::size_t i = 0; i < length; ++i) {
        wide[i] = static_cast<wchar_t>(first[i]);
    }
    text.assign(wide.data(), length);
}

template <typename Number>
void FormatInteger(Number number, Text& text) {
    // Enough for the 32-bit extreme -2147483648 with its 11 characters, which is why the result's
    // error code is not looked at. A wider integer type would need a larger buffer.
    std::array<char, 16> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    AssignAscii(buffer.data(), result.ptr, text);
}

// The limits of the short-decimal path below. Its candidates m stay far enough below the precision
// of the type (2^24 for float, 2^53 for double) that the number's nearest m / 10^k is the only one
// that can read back to it.
template <typename Real>
struct ShortDecimalLimits;
template <>
struct ShortDecimalLimits<float> {
    // Candidates below 2^20 leave a factor of 16 to the 2^24 precision of float.
    static constexpr double kMaxDigits = 1048576.0;  // 2^20
};
template <>
struct ShortDecimalLimits<double> {
    // Candidates below 2^45 leave a factor of 256 to the 2^53 precision of double.
    static constexpr double kMaxDigits = 35184372088832.0;  // 2^45
};
constexpr int kMaxShortDecimals = 6;
constexpr std::array<double, kMaxShortDecimals + 1> kPowersOfTen = {1e0, 1e1, 1e2, 1e3,
                                                                    1e4, 1e5, 1e6};

// Writes a positive number whose shortest decimal form has at most six decimals, such as 1.5,
// -2.25 or 1234.5678, in fixed notation into `out`, and returns the end; nullptr for any other
// number. This is what std::to_chars gives for such numbers, found in a fraction of its time: the
// shortest text is m / 10^k with the smallest k for which that decimal reads back to the number.
template <typename Real>
char* FormatShortDecimal(Real magnitude, char* out) {
    // Going up from k = 0 makes the first match the shortest, without trailing zeros. For 1.5, k =
    // 0 rounds to 2, which does not read back; k = 1 gives 15, and 15 / 10 is 1.5 again.
    for (int k = 0; k <= kMaxShortDecimals; ++k) {
        const double scaled =
            static_cast<double>(magnitude) * kPowersOfTen[static_cast<std::size_t>(k)];
        // Scaling only grows with k, so no later candidate can fit either. The double 1234.5678
        // succeeds at k = 4 with 12345678, but as a float it leaves here at k = 3, scaled to about
        // 1234567.8, and std::to_chars writes it.
        if (scaled >= ShortDecimalLimits<Real>::kMaxDigits) {
            return nullptr;
        }
        // The product may be off by a rounding error, so the nearest whole number is taken and the
        // division below decides whether it is right. A number too small for this k rounds to 0
        // and waits for a larger one.
        const double digits = std::nearbyint(scaled);
        // Both operands are exact in Real, so the quotient is the decimal read back to Real.
        if (digits < 1 || static_cast<Real>(digits) /
                                  static_cast<Real>(kPowersOfTen[static_cast<std::size_t>(k)]) !=
                              magnitude) {
            continue;
        }
        std::array<char, 24> text;
        const auto end = std::to_chars(text.data(), text.data() + text.size(),
                                       static_cast<std::uint64_t>(digits))
                             .ptr;
        const auto length = static_cast<int>(end - text.data());
        // For 1234.5678, 8 digits less k = 4 leave 4 before the full stop. For 0.05, the single
        // digit 5 with k = 2 gives -1, so one zero goes between the full stop and the 5.
        const int whole = length - k;  // digits before the full stop; none or fewer when < 1
        if (whole <= 0) {
            *out++ = '0';
            *out++ = '.';
            out = std::fill_n(out, -whole, '0');
            return std::copy(text.data(), end, out);
        }
        out = std::copy(text.data(), text.data() + whole, out);
        if (k > 0) {
            *out++ = '.';
            out = std::copy(text.data() + whole, end, out);
        }
        return out;
    }
    // No candidate with up to six decimals reads back, as for 1.0 / 3.
    return nullptr;
}

template <typename Real>
void FormatReal(Real number, Text& text) {
    // Zero has to leave first: FormatShortDecimal takes positive numbers only, and zero would
    // otherwise count as below 1e-6 and be written with an exponent.
    if (number == 0) {
        text.assign(L"0");  // also for -0
        return;
    }
    // Not-a-number and the infinities get words that IsNonFiniteWord knows, so ParseReal refuses
    // such a text as not finite rather than as malformed.
    if (std::isnan(number)) {
        text.assign(L"nan");
        return;
    }
    if (std::isinf(number)) {
        text.assign(number < 0 ? L"-inf" : L"inf");
        return;
    }
    std::array<char, 64> buffer;
    const Real magnitude = std::fabs(number);
    // Fixed notation is kept to magnitudes from 1e-6 up to, but not including, 1e15; others get an
    // exponent, so 1e15 becomes 1e+15. The range also keeps the text within the buffer, as 1e300
    // in fixed notation would need 301 characters.
    const bool ordinary = magnitude >= Real(1e-6) && magnitude < Real(1e15);
    if (ordinary) {
        char* start = buffer.data();
        // FormatShortDecimal sees only the magnitude, so the sign is written here and the digits
        // follow it.
        if (number < 0) {
            *start++ = '-';
        }
        if (char* end = FormatShortDecimal(magnitude, start)) {
            AssignAscii(buffer.data(), end, text);
            return;
        }
    }
    // Starts again at the front of the buffer with the signed number, overwriting a minus already
    // placed there.
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                      ordinary ? std::chars_format::fixed : std::chars_format::scientific);
    AssignAscii(buffer.data(), result.ptr, text);
}

std::wstring TypeName(const TypeDecl& type) {
    return text::Widen(ElementTypeName(type.element));
}

// A double as messages show it, in the same form FormatValue gives an LREAL; ValueFromNumber also
// stores this text in a STRING.
std::wstring NumberText(double number) {
    Text out;
    FormatReal(number, out);
    return out;
}

// Copies an ASCII text into `buffer`; false when it is too long or holds other characters.
bool ToAscii(const Text& text, std::array<char, kMaxNumberText>& buffer) {
    // Keeps the loop inside the buffer. No terminating NUL is added, so the caller must take the
    // length from `text`.
    if (text.size() > buffer.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The lower bound also covers platforms where wchar_t is signed. Control characters pass
        // here and fail the number checks later.
        if (text[i] <= 0 || text[i] > 0x7E) {
            return false;
        }
        buffer[i] = static_cast<char>(text[i]);
    }
    return true;
}

// Optional sign, digits with at most one full stop among them (at least one digit), then an
// optional exponent: e or E, an optional sign, digits.
bool IsDecimalNumber(std::string_view s) {
    // This runs before from_chars, which would accept words such as inf and would stop quietly at
    // the first character it cannot use. Both .5 and 5. pass, as the digits on either side of the
    // full stop are counted together; a lone full stop does not.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < s.size() && text::IsAsciiDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && text::IsAsciiDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        std::size_t exponentDigits = 0;
        while (i < s.size() && text::IsAsciiDigit(s[i])) {
            ++i;
            ++exponentDigits;
        }
        // An exponent mark without digits, as in 1e or 1e+, makes the whole text no number.
        if (exponentDigits == 0) {
            return false;
        }
    }
    // Anything left over refuses the text, so 1,5 fails at the comma.
    return i == s.size();
}

// Lets ParseReal give these words their own reason; IsDecimalNumber would refuse them anyway, but
// as malformed.
bool IsNonFiniteWord(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
    }
    return text::EqualsIgnoringAsciiCase(s, "inf") ||
           text::EqualsIgnoringAsciiCase(s, "infinity") || text::EqualsIgnoringAsciiCase(s, "nan");
}

template <typename Integer>
Error ParseInteger(std::string_view s, const Text& original, const TypeDecl& type, Value& value,
                   std::wstring& reason) {
    // One optional sign, then digits only. from_chars takes a minus but no plus, so a plus is
    // dropped first, and a sign after it ("+-5") makes the text no number.
    std::string_view digits = s;
    const bool plus = !digits.empty() && digits[0] == '+';
    if (plus) {
        digits.remove_prefix(1);
    }
    const bool minus = !plus && !digits.empty() && digits[0] == '-';
    // A lone minus is refused because something must follow it. The sign is skipped only when no
    // plus was dropped, so in +-5 the minus is tested as a digit and fails.
    const bool wellFormed =
        digits.size() > (minus ? 1u : 0u) &&
        std::all_of(digits.begin() + (minus ? 1 : 0), digits.end(), text::IsAsciiDigit<char>);
    if (!wellFormed) {
        reason = text::Quoted(original) + L" is not a whole number";
        return Error::BadValue;
    }
    // Reading into 64 bits lets one comparison serve both integer types: 40000 for an INT is read
    // and then fails the limits. A number beyond 64 bits sets ec and gets the same reason.
    long long number = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (result.ec != std::errc{} || number < std::numeric_limits<Integer>::min() ||
        number > std::numeric_limits<Integer>::max()) {
        reason = text::Quoted(original) + L" is out of the range of " + TypeName(type) + L" (" +
                 text::Widen(text::BoundsText(std::numeric_limits<Integer>::min(),
                                              std::numeric_limits<Integer>::max())) +
                 L")";
        return Error::BadValue;
    }
    value = static_cast<Integer>(number);
    return Error::Success;
}

template <typename Real>
Error ParseReal(std::string_view s, const Text& original, const TypeDecl& type, Value& value,
                std::wstring& reason) {
    if (IsNonFiniteWord(s)) {
        reason = text::Quoted(original) + L" is not a finite number; " + TypeName(type) +
                 L" holds finite numbers only";
        return Error::BadValue;
    }
    if (!IsDecimalNumber(s)) {
        reason = text::Quoted(original) +
                 L" is not a decimal number (write e.g. -12.5 or 1.5e3, with a full stop)";
        return Error::BadValue;
    }
    // There is a first character, since IsDecimalNumber requires a digit. from_chars takes no
    // plus, so it is dropped.
    if (s[0] == '+') {
        s.remove_prefix(1);
    }
    // Read directly as Real, so a REAL is rounded once from the text and not a second time by way
    // of double.
    Real number = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), number);
    if (result.ec != std::errc{} || !std::isfinite(number)) {
        reason = text::Quoted(original) + L" is out of the range of " + TypeName(type) +
                 L": too large, or too close to zero";
        return Error::BadValue;
    }
    value = number;
    return Error::Success;
}

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

Error StoreString(const Text& text, const TypeDecl& type, Value& value, std::wstring& reason) {
    // The length is checked before `value` is touched, so a text that is too long changes nothing.
    if (const Error error = CheckStringLength(text, type, reason); error != Error::Success) {
        return error;
    }
    // Assigning to a string already held can reuse its storage; only a value of another type is
    // replaced by a new string.
    if (auto* held = std::get_if<std::wstring>(&value)) {
        *held = text;
    } else {
        value.emplace<std::wstring>(text);
    }
    return Error::Success;
}

}  // namespace

// The exact type of each literal selects the variant's alternative, and the pairs must match those
// in HoldsType: an INT is held as std::int16_t, a REAL as float. STRING leaves the switch for the
// final return, so every path returns a value.
Value DefaultValue(ElementType type) {
    switch (type) {
        case ElementType::Bool:
            return false;
        case ElementType::Int:
            return std::int16_t{0};
        case ElementType::Dint:
            return std::int32_t{0};
        case ElementType::Real:
            return 0.0f;
        case ElementType::Lreal:
            return 0.0;
        case ElementType::String:
            break;
    }
    return std::wstring();
}

bool HoldsType(const Value& value, ElementType type) {
    switch (type) {
        case ElementType::Bool:
            return std::holds_alternative<bool>(value);
        case ElementType::Int:
            return std::holds_alternative<std::int16_t>(value);
        case ElementType::Dint:
            return std::holds_alternative<std::int32_t>(value);
        case ElementType::Real:
            return std::holds_alternative<float>(value);
        case ElementType::Lreal:
            return std::holds_alternative<double>(value);
        case ElementType::String:
            break;
    }
    return std::holds_alternative<std::wstring>(value);
}

// The case numbers follow the order of alternatives in Value. If that order changes, they must
// change with it, or std::get throws for an alternative that is not held.
void FormatValue(const Value& value, Text& text) {
    switch (value.index()) {
        case 0:
            text.assign(std::get<bool>(value) ? L"TRUE" : L"FALSE");
            return;
        case 1:
            FormatInteger(std::get<std::int16_t>(value), text);
            return;
        case 2:
            FormatInteger(std::get<std::int32_t>(value), text);
            return;
        case 3:
            FormatReal(std::get<float>(value), text);
            return;
        case 4:
            FormatReal(std::get<double>(value), text);
            return;
        default:
            text = std::get<std::wstring>(value);
            return;
    }
}

// Counts wchar_t units; a text of exactly stringLength passes.
Error CheckStringLength(const std::wstring& text, const TypeDecl& type, std::wstring& reason) {
    if (text.size() > type.stringLength) {
        reason = L"the text is " + std::to_wstring(text.size()) + L" characters long; " +
                 L"this STRING holds at most " + std::to_wstring(type.stringLength);
        return Error::BadValue;
    }
    return Error::Success;
}

Error ParseValue(const Text& text, const TypeDecl& type, Value& value, std::wstring& reason) {
    // STRING comes before the tests for empty text and spaces, because both are ordinary content
    // there.
    if (type.element == ElementType::String) {
        return StoreString(text, type, value, reason);
    }
    if (text.empty()) {
        reason = L"an empty text is no value of " + TypeName(type);
        return Error::BadValue;
    }
    // front and back need a non-empty text, which the test above ensures. Spaces inside the text
    // are left to the parsers, which accept none.
    if (IsSpace(text.front()) || IsSpace(text.back())) {
        reason = text::Quoted(text) + L" has leading or trailing spaces, which " + TypeName(type) +
                 L" values may not have";
        return Error::BadValue;
    }
    // BOOL compares whole texts rather than numbers, so 01 is refused although 1 is accepted.
    if (type.element == ElementType::Bool) {
        if (text::EqualsIgnoringAsciiCase(text, L"TRUE") || text == L"1") {
            value = true;
        } else if (text::EqualsIgnoringAsciiCase(text, L"FALSE") || text == L"0") {
            value = false;
        } else {
            reason = text::Quoted(text) + L" is not a BOOL value; write TRUE, FALSE, 1 or 0";
            return Error::BadValue;
        }
        return Error::Success;
    }
    // Tested ahead of ToAscii, which would refuse the text too, but then with the less helpful
    // reason that it is not a number.
    if (text.size() > kMaxNumberText) {
        reason = text::Quoted(text) + L" is " + std::to_wstring(text.size()) +
                 L" characters long; a number text for " + TypeName(type) + L" may have at most " +
                 std::to_wstring(kMaxNumberText) + L" characters";
        return Error::BadValue;
    }
    std::array<char, kMaxNumberText> buffer;
    if (!ToAscii(text, buffer)) {
        reason = text::Quoted(text) + L" is not a number";
        return Error::BadValue;
    }
    const std::string_view s(buffer.data(), text.size());
    // STRING and BOOL have returned by now, so the default case stands for LREAL.
    switch (type.element) {
        case ElementType::Int:
            return ParseInteger<std::int16_t>(s, text, type, value, reason);
        case ElementType::Dint:
            return ParseInteger<std::int32_t>(s, text, type, value, reason);
        case ElementType::Real:
            return ParseReal<float>(s, text, type, value, reason);
        default:
            return ParseReal<double>(s, text, type, value, reason);
    }
}

Error ValueFromNumber(double number, const TypeDecl& type, Value& value, std::wstring& reason) {
    // Needed ahead of the switch: the LREAL case stores the number without a test of its own, and
    // an infinity equals its own truncation, so it would pass as whole.
    if (!std::isfinite(number)) {
        reason = L"the number " + NumberText(number) + L" is not finite";
        return Error::BadValue;
    }
    const auto outOfRange = [&]() {
        reason = L"the number " + NumberText(number) + L" is out of the range of " + TypeName(type);
        return Error::BadValue;
    };
    const auto notWhole = [&]() {
        reason = L"the number " + NumberText(number) + L" is not a whole number, as " +
                 TypeName(type) + L" needs";
        return Error::BadValue;
    };
    switch (type.element) {
        case ElementType::Bool:
            // Negative zero compares equal to 0 and becomes FALSE.
            if (number != 0 && number != 1) {
                reason = L"the number " + NumberText(number) + L" is no BOOL value; use 0 or 1";
                return Error::BadValue;
            }
            value = number == 1;
            return Error::Success;
        case ElementType::Int:
            // Wholeness is tested before range, so 40000.5 for an INT is reported as not whole and
            // 40000 as out of range.
            if (std::trunc(number) != number) {
                return notWhole();
            }
            // The range test must precede the cast, as converting a double outside the target's
            // range is undefined behaviour.
            if (number < -32768 || number > 32767) {
                return outOfRange();
            }
            value = static_cast<std::int16_t>(number);
            return Error::Success;
        case ElementType::Dint:
            if (std::trunc(number) != number) {
                return notWhole();
            }
            // Both limits are exact in a double, so the comparison itself loses nothing.
            if (number < -2147483648.0 || number > 2147483647.0) {
                return outOfRange();
            }
            value = static_cast<std::int32_t>(number);
            return Error::Success;
        case ElementType::Real: {
            // Also guards the cast below, which is undefined for a double beyond the range of
            // float.
            if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
                return outOfRange();
            }
            const auto single = static_cast<float>(number);
            // A number such as 1e-50 would silently turn into zero as a float, so it is refused.
            // Ordinary rounding is accepted: 0.1 becomes the nearest float.
            if (single == 0.0f && number != 0.0) {
                return outOfRange();
            }
            value = single;
            return Error::Success;
        }
        case ElementType::Lreal:
            value = number;
            return Error::Success;
        case ElementType::String:
            break;
    }
    // A STRING takes the number's text under the usual length limit: 1234.5 needs 6 characters, so
    // a STRING of 5 refuses it.
    return StoreString(NumberText(number), type, value, reason);
}

}  // namespace zal::access
