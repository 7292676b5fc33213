// The read plan: which requests a list of items makes (a table of layouts), what each item decodes
// from the merged registers, and what a device with holes (exception 2) costs cycle by cycle.

#include "access_library/plan/ReadPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace zal::access {

// For gtest's messages, found by argument-dependent lookup.
void PrintTo(const RangeRequest& r, std::ostream* out) {
    *out << RegisterAreaName(r.area) << " unit " << int{r.unit} << " " << r.start << " +"
         << r.count;
}

namespace plan {
namespace {

// Short names for the four areas, so that a row of the tables below fits on a line.
constexpr auto HR = RegisterArea::HoldingRegisters;
constexpr auto IR = RegisterArea::InputRegisters;
constexpr auto CO = RegisterArea::Coils;
constexpr auto DI = RegisterArea::DiscreteInputs;

// Builds a plan item that is one INT in ABCD order on unit 1 unless told otherwise. stringLength
// comes last, so a STRING item has to spell out count, order and unit before it.
PlanItem Item(RegisterArea area, std::uint32_t address, ElementType element = ElementType::Int,
              std::uint32_t count = 1, WordOrder order = WordOrder::ABCD, std::uint8_t unit = 1,
              std::uint32_t stringLength = 0) {
    PlanItem item;
    item.area = area;
    item.unit = unit;
    item.address = address;
    item.order = order;
    item.type = {element, stringLength};
    item.count = count;
    return item;
}

PlanItem Bits(RegisterArea area, std::uint32_t address, std::uint32_t count = 1) {
    return Item(area, address, ElementType::Bool, count);
}

// An expected request: first address and number of registers or bits, not first and last address.
RangeRequest R(RegisterArea area, std::uint16_t start, std::uint16_t count, std::uint8_t unit = 1) {
    return {area, unit, start, count};
}

// A device of unit 1 and 2 with every address of every area, each register holding its address
// (bits: the address's lowest bit) unless a test sets it. Requests that touch a fault's addresses
// get the fault's answer. It records every request.
class FakeDevice final : public RangeReader {
public:
    // An answer for the addresses first to last, both included. A request that overlaps them by a
    // single address gets this answer for its whole range.
    struct Fault {
        RegisterArea area;
        std::uint32_t first;
        std::uint32_t last;
        RangeResult answer;
    };

    // Fills all 65536 addresses with values derived from the address. A value read from the wrong
    // place then gives away where it came from, at least for INT; a bit tells odd from even
    // addresses.
    FakeDevice() {
        for (auto& area : registers_) {
            area.resize(65536);
            for (std::size_t i = 0; i < area.size(); ++i) {
                area[i] = static_cast<std::uint16_t>(i);
            }
        }
        for (auto& area : bits_) {
            area.resize(65536);
            for (std::size_t i = 0; i < area.size(); ++i) {
                area[i] = static_cast<std::uint8_t>(i & 1u);
            }
        }
    }

    // Returns a reference, so tests set registers through it and ReadRange reads them back. Any
    // area other than HR lands in the second table, so the caller must pass a register area.
    std::uint16_t& Register(RegisterArea area, std::uint32_t address) {
        return registers_[area == HR ? 0 : 1][address];
    }
    std::uint8_t& Bit(RegisterArea area, std::uint32_t address) {
        return bits_[area == CO ? 0 : 1][address];
    }
    // A range the device has no registers for: it answers exception 2 for any request into it.
    void Hole(RegisterArea area, std::uint32_t first, std::uint32_t last) {
        faults.push_back({area, first, last, {Error::TargetRefused, kIllegalDataAddress}});
    }

