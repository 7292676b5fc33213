#pragma once

// The resolution of a read or write request: which symbol it names, whether the call suits that
// kind of variable, and which elements it covers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Binding.h"
#include "SymbolTable.h"
#include "access_library/targets/Target.h"
#include "access_library/text/Errors.h"
#include "library_interface/Text.h"

namespace zal::access::facade {

enum class Access { Variable, ArrayElement, IndexedElement, MatrixElement, Parameter, Range };

// One read or write as the caller asked for it: a single element, or for Access::Range the
// elements `first` to `second` (the last) of a one-dimensional array.
struct Request {
    Access access;
    const wchar_t* operation;
    const Text& name;  // the owner for Access::Parameter
    const Text* parameter = nullptr;
    std::int32_t first = 0;
    std::int32_t second = 0;
};

// What a request addresses on the target: the symbol, the ordinal of the first element in
// storage order, and how many elements from there.
struct Resolved {
    const Symbol* symbol = nullptr;
    std::size_t ordinal = 0;
    std::size_t count = 1;
};

// Finds what a request addresses among the loaded symbols, bound to the open target: the symbol,
// its first element's ordinal and the element count. On failure returns the code and puts the
// text into `message`, leaving `at` as it was.
Error Resolve(const Request& r, const LoadedSymbols& symbols, const Target& target, Resolved& at,
              std::wstring& message);

}  // namespace zal::access::facade
