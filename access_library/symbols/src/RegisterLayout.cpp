/*
 * Works out which registers or bits each located variable occupies, and from that judges its
 * placement and finds collisions. ElementWidth is the base: VariableWidth multiplies it by the
 * element count, and the placement check, the span text and the overlap search build on the two. A
 * width of 0 means that nothing is occupied, and such variables stay out of the overlap search.
 * CheckPlacement has to accept the variables before FindOverlap sees them, because the search
 * narrows their ends to 32 bits without a range check.
 */
#include "access_library/symbols/RegisterLayout.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "access_library/symbols/SymbolsParser.h"
#include "access_library/text/AsciiText.h"

namespace zal::access::modbus {
namespace {

// One past the highest address, 65535.
constexpr std::int64_t kAddressSpace = 65536;

std::string TypeText(const TypeDecl& type) {
    std::string text = ElementTypeName(type.element);
    if (type.element == ElementType::String) {
        text += '[' + std::to_string(type.stringLength) + ']';
    }
    return text;
}

// One located variable's registers or bits, inclusive, for the overlap search.
struct Extent {
    // Kept as a number because it is both the first sort key and the index into FindOverlap's
    // array of maps.
    std::uint8_t area;
    std::uint32_t first;
    std::uint32_t last;
    // The position in the caller's span, which differs from the position here once variables are
    // skipped or extents sorted.
    std::size_t index;
};

std::vector<Extent> Extents(std::span<const VariableDecl> variables) {
    std::vector<Extent> extents;
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const VariableDecl& decl = variables[i];
        const std::int64_t width = VariableWidth(decl);
        // This also guards the lines below: a variable without a location has width 0, so the
        // location is dereferenced only when it is set, and the inclusive end never falls below
        // the start.
        if (width == 0) {
            continue;
        }
        const std::uint32_t first = decl.location->address;
        extents.push_back({static_cast<std::uint8_t>(decl.location->area), first,
                           static_cast<std::uint32_t>(first + width - 1), i});
    }
    return extents;
}

// Takes its own copy, since sorting would destroy the declaration order that FindOverlap still
// needs.
bool AnyOverlap(std::vector<Extent> extents) {
    // Extents of one area end up side by side, ordered by start. Those with equal starts may come
    // in either order, as they overlap anyway.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        return a.area != b.area ? a.area < b.area : a.first < b.first;
    });
    for (std::size_t i = 1; i < extents.size(); ++i) {
        // Sorted by start, so an overlap shows as a start at or below the furthest end so far.
        if (extents[i].area == extents[i - 1].area && extents[i].first <= extents[i - 1].last) {
            return true;
        }
        if (extents[i].area == extents[i - 1].area) {
            extents[i].last = std::max(extents[i].last, extents[i - 1].last);
        }
    }
    return false;
}

}  // namespace

std::uint32_t ElementWidth(const TypeDecl& type, RegisterArea area) {
    if (IsBitArea(area)) {
        // A BOOL takes a single bit here but a whole register in the register areas.
        return type.element == ElementType::Bool ? 1 : 0;
    }
    switch (type.element) {
        case ElementType::Bool:
        case ElementType::Int:
            return 1;
        case ElementType::Dint:
        case ElementType::Real:
            return 2;
        case ElementType::Lreal:
            return 4;
        case ElementType::String:
            // Two characters share a register and an odd one takes a register of its own:
            // STRING[5] gives (5 + 1) / 2 = 3, STRING[246] gives 123.
            return type.stringLength <= kMaxRegisterStringLength ? (type.stringLength + 1) / 2 : 0;
    }
    return 0;
}

std::int64_t VariableWidth(const VariableDecl& decl) {
    if (!decl.location) {
        return 0;
    }
    // Four REALs on holding registers take 4 * 2 = 8. ElementCount makes the product 64-bit.
    return decl.ElementCount() * ElementWidth(decl.type, decl.location->area);
}