    std::uint8_t Unit() const override { return 1; }
    // Counted from the moment of the call, so a caller that asks anew before a request gets the
    // full 50 ms. ReadRange checks that the deadline it is handed has not passed.
    TimePoint RequestDeadline() const override {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    }
    RangeResult ReadRange(const RangeRequest& request, std::span<std::uint16_t> registers,
                          std::span<std::uint8_t> bits, TimePoint deadline,
                          std::wstring& reason) override {
        // Recorded before any answer is chosen, so refused requests count too. The hole tests rely
        // on this when they compare the size of this list with what Read returns.
        seen.push_back(request);
        EXPECT_GT(deadline, std::chrono::steady_clock::now());
        const bool bitArea = IsBitArea(request.area);
        // The caller passes a buffer of exactly the requested size for the kind of area and leaves
        // the other one empty.
        EXPECT_EQ(bitArea ? bits.size() : registers.size(), request.count)
            << testing::PrintToString(request);
        EXPECT_EQ(bitArea ? registers.size() : bits.size(), 0u) << testing::PrintToString(request);
        EXPECT_LE(request.count, bitArea ? kMaxReadBits : kMaxReadRegisters)
            << testing::PrintToString(request);
        // One past the last address, in 32 bits: a request that reaches address 65535 ends at
        // 65536, which 16 bits can't hold.
        const std::uint32_t end = std::uint32_t{request.start} + request.count;
        if (longest != 0 && request.count > longest) {
            reason = L"refused";
            return {Error::TargetRefused, kIllegalDataAddress};
        }
        for (const Fault& f : faults) {
            // Overlap of a range with an exclusive end and one with an inclusive end. Six
            // registers from 100 have end 106, so a fault at 102 matches (102 < 106 and 100 <=
            // 102), while one at 106 doesn't.
            if (f.area == request.area && f.first < end && request.start <= f.last) {
                reason = L"refused";
                return f.answer;
            }
        }
        for (std::uint32_t i = 0; i < request.count; ++i) {
            if (bitArea) {
                bits[i] = Bit(request.area, request.start + i);
            } else {
                // The second unit's registers differ, so a mixed-up unit shows.
                registers[i] = static_cast<std::uint16_t>(
                    Register(request.area, request.start + i) + (request.unit == 2 ? 0x1000 : 0));
            }
        }
        // Success leaves the reason untouched, so a text seen on a successful item must come from
        // an earlier request.
        return {};
    }

