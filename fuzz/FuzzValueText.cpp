// Feeds arbitrary texts to the value parser of every element type. An accepted text must give a
// value of that type whose text form parses back to the same value; a rejected one must leave the
// value alone and say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "access_library/symbols/ValueText.h"

namespace {

using namespace zal::access;

void Check(const std::wstring& text, TypeDecl type) {
    const Value before = DefaultValue(type.element);
    Value value = before;
    std::wstring reason;
    const Error error = ParseValue(text, type, value, reason);
    if (error != Error::Success) {
        if (!(value == before) || reason.empty()) {
            std::abort();
        }
        return;
    }
    if (!HoldsType(value, type.element)) {
        std::abort();
    }
    zal::Text formatted;
    FormatValue(value, formatted);
    Value again = DefaultValue(type.element);
    std::wstring reason2;
    if (ParseValue(formatted, type, again, reason2) != Error::Success || !(again == value)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every byte becomes one character, so all of Latin-1 and the ASCII corner cases are reached;
    // pairs of bytes past the first give wider characters too.
    std::wstring narrow(data, data + size);
    std::wstring wide;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        wide.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    }
    for (const TypeDecl type : {TypeDecl{ElementType::Bool, 0}, TypeDecl{ElementType::Int, 0},
                                TypeDecl{ElementType::Dint, 0}, TypeDecl{ElementType::Real, 0},
                                TypeDecl{ElementType::Lreal, 0}, TypeDecl{ElementType::String, 8},
                                TypeDecl{ElementType::String, kDefaultStringLength}}) {
        Check(narrow, type);
        Check(wide, type);
    }
    return 0;
}
