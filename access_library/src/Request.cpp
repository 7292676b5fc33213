/*
 * Turns a request into the symbol, first ordinal and element count it covers, or into an error
 * code with its text. Resolve looks the name up, then checks that the access suits the variable's
 * kind, then the indices, and last the binding to the target, so a request that is wrong in
 * several ways reports the earliest of these. When the lookup finds nothing, UnknownName picks the
 * error that fits best.
 */
#include "Request.h"

#include <utility>

#include "ErrorTexts.h"
#include "access_library/symbols/Project.h"

namespace zal::access::facade {
namespace {

Error Failure(Error error, std::wstring text, std::wstring& message) {
    message = std::move(text);
    return error;
}

// A name the loaded symbols do not declare: an unknown variable, an unknown parameter, or a
// variable named as an owner of parameters.
Error UnknownName(const Request& r, const LoadedSymbols& symbols, std::wstring& message) {
    // For these accesses the name is the variable itself, so there is no owner to look into.
    if (r.access != Access::Parameter) {
        return Failure(Error::UnknownName,
                       UnknownVariableText(Describe(r), symbols.projectName, r.name), message);
    }
    // The owner and parameter pair was not found, so see whether the owner's name alone is a
    // declared variable. If it is one of another kind, such as a scalar, the caller used the wrong
    // kind of call, which says more than an unknown name.
    const Symbol* owner = symbols.byName.Find(r.name);
    if (owner != nullptr && owner->decl->kind != VariableKind::Parameter) {
        return Failure(Error::WrongKind, NotAnOwnerText(Describe(r), *owner), message);
    }
    return Failure(Error::UnknownName,
                   UnknownParameterText(Describe(r), symbols.projectName, r.name, *r.parameter),
                   message);
}

}  // namespace

Error Resolve(const Request& r, const LoadedSymbols& symbols, const Target& target, Resolved& at,
              std::wstring& message) {
    // A parameter request must carry a non-null `parameter`, since it is dereferenced here and in
    // UnknownName.
    const Symbol* named = r.access == Access::Parameter ? symbols.byName.Find(r.name, *r.parameter)
                                                        : symbols.byName.Find(r.name);
    if (named == nullptr) {
        return UnknownName(r, symbols, message);
    }
    const Symbol& symbol = *named;
    const VariableDecl& d = *symbol.decl;
    const auto wrongKind = [&](const wchar_t* more) {
        return Failure(Error::WrongKind, Describe(r) + L": " + KindAdvice(symbol) + more, message);
    };
    const auto outOfBounds = [&](const wchar_t* which, std::int32_t index,
                                 const Dimension& bounds) {
        return Failure(Error::IndexOutOfBounds, OutOfBoundsText(Describe(r), which, index, bounds),
                       message);
    };
    // These values stand for a scalar or a parameter, which is one element at ordinal 0; the array
    // cases replace them.
    std::size_t ordinal = 0;
    std::size_t count = 1;
    switch (r.access) {
        case Access::Variable:
            if (d.kind != VariableKind::Scalar) {
                return wrongKind(L"");
            }
            break;
        case Access::Parameter:
            if (d.kind != VariableKind::Parameter) {
                return wrongKind(L"");
            }
            break;
        case Access::ArrayElement:
            if (d.kind != VariableKind::Array1) {
                return wrongKind(L"");
            }
            if (!d.dims[0].Contains(r.first)) {
                return outOfBounds(L"index", r.first, d.dims[0]);
            }
            // Widened to 64 bits first, because the difference of two 32-bit values can overflow
            // 32 bits. With a lower bound of -5, index 2 gives ordinal 7.
            ordinal = static_cast<std::size_t>(std::int64_t{r.first} - d.dims[0].lower);
            break;
        case Access::IndexedElement: {
            if (!d.IsArray()) {
                return wrongKind(L"");
            }
            // A position counts from 1 through the elements in storage order, whatever the
            // declared bounds, and works for arrays of one or two dimensions.
            const std::int64_t elements = d.ElementCount();
            if (r.first < 1 || r.first > elements) {
                return Failure(Error::IndexOutOfBounds,
                               PositionOutOfBoundsText(Describe(r), r.first, elements, symbol),
                               message);
            }
            ordinal = static_cast<std::size_t>(r.first - 1);
            break;
        }
        case Access::MatrixElement:
            if (d.kind != VariableKind::Array2) {
                return wrongKind(L"");
            }
            if (!d.dims[0].Contains(r.first)) {
                return outOfBounds(L"first index", r.first, d.dims[0]);
            }
            if (!d.dims[1].Contains(r.second)) {
                return outOfBounds(L"second index", r.second, d.dims[1]);
            }
            // The second index runs fastest. For bounds 1..3 and 0..3, the indices (2, 1) give (2
            // - 1) * 4 + (1 - 0) = 5.
            ordinal = static_cast<std::size_t>((std::int64_t{r.first} - d.dims[0].lower) *
                                                   d.dims[1].Count() +
                                               (std::int64_t{r.second} - d.dims[1].lower));
            break;
        case Access::Range:
            if (d.kind != VariableKind::Array1) {
                return wrongKind(d.kind == VariableKind::Array2
                                     ? L"; ranges cover one-dimensional arrays only"
                                     : L"");
            }
            // Checked before the bounds, so a reversed range gives BadRange even if its indices
            // lie outside the array, and the count below is at least 1.
            if (r.first > r.second) {
                return Failure(Error::BadRange, ReversedRangeText(Describe(r), r.first, r.second),
                               message);
            }
            if (!d.dims[0].Contains(r.first)) {
                return outOfBounds(L"first index", r.first, d.dims[0]);
            }
            if (!d.dims[0].Contains(r.second)) {
                return outOfBounds(L"last index", r.second, d.dims[0]);
            }
            ordinal = static_cast<std::size_t>(std::int64_t{r.first} - d.dims[0].lower);
            // Both ends are included: 3 to 5 is three elements, starting at ordinal 2 when the
            // lower bound is 1.
            count = static_cast<std::size_t>(std::int64_t{r.second} - r.first + 1);
            break;
    }
    // Comes last, so a wrong kind or index is reported even for a variable that is not bound to
    // the target.
    if (symbol.binding != Binding::Bound) {
        return CheckBinding(symbol, symbols, target, Describe(r), message);
    }
    // The pointer refers into the symbol table, so the result must not be used after those symbols
    // are replaced.
    at = {&symbol, ordinal, count};
    return Error::Success;
}

}  // namespace zal::access::facade
