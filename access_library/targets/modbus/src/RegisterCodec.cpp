#include "access_library/targets/modbus/RegisterCodec.h"

#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"

#include <bit>
#include <cstddef>

namespace zal::access::modbus {
namespace {

// The bytes of a value are numbered from its most significant (A) down. In ABCD order register i
// holds bytes 2i (high) and 2i+1 (low); the word-swapped orders reverse the registers, the
// byte-swapped ones swap the two bytes inside every register.
constexpr bool SwapsWords(WordOrder order) {
    return order == WordOrder::CDAB || order == WordOrder::DCBA;
}
constexpr bool SwapsBytes(WordOrder order) {
    return order == WordOrder::BADC || order == WordOrder::DCBA;
}

constexpr std::uint16_t SwapBytes(std::uint16_t r) {
    return static_cast<std::uint16_t>(((r & 0xFFu) << 8) | (r >> 8));
}

// The bits of a value of `count` registers (1, 2 or 4) into `out`, in `order`.
void PutBits(std::uint64_t bits, std::size_t count, WordOrder order, std::span<std::uint16_t> out) {
    for (std::size_t i = 0; i < count; ++i) {
        // Register i in ABCD order holds the i-th most significant 16 bits.
        auto r = static_cast<std::uint16_t>((bits >> (16 * (count - 1 - i))) & 0xFFFFu);
        if (SwapsBytes(order)) {
            r = SwapBytes(r);
        }
        out[SwapsWords(order) ? count - 1 - i : i] = r;
    }
}

// The bits of a value of `count` registers from `in`, in `order`; registers missing from `in`
// read as 0.
std::uint64_t GetBits(std::span<const std::uint16_t> in, std::size_t count, WordOrder order) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = SwapsWords(order) ? count - 1 - i : i;
        std::uint16_t r = at < in.size() ? in[at] : 0;
        if (SwapsBytes(order)) {
            r = SwapBytes(r);
        }
        bits = (bits << 16) | r;
    }
    return bits;
}

std::wstring CodePoint(wchar_t c) {
    return text::Widen(text::CodePointText(static_cast<std::uint32_t>(c)));
}

// A STRING as Latin-1 bytes, two a register, the first character in the high byte (the low byte
// in the byte-swapped orders), padded with NUL.
Error EncodeString(const std::wstring& text, const TypeDecl& type, WordOrder order,
                   std::span<std::uint16_t> out, std::wstring& reason) {
    if (const Error error = CheckStringLength(text, type, reason); error != Error::Success) {
        return error;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == 0 || static_cast<std::uint32_t>(c) > 0xFFu) {
            reason = L"the character " + CodePoint(c) + L" at position " + std::to_wstring(i + 1) +
                     L" cannot be stored: a STRING on Modbus registers holds Latin-1 characters "
                     L"U+0001 to U+00FF, one byte each";
            return Error::BadValue;
        }
    }
    for (std::size_t r = 0; r < out.size(); ++r) {
        const std::size_t first = 2 * r;
        const auto high = first < text.size() ? static_cast<std::uint16_t>(text[first]) : 0u;
        const auto low = first + 1 < text.size() ? static_cast<std::uint16_t>(text[first + 1]) : 0u;
        const auto word = static_cast<std::uint16_t>((high << 8) | low);
        out[r] = SwapsBytes(order) ? SwapBytes(word) : word;
    }
    return Error::Success;
}

std::wstring DecodeString(std::span<const std::uint16_t> in, const TypeDecl& type,
                          WordOrder order) {
    std::wstring text;
    for (std::size_t i = 0; i < type.stringLength; ++i) {
        const std::size_t r = i / 2;
        if (r >= in.size()) {
            break;
        }
        const std::uint16_t word = SwapsBytes(order) ? SwapBytes(in[r]) : in[r];
        const auto byte = static_cast<wchar_t>(i % 2 == 0 ? word >> 8 : word & 0xFFu);
        if (byte == 0) {
            break;
        }
        text += byte;
    }
    return text;
}

}  // namespace

Error EncodeRegisters(const Value& value, const TypeDecl& type, WordOrder order,
                      std::span<std::uint16_t> out, std::wstring& reason) {
    const std::uint32_t width = ElementWidth(type, RegisterArea::HoldingRegisters);
    if (width == 0 || out.size() != width || !HoldsType(value, type.element)) {
        reason = L"a value of " + text::Widen(ElementTypeName(type.element)) +
                 L" does not go into " + std::to_wstring(out.size()) + L" registers";
        return Error::Internal;
    }
    switch (type.element) {
        case ElementType::Bool:
            out[0] = std::get<bool>(value) ? 1 : 0;
            break;
        case ElementType::Int:
            PutBits(static_cast<std::uint16_t>(std::get<std::int16_t>(value)), 1, order, out);
            break;
        case ElementType::Dint:
            PutBits(static_cast<std::uint32_t>(std::get<std::int32_t>(value)), 2, order, out);
            break;
        case ElementType::Real:
            // NaN and the infinities encode like any other number; the library refuses them
            // before a write gets here.
            PutBits(std::bit_cast<std::uint32_t>(std::get<float>(value)), 2, order, out);
            break;
        case ElementType::Lreal:
            PutBits(std::bit_cast<std::uint64_t>(std::get<double>(value)), 4, order, out);
            break;
        case ElementType::String:
            return EncodeString(std::get<std::wstring>(value), type, order, out, reason);
    }
    return Error::Success;
}

Value DecodeRegisters(std::span<const std::uint16_t> in, const TypeDecl& type, WordOrder order) {
    switch (type.element) {
        case ElementType::Bool:
            return !in.empty() && in[0] != 0;
        case ElementType::Int:
            return static_cast<std::int16_t>(GetBits(in, 1, order));
        case ElementType::Dint:
            return static_cast<std::int32_t>(GetBits(in, 2, order));
        case ElementType::Real:
            return std::bit_cast<float>(static_cast<std::uint32_t>(GetBits(in, 2, order)));
        case ElementType::Lreal:
            return std::bit_cast<double>(GetBits(in, 4, order));
        case ElementType::String:
            return DecodeString(in, type, order);
    }
    return DefaultValue(type.element);
}

bool EncodeBit(const Value& value) {
    const bool* bit = std::get_if<bool>(&value);
    return bit != nullptr && *bit;
}

Value DecodeBit(std::uint8_t bit) {
    return bit != 0;
}

}  // namespace zal::access::modbus
