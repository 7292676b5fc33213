// Feeds arbitrary registers (two bytes each, high byte first) to the register codec's decoder for
// every type and order: any content gives a value, and a value that encodes decodes to itself.
// Numbers are a bijection, so they encode back to the very registers. The same bytes, taken as a
// text, go to the STRING encoder: accepted texts read back unchanged, refused ones write nothing.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "access_library/targets/modbus/RegisterCodec.h"

namespace {

using namespace zal::access;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool SameValue(const Value& a, const Value& b) {
    if (const auto* f = std::get_if<float>(&a)) {
        return std::holds_alternative<float>(b) &&
               std::bit_cast<std::uint32_t>(*f) == std::bit_cast<std::uint32_t>(std::get<float>(b));
    }
    if (const auto* d = std::get_if<double>(&a)) {
        return std::holds_alternative<double>(b) &&
               std::bit_cast<std::uint64_t>(*d) ==
                   std::bit_cast<std::uint64_t>(std::get<double>(b));
    }
    return a == b;
}

void DecodeEncode(const std::vector<std::uint16_t>& registers, const TypeDecl& type,
                  WordOrder order) {
    const std::uint32_t width = modbus::ElementWidth(type, RegisterArea::HoldingRegisters);
    if (registers.size() < width) {
        return;
    }
    const std::span<const std::uint16_t> in(registers.data(), width);
    const Value value = modbus::DecodeRegisters(in, type, order);
    Require(HoldsType(value, type.element));
    std::vector<std::uint16_t> out(width);
    std::wstring reason;
    // Whatever a device sends decodes to a value that can be written back.
    Require(modbus::EncodeRegisters(value, type, order, out, reason) == Error::Success);
    Require(SameValue(modbus::DecodeRegisters(out, type, order), value));
    if (type.element != ElementType::Bool && type.element != ElementType::String) {
        Require(std::equal(out.begin(), out.end(), in.begin()));
    }
}

void EncodeText(const std::uint8_t* data, std::size_t size, WordOrder order) {
    // Three bytes a character, so that characters above U+FFFF and U+0000 occur.
    std::wstring text;
    for (std::size_t i = 0; i + 2 < size; i += 3) {
        text += static_cast<wchar_t>(((data[i] & 0x1Fu) << 16) | (std::uint32_t{data[i + 1]} << 8) |
                                     data[i + 2]);
    }
    const TypeDecl type{ElementType::String, size > 0 ? 1 + data[0] % 246u : 1};
    std::vector<std::uint16_t> out(modbus::ElementWidth(type, RegisterArea::InputRegisters),
                                   0xA5A5);
    std::wstring reason;
    if (modbus::EncodeRegisters(text, type, order, out, reason) != Error::Success) {
        Require(!reason.empty());
        for (const std::uint16_t r : out) {
            Require(r == 0xA5A5);
        }
        return;
    }
    Require(std::get<std::wstring>(modbus::DecodeRegisters(out, type, order)) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint16_t> registers(size / 2);
    for (std::size_t i = 0; i < registers.size(); ++i) {
        registers[i] = static_cast<std::uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
    }
    const std::uint32_t stringLength = size > 0 ? 1 + data[0] % 246u : 1;
    const TypeDecl types[] = {{ElementType::Bool, 0},  {ElementType::Int, 0},
                              {ElementType::Dint, 0},  {ElementType::Real, 0},
                              {ElementType::Lreal, 0}, {ElementType::String, stringLength}};
    for (const WordOrder order :
         {WordOrder::ABCD, WordOrder::CDAB, WordOrder::BADC, WordOrder::DCBA}) {
        for (const TypeDecl& type : types) {
            DecodeEncode(registers, type, order);
        }
        EncodeText(data, size, order);
    }
    const std::uint8_t bit = size > 0 ? data[0] : 0;
    Require(std::get<bool>(modbus::DecodeBit(bit)) == (bit != 0));
    Require(modbus::EncodeBit(modbus::DecodeBit(bit)) == (bit != 0));
    return 0;
}
