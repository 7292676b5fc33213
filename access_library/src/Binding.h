#pragma once

// The binding of the loaded symbols to the open resource's target: each declared variable looked
// up on the target, and what keeps a symbol from being used when it is not bound.

#include <string>
#include <unordered_map>

#include "SymbolTable.h"
#include "access_library/symbols/Project.h"
#include "access_library/targets/Target.h"
#include "access_library/text/Errors.h"
#include "library_interface/Text.h"

namespace zal::access::facade {

struct LoadedSymbols {
    Project project;
    std::wstring projectName;
    SymbolTable byName;  // its symbols point into `project`
    // How the target's variable differs from ours, for each symbol bound as Binding::Mismatch,
    // e.g. "declared INT in the symbols, but is DINT on the target". Kept aside rather than in
    // every symbol, as few have one.
    std::unordered_map<const VariableDecl*, std::wstring> mismatches;
};

// Looks every declared variable up on the target and compares its shape and, when both sides give
// one, its location.
void Bind(LoadedSymbols& symbols, const Target& target);

// Hands newly loaded symbols to the open target and binds them. When that fails the target gets
// the symbols in force (`inForce`, when there are any) back, so the handles they are bound to keep
// their meaning; should even that fail, none of them stays bound. Rethrows what failed.
void AttachAndBind(Target& target, LoadedSymbols& symbols, LoadedSymbols* inForce);

// Fails unless `symbol` is on the open target with the declared type and shape: the code, and in
// `message` the text that starts with `what`.
Error CheckBinding(const Symbol& symbol, const LoadedSymbols& symbols, const Target& target,
                   const std::wstring& what, std::wstring& message);

}  // namespace zal::access::facade