    // Grows with each call of ReadRange until a test clears it, which the tests do before a cycle
    // whose requests they compare.
    std::vector<RangeRequest> seen;
    // Searched in order; the first fault that overlaps the request decides the answer.
    std::vector<Fault> faults;
    // When not 0: the most registers or bits the device reads in one request; a longer request
    // is answered with exception 2, as some devices do.
    std::uint16_t longest = 0;

private:
    std::array<std::vector<std::uint16_t>, 2> registers_;  // HR, IR
    std::array<std::vector<std::uint8_t>, 2> bits_;        // CO, DI
};

// One layout: the items, the exact requests they must make and the options. The options come last
// with a default, so most rows can leave them out.
struct LayoutCase {
    const char* name;
    std::vector<PlanItem> items;
    std::vector<RangeRequest> requests;
    PlanOptions options = {};
};

PlanOptions NoMerge() {
    PlanOptions options;
    options.merge = false;
    return options;
}

// The longest hole a merge may bridge, first for registers, then for bits. Gap(19, 0) lets items
// at 100 and 120 share a request, as the hole 101..119 is 19 long.
PlanOptions Gap(std::uint32_t registers, std::uint32_t bits) {
    PlanOptions options;
    options.maxGapRegisters = registers;
    options.maxGapBits = bits;
    return options;
}

// Merged requests are expected sorted by area, unit and address, whatever the order of the items;
// without merging they follow the item list. Cuts fall between elements: 40 LREAL from 10 need 160
// registers, so the first request takes 31 of them (124 registers) and not 125. A STRING of 246
// characters fills 123 registers, two characters each, which leaves room for two more scalars.
const std::vector<LayoutCase> kLayouts = {
    {"adjacent scalars of three widths",
     {Item(HR, 100), Item(HR, 101, ElementType::Dint), Item(HR, 103, ElementType::Lreal)},
     {R(HR, 100, 7)}},
    {"items given out of address order",
     {Item(HR, 103), Item(HR, 100), Item(HR, 101, ElementType::Real)},
     {R(HR, 100, 4)}},
    {"a hole of 7 registers is bridged", {Item(HR, 100), Item(HR, 108)}, {R(HR, 100, 9)}},
    {"a hole of max_gap (8) is bridged", {Item(HR, 100), Item(HR, 109)}, {R(HR, 100, 10)}},
    {"a hole of 9 is not", {Item(HR, 100), Item(HR, 110)}, {R(HR, 100, 1), R(HR, 110, 1)}},
    {"max_gap 0 merges only adjacent items",
     {Item(HR, 100), Item(HR, 101), Item(HR, 103)},
     {R(HR, 100, 2), R(HR, 103, 1)},
     Gap(0, 0)},
    {"a larger max_gap bridges more", {Item(HR, 100), Item(HR, 120)}, {R(HR, 100, 21)}, Gap(19, 0)},
    {"a chain of small holes spans far",
     {Item(HR, 0), Item(HR, 8), Item(HR, 16), Item(HR, 24), Item(HR, 32)},
     {R(HR, 0, 33)}},
    {"exactly 125 registers make one request",
     {Item(HR, 0, ElementType::Int, 120), Item(HR, 120, ElementType::Dint), Item(HR, 122),
      Item(HR, 124)},
     {R(HR, 0, 125)}},
    {"the 126th register starts a second request",
     {Item(HR, 0, ElementType::Int, 120), Item(HR, 120, ElementType::Dint), Item(HR, 122),
      Item(HR, 124), Item(HR, 125)},
     {R(HR, 0, 125), R(HR, 125, 1)}},
    {"no element is cut at the edge",
     {Item(HR, 0, ElementType::Int, 124), Item(HR, 124, ElementType::Dint)},
     {R(HR, 0, 124), R(HR, 124, 2)}},
    {"a range longer than a request is cut between elements",
     {Item(HR, 0), Item(HR, 1, ElementType::Int, 200)},
     {R(HR, 0, 125), R(HR, 125, 76)}},
    {"a range of LREAL is cut at a multiple of four",
     {Item(HR, 10, ElementType::Lreal, 40)},
     {R(HR, 10, 124), R(HR, 134, 36)}},
    {"overlapping items of one variable share registers",
     {Item(HR, 102, ElementType::Int, 8), Item(HR, 104), Item(HR, 102, ElementType::Int, 8)},
     {R(HR, 102, 8)}},
    {"a long STRING next to a scalar",
     {Item(HR, 0, ElementType::String, 1, WordOrder::ABCD, 1, 246), Item(HR, 123), Item(HR, 124)},
     {R(HR, 0, 125)}},
    {"bits: a hole of 64 is bridged, of 65 not",
     {Bits(CO, 0), Bits(CO, 65), Bits(CO, 131)},
     {R(CO, 0, 66), R(CO, 131, 1)}},
    {"bits: 2000 in one request, the 2001st in another",
     {Bits(DI, 0, 1999), Bits(DI, 1999), Bits(DI, 2000)},
     {R(DI, 0, 2000), R(DI, 2000, 1)}},
    {"bits: a range of 4500 in three requests",
     {Bits(CO, 100, 4500)},
     {R(CO, 100, 2000), R(CO, 2100, 2000), R(CO, 4100, 500)}},
    {"the four areas never share a request",
     {Item(HR, 100), Item(IR, 100), Bits(CO, 100), Bits(DI, 100), Item(IR, 101)},
     {R(CO, 100, 1), R(DI, 100, 1), R(HR, 100, 1), R(IR, 100, 2)}},
    {"two units never share a request",
     {Item(HR, 100), Item(HR, 101, ElementType::Int, 1, WordOrder::ABCD, 2), Item(HR, 102)},
     {R(HR, 100, 3), R(HR, 101, 1, 2)}},
    {"the end of the address space",
     {Item(HR, 65530, ElementType::Int, 6), Item(HR, 65521)},
     {R(HR, 65521, 15)}},
    {"no-merge: one request per item",
     {Item(HR, 100), Item(HR, 101), Item(HR, 102, ElementType::Dint)},
     {R(HR, 100, 1), R(HR, 101, 1), R(HR, 102, 2)},
     NoMerge()},
    {"no-merge: a long range in whole elements per request",
     {Item(HR, 0, ElementType::Real, 100), Bits(CO, 0, 2001)},
     {R(HR, 0, 124), R(HR, 124, 76), R(CO, 0, 2000), R(CO, 2000, 1)},
     NoMerge()},
    {"no-merge keeps duplicates",
     {Item(HR, 100), Item(HR, 100)},
     {R(HR, 100, 1), R(HR, 100, 1)},
     NoMerge()},
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, MakeTheFewestRequestsAndEachItemGetsItsOwnRegisters) {
    const LayoutCase& c = GetParam();
    ReadPlan plan(c.items, c.options);
    // Compared as whole vectors, so the order of the requests matters as well as their number.
    EXPECT_EQ(plan.Requests(), c.requests);

    FakeDevice device;
    std::vector<ItemResult> results;
    // The second cycle uses the same plan and the same results vector. It shows that a cycle
    // without refusals leaves the plan as it was and that old values are replaced, not added to.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        device.seen.clear();
        // Read returns how many requests it made, which must agree with what the device recorded.
        EXPECT_EQ(plan.Read(device, results), c.requests.size()) << "cycle " << cycle;
        EXPECT_EQ(device.seen, c.requests) << "cycle " << cycle;
        ASSERT_EQ(results.size(), c.items.size());
        // Every register holds its own address, so an INT element shows where it was read from.
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const PlanItem& item = c.items[i];
            // Fatal, like the check of the size below it, because the values are indexed and taken
            // out by type afterwards.
            ASSERT_EQ(results[i].error, Error::Success) << i;
            ASSERT_EQ(results[i].values.size(), item.count) << i;
            if (item.type.element == ElementType::Int) {
                // The same shift the fake device adds for unit 2. Without it, an INT at 101 read
                // from unit 1 by mistake would look right.
                const std::uint32_t offset = item.unit == 2 ? 0x1000 : 0;
                for (std::uint32_t e = 0; e < item.count; ++e) {
                    EXPECT_EQ(std::get<std::int16_t>(results[i].values[e]),
                              static_cast<std::int16_t>(item.address + e + offset))
                        << "item " << i << " element " << e;
                }
            }
            if (item.type.element == ElementType::Bool) {
                for (std::uint32_t e = 0; e < item.count; ++e) {
                    EXPECT_EQ(std::get<bool>(results[i].values[e]), ((item.address + e) & 1u) != 0)
                        << "item " << i << " element " << e;
                }
            }
        }
    }
}

