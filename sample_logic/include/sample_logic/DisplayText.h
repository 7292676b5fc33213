#pragma once

#include <cstdint>

#include "library_interface/Text.h"
#include "library_interface/Variant.h"

// The texts the window displays for values and checksums.
namespace zal::logic {

// The caption shown for a value that has no text form.
inline constexpr const wchar_t* kNoTextForm = L"???";

// A number in its shortest plain decimal form with at most 15 significant digits: no exponent, no
// thousands separators, no trailing zeros, no separator for a whole number, a leading zero below 1
// and "-" for a negative number. Non-finite numbers have no text form.
Text NumberToText(double number, wchar_t decimalSeparator);

// The default value-to-text conversion: a text unchanged, an empty value as the empty text, a
// number as NumberToText gives it. An array has no text form.
Text VariantToText(const Variant& value, wchar_t decimalSeparator);

// A checksum taken as an unsigned 32-bit number, in upper-case hexadecimal without leading zeros;
// zero is "0".
Text ChecksumToHex(std::int32_t checksum);

// The number rounded to two decimal places, exact halves to the even hundredth. Non-finite numbers
// come back unchanged.
double RoundToHundredths(double number);

}  // namespace zal::logic
