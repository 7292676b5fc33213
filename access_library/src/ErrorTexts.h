#pragma once

// The texts of the library's failures that say what a request addressed and why it cannot reach
// it. Each starts with `what`, the call and what it named (Describe), where it takes one.

#include <cstdint>
#include <string>

#include "Request.h"
#include "SymbolTable.h"
#include "access_library/symbols/Project.h"
#include "access_library/targets/Target.h"
#include "library_interface/Text.h"

namespace zal::access::facade {

// A name as messages show it: as it stands when it looks like a name, else quoted and cut short.
std::wstring ShowName(const Text& name);

// The call and what it names: "ReadArrayElement Pieces[3]", "ReadParameter OS.par01".
std::wstring Describe(const Request& r);

// "HR 100", with " ORDER CDAB" when `withOrder`.
std::wstring LocationText(const RegisterLocation& location, bool withOrder);

// Says what kind of variable `symbol` is and which calls reach it.
std::wstring KindAdvice(const Symbol& symbol);

// `which` ("index", "first index", ...) lies outside the declared bounds.
std::wstring OutOfBoundsText(const std::wstring& what, const wchar_t* which, std::int32_t index,
                             const Dimension& bounds);
// The position of an IndexedElement call lies outside 1..elements.
std::wstring PositionOutOfBoundsText(const std::wstring& what, std::int32_t position,
                                     std::int64_t elements, const Symbol& symbol);
// A range whose first index lies above its last.
std::wstring ReversedRangeText(const std::wstring& what, std::int32_t first, std::int32_t last);

// Names the loaded symbols do not declare.
std::wstring UnknownVariableText(const std::wstring& what, const std::wstring& projectName,
                                 const Text& name);
std::wstring UnknownParameterText(const std::wstring& what, const std::wstring& projectName,
                                  const Text& owner, const Text& parameter);
// A variable named as the owner of a parameter.
std::wstring NotAnOwnerText(const std::wstring& what, const Symbol& owner);

// Why `symbol` is not on the target: the target's own reason, or that its project lacks it.
std::wstring NotOnTargetText(const Symbol& symbol, const Target& target);
// How the target's variable differs from the declared one, for Binding::Mismatch.
std::wstring ShapeMismatchText(const VariableDecl& declared, const VariableDecl& actual);
std::wstring LocationMismatchText(const RegisterLocation& declared, const RegisterLocation& actual);

// A write to `symbol`, which the target lets clients only read.
std::wstring ReadOnlyText(const Symbol& symbol, const std::wstring& what);

}  // namespace zal::access::facade