// Turns the row's description into the test's name. gtest takes letters, digits and underscores
// there, so everything else becomes "_": "bits: a hole" gives "bits__a_hole". Two descriptions
// that differ just in punctuation would clash, since the names must be unique.
INSTANTIATE_TEST_SUITE_P(ReadPlan, Layouts, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p != 0; ++p) {
                                 const char c = *p;
                                 const bool word = (c >= 'a' && c <= 'z') ||
                                                   (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                                 name += word ? c : '_';
                             }
                             return name;
                         });

// One merged request over items of every type and word order, with registers nobody owns in
// between holding what no item may show.
TEST(ReadPlan, DecodesEachItemWithItsTypeAndOrderFromTheMergedRegisters) {
    FakeDevice device;
    // The swapped orders follow from the plain one. REAL 1.5 is 0x3FC00000, and BADC swaps the
    // bytes within each register, giving C03F 0000. LREAL -2.25 is 0xC002000000000000, and DCBA
    // reverses all eight bytes, so its first two bytes end up in the last register as 02C0. In the
    // STRING the first character is the high byte.
    const std::vector<std::pair<std::uint32_t, std::uint16_t>> registers = {
        {10, 0xFFFE},                                            // INT -2
        {11, 0x1234}, {12, 0x5678},                              // DINT 0x12345678, ABCD
        {13, 0x5678}, {14, 0x1234},                              // the same, CDAB
        {15, 0xC03F}, {16, 0x0000},                              // REAL 1.5, BADC
        {17, 0x0000}, {18, 0x0000}, {19, 0x0000}, {20, 0x02C0},  // LREAL -2.25, DCBA
        {21, 0xDEAD},                                            // nobody's
        {22, 0x6162}, {23, 0x6300},                              // STRING[3] "abc"
        {24, 0x0005},                                            // BOOL on a register: TRUE
        {25, 0xBEEF}, {26, 0xBEEF}, {27, 0xBEEF}, {28, 0xBEEF}, {29, 0xBEEF},  // nobody's
        {30, 0x0101}, {31, 0x0002}, {32, 0x0003}, {33, 0x0404},                // ARRAY[1..4] OF INT
    };
    for (const auto& [address, value] : registers) {
        device.Register(HR, address) = value;
    }
    // The item reads coils 8 and 9 and expects false, true. A read one coil too early would give
    // true, false and one too late true, true, so either shift shows.
    device.Bit(CO, 7) = 1;
    device.Bit(CO, 8) = 0;
    device.Bit(CO, 9) = 1;
    device.Bit(CO, 10) = 1;

    const std::vector<PlanItem> items = {
        Item(HR, 10),
        Item(HR, 11, ElementType::Dint),
        Item(HR, 13, ElementType::Dint, 1, WordOrder::CDAB),
        Item(HR, 15, ElementType::Real, 1, WordOrder::BADC),
        Item(HR, 17, ElementType::Lreal, 1, WordOrder::DCBA),
        Item(HR, 22, ElementType::String, 1, WordOrder::ABCD, 1, 3),
        Item(HR, 24, ElementType::Bool),
        Item(HR, 31, ElementType::Int, 2),  // elements 2..3 of the array at HR 30
        Bits(CO, 8, 2),                     // elements 2..3 of a BOOL array at CO 7
    };
    ReadPlan plan(items, {});
    std::vector<ItemResult> results;
    // The coils are one request and the registers another. HR 10 to 32 are 23 registers; the holes
    // at 21 (one register) and 25..30 (six) are within the default gap of 8. HR 30 is in the
    // second hole because the array item starts at element 2.
    EXPECT_EQ(plan.Read(device, results), 2u);
    EXPECT_EQ(device.seen, (std::vector<RangeRequest>{R(CO, 8, 2), R(HR, 10, 23)}));

    // The C++ type is part of the comparison: INT must arrive as int16_t, DINT as int32_t, REAL as
    // float and LREAL as double. An equal number in another alternative of Value would not match.
    const std::vector<std::vector<Value>> expected = {
        {std::int16_t{-2}},
        {std::int32_t{0x12345678}},
        {std::int32_t{0x12345678}},
        {1.5f},
        {-2.25},
        {std::wstring(L"abc")},
        {true},
        {std::int16_t{2}, std::int16_t{3}},
        {false, true},
    };
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(results[i].error, Error::Success) << i;
        EXPECT_EQ(results[i].values, expected[i]) << "item " << i;
    }
}

