/*
 * Looks up declared names without regard to ASCII case, through an index that stores only
 * positions in `symbols_` and compares names by way of callbacks. Symbols point at the
 * declarations passed in, so that vector must outlive the table and must not reallocate.
 */
#include "SymbolTable.h"

#include "access_library/text/LargeBuffers.h"

namespace zal::access {

static_assert(sizeof(Symbol) <= 24, "a million symbols should take no more than 24 MB");

using text::EqualsIgnoringAsciiCase;

SymbolTable::SymbolTable(const std::vector<VariableDecl>& declarations) {
    symbols_.reserve(declarations.size());
    // Must follow the reserve, which fixes the buffer, and precede the loop that first writes to
    // it.
    AdviseHugePages(symbols_.data(), declarations.size() * sizeof(Symbol));
    for (const VariableDecl& decl : declarations) {
        symbols_.emplace_back().decl = &decl;
    }
    const auto nameOf = [&](std::uint32_t entry) {
        return std::string_view(symbols_[entry].decl->name);
    };
    index_.InsertEach(
        0, static_cast<std::uint32_t>(symbols_.size()),
        [&](std::uint32_t entry) { return NameHash(nameOf(entry)); },
        [&](std::uint32_t entry, std::uint32_t other) {
            return EqualsIgnoringAsciiCase(nameOf(entry), nameOf(other));
        });
}

const Symbol* SymbolTable::Find(std::wstring_view name) const {
    const std::uint32_t found = index_.Find(NameHash(name), [&](std::uint32_t entry) {
        return EqualsIgnoringAsciiCase(symbols_[entry].decl->name, name);
    });
    return found == NameIndex::kNone ? nullptr : &symbols_[found];
}

const Symbol* SymbolTable::Find(std::wstring_view owner, std::wstring_view parameter) const {
    // Chaining the hash over owner, dot and parameter must give the hash of the joined name, since
    // declarations are indexed by their full text.
    const std::uint64_t hash =
        NameHash(parameter, NameHash(std::wstring_view(L"."), NameHash(owner)));
    const std::size_t dot = owner.size();
    const std::uint32_t found = index_.Find(hash, [&](std::uint32_t entry) {
        const std::string_view held = symbols_[entry].decl->name;
        // The length test comes first, so that reading the dot and cutting the two parts stay
        // within the held name.
        return held.size() == dot + 1 + parameter.size() && held[dot] == '.' &&
               EqualsIgnoringAsciiCase(held.substr(0, dot), owner) &&
               EqualsIgnoringAsciiCase(held.substr(dot + 1), parameter);
    });
    return found == NameIndex::kNone ? nullptr : &symbols_[found];
}

}  // namespace zal::access
