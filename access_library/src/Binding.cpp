/*
 * Ties loaded symbols to the variables a target really has. AttachAndBind attaches the project and
 * lets Bind give each symbol a binding state, with the reason for a mismatch kept aside in the
 * symbol set. CheckBinding later turns that state into an error and message, so it needs a set
 * that Bind has been through.
 */
#include "Binding.h"

#include <optional>

#include "ErrorTexts.h"

namespace zal::access::facade {

void Bind(LoadedSymbols& symbols, const Target& target) {
    symbols.mismatches.clear();
    for (Symbol& symbol : symbols.byName.Symbols()) {
        const VariableDecl& declared = *symbol.decl;
        const std::optional<TargetVariable> found = target.Find(declared.name);
        // Set ahead of the checks so that both mismatch exits below can just continue. Each of
        // them stores a text first, which CheckBinding relies on when it calls at().
        symbol.binding = Binding::Mismatch;
        if (!found) {
            symbol.binding = Binding::NotOnTarget;
            continue;
        }
        const VariableDecl& actual = found->declaration;
        if (!actual.SameShape(declared)) {
            symbols.mismatches[symbol.decl] = ShapeMismatchText(declared, actual);
            continue;
        }
        // Locations are compared only when both sides state one; a one-sided location does not
        // prevent binding.
        if (declared.location && actual.location && *declared.location != *actual.location) {
            symbols.mismatches[symbol.decl] =
                LocationMismatchText(*declared.location, *actual.location);
            continue;
        }
        symbol.binding = Binding::Bound;
        symbol.handle = found->handle;
        symbol.writable = found->writable;
        symbol.location = actual.location ? actual.location : declared.location;
    }
}

void AttachAndBind(Target& target, LoadedSymbols& symbols, LoadedSymbols* inForce) {
    try {
        target.Attach(symbols.project);
        Bind(symbols, target);
    } catch (...) {
        // The failed attempt may have displaced the earlier project, so that one is attached
        // again. If this fails too, its symbols are marked as not on the target, and the first
        // exception is still the one rethrown.
        if (inForce != nullptr) {
            try {
                target.Attach(inForce->project);
            } catch (...) {
                for (Symbol& symbol : inForce->byName.Symbols()) {
                    symbol.binding = Binding::NotOnTarget;
                }
            }
        }
        throw;
    }
}

Error CheckBinding(const Symbol& symbol, const LoadedSymbols& symbols, const Target& target,
                   const std::wstring& what, std::wstring& message) {
    switch (symbol.binding) {
        case Binding::Bound:
            return Error::Success;
        case Binding::NotOnTarget:
            message = what + L": " + NotOnTargetText(symbol, target);
            return Error::NotOnTarget;
        case Binding::Mismatch:
            break;
    }
    message = what + L": " + symbol.Name() + L" is " + symbols.mismatches.at(symbol.decl);
    return Error::TypeMismatch;
}

}  // namespace zal::access::facade