TEST(ReadPlan, RefusesItemsThatCannotLiveWhereTheySayAndReadsTheRest) {
    const std::vector<PlanItem> items = {
        Item(CO, 0, ElementType::Int),       // only BOOL lives in the bit areas
        Item(HR, 65535, ElementType::Dint),  // runs past HR 65535
        Item(HR, 5, ElementType::Int, 0),    // no elements
        Item(HR, 6),
    };
    // Stops before the last item, the one that is valid. Adding 1 to i instead of subtracting 1
    // from the size keeps the unsigned arithmetic from wrapping.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        EXPECT_FALSE(CheckItem(items[i]).empty()) << i;
    }
    EXPECT_TRUE(CheckItem(items.back()).empty());
    // Bad items may be handed to the plan. They cause no request, yet keep their place in the
    // results with an error and a reason, so results and items still match by index.
    ReadPlan plan(items, {});
    FakeDevice device;
    std::vector<ItemResult> results;
    EXPECT_EQ(plan.Read(device, results), 1u);
    EXPECT_EQ(device.seen, (std::vector<RangeRequest>{R(HR, 6, 1)}));
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        EXPECT_EQ(results[i].error, Error::Internal) << i;
        EXPECT_FALSE(results[i].reason.empty()) << i;
    }
    EXPECT_EQ(results.back().error, Error::Success);
}

TEST(ReadPlan, ItemOfPlacesAnElementOfAVariable) {
    VariableDecl pieces;
    pieces.kind = VariableKind::Array1;
    pieces.type = {ElementType::Real, 0};
    pieces.dims[0] = {1, 8};
    pieces.location = RegisterLocation{IR, 200, WordOrder::CDAB};
    // The 2 is an offset from the first element, not an index of the array, which starts at 1. A
    // REAL takes two registers, so the address is 200 + 2 * 2 = 204; taken as an index, 2 would
    // have given 202.
    const PlanItem item = ItemOf(pieces, 2, 3, 7);
    EXPECT_EQ(item.area, IR);
    EXPECT_EQ(item.address, 204u);
    EXPECT_EQ(item.order, WordOrder::CDAB);
    EXPECT_EQ(item.count, 3u);
    EXPECT_EQ(item.unit, 7);
    EXPECT_TRUE(CheckItem(item).empty());

    // A variable without a location still yields an item, and it is CheckItem that turns it down.
    // Callers therefore have to check the item before they rely on its address.
    pieces.location.reset();
    EXPECT_FALSE(CheckItem(ItemOf(pieces, 0, 1, 1)).empty());
}

// The fewest requests for one area's items, by trying every split: the items as their elements,
// joined where they overlap, in address order; a request takes a run of them when it spans at
// most `limit` and no hole inside is longer than `gap`.
std::size_t FewestRequests(const std::vector<PlanItem>& items, std::uint32_t width,
                           std::uint32_t limit, std::uint32_t gap) {
    // Start and end of each element, the end not included. Elements and not items are the units
    // here, because a long range may be cut between two of its elements.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    for (const PlanItem& item : items) {
        for (std::uint32_t e = 0; e < item.count; ++e) {
            blocks.emplace_back(item.address + e * width, item.address + (e + 1) * width);
        }
    }
    // Joining looks at the last block alone, so the blocks must come in address order.
    std::sort(blocks.begin(), blocks.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> joined;
    for (const auto& b : blocks) {
        // Strictly less: blocks that merely touch stay apart, since a request may end between
        // them. With a width of 2, 100..102 and 102..104 remain two blocks, while two copies of
        // 100..102 become one.
        if (!joined.empty() && b.first < joined.back().second) {
            joined.back().second = std::max(joined.back().second, b.second);
        } else {
            joined.push_back(b);
        }
    }
    const std::size_t n = joined.size();
    // best[k] is the fewest requests that cover the first k blocks, and SIZE_MAX means none found
    // yet. No blocks need no request, which starts the count.
    std::vector<std::size_t> best(n + 1, SIZE_MAX);
    best[0] = 0;
    for (std::size_t end = 1; end <= n; ++end) {
        // Tries each block as the start of the last request, from the nearest to the farthest. The
        // test before the decrement lets the unsigned index reach 0 without wrapping.
        for (std::size_t first = end; first-- > 0;) {
            // Starting farther left would make the span longer still, so the search can stop here.
            if (joined[end - 1].second - joined[first].first > limit) {
                break;
            }
            // Looks just at the hole that this step adds; the ones to its right passed in earlier
            // steps. Any longer run would contain this hole too, hence the break. Blocks at 0, 1
            // and 10 make one request with a gap of 8, but two with 7, as the hole 2..9 is 8 long.
            if (first + 1 < end && joined[first + 1].first - joined[first].second > gap) {
                break;
            }
            // Without this guard, SIZE_MAX + 1 would wrap to 0 and pass for the best result.
            if (best[first] != SIZE_MAX) {
                best[end] = std::min(best[end], best[first] + 1);
            }
        }
    }
    return best[n];
}

