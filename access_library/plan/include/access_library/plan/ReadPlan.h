#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "access_library/symbols/Project.h"
#include "access_library/symbols/ValueText.h"
#include "access_library/targets/RangeReader.h"
#include "access_library/text/Errors.h"

// A read plan: many items of one device read in few requests. Items of one area and unit whose
// registers (or bits) lie close together share a request; each item then decodes its own
// elements from the reply with its own type and word order, and whatever the request carried
// between the items is dropped. The plan is made once for a list of items and read every cycle.
namespace zal::access::plan {

// What one request may carry: the protocol's limits for reads.
inline constexpr std::uint32_t kMaxReadRegisters = 125;
inline constexpr std::uint32_t kMaxReadBits = 2000;

struct PlanOptions {
    // False: every item is read with its own requests, as a call per item reads it.
    bool merge = true;
    // The largest hole between two items that one request still bridges.
    std::uint32_t maxGapRegisters = 8;
    std::uint32_t maxGapBits = 64;
};

// One item as the plan reads it: `count` elements of `type` in `area` of `unit`, the first at
// `address` (for an element or a range of an array, that element's address inside the variable),
// each in byte order `order`.
struct PlanItem {
    RegisterArea area = RegisterArea::HoldingRegisters;
    std::uint8_t unit = 1;
    std::uint32_t address = 0;
    WordOrder order = WordOrder::ABCD;
    TypeDecl type;
    std::uint32_t count = 1;
};

// The item for elements `firstOrdinal` to firstOrdinal + count - 1 (in storage order) of a
// variable that has a location; a variable without one gives an item of no elements, which
// CheckItem refuses.
PlanItem ItemOf(const VariableDecl& variable, std::size_t firstOrdinal, std::size_t count,
                std::uint8_t unit);

// Why the plan cannot read an item: a type its area cannot hold, no elements, or elements past
// address 65535. Empty when it can.
std::wstring CheckItem(const PlanItem& item);

// What one item got in a cycle: its values, or the error and its text.
struct ItemResult {
    Error error = Error::Success;
    std::wstring reason;
    std::vector<Value> values;  // `count` values when error is Success
    // When the first request that carried the item was sent, from the start of the cycle, and
    // how long the requests that carried it took, together.
    std::chrono::nanoseconds start{};
    std::chrono::nanoseconds time{};
};

// The places a device answered a merged request with exception 2 (illegal data address): for
// each, the last register (or bit) of one item and the first of the next one that a request must
// not both hold. Shared by the plans of one resource, so that a plan made later does not pay for
// a hole another one found.
class HoleMemory {
public:
    struct Barrier {
        RegisterArea area;
        std::uint8_t unit;
        std::uint32_t lastBefore;
        std::uint32_t firstAfter;

        friend bool operator==(const Barrier&, const Barrier&) = default;
    };

    // Remembers a barrier; true when it was new.
    bool Add(const Barrier& barrier);
    // True when a request of `area` and `unit` over [first, end) would hold both sides of a
    // barrier.
    bool Splits(RegisterArea area, std::uint8_t unit, std::uint32_t first, std::uint32_t end) const;
    // Counts up with every new barrier.
    std::uint64_t Generation() const { return generation_; }
    std::size_t Size() const { return barriers_.size(); }
    void Clear();

private:
    std::vector<Barrier> barriers_;
    std::uint64_t generation_ = 0;
};

class ReadPlan {
public:
    // The requests that read `items` (each checked by CheckItem; an item that fails it fails
    // every cycle with Internal, a fault of the caller) within the limits and `options`, avoiding
    // the barriers in `holes` (a memory of the plan's own when none is given).
    ReadPlan(std::vector<PlanItem> items, PlanOptions options,
             std::shared_ptr<HoleMemory> holes = nullptr);

    // Reads every item once through `reader`: `results` gets one entry per item, in the order
    // of the items. A merged request refused with exception 2 is read again as the items' own
    // requests in the same cycle, and the plan (and every plan sharing its hole memory) leaves
    // that merge out from then on. Returns the requests this cycle sent.
    std::size_t Read(RangeReader& reader, std::vector<ItemResult>& results);

    // The requests a cycle makes as the plan stands, in order.
    std::vector<RangeRequest> Requests() const;
    std::size_t RequestCount() const { return requests_.size(); }
    std::span<const PlanItem> Items() const { return items_; }

private:
    // The part of an item one request carries: its elements from `firstElement` on, starting
    // `offset` registers (or bits) after the request's start.
    struct Slice {
        std::uint32_t item;
        std::uint32_t firstElement;
        std::uint32_t count;
        std::uint32_t offset;
    };
    struct Planned {
        RangeRequest range;
        std::uint32_t firstSlice;
        std::uint32_t sliceCount;
    };

    void Build();
    void AddRequest(const RangeRequest& range);
    void OwnRequests(std::uint32_t item);
    RangeResult Send(RangeReader& reader, const RangeRequest& range, std::wstring& reason);
    void Charge(const Slice& slice, std::vector<ItemResult>& results) const;
    void Decode(const Slice& slice, std::vector<ItemResult>& results) const;
    void Fail(const Slice& slice, const RangeResult& result, const std::wstring& reason,
              std::vector<ItemResult>& results) const;
    std::size_t RememberHoles(const Planned& request);

    std::vector<PlanItem> items_;
    std::vector<std::uint32_t> widths_;  // registers or bits per element, by item
    std::vector<std::wstring> refused_;  // why CheckItem refused an item, by item
    PlanOptions options_;
    std::shared_ptr<HoleMemory> holes_;
    std::uint64_t builtFor_ = 0;  // the hole memory's generation the requests avoid
    std::vector<Planned> requests_;
    std::vector<Slice> slices_;
    // Scratch space reused from cycle to cycle.
    std::vector<std::uint16_t> registers_;
    std::vector<std::uint8_t> bits_;
    std::wstring reason_;
    // When the cycle began, and when the last request was sent and answered.
    std::chrono::steady_clock::time_point cycleStart_, sent_, answered_;
};

}  // namespace zal::access::plan
