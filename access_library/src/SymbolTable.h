#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access_library/Project.h"
#include "access_library/Target.h"

namespace zal::access {

// How a declared variable relates to the open target.
enum class Binding : std::uint8_t { Bound, NotOnTarget, Mismatch };

// A declared variable as the library looks it up.
struct Symbol {
    const VariableDecl* decl = nullptr;  // points into the loaded project
    std::wstring name;                   // the declared spelling, for messages
    Binding binding = Binding::NotOnTarget;
    VariableHandle handle = 0;
    bool writable = true;  // false when the target lets clients only read it
    // How the target's variable differs from ours, e.g. "declared INT in the symbols, but is DINT
    // on the target"; empty unless the binding is Mismatch.
    std::wstring mismatch;
    // Where the target keeps it, when it says so (for the ReadOnly text).
    std::optional<RegisterLocation> location;
};

// The loaded symbols by name. Names compare without regard to ASCII case, as in the symbols file.
// A lookup works on the caller's text as it stands: it builds no lower-case copy, and a
// parameter's owner and name are looked up without joining them into one text.
class SymbolTable {
public:
    // Takes the symbols; of two whose names differ only in case, the first is found.
    explicit SymbolTable(std::vector<Symbol> symbols = {});

    // The symbol of that name, or nullptr.
    const Symbol* Find(std::wstring_view name) const;
    // The parameter `owner`.`parameter`, or nullptr.
    const Symbol* Find(std::wstring_view owner, std::wstring_view parameter) const;

    std::span<Symbol> Symbols() { return symbols_; }

private:
    // A name in one or two parts; the second follows the first after a full stop.
    struct Key {
        std::wstring_view first;
        std::wstring_view second;
        bool joined = false;
    };
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t index = 0;  // into symbols_, plus one; 0 for a free slot
    };

    static std::uint64_t Hash(const Key& key);
    static bool Matches(const std::wstring& name, const Key& key);
    const Symbol* Find(const Key& key) const;

    std::vector<Symbol> symbols_;
    // Open addressing with linear probing; a power of two in size, at most half full.
    std::vector<Slot> slots_;
};

}  // namespace zal::access