// Random layouts of one element type each (so that items overlap only as elements of one
// variable do), with random max_gap: the plan makes exactly the fewest requests, each within
// the limit and bridging no longer hole, and every item reads its own registers.
TEST(ReadPlan, MakesTheFewestRequestsForRandomLayouts) {
    // A fixed seed makes the rounds the same on each run, so a round number in a failure message
    // can be reproduced.
    std::mt19937 random(4711);
    // A number from 0 to below - 1; below must not be 0.
    const auto draw = [&](std::uint32_t below) {
        return static_cast<std::uint32_t>(random() % below);
    };
    const std::pair<ElementType, std::uint32_t> types[] = {
        {ElementType::Int, 1}, {ElementType::Dint, 2}, {ElementType::Lreal, 4}};
    for (int round = 0; round < 300; ++round) {
        const auto [element, width] = types[draw(3)];
        const std::uint32_t gap = draw(20);
        std::vector<PlanItem> items;
        const std::uint32_t count = 1 + draw(40);
        for (std::uint32_t i = 0; i < count; ++i) {
            // On the element grid of the type, a few of them long ranges.
            const std::uint32_t address = draw(600 / width) * width;
            // About one item in eight is a range of up to 70 elements. For LREAL that can be 280
            // registers, more than one request holds, so cuts inside an item are covered too.
            const std::uint32_t elements = draw(8) == 0 ? 1 + draw(70) : 1;
            items.push_back(Item(HR, address, element, elements));
        }
        PlanOptions options;
        options.maxGapRegisters = gap;
        ReadPlan plan(items, options);
        const std::vector<RangeRequest> requests = plan.Requests();
        // The count is checked against the exhaustive search, with the plan's own limit and gap.
        // The loops below then check that the requests are also valid, which the number alone
        // wouldn't show.
        EXPECT_EQ(requests.size(), FewestRequests(items, width, kMaxReadRegisters, gap))
            << "round " << round;

        // Marks the registers that belong to an item, so the rest can be told apart as holes.
        std::vector<bool> owned(65536, false);
        for (const PlanItem& item : items) {
            for (std::uint32_t r = 0; r < item.count * width; ++r) {
                owned[item.address + r] = true;
            }
        }
        for (const RangeRequest& r : requests) {
            EXPECT_LE(r.count, kMaxReadRegisters);
            // A request starts and ends on an item's register; reading unowned registers at either
            // edge would gain nothing and could touch a hole of the device.
            EXPECT_TRUE(owned[r.start]) << "round " << round;
            EXPECT_TRUE(owned[r.start + r.count - 1u]) << "round " << round;
            std::uint32_t hole = 0;
            for (std::uint32_t a = r.start; a < std::uint32_t{r.start} + r.count; ++a) {
                // Length of the current run of unowned registers, back to 0 at an owned one.
                hole = owned[a] ? 0 : hole + 1;
                EXPECT_LE(hole, gap) << "round " << round;
            }
        }
        FakeDevice device;
        std::vector<ItemResult> results;
        EXPECT_EQ(plan.Read(device, results), requests.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(results[i].error, Error::Success);
            for (std::uint32_t e = 0; e < items[i].count; ++e) {
                const std::uint32_t at = items[i].address + e * width;
                // In ABCD order the first register is the high half. A DINT at 102 finds 102 and
                // 103 there and must read as 102 * 65536 + 103. The addresses stay far below
                // 65535, so at + 1 is still the value that register holds.
                const std::uint64_t high = at, low = at + 1;
                const Value expected = element == ElementType::Int
                                           ? Value(static_cast<std::int16_t>(at))
                                       : element == ElementType::Dint
                                           ? Value(static_cast<std::int32_t>((high << 16) | low))
                                           : results[i].values[e];
                EXPECT_EQ(results[i].values[e], expected) << "round " << round << " item " << i;
            }
        }
    }
}

// A layout on a device that refuses some requests, with the cost of the first cycle, the requests
// after it and the outcome for each item. The errors are the same in the first cycle and the later
// ones: splitting already rescues the good items in the cycle that meets the hole.
struct HoleCase {
    const char* name;
    std::vector<PlanItem> items;
    std::vector<FakeDevice::Fault> faults;
    std::size_t firstCycle;           // requests of the cycle that meets the hole
    std::vector<RangeRequest> later;  // the requests of every cycle after it
    std::vector<Error> errors;        // each item's, in every cycle
    std::uint16_t longest = 0;        // see FakeDevice::longest
};

