#pragma once

// Reading many items of the open resource at once, in as few requests as the device allows: items
// whose registers lie close together share a request (a read plan). For programs that read lists
// of variables cycle after cycle; each item gets what its own call would give it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "access_library/items/Item.h"
#include "library_interface/AccessLibrary.h"
#include "library_interface/ErrorCode.h"
#include "library_interface/Export.h"
#include "library_interface/Text.h"
#include "library_interface/Variant.h"

namespace zal::access {

struct ReadManyOptions {
    // False: every item is read with its own requests, as its own call reads it.
    bool merge = true;
    // The largest hole between two items that one request still bridges: registers in the
    // register areas (HR, IR), bits in the bit areas (CO, DI).
    std::uint32_t maxGapRegisters = 8;
    std::uint32_t maxGapBits = 64;
};

// What one item got: what the item's own call (items/ItemCall.h, ReadItem) would give, and the
// text LastErrorText would give after it.
struct ItemReading {
    ErrorCode error = 0;
    Text value;      // an element item's value
    Variant range;   // a range item's values, an array with the range's bounds
    Text errorText;  // empty on success
    // When the item's reading began, from the start of the Read, and how long it took: its own
    // call, or the requests of the plan that carried it (an item that shares a request with
    // others shares its time).
    std::chrono::nanoseconds start{};
    std::chrono::nanoseconds time{};
};

// A list of items read together. It is planned at its first read and again whenever the library
// opened or closed a resource or loaded symbols since; every other read reuses the plan. It reads
// through the library it was made for, which must outlive it.
class ItemReads {
public:
    virtual ~ItemReads() = default;

    // Reads every item once: `results` holds one reading per item, in the order of the items.
    // An item fails alone: the others get their values. Never throws.
    virtual void Read(std::vector<ItemReading>& results) = 0;
    // The requests the last Read sent: the plan's, and one for each item its own call read (an
    // item the plan cannot read, or every item of a target without raw register reads).
    virtual std::size_t LastRequests() const = 0;
};

// A list of `items` to read through `library` with `options`. A library of another making than
// ours gets a list that makes each item's own call. Nothing when the list cannot be made (out of
// memory).
ZAL_EXPORT std::unique_ptr<ItemReads> PrepareReadMany(AccessLibrary& library,
                                                      std::vector<items::Item> items,
                                                      const ReadManyOptions& options = {});

}  // namespace zal::access
