#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access_library/symbols/NameIndex.h"
#include "access_library/symbols/Project.h"
#include "access_library/targets/Target.h"

namespace zal::access {

// How a declared variable relates to the open target.
enum class Binding : std::uint8_t { Bound, NotOnTarget, Mismatch };

// A declared variable as the library looks it up; 24 bytes, so a million of them stay small.
struct Symbol {
    const VariableDecl* decl = nullptr;  // points into the loaded project
    VariableHandle handle = 0;
    Binding binding = Binding::NotOnTarget;
    bool writable = true;  // false when the target lets clients only read it
    // Where the target keeps it, when it says so (for the ReadOnly text).
    std::optional<RegisterLocation> location;
    // (How it differs from the target's variable, when the binding is Mismatch, the loaded
    // symbols keep aside: few symbols have it.)

    // The declared spelling, for messages.
    std::wstring Name() const { return text::Widen(decl->name); }
};

// The loaded symbols by name. Names compare without regard to ASCII case, as in the symbols file.
// A lookup works on the caller's text as it stands: it builds no lower-case copy, and a
// parameter's owner and name are looked up without joining them into one text.
class SymbolTable {
public:
    // A symbol for each declaration; of two whose names differ only in case, the first is found.
    explicit SymbolTable(const std::vector<VariableDecl>& declarations = {});

    // The symbol of that name, or nullptr.
    const Symbol* Find(std::wstring_view name) const;
    // The parameter `owner`.`parameter`, or nullptr.
    const Symbol* Find(std::wstring_view owner, std::wstring_view parameter) const;

    std::span<Symbol> Symbols() { return symbols_; }

private:
    std::vector<Symbol> symbols_;
    NameIndex index_;  // entries are indices into symbols_
};

}  // namespace zal::access