// The one answer in these tests that makes a plan split. The table also has cases that differ from
// it in the error or in the exception code, and those keep the merge.
constexpr RangeResult kHole{Error::TargetRefused, kIllegalDataAddress};

// A refused merged request is followed by one request per item in it. Items at 100 and 105 cost 3:
// six registers from 100, then each item alone. With overlapping items the first cycle costs 4, as
// all three are read singly, but later cycles need 2, because the overlapping pair shares a
// request again. A request that serves a single item has nothing to split and is not repeated.
const std::vector<HoleCase> kHoles = {
    {"a hole between two items splits their request",
     {Item(HR, 100), Item(HR, 105)},
     {{HR, 102, 102, kHole}},
     3,
     {R(HR, 100, 1), R(HR, 105, 1)},
     {Error::Success, Error::Success}},
    {"an item on the hole fails alone",
     {Item(HR, 100), Item(HR, 102), Item(HR, 104, ElementType::Dint)},
     {{HR, 102, 102, kHole}},
     4,
     {R(HR, 100, 1), R(HR, 102, 1), R(HR, 104, 2)},
     {Error::Success, Error::TargetRefused, Error::Success}},
    {"adjacent items a device will not read together",
     {Item(HR, 100, ElementType::Int, 2), Item(HR, 102, ElementType::Int, 2)},
     {},
     3,
     {R(HR, 100, 2), R(HR, 102, 2)},
     {Error::Success, Error::Success},
     3},
    {"only the request with the hole is split",
     {Item(HR, 10), Item(HR, 11), Item(HR, 200), Item(HR, 205)},
     {{HR, 203, 203, kHole}},
     4,
     {R(HR, 10, 2), R(HR, 200, 1), R(HR, 205, 1)},
     {Error::Success, Error::Success, Error::Success, Error::Success}},
    {"overlapping items stay together after the split",
     {Item(HR, 102, ElementType::Int, 8), Item(HR, 104), Item(HR, 112)},
     {{HR, 111, 111, kHole}},
     4,
     {R(HR, 102, 8), R(HR, 112, 1)},
     {Error::Success, Error::Success, Error::Success}},
    {"bits: a hole in the coils",
     {Bits(CO, 0, 8), Bits(CO, 40, 8)},
     {{CO, 20, 21, kHole}},
     3,
     {R(CO, 0, 8), R(CO, 40, 8)},
     {Error::Success, Error::Success}},
    {"one item's own request refused is not split",
     {Item(HR, 100, ElementType::Int, 4)},
     {{HR, 102, 102, kHole}},
     1,
     {R(HR, 100, 4)},
     {Error::TargetRefused}},
    {"a timeout is no hole: the merge stays",
     {Item(HR, 100), Item(HR, 105)},
     {{HR, 102, 102, {Error::TargetUnavailable, 0}}},
     1,
     {R(HR, 100, 6)},
     {Error::TargetUnavailable, Error::TargetUnavailable}},
    {"another exception is no hole either",
     {Item(HR, 100), Item(HR, 105)},
     {{HR, 102, 102, {Error::TargetRefused, 4}}},
     1,
     {R(HR, 100, 6)},
     {Error::TargetRefused, Error::TargetRefused}},
};

void PrintTo(const HoleCase& c, std::ostream* out) {
    *out << c.name;
}

class Holes : public testing::TestWithParam<HoleCase> {};

TEST_P(Holes, SplitOnceAndRememberTheSplit) {
    const HoleCase& c = GetParam();
    FakeDevice device;
    device.faults = c.faults;
    device.longest = c.longest;
    // The default options apply, so holes of up to 8 registers or 64 bits are bridged until the
    // device objects.
    ReadPlan plan(c.items, {});
    std::vector<ItemResult> results;
    const auto checkErrors = [&](int cycle) {
        // Leaves this lambda and not the test when the sizes differ, so the checks after the call
        // still run.
        ASSERT_EQ(results.size(), c.errors.size());
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(results[i].error, c.errors[i]) << "cycle " << cycle << " item " << i;
            if (c.errors[i] == Error::Success) {
                // The refusal of the merged request must not stick to an item whose own request
                // then succeeds.
                EXPECT_EQ(results[i].reason, L"");
                // An INT item read right shows its own address.
                if (c.items[i].type.element == ElementType::Int) {
                    EXPECT_EQ(std::get<std::int16_t>(results[i].values[0]),
                              static_cast<std::int16_t>(c.items[i].address))
                        << "cycle " << cycle << " item " << i;
                }
            } else {
                // The fake device's text has to reach the item unchanged.
                EXPECT_EQ(results[i].reason, L"refused") << "cycle " << cycle << " item " << i;
            }
        }
    };
    EXPECT_EQ(plan.Read(device, results), c.firstCycle);
    EXPECT_EQ(device.seen.size(), c.firstCycle);
    checkErrors(1);
    // The split is already part of the plan after the first read, before another cycle has run.
    EXPECT_EQ(plan.Requests(), c.later);
    // Two more cycles, so that a plan which forgets the split, or tries the merge again now and
    // then, would show by an extra request.
    for (int cycle = 2; cycle <= 3; ++cycle) {
        device.seen.clear();
        EXPECT_EQ(plan.Read(device, results), c.later.size()) << "cycle " << cycle;
        EXPECT_EQ(device.seen, c.later) << "cycle " << cycle;
        checkErrors(cycle);
    }
}

