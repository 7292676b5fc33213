/*
 * Builds the message texts for requests that fail, from the request, the loaded symbols and the
 * target's own data. Describe turns a request into the prefix that callers pass on as `what`, and
 * the other functions append their reason to it or return a bare reason. Nothing here decides
 * whether a request is valid or changes any state: the caller has already found the fault and
 * picks the matching text. Names pass through ShowName when they come from a request, while names
 * of declared symbols are printed as they are.
 */
#include "ErrorTexts.h"

#include "access_library/symbols/SymbolsParser.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"

namespace zal::access::facade {
namespace {

const wchar_t* AreaLongName(RegisterArea area) {
    switch (area) {
        case RegisterArea::Coils:
            return L"coils";
        case RegisterArea::DiscreteInputs:
            return L"discrete inputs";
        case RegisterArea::HoldingRegisters:
            return L"holding registers";
        case RegisterArea::InputRegisters:
            // Leaves the switch for the return below, so the function yields a text on every path.
            // With no default case, a compiler can point out an area added later.
            break;
    }
    return L"input registers";
}

std::wstring BoundsText(const Dimension& d) {
    return text::Widen(text::BoundsText(d.lower, d.upper));
}

}  // namespace

std::wstring ShowName(const Text& name) {
    // An empty name would otherwise vanish from the message; the quotes make it visible.
    if (name.empty() || name.size() > kMaxNameLength) {
        return text::Quoted(name);
    }
    for (const wchar_t c : name) {
        // The dot is let through so that a dotted name stays unquoted; one other character outside
        // the name set is enough to quote the whole name.
        if (!text::IsNameChar(c) && c != L'.') {
            return text::Quoted(name);
        }
    }
    return name;
}

// Looks nothing up, so it also works for undeclared names and with no resource open. What `first`
// and `second` mean depends on the access: a range with 2 and 5 ends in "[2..5]", a matrix element
// with the same numbers in "[2, 5]", and an indexed element with 4 in ", position 4".
std::wstring Describe(const Request& r) {
    std::wstring out = std::wstring(r.operation) + L" ";
    switch (r.access) {
        case Access::Variable:
            return out + ShowName(r.name);
        case Access::ArrayElement:
            return out + ShowName(r.name) + L"[" + std::to_wstring(r.first) + L"]";
        case Access::IndexedElement:
            return out + ShowName(r.name) + L", position " + std::to_wstring(r.first);
        case Access::MatrixElement:
            return out + ShowName(r.name) + L"[" + std::to_wstring(r.first) + L", " +
                   std::to_wstring(r.second) + L"]";
        case Access::Range:
            return out + ShowName(r.name) + L"[" + std::to_wstring(r.first) + L".." +
                   std::to_wstring(r.second) + L"]";
        case Access::Parameter:
            break;
    }
    // Only a Parameter request gets here, and it must carry a non-null `parameter`; the other
    // kinds return above, as theirs may be null.
    return out + ShowName(r.name) + L"." + ShowName(*r.parameter);
}

std::wstring LocationText(const RegisterLocation& location, bool withOrder) {
    std::wstring out =
        text::Widen(RegisterAreaName(location.area)) + L" " + std::to_wstring(location.address);
    if (withOrder) {
        out += L" ORDER " + text::Widen(WordOrderName(location.order));
    }
    return out;
}

// Reads the kind from the declaration, so `symbol.decl` must be set. The calls named here must be
// kept in step with the interface.
std::wstring KindAdvice(const Symbol& symbol) {
    const VariableDecl& d = *symbol.decl;
    const std::wstring shape = text::Widen(d.ShapeText());
    switch (d.kind) {
        case VariableKind::Scalar:
            return symbol.Name() + L" is a single value (" + shape +
                   L"); use ReadVariable and WriteVariable";
        case VariableKind::Array1:
            return symbol.Name() + L" is a one-dimensional array (" + shape +
                   L"); use the ArrayElement, IndexedElement or ArrayRange reads and writes";
        case VariableKind::Array2:
            return symbol.Name() + L" is a two-dimensional array (" + shape +
                   L"); use the MatrixElement or IndexedElement reads and writes";
        case VariableKind::Parameter:
            break;
    }
    return symbol.Name() + L" is a parameter (" + shape +
           L"); use ReadParameter and WriteParameter";
}

std::wstring OutOfBoundsText(const std::wstring& what, const wchar_t* which, std::int32_t index,
                             const Dimension& bounds) {
    return what + L": " + which + L" " + std::to_wstring(index) + L" out of bounds " +
           BoundsText(bounds);
}

// For a matrix of 2 rows and 3 columns `elements` is 6, so position 7 gives "position 7 out of
// 1..6"; position 4 would be the first element of the second row. The count is 64 bits wide, as a
// product of two dimensions can exceed the 32 bits of a position.
std::wstring PositionOutOfBoundsText(const std::wstring& what, std::int32_t position,
                                     std::int64_t elements, const Symbol& symbol) {
    return what + L": position " + std::to_wstring(position) + L" out of 1.." +
           std::to_wstring(elements) + L" (" + symbol.Name() + L" has " +
           std::to_wstring(elements) + L" elements, counted from 1 row by row)";
}

std::wstring ReversedRangeText(const std::wstring& what, std::int32_t first, std::int32_t last) {
    return what + L": the first index " + std::to_wstring(first) + L" lies above the last index " +
           std::to_wstring(last);
}

std::wstring UnknownVariableText(const std::wstring& what, const std::wstring& projectName,
                                 const Text& name) {
    return what + L": the symbols of project " + projectName + L" declare no variable " +
           ShowName(name);
}

// Takes the owner first but names the parameter first: OS and par01 give "no parameter par01 of
// OS".
std::wstring UnknownParameterText(const std::wstring& what, const std::wstring& projectName,
                                  const Text& owner, const Text& parameter) {
    return what + L": the symbols of project " + projectName + L" declare no parameter " +
           ShowName(parameter) + L" of " + ShowName(owner);
}

std::wstring NotAnOwnerText(const std::wstring& what, const Symbol& owner) {
    return what + L": " + owner.Name() + L" is a variable, not an owner of parameters";
}

std::wstring NotOnTargetText(const Symbol& symbol, const Target& target) {
    // The target's own reason wins, as it can be more precise; the general text is used only when
    // the target returns an empty one. Neither starts with the call.
    std::wstring why = target.NotFoundReason(symbol.decl->name);
    if (why.empty()) {
        why = symbol.Name() + L" is not on the target; the target runs project " +
              text::Widen(target.ProjectName()) + L", which has no such variable";
    }
    return why;
}

// The order of the arguments matters: the first is reported as the symbols' side, the second as
// the target's.
std::wstring ShapeMismatchText(const VariableDecl& declared, const VariableDecl& actual) {
    return L"declared " + text::Widen(declared.ShapeText()) + L" in the symbols, but is " +
           text::Widen(actual.ShapeText()) + L" on the target";
}

std::wstring LocationMismatchText(const RegisterLocation& declared,
                                  const RegisterLocation& actual) {
    // The word order is shown on both sides only when it differs. Without it, two locations with
    // the same area and address but different orders would read as the same place.
    const bool orders = declared.order != actual.order;
    return L"declared at " + LocationText(declared, orders) + L" in the symbols, but at " +
           LocationText(actual, orders) + L" on the target";
}

std::wstring ReadOnlyText(const Symbol& symbol, const std::wstring& what) {
    std::wstring where = L"the target lets clients only read it";
    // A symbol without a location keeps the general reason above; with one, the message can name
    // the register area that makes it read-only.
    if (symbol.location) {
        where = L"it lives in the target's " + std::wstring(AreaLongName(symbol.location->area)) +
                L" (" + LocationText(*symbol.location, false) + L"), which clients can only read";
    }
    return what + L": " + symbol.Name() + L" is read-only: " + where;
}

}  // namespace zal::access::facade
