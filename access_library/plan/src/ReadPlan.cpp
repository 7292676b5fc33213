// The read plan. Building it: every element of every item is an atom that no request may cut;
// atoms of one area and unit that overlap (two items of the same variable) join into one block;
// then, block by block in address order, a request grows as long as the next block lies at most
// max_gap behind it, the request stays within the protocol's limit and no remembered hole lies
// inside. Taking each block into the current request whenever it can go there gives the fewest
// requests: no other split of the same blocks can end its first request later.

#include "access_library/plan/ReadPlan.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "access_library/symbols/RegisterLayout.h"
#include "access_library/targets/modbus/RegisterCodec.h"
#include "access_library/text/TextConvert.h"

namespace zal::access::plan {
namespace {

constexpr std::uint64_t kAddressSpace = 65536;

std::uint32_t Limit(RegisterArea area) {
    return IsBitArea(area) ? kMaxReadBits : kMaxReadRegisters;
}

// An element of an item, or a run of overlapping ones: [first, end) in one area of one unit.
struct Block {
    RegisterArea area;
    std::uint8_t unit;
    std::uint32_t first;
    std::uint32_t end;
};

bool SameGroup(const Block& a, const Block& b) {
    return a.area == b.area && a.unit == b.unit;
}

}  // namespace

PlanItem ItemOf(const VariableDecl& variable, std::size_t firstOrdinal, std::size_t count,
                std::uint8_t unit) {
    PlanItem item;
    item.type = variable.type;
    item.unit = unit;
    if (!variable.location) {
        item.count = 0;
        return item;
    }
    const RegisterLocation& at = *variable.location;
    item.area = at.area;
    item.order = at.order;
    const std::uint64_t address =
        at.address + std::uint64_t{firstOrdinal} * modbus::ElementWidth(variable.type, at.area);
    // Past the address space the item is refused by CheckItem; saturating keeps it refused.
    item.address = static_cast<std::uint32_t>(std::min<std::uint64_t>(address, kAddressSpace));
    item.count = static_cast<std::uint32_t>(std::min<std::size_t>(count, kAddressSpace));
    return item;
}

std::wstring CheckItem(const PlanItem& item) {
    const std::uint32_t width = modbus::ElementWidth(item.type, item.area);
    if (width == 0) {
        return std::wstring(L"elements of type ") +
               text::Widen(ElementTypeName(item.type.element)) + L" cannot be read from " +
               text::Widen(RegisterAreaName(item.area));
    }
    if (item.count == 0) {
        return L"the item has no elements on the device";
    }
    if (std::uint64_t{item.address} + std::uint64_t{item.count} * width > kAddressSpace) {
        return std::wstring(L"the item runs past ") + text::Widen(RegisterAreaName(item.area)) +
               L" 65535";
    }
    return {};
}

bool HoleMemory::Add(const Barrier& barrier) {
    if (std::find(barriers_.begin(), barriers_.end(), barrier) != barriers_.end()) {
        return false;
    }
    barriers_.push_back(barrier);
    ++generation_;
    return true;
}

bool HoleMemory::Splits(RegisterArea area, std::uint8_t unit, std::uint32_t first,
                        std::uint32_t end) const {
    return std::any_of(barriers_.begin(), barriers_.end(), [&](const Barrier& b) {
        return b.area == area && b.unit == unit && first <= b.lastBefore && b.firstAfter < end;
    });
}

void HoleMemory::Clear() {
    barriers_.clear();
    ++generation_;
}

ReadPlan::ReadPlan(std::vector<PlanItem> items, PlanOptions options,
                   std::shared_ptr<HoleMemory> holes)
    : items_(std::move(items)),
      options_(options),
      holes_(holes ? std::move(holes) : std::make_shared<HoleMemory>()) {
    widths_.reserve(items_.size());
    refused_.reserve(items_.size());
    for (const PlanItem& item : items_) {
        refused_.push_back(CheckItem(item));
        widths_.push_back(refused_.back().empty() ? modbus::ElementWidth(item.type, item.area) : 0);
    }
    registers_.reserve(kMaxReadRegisters);
    bits_.reserve(kMaxReadBits);
    Build();
}

std::vector<RangeRequest> ReadPlan::Requests() const {
    std::vector<RangeRequest> requests;
    requests.reserve(requests_.size());
    for (const Planned& planned : requests_) {
        requests.push_back(planned.range);
    }
    return requests;
}

void ReadPlan::AddRequest(const RangeRequest& range) {
    requests_.push_back({range, static_cast<std::uint32_t>(slices_.size()), 0});
}

// The requests a read of the item alone makes: as many whole elements as one request carries,
// request after request.
void ReadPlan::OwnRequests(std::uint32_t item) {
    const PlanItem& it = items_[item];
    const std::uint32_t width = widths_[item];
    const std::uint32_t perRequest = std::max<std::uint32_t>(1, Limit(it.area) / width);
    for (std::uint32_t done = 0; done < it.count;) {
        const std::uint32_t count = std::min(perRequest, it.count - done);
        AddRequest({it.area, it.unit, static_cast<std::uint16_t>(it.address + done * width),
                    static_cast<std::uint16_t>(count * width)});
        slices_.push_back({item, done, count, 0});
        requests_.back().sliceCount = 1;
        done += count;
    }
}

void ReadPlan::Build() {
    requests_.clear();
    slices_.clear();
    builtFor_ = holes_->Generation();
    const auto itemCount = static_cast<std::uint32_t>(items_.size());
    if (!options_.merge) {
        for (std::uint32_t i = 0; i < itemCount; ++i) {
            if (widths_[i] != 0) {
                OwnRequests(i);
            }
        }
        return;
    }

    std::vector<Block> atoms;
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        const PlanItem& it = items_[i];
        for (std::uint32_t e = 0; widths_[i] != 0 && e < it.count; ++e) {
            const std::uint32_t first = it.address + e * widths_[i];
            atoms.push_back({it.area, it.unit, first, first + widths_[i]});
        }
    }
    std::sort(atoms.begin(), atoms.end(), [](const Block& a, const Block& b) {
        return std::tie(a.area, a.unit, a.first, a.end) < std::tie(b.area, b.unit, b.first, b.end);
    });
    std::vector<Block> blocks;
    for (const Block& atom : atoms) {
        if (!blocks.empty() && SameGroup(blocks.back(), atom) && atom.first < blocks.back().end) {
            blocks.back().end = std::max(blocks.back().end, atom.end);
        } else {
            blocks.push_back(atom);
        }
    }

