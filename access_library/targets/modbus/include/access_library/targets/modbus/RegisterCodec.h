#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "access_library/symbols/Project.h"
#include "access_library/symbols/RegisterLayout.h"
#include "access_library/symbols/ValueText.h"
#include "access_library/text/Errors.h"

// Conversions between element values and the 16-bit registers or bits of a Modbus device, as
// shifts and masks on register values: the host's byte order never matters.
namespace zal::access::modbus {

// Encodes one element for register areas into `out` (ElementWidth registers). Fails with BadValue
// and a reason when the value does not fit (a STRING character above U+00FF or U+0000, a text
// longer than the type's length), leaving `out` alone.
Error EncodeRegisters(const Value& value, const TypeDecl& type, WordOrder order,
                      std::span<std::uint16_t> out, std::wstring& reason);

// Decodes one element from `in` (ElementWidth registers); every register content gives a value
// (BOOL: 0 FALSE, anything else TRUE; REAL/LREAL may be NaN or infinite; a STRING ends at its
// first NUL or after the type's length).
Value DecodeRegisters(std::span<const std::uint16_t> in, const TypeDecl& type, WordOrder order);

// A BOOL element as a coil or discrete input, and back.
bool EncodeBit(const Value& value);
Value DecodeBit(std::uint8_t bit);

}  // namespace zal::access::modbus