std::optional<std::string> CheckPlacement(const VariableDecl& decl, bool orderGiven) {
    if (!decl.location) {
        return std::nullopt;
    }
    const RegisterLocation& at = *decl.location;
    const char* area = RegisterAreaName(at.area);
    const std::uint32_t width = ElementWidth(decl.type, at.area);
    if (width == 0) {
        if (IsBitArea(at.area)) {
            return TypeText(decl.type) + " cannot live in " + area +
                   ": the bit areas CO and DI hold BOOL only";
        }
        // Outside the bit areas only a STRING can have width 0, so the message can name that type.
        return "a STRING on Modbus registers holds at most 246 characters, one request; declare "
               "STRING[n] with n \u2264 246";
    }
    // ABCD is also the default order, so the location alone cannot tell a written ORDER ABCD from
    // none; orderGiven makes that one refused too.
    if (orderGiven || at.order != WordOrder::ABCD) {
        if (IsBitArea(at.area)) {
            return std::string("ORDER ") + WordOrderName(at.order) +
                   " does not apply to the bit "
                   "area " +
                   area;
        }
        if (decl.type.element == ElementType::Bool) {
            return std::string("ORDER ") + WordOrderName(at.order) +
                   " does not apply to a BOOL, whose register holds 0 or 1";
        }
    }
    const std::int64_t count = decl.ElementCount();
    const std::int64_t total = count * width;
    // The sum is one past the last address used, so equality still fits: a DINT at 65534 gives
    // 65536 and passes, at 65535 it gives 65537 and is refused.
    if (at.address + total > kAddressSpace) {
        const std::string elements = decl.IsArray()
                                         ? std::to_string(count) + " \u00D7 " + TypeText(decl.type)
                                         : TypeText(decl.type);
        return decl.name + " (" + elements + ", " + std::to_string(total) +
               (IsBitArea(at.area) ? " bits" : " registers") + " from " + area + " " +
               std::to_string(at.address) + ") runs past " + area + " 65535";
    }
    return std::nullopt;
}

std::string SpanText(const VariableDecl& decl) {
    if (!decl.location) {
        return {};
    }
    const std::int64_t first = decl.location->address;
    // The floor of 1 keeps the end from falling below the start when the width is 0.
    const std::int64_t last = first + std::max<std::int64_t>(VariableWidth(decl), 1) - 1;
    std::string text =
        std::string(RegisterAreaName(decl.location->area)) + ' ' + std::to_string(first);
    if (last != first) {
        text += ".." + std::to_string(last);
    }
    return text;
}

std::optional<Overlap> FindOverlap(std::span<const VariableDecl> variables) {
    std::vector<Extent> extents = Extents(variables);
    // Sorting answers whether there is an overlap, but not which variable was declared first to
    // cause one. The maps below are built only when that matters.
    if (!AnyOverlap(extents)) {
        return std::nullopt;
    }
    // There is an overlap: place the variables one after the other, as they are declared, into
    // per-area maps of disjoint extents keyed by their first address, and stop at the first that
    // meets one already placed. Only its neighbours in the map can meet it.
    std::map<std::uint32_t, Extent> placed[4];
    for (const Extent& e : extents) {
        auto& area = placed[e.area];
        // The first placed extent that starts at or after e. The one before it therefore starts
        // below e and meets it only if it reaches e.first: 100..103 meets 102..105 because 103 >=
        // 102.
        auto after = area.lower_bound(e.first);
        if (after != area.begin()) {
            const Extent& before = std::prev(after)->second;
            if (before.last >= e.first) {
                return Overlap{before.index, e.index};
            }
        }
        // When e meets both neighbours, the one at the lower address has already been reported.
        if (after != area.end() && after->second.first <= e.last) {
            return Overlap{after->second.index, e.index};
        }
        // An equal start would have returned above, so the key is new and the insertion always
        // takes place.
        area.emplace_hint(after, e.first, e);
    }
    return std::nullopt;
}

bool IsSymbolName(std::string_view name) {
    // The test for an empty name must come first, as name[0] is read last.
    if (name.empty() || name.size() > kMaxNameLength || text::IsAsciiDigit(name[0])) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) { return text::IsNameChar(c); });
}

}  // namespace zal::access::modbus