    // Overlapping items of different element widths could make a block no request can carry;
    // their area and unit are then read item by item.
    std::vector<std::pair<RegisterArea, std::uint8_t>> unmergeable;
    for (const Block& block : blocks) {
        if (block.end - block.first > Limit(block.area)) {
            unmergeable.emplace_back(block.area, block.unit);
        }
    }
    const auto mergeable = [&](RegisterArea area, std::uint8_t unit) {
        return std::find(unmergeable.begin(), unmergeable.end(), std::pair(area, unit)) ==
               unmergeable.end();
    };

    // The merged requests, each over the blocks it takes.
    std::vector<RangeRequest> ranges;
    for (std::size_t b = 0; b < blocks.size();) {
        const Block& head = blocks[b];
        if (!mergeable(head.area, head.unit)) {
            ++b;
            continue;
        }
        const std::uint32_t gap =
            IsBitArea(head.area) ? options_.maxGapBits : options_.maxGapRegisters;
        std::uint32_t end = head.end;
        std::size_t next = b + 1;
        for (; next < blocks.size(); ++next) {
            const Block& block = blocks[next];
            if (!SameGroup(block, head) || block.first - end > gap ||
                block.end - head.first > Limit(head.area) ||
                holes_->Splits(head.area, head.unit, head.first, block.end)) {
                break;
            }
            end = block.end;
        }
        ranges.push_back({head.area, head.unit, static_cast<std::uint16_t>(head.first),
                          static_cast<std::uint16_t>(end - head.first)});
        b = next;
    }

    // Each item's elements, request by request. The ranges are sorted by area, unit and start, so
    // the requests an item meets follow one another.
    struct Placed {
        std::uint32_t request;
        Slice slice;
    };
    std::vector<Placed> placed;
    const auto key = [](const RangeRequest& r) { return std::tie(r.area, r.unit, r.start); };
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        const PlanItem& it = items_[i];
        const std::uint32_t width = widths_[i];
        if (width == 0 || !mergeable(it.area, it.unit)) {
            continue;
        }
        // The last request that starts at or before the item's first element.
        const RangeRequest probe{it.area, it.unit, static_cast<std::uint16_t>(it.address), 0};
        auto r = std::upper_bound(
            ranges.begin(), ranges.end(), probe,
            [&](const RangeRequest& a, const RangeRequest& b) { return key(a) < key(b); });
        --r;  // the item's first atom starts some block, which starts or lies inside a request
        for (std::uint32_t done = 0; done < it.count && r != ranges.end(); ++r) {
            const std::uint32_t requestEnd = std::uint32_t{r->start} + r->count;
            const std::uint32_t at = it.address + done * width;
            const std::uint32_t count = std::min(it.count - done, (requestEnd - at) / width);
            placed.push_back(
                {static_cast<std::uint32_t>(r - ranges.begin()), {i, done, count, at - r->start}});
            done += count;
        }
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.request < b.request; });
    std::size_t p = 0;
    for (std::uint32_t r = 0; r < ranges.size(); ++r) {
        AddRequest(ranges[r]);
        for (; p < placed.size() && placed[p].request == r; ++p) {
            slices_.push_back(placed[p].slice);
            ++requests_.back().sliceCount;
        }
    }
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        if (widths_[i] != 0 && !mergeable(items_[i].area, items_[i].unit)) {
            OwnRequests(i);
        }
    }
}

