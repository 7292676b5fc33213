#pragma once

#include <span>

#include "access_library/items/Item.h"
#include "library_interface/AccessLibrary.h"

namespace zal::access::items {

// The one library call an item names, made on `library`: the value of an element into `value`, of a
// range into `range` (an array with the range's bounds). Returns the call's error code; the
// library's LastErrorText then describes a failure.
ZAL_EXPORT ErrorCode ReadItem(AccessLibrary& library, const Item& item, Text& value,
                              Variant& range);

// The one library call that writes `values` to the item: exactly one value for an element, one per
// element for a range (element i of the range from values[i - first]; a count that does not match
// is the library's to refuse). An element item given another count than one is a fault of the
// caller, refused as Internal without a call.
ZAL_EXPORT ErrorCode WriteItem(AccessLibrary& library, const Item& item,
                               std::span<const Text> values);

}  // namespace zal::access::items
