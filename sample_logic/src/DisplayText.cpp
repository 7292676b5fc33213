/*
 * Turns numbers, variants and checksums into display text without consulting the program's locale:
 * the caller passes the decimal separator. A number is first rounded by std::to_chars in
 * scientific form, then its digits and exponent are laid out again in plain notation, so large and
 * small values show no exponent. Values without a text form yield kNoTextForm instead of an error.
 * No state is kept between calls; a caller that wants at most two decimals applies
 * RoundToHundredths before NumberToText.
 */
#include "sample_logic/DisplayText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <system_error>

namespace zal::logic {

namespace {

constexpr int kSignificantDigits = 15;

// Wide text from the ASCII characters of a narrow buffer.
void AppendAscii(Text& out, const char* first, const char* last) {
    for (const char* c = first; c != last; ++c) {
        out.push_back(static_cast<wchar_t>(*c));
    }
}

}  // namespace

Text NumberToText(double number, wchar_t decimalSeparator) {
    if (!std::isfinite(number)) {
        return kNoTextForm;
    }
    if (number == 0.0) {
        return L"0";  // negative zero too
    }

    // d.dddddddddddddde±x: the number rounded to 15 significant digits, with its decimal exponent.
    std::array<char, 64> buffer{};
    // The precision counts digits after the point, hence one less than the significant digits.
    // Fifteen digits hide binary noise: 0.1 + 0.2 shows as 0.3.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                            std::chars_format::scientific, kSignificantDigits - 1);
    if (error != std::errc{}) {
        return kNoTextForm;
    }

    const char* c = buffer.data();
    const bool negative = *c == '-';
    if (negative) {
        ++c;
    }
    std::string digits;
    for (; c != end && *c != 'e'; ++c) {
        if (*c != '.') {
            digits.push_back(*c);
        }
    }
    int exponent = 0;
    if (c != end) {
        ++c;  // 'e'
        // std::from_chars accepts a minus sign but no plus sign, so the plus must be skipped or
        // the exponent would stay 0.
        if (*c == '+') {
            ++c;
        }
        std::from_chars(c, end, exponent);
    }
    // For 1000 this leaves "1" with exponent 3; the layout below puts the integer zeros back.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    // The value is digits[0].digits[1..] times 10^exponent; write it out in plain digits.
    std::string integerPart;
    std::string fraction;
    if (exponent < 0) {
        integerPart = "0";
        // 0.05 is 5e-02, so one zero goes before the 5.
        fraction.assign(static_cast<std::size_t>(-exponent - 1), '0');
        fraction += digits;
    } else {
        // 1234.5 has exponent 3, so four digits form the integer part and "5" the fraction.
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            integerPart = digits;
            integerPart.append(integerDigits - digits.size(), '0');
        } else {
            integerPart = digits.substr(0, integerDigits);
            fraction = digits.substr(integerDigits);
        }
    }

    Text text;
    text.reserve(integerPart.size() + fraction.size() + 2);
    if (negative) {
        text.push_back(L'-');
    }
    AppendAscii(text, integerPart.data(), integerPart.data() + integerPart.size());
    if (!fraction.empty()) {
        text.push_back(decimalSeparator);
        AppendAscii(text, fraction.data(), fraction.data() + fraction.size());
    }
    return text;
}

Text VariantToText(const Variant& value, wchar_t decimalSeparator) {
    switch (value.kind()) {
        case Variant::Kind::Empty:
            return Text();
        case Variant::Kind::Number:
            return NumberToText(value.Number(), decimalSeparator);
        case Variant::Kind::TextValue:
            return value.TextValue();
        case Variant::Kind::Array:
            break;
    }
    return kNoTextForm;
}

Text ChecksumToHex(std::int32_t checksum) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    // Unsigned, a negative checksum shows its two's complement bits: -1 gives FFFFFFFF. Short
    // values get no leading zeros.
    auto value = static_cast<std::uint32_t>(checksum);
    if (value == 0) {
        return L"0";
    }
    Text text;
    while (value != 0) {
        // Remainders arrive lowest digit first, so each goes in front.
        text.insert(text.begin(), kDigits[value % 16U]);
        value /= 16U;
    }
    return text;
}

double RoundToHundredths(double number) {
    if (!std::isfinite(number)) {
        return number;
    }
    // Fixed notation with two decimals rounds the exact binary value, ties to even; reading it back
    // gives the double nearest to that decimal. Room for the 309 integer digits of the largest
    // double.
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                            std::chars_format::fixed, 2);
    if (error != std::errc{}) {
        return number;
    }
    double rounded = number;
    std::from_chars(buffer.data(), end, rounded);
    return rounded;
}

}  // namespace zal::logic
