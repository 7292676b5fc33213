#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "access_library/text/AsciiText.h"
#include "access_library/text/LargeBuffers.h"
#include "access_library/text/TextConvert.h"

namespace zal::access {

// The hash of a name without regard to ASCII case: FNV-1a over the lower-case characters, so a
// name hashes alike in narrow and in wide text. `hash` continues a hash begun earlier, for names
// in several parts.
inline constexpr std::uint64_t kNameHashStart = 14695981039346656037ull;
template <typename Char>
std::uint64_t NameHash(std::basic_string_view<Char> name, std::uint64_t hash = kNameHashStart) {
    for (const Char c : name) {
        hash ^= static_cast<std::make_unsigned_t<Char>>(text::LowerAscii(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

// An index of entries numbered from 0 by the hashes of their names, for the symbols parser's
// check for duplicates and the library's symbol table. It holds no names: the caller keeps them
// and says, for an entry of the same hash, whether its name is the one looked for. Two 32-bit
// numbers per slot, open addressing with linear probing, at most half full, so that a million
// names cost 16 MiB and no allocation of their own.
class NameIndex {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Makes room for `entries` entries, so that adding that many does not grow the index.
    void Reserve(std::size_t entries) {
        const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(8, entries * 2));
        if (wanted > slots_.size()) {
            Rehash(wanted);
        }
    }

    // The entry of that hash for which `matches(entry)` holds, or kNone.
    template <typename Matches>
    std::uint32_t Find(std::uint64_t hash, Matches&& matches) const {
        if (slots_.empty()) {
            return kNone;
        }
        const auto key = Key(hash);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = key & mask; slots_[at].entry != 0; at = (at + 1) & mask) {
            if (slots_[at].key == key && matches(slots_[at].entry - 1)) {
                return slots_[at].entry - 1;
            }
        }
        return kNone;
    }

    // Adds the entries `first` to `first + count - 1`, in this order, of the hashes hashOf(entry);
    // `same(entry, other)` says whether two entries of one hash have the same name. An entry whose
    // name is there already is not added. Returns the first such entry and the one it repeats, or
    // {kNone, kNone} when every entry was added.
    //
    // A slot is a random place in a large index, and looking it up costs a cache and TLB miss; so
    // the slots of the next few entries are fetched while the current one goes in, and the misses
    // overlap rather than follow one another.
    struct Repeat {
        std::uint32_t entry = kNone;
        std::uint32_t first = kNone;
    };
    template <typename HashOf, typename Same>
    Repeat InsertEach(std::uint32_t first, std::uint32_t count, HashOf&& hashOf, Same&& same) {
        Reserve(used_ + count);
        constexpr std::uint32_t kAhead = 16;
        std::array<std::uint32_t, kAhead> keys{};
        const std::size_t mask = slots_.size() - 1;
        Repeat repeat;
        for (std::uint32_t i = 0; i < count + kAhead; ++i) {
            if (i >= kAhead) {
                const std::uint32_t entry = first + i - kAhead;
                const std::uint32_t held =
                    Insert(keys[i % kAhead], entry,
                           [&](std::uint32_t other) { return same(entry, other); });
                if (held != kNone && repeat.entry == kNone) {
                    repeat = {entry, held};
                }
            }
            if (i < count) {
                keys[i % kAhead] = Key(hashOf(first + i));
                __builtin_prefetch(&slots_[keys[i % kAhead] & mask], 1);
            }
        }
        return repeat;
    }

private:
    // Adds `entry` of that key unless an entry of that key for which `matches(entry)` holds is
    // there already: returns that entry, or kNone when `entry` was added. There is room for it.
    template <typename Matches>
    std::uint32_t Insert(std::uint32_t key, std::uint32_t entry, Matches&& matches) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = key & mask;
        for (; slots_[at].entry != 0; at = (at + 1) & mask) {
            if (slots_[at].key == key && matches(slots_[at].entry - 1)) {
                return slots_[at].entry - 1;
            }
        }
        slots_[at] = {key, entry + 1};
        ++used_;
        return kNone;
    }

    struct Slot {
        std::uint32_t key = 0;    // the low half of the mixed hash; its low bits pick the slot
        std::uint32_t entry = 0;  // the entry plus one; 0 for a free slot
    };

    // Mixes the high bits of the hash into the low ones, which pick the slot.
    static std::uint32_t Key(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash ^ (hash >> 29) ^ (hash >> 47));
    }

    void Rehash(std::size_t size) {
        std::vector<Slot> old;
        old.reserve(size);
        AdviseHugePages(old.data(), size * sizeof(Slot));
        old.resize(size);
        old.swap(slots_);
        const std::size_t mask = size - 1;
        for (const Slot& slot : old) {
            if (slot.entry != 0) {
                std::size_t at = slot.key & mask;
                while (slots_[at].entry != 0) {
                    at = (at + 1) & mask;
                }
                slots_[at] = slot;
            }
        }
    }

    std::vector<Slot> slots_;  // empty, or a power of two in size
    std::size_t used_ = 0;
};

}  // namespace zal::access