INSTANTIATE_TEST_SUITE_P(ReadPlan, Holes, testing::ValuesIn(kHoles),
                         [](const testing::TestParamInfo<HoleCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

// The plans of one resource share what they learned: a plan made after another found a hole
// does not pay for it again, and one made before picks it up at its next cycle.
TEST(ReadPlan, PlansOfOneResourceShareTheHolesTheyFound) {
    FakeDevice device;
    device.Hole(HR, 103, 103);
    const auto holes = std::make_shared<HoleMemory>();
    const std::vector<PlanItem> items = {Item(HR, 100), Item(HR, 106)};
    ReadPlan first(items, {}, holes);
    // Made while the memory is still empty, so this plan starts out with the merged request. It
    // has to notice the entry that the other plan adds later.
    ReadPlan older(items, {}, holes);
    std::vector<ItemResult> results;
    // Seven registers from 100 are refused because of 103, then each item is read alone: 3
    // requests and one remembered hole.
    EXPECT_EQ(first.Read(device, results), 3u);
    EXPECT_EQ(holes->Size(), 1u);

    ReadPlan later(items, {}, holes);
    // Two requests before anything is read: the constructor already takes the remembered hole into
    // account.
    EXPECT_EQ(later.RequestCount(), 2u);
    device.seen.clear();
    EXPECT_EQ(later.Read(device, results), 2u);
    EXPECT_EQ(older.Read(device, results), 2u);
    // The first two requests come from the later plan, the other two from the older one. Neither
    // tries the merged range, though the device would still refuse it.
    EXPECT_EQ(device.seen, (std::vector<RangeRequest>{R(HR, 100, 1), R(HR, 106, 1), R(HR, 100, 1),
                                                      R(HR, 106, 1)}));

    // Forgotten (the resource was opened again), the next cycle merges again.
    holes->Clear();
    // The device's hole has to go as well. Otherwise the merged request would be refused again and
    // the cycle would cost 3 requests instead of 1.
    device.faults.clear();
    device.seen.clear();
    EXPECT_EQ(first.Read(device, results), 1u);
    EXPECT_EQ(device.seen, (std::vector<RangeRequest>{R(HR, 100, 7)}));
}

// A hole found by one list keeps other items apart too, but only across that hole.
TEST(ReadPlan, ARememberedHoleKeepsOtherItemsApartOnlyAcrossIt) {
    const auto holes = std::make_shared<HoleMemory>();
    // A span crosses this hole when it starts at or before 100 and ends past 106. From 100 to 107
    // does; from 101 starts too late and to 106 ends too soon. Area and unit have to match as
    // well, since a hole says nothing about other areas or devices.
    holes->Add({HR, 1, 100, 106});
    EXPECT_TRUE(holes->Splits(HR, 1, 100, 107));
    EXPECT_FALSE(holes->Splits(HR, 1, 101, 107));
    EXPECT_FALSE(holes->Splits(HR, 1, 100, 106));
    EXPECT_FALSE(holes->Splits(IR, 1, 100, 107));
    EXPECT_FALSE(holes->Splits(HR, 2, 100, 107));
    // Adding a known hole again returns false, so a caller can tell whether anything new was
    // learned.
    EXPECT_FALSE(holes->Add({HR, 1, 100, 106}));

    // Without the memory, 98 to 108 would be one request of 11 registers, as the longest hole is
    // 3. A request may not hold both 100 and 106, so the cut falls between 102 and 106. 98 and 108
    // still join their neighbours, because neither of those spans crosses the hole.
    ReadPlan plan({Item(HR, 98), Item(HR, 100), Item(HR, 102), Item(HR, 106), Item(HR, 108)}, {},
                  holes);
    EXPECT_EQ(plan.Requests(), (std::vector<RangeRequest>{R(HR, 98, 5), R(HR, 106, 3)}));
}

}  // namespace
}  // namespace plan
}  // namespace zal::access
