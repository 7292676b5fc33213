#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library_interface/Export.h"
#include "library_interface/Text.h"

namespace zal::access::items {

// The library call an item maps onto.
enum class ItemKind {
    Variable,        // Seconds          ReadVariable / WriteVariable
    ArrayElement,    // Pieces[3]        ReadArrayElement / WriteArrayElement
    MatrixElement,   // Offset[2,1]      ReadMatrixElement / WriteMatrixElement
    IndexedElement,  // Position@2       ReadIndexedElement / WriteIndexedElement
    ArrayRange,      // Pieces[1..8]     ReadArrayRange / WriteArrayRange
    Parameter,       // OS.par01         ReadParameter / WriteParameter
};

// One variable access in the notation of the command-line tool, which the C interface and the
// Python package take too. `name` is the variable (the owner for a
// parameter); `first` and `second` are the index, position or range bounds the kind uses.
struct Item {
    ItemKind kind = ItemKind::Variable;
    Text name;
    Text parameter;
    std::int32_t first = 0;
    std::int32_t second = 0;

    friend bool operator==(const Item&, const Item&) = default;
};

// Parses an item: a name as the symbols file allows it (a letter or "_", then letters, digits and
// "_", at most 128 characters), then nothing, "[i]", "[i,j]", "[a..b]" or "@p"; or
// "Owner.Parameter". Spaces are allowed inside the brackets and around the whole item;
// indexes are decimal 32-bit numbers with an optional sign. Nothing, and the reason in `error`,
// when the text is no item.
ZAL_EXPORT std::optional<Item> ParseItem(std::string_view text, std::string& error);

// The message for a text that ParseItem refused with `reason`: "item \"Pieces[\": expected index (a
// whole number) at the end", the text quoted as every message quotes a caller's text.
ZAL_EXPORT std::string RefusedItem(std::string_view text, std::string_view reason);

// A write: the item and the value text after the first "=". For a range, the values are split at
// `separator` and there must be one for each element.
struct Assignment {
    Item item;
    std::vector<std::string> values;  // one for a single element, b - a + 1 for a range a..b
};
ZAL_EXPORT std::optional<Assignment> ParseAssignment(std::string_view text, char separator,
                                                     std::string& error);

// The item as the tool writes it in its output: "Pieces[3]", "Offset[2,1]", "Position@2",
// "Pieces[1..8]", "OS.par01". ParseItem gives the same item back for it.
ZAL_EXPORT std::string ItemText(const Item& item);

}  // namespace zal::access::items
