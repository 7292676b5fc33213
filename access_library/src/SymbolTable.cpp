#include "SymbolTable.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "TextConvert.h"

namespace zal::access {
namespace {

// FNV-1a over the lower-case characters.
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t HashInto(std::uint64_t hash, std::wstring_view text) {
    for (const wchar_t c : text) {
        hash ^= static_cast<std::uint32_t>(text::LowerAscii(c));
        hash *= kFnvPrime;
    }
    return hash;
}

bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (text::LowerAscii(a[i]) != text::LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

SymbolTable::SymbolTable(std::vector<Symbol> symbols) : symbols_(std::move(symbols)) {
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(8, symbols_.size() * 2));
    slots_.resize(size);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < symbols_.size(); ++i) {
        const Key key{symbols_[i].name, {}, false};
        const std::uint64_t hash = Hash(key);
        std::size_t at = static_cast<std::size_t>(hash) & mask;
        bool taken = false;
        while (slots_[at].index != 0) {
            const Slot& slot = slots_[at];
            if (slot.hash == static_cast<std::uint32_t>(hash) &&
                Matches(symbols_[slot.index - 1].name, key)) {
                taken = true;
                break;
            }
            at = (at + 1) & mask;
        }
        if (!taken) {
            slots_[at] = {static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(i + 1)};
        }
    }
}

const Symbol* SymbolTable::Find(std::wstring_view name) const {
    return Find(Key{name, {}, false});
}

const Symbol* SymbolTable::Find(std::wstring_view owner, std::wstring_view parameter) const {
    return Find(Key{owner, parameter, true});
}

std::uint64_t SymbolTable::Hash(const Key& key) {
    std::uint64_t hash = HashInto(kFnvOffset, key.first);
    if (key.joined) {
        hash = HashInto(hash, L".");
        hash = HashInto(hash, key.second);
    }
    // Mix the high bits into the low ones, which pick the slot.
    return hash ^ (hash >> 29);
}

bool SymbolTable::Matches(const std::wstring& name, const Key& key) {
    const std::wstring_view stored = name;
    if (!key.joined) {
        return stored.size() == key.first.size() && EqualIgnoringCase(stored, key.first);
    }
    const std::size_t dot = key.first.size();
    return stored.size() == dot + 1 + key.second.size() && stored[dot] == L'.' &&
           EqualIgnoringCase(stored.substr(0, dot), key.first) &&
           EqualIgnoringCase(stored.substr(dot + 1), key.second);
}

const Symbol* SymbolTable::Find(const Key& key) const {
    const std::uint64_t hash = Hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(hash) & mask; slots_[at].index != 0;
         at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == static_cast<std::uint32_t>(hash) &&
            Matches(symbols_[slot.index - 1].name, key)) {
            return &symbols_[slot.index - 1];
        }
    }
    return nullptr;
}

}  // namespace zal::access
