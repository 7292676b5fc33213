#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "access_library/symbols/Project.h"
#include "access_library/text/Errors.h"
#include "library_interface/Text.h"

namespace zal::access {

// One element's value, held in the alternative of its element type: BOOL bool, INT int16_t,
// DINT int32_t, REAL float, LREAL double, STRING std::wstring.
using Value = std::variant<bool, std::int16_t, std::int32_t, float, double, std::wstring>;

// The value that a new element of the type holds: FALSE, 0 or the empty text.
Value DefaultValue(ElementType type);

// True when the value's alternative is the one of `type`.
bool HoldsType(const Value& value, ElementType type);

// Replaces `text` with the value's text form: INT and DINT in decimal, BOOL "TRUE" or "FALSE",
// REAL and LREAL as the shortest decimal text that reads back to the same number ("0" for zero,
// a full stop as decimal separator, an exponent only below 1e-6 or from 1e15 on), STRING as held.
void FormatValue(const Value& value, Text& text);

// Reads a value text for an element of `type` into `value`. On failure leaves `value` alone,
// returns Error::BadValue and puts the reason into `reason` (e.g. "70000 is out of the range of
// INT (-32768..32767)").
Error ParseValue(const Text& text, const TypeDecl& type, Value& value, std::wstring& reason);

// Error::Success when `text` fits a STRING of `type`; otherwise Error::BadValue with the reason in
// `reason` ("the text is 90 characters long; this STRING holds at most 80").
Error CheckStringLength(const std::wstring& text, const TypeDecl& type, std::wstring& reason);

// Takes a number (from a number variant) as an element of `type`: integral and in range for INT
// and DINT, 0 or 1 for BOOL, finite and in range for REAL and LREAL; for STRING its text form.
Error ValueFromNumber(double number, const TypeDecl& type, Value& value, std::wstring& reason);

}  // namespace zal::access