RangeResult ReadPlan::Send(RangeReader& reader, const RangeRequest& range, std::wstring& reason) {
    const bool bitArea = IsBitArea(range.area);
    registers_.resize(bitArea ? 0 : range.count);
    bits_.resize(bitArea ? range.count : 0);
    reason.clear();
    sent_ = std::chrono::steady_clock::now();
    const RangeResult result =
        reader.ReadRange(range, registers_, bits_, reader.RequestDeadline(), reason);
    answered_ = std::chrono::steady_clock::now();
    return result;
}

// Counts the last request's time to the item it carried.
void ReadPlan::Charge(const Slice& slice, std::vector<ItemResult>& results) const {
    ItemResult& result = results[slice.item];
    if (result.time == std::chrono::nanoseconds::zero()) {
        result.start = sent_ - cycleStart_;
    }
    result.time += answered_ - sent_;
}

void ReadPlan::Decode(const Slice& slice, std::vector<ItemResult>& results) const {
    ItemResult& result = results[slice.item];
    if (result.error != Error::Success) {
        return;
    }
    const PlanItem& item = items_[slice.item];
    const std::uint32_t width = widths_[slice.item];
    const bool bitArea = IsBitArea(item.area);
    for (std::uint32_t k = 0; k < slice.count; ++k) {
        const std::uint32_t at = slice.offset + k * width;
        result.values[slice.firstElement + k] =
            bitArea ? modbus::DecodeBit(bits_[at])
                    : modbus::DecodeRegisters(
                          std::span<const std::uint16_t>(registers_).subspan(at, width), item.type,
                          item.order);
    }
}

void ReadPlan::Fail(const Slice& slice, const RangeResult& result, const std::wstring& reason,
                    std::vector<ItemResult>& results) const {
    ItemResult& failed = results[slice.item];
    if (failed.error == Error::Success) {
        failed.error = result.error;
        failed.reason = reason;
    }
}

// The items a refused request carried, in address order, fall into runs of overlapping ones;
// from now on no request holds the end of one run and the start of the next. Returns the number
// of runs: with one, the request was the items' own already.
std::size_t ReadPlan::RememberHoles(const Planned& request) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // [first, end) of each slice
    for (std::uint32_t s = request.firstSlice; s < request.firstSlice + request.sliceCount; ++s) {
        const Slice& slice = slices_[s];
        const std::uint32_t first = request.range.start + slice.offset;
        spans.emplace_back(first, first + slice.count * widths_[slice.item]);
    }
    if (spans.empty()) {
        return 0;  // a request carries at least one slice; said for the optimiser's sake
    }
    std::sort(spans.begin(), spans.end());
    std::size_t runs = 1;
    std::uint32_t runEnd = spans.front().second;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first >= runEnd) {
            holes_->Add({request.range.area, request.range.unit, runEnd - 1, spans[i].first});
            ++runs;
        }
        runEnd = std::max(runEnd, spans[i].second);
    }
    return runs;
}

std::size_t ReadPlan::Read(RangeReader& reader, std::vector<ItemResult>& results) {
    if (holes_->Generation() != builtFor_) {
        Build();
    }
    cycleStart_ = std::chrono::steady_clock::now();
    results.resize(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        ItemResult& result = results[i];
        result.start = {};
        result.time = {};
        result.values.resize(items_[i].count);
        if (refused_[i].empty()) {
            result.error = Error::Success;
            result.reason.clear();
        } else {
            result.error = Error::Internal;
            result.reason = refused_[i];
        }
    }
    std::size_t sent = 0;
    const std::uint64_t generation = holes_->Generation();
    for (const Planned& request : requests_) {
        const auto slices =
            std::span<const Slice>(slices_).subspan(request.firstSlice, request.sliceCount);
        const RangeResult result = Send(reader, request.range, reason_);
        ++sent;
        for (const Slice& slice : slices) {
            Charge(slice, results);
        }
        if (result.error == Error::Success) {
            for (const Slice& slice : slices) {
                Decode(slice, results);
            }
            continue;
        }
        if (result.exception != kIllegalDataAddress || slices.size() < 2 ||
            RememberHoles(request) < 2) {
            // Not a hole between items (or the request is the items' own already): each of its
            // items fails.
            for (const Slice& slice : slices) {
                Fail(slice, result, reason_, results);
            }
            continue;
        }
        // The device has a hole between the items: each is read with a request of its own.
        for (Slice slice : slices) {
            const std::uint32_t width = widths_[slice.item];
            const RangeRequest own{request.range.area, request.range.unit,
                                   static_cast<std::uint16_t>(request.range.start + slice.offset),
                                   static_cast<std::uint16_t>(slice.count * width)};
            const RangeResult alone = Send(reader, own, reason_);
            ++sent;
            Charge(slice, results);
            slice.offset = 0;
            if (alone.error == Error::Success) {
                Decode(slice, results);
            } else {
                Fail(slice, alone, reason_, results);
            }
        }
    }
    // The holes found this cycle shape the next one.
    if (holes_->Generation() != generation) {
        Build();
    }
    return sent;
}

}  // namespace zal::access::plan
