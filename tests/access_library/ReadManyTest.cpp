// Lists of items read together: every item gets exactly what its own call gives, in the requests
// of a read plan on a target that offers raw range reads, and by the item's own call elsewhere.

#include "access_library/ReadMany.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LibraryFixture.h"
#include "ReadManyChecks.h"
#include "access_library/RegistryFactory.h"
#include "access_library/items/ItemCall.h"
#include "access_library/registry/ResourceRegistry.h"
#include "access_library/symbols/RegisterLayout.h"
#include "access_library/targets/modbus/RegisterCodec.h"

namespace zal::access::testing {
namespace {

constexpr const wchar_t* kDevice = L"{22222222-3333-4444-5555-666666666666}";

// What the device was asked.
struct Device {
    std::vector<std::uint16_t> holding = std::vector<std::uint16_t>(65536);
    std::vector<std::uint8_t> coils = std::vector<std::uint8_t>(65536);
    std::vector<RangeRequest> ranges;  // the raw reads, in order
    int ownReads = 0;                  // reads of one variable (Target::Read)
    // Holding registers the device has not: a request that touches one gets exception 2.
    std::vector<std::uint32_t> holes;

    // True when a hole lies from start up to, but not including, start + count. Start 100 with
    // count 19 covers 100 to 118, so a hole at 105 refuses it and one at 119 does not. Coil
    // requests are never refused.
    bool Refuses(const RangeRequest& r) const {
        for (const std::uint32_t hole : holes) {
            if (r.area == RegisterArea::HoldingRegisters && hole >= r.start &&
                hole < std::uint32_t{r.start} + r.count) {
                return true;
            }
        }
        return false;
    }
};

// A device without identity block that places the attached symbols' variables at their AT
// clauses, holding registers and coils only. Its own reads and its raw reads see the same
// registers, decoded by the same codec as the Modbus target's.
class RegisterTarget final : public Target, public RangeReader {
public:
    // The test keeps the same Device, so it can set holes and read the logs while the library owns
    // the target.
    explicit RegisterTarget(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    const std::string& ProjectName() const override { return name_; }
    // Name and numbers agree with the PROJECT and CHECKSUM lines of kSymbols; change both
    // together.
    Checksums ProjectChecksums() const override { return {1, 2, 3, 4}; }
    std::optional<TargetVariable> Find(std::string_view name) const override {
        for (std::size_t i = 0; i < attached_.size(); ++i) {
            if (attached_[i].name == name) {
                // The handle is the index in attached_, so it holds only until the next Attach
                // rebuilds that list.
                return TargetVariable{static_cast<VariableHandle>(i), attached_[i], true};
            }
        }
        return std::nullopt;
    }
    // `first` counts elements from 0: Position@2 comes as first 1 with width 2, so it starts at
    // 110 + 1 * 2 = 112. The location needs no check, because Attach keeps located variables only.
    // A refused read is counted too.
    Error Read(VariableHandle handle, std::size_t first, std::span<Value> out,
               std::wstring& reason) override {
        ++device_->ownReads;
        const VariableDecl& v = attached_[handle];
        const std::uint32_t width = modbus::ElementWidth(v.type, v.location->area);
        const RangeRequest r{v.location->area, 1,
                             static_cast<std::uint16_t>(v.location->address + first * width),
                             static_cast<std::uint16_t>(out.size() * width)};
        if (device_->Refuses(r)) {
            reason = L"exception 2";
            return Error::TargetRefused;
        }
        // Each element is decoded from its own `width` registers in the variable's word order; a
        // bit takes one coil.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint32_t at = r.start + static_cast<std::uint32_t>(i) * width;
            out[i] = IsBitArea(r.area)
                         ? modbus::DecodeBit(device_->coils[at])
                         : modbus::DecodeRegisters(
                               std::span<const std::uint16_t>(device_->holding).subspan(at, width),
                               v.type, v.location->order);
        }
        return Error::Success;
    }
    Error Write(VariableHandle, std::size_t, std::span<const Value>, std::wstring&) override {
        return Error::Internal;
    }
    // Only located variables are on it, as on a Modbus device without a directory.
    void Attach(const Project& symbols) override {
        // Starts afresh on each call: with the old entries kept, Find would stop at the old
        // address of a variable that has moved.
        attached_.clear();
        for (const VariableDecl& v : symbols.variables) {
            if (v.location) {
                attached_.push_back(v);
            }
        }
    }
    RangeReader* RangeAccess() override { return this; }

    std::uint8_t Unit() const override { return 1; }
    TimePoint RequestDeadline() const override {
        return std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    // Logs the request before it can be refused, so failed attempts show in `ranges` as well.
    // Coils fill `bits` and holding registers fill `registers`, from index 0 whatever the start
    // address; the other span stays untouched.
    RangeResult ReadRange(const RangeRequest& request, std::span<std::uint16_t> registers,
                          std::span<std::uint8_t> bits, TimePoint, std::wstring& reason) override {
        device_->ranges.push_back(request);
        if (device_->Refuses(request)) {
            reason = L"exception 2";
            // The exception code goes back beside the error. In the hole test, a merged request
            // refused this way is followed by one request for each item.
            return {Error::TargetRefused, kIllegalDataAddress};
        }
        for (std::uint32_t i = 0; i < request.count; ++i) {
            if (IsBitArea(request.area)) {
                bits[i] = device_->coils[request.start + i];
            } else {
                registers[i] = device_->holding[request.start + i];
            }
        }
        return {};
    }

private:
    std::shared_ptr<Device> device_;
    std::string name_ = "REGISTERS";
    std::vector<VariableDecl> attached_;
};

// Registers 100 to 118 are laid out without a gap: Seconds 100-101, Pieces 102-109, Position
// 110-113, Offset 114-117, OS.par01 118. Far stands alone at 500. The requests the tests expect
// follow from these addresses.
const char* const kSymbols =
    "SYMBOLS 1\nPROJECT REGISTERS\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
    "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n"
    "VAR Seconds  : DINT                      AT HR 100\n"
    "VAR Pieces   : ARRAY[1..8] OF INT        AT HR 102\n"
    "VAR Position : ARRAY[1..2] OF REAL       AT HR 110 ORDER CDAB\n"
    "VAR Offset   : ARRAY[1..2, 1..2] OF INT  AT HR 114\n"
    "PARAM OS.par01 : INT                     AT HR 118\n"
    "VAR Flags    : ARRAY[0..15] OF BOOL      AT CO 0\n"
    "VAR Far      : INT                       AT HR 500\n"
    "VAR Nowhere  : INT\n";

// Parsing gets no symbols, so Missing and Pieces[9] become items here and fail only when they are
// read.
std::vector<items::Item> Items(const std::vector<const char*>& texts) {
    std::vector<items::Item> list;
    for (const char* t : texts) {
        std::string error;
        const std::optional<items::Item> item = items::ParseItem(t, error);
        EXPECT_TRUE(item) << t << ": " << error;
        list.push_back(*item);
    }
    return list;
}

// The first test picks results by their place in this list, such as got[6] for Flags[3..5], and
// its expected counts depend on the items too.
const std::vector<const char*> kItems = {
    "Seconds",     "Pieces[3]", "Pieces[2..7]", "Position@2", "Offset[2,1]", "OS.par01",
    "Flags[3..5]", "Far",       "Nowhere",      "Pieces[9]",  "Missing",     "Flags[15]",
};

// The leading :: is needed because a plain `testing` here means zal::access::testing. Members are
// built in the order they are declared, so `device` must stay above `lib`, whose initializer
// copies it into the factory.
class ReadManyTest : public ::testing::Test {
protected:
    std::shared_ptr<Device> device = std::make_shared<Device>();
    TempDir dir;
    std::unique_ptr<AccessLibrary> lib = MakeLibrary();

    std::unique_ptr<AccessLibrary> MakeLibrary() {
        ResourceRegistry registry;
        EXPECT_TRUE(registry.Register(kDevice, [d = device]() -> std::unique_ptr<Target> {
            return std::make_unique<RegisterTarget>(d);
        }));
        return CreateAccessLibrary(std::move(registry));
    }

    // Registers below 600 hold three times their address, apart from the four of Position, so a
    // value shows where it was read: 312 came from 104.
    void SetUp() override {
        for (std::uint32_t i = 0; i < 600; ++i) {
            device->holding[i] = static_cast<std::uint16_t>(i * 3);
        }
        device->holding[111] = 0x4049;  // Position[1] = 3.14159274 (CDAB: low word first)
        device->holding[110] = 0x0FDB;
        device->holding[113] = 0xC010;  // Position[2] = -2.25
        device->holding[112] = 0x0000;
        // Coil 4 is the middle of Flags[3..5] and its neighbours are clear, so a shift by one
        // would show.
        device->coils[4] = 1;
        device->coils[15] = 1;
        ASSERT_EQ(lib->LoadSymbols(Wide(dir.Write("registers.sym", kSymbols))), kSuccess)
            << Narrow(lib->LastErrorText());
        ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
    }

    std::vector<ItemReading> OwnCalls(const std::vector<items::Item>& list) {
        // The qualified name is needed: this member hides the free function of the same name.
        return testing::OwnCalls(*lib, list);
    }
};

// One prepared object reads the list twice and must send the same requests both times. Unwanted
// addresses are read along to save requests: 100 to 118 makes 19 registers though no item needs
// 102 or 109 to 111, and coils 3 to 15 make 13 though 6 to 14 are not asked for.
TEST_F(ReadManyTest, EveryItemGetsWhatItsOwnCallGivesInTheFewestRequests) {
    const std::vector<items::Item> list = Items(kItems);
    const std::unique_ptr<ItemReads> reads = PrepareReadMany(*lib, list);
    ASSERT_TRUE(reads);
    std::vector<ItemReading> got;
    for (int cycle = 1; cycle <= 2; ++cycle) {
        device->ranges.clear();
        device->ownReads = 0;
        reads->Read(got);
        // HR 100..118 in one request, the coils in one, Far alone. Pieces[9] (out of bounds),
        // Missing (unknown) and Nowhere (no address, so not on the device) are their own calls,
        // which fail before any request.
        EXPECT_EQ(device->ranges,
                  (std::vector<RangeRequest>{{RegisterArea::Coils, 1, 3, 13},
                                             {RegisterArea::HoldingRegisters, 1, 100, 19},
                                             {RegisterArea::HoldingRegisters, 1, 500, 1}}))
            << "cycle " << cycle;
        EXPECT_EQ(device->ownReads, 0) << "cycle " << cycle;
        // Three range requests plus the three items that fail in their own call; those count here
        // although they never reach the device.
        EXPECT_EQ(reads->LastRequests(), 3u + 3u) << "cycle " << cycle;
    }
    device->ownReads = 0;
    const std::vector<ItemReading> own = OwnCalls(list);
    // Nine of the twelve items get as far as Target::Read; Nowhere, Pieces[9] and Missing do not.
    EXPECT_EQ(device->ownReads, 9);
    ExpectSame(got, own, list);
    // The values themselves, as the registers hold them.
    EXPECT_EQ(Narrow(got[0].value), std::to_string(100 * 3 * 65536 + 101 * 3));
    EXPECT_EQ(Narrow(got[1].value), std::to_string(104 * 3));
    EXPECT_EQ(Narrow(got[3].value), "-2.25");
    // Element takes the declared index, not an offset: the range holds 3, 4 and 5, and only coil 4
    // is set.
    EXPECT_EQ(Narrow(got[6].range.Element(4)->TextValue()), "TRUE");
    EXPECT_EQ(Narrow(got[6].range.Element(5)->TextValue()), "FALSE");
    // Items of one request share its time.
    EXPECT_EQ(got[0].time, got[1].time);
    EXPECT_EQ(got[0].time, got[5].time);
    EXPECT_EQ(got[9].error, ToCode(Error::IndexOutOfBounds));
    EXPECT_EQ(got[8].error, ToCode(Error::NotOnTarget));
    EXPECT_EQ(got[10].error, ToCode(Error::UnknownName));
}

// Without merging even overlapping items are read apart: register 104 is fetched for Pieces[3] and
// again within 103 to 108 for Pieces[2..7]. The requests follow the order of the list, not of the
// addresses.
TEST_F(ReadManyTest, NoMergeReadsEachItemWithItsOwnRequests) {
    const std::vector<items::Item> list = Items({"Seconds", "Pieces[3]", "Pieces[2..7]", "Far"});
    ReadManyOptions options;
    options.merge = false;
    const std::unique_ptr<ItemReads> reads = PrepareReadMany(*lib, list, options);
    std::vector<ItemReading> got;
    reads->Read(got);
    EXPECT_EQ(device->ranges,
              (std::vector<RangeRequest>{{RegisterArea::HoldingRegisters, 1, 100, 2},
                                         {RegisterArea::HoldingRegisters, 1, 104, 1},
                                         {RegisterArea::HoldingRegisters, 1, 103, 6},
                                         {RegisterArea::HoldingRegisters, 1, 500, 1}}));
    EXPECT_EQ(reads->LastRequests(), 4u);
    ExpectSame(got, OwnCalls(list), list);
}

// Seconds ends at 101 and Pieces[1] is 102, so they share one request of 3 registers. Pieces[3] is
// 104, and the single unused register 103 already keeps it apart.
TEST_F(ReadManyTest, AMaxGapOfZeroMergesOnlyAdjacentItems) {
    const std::vector<items::Item> list = Items({"Seconds", "Pieces[1]", "Pieces[3]"});
    ReadManyOptions options;
    options.maxGapRegisters = 0;
    std::vector<ItemReading> got;
    PrepareReadMany(*lib, list, options)->Read(got);
    EXPECT_EQ(device->ranges,
              (std::vector<RangeRequest>{{RegisterArea::HoldingRegisters, 1, 100, 3},
                                         {RegisterArea::HoldingRegisters, 1, 104, 1}}));
}

// The three items span 100 to 114, so the merged request covers the hole at 105 and is refused as
// a whole. Reading the items one by one then saves the two that do not touch the hole.
TEST_F(ReadManyTest, AHoleSplitsTheRequestOnceAndAnItemOnItFailsAlone) {
    device->holes = {105};  // Pieces[4]
    const std::vector<items::Item> list = Items({"Seconds", "Pieces[4]", "Offset[1,1]"});
    const std::unique_ptr<ItemReads> reads = PrepareReadMany(*lib, list);
    std::vector<ItemReading> got;
    reads->Read(got);
    EXPECT_EQ(reads->LastRequests(), 4u);  // the merged request, then the three items' own
    EXPECT_EQ(got[0].error, kSuccess);
    EXPECT_EQ(got[2].error, kSuccess);
    EXPECT_EQ(got[1].error, ToCode(Error::TargetRefused));
    // The text names the item's own call, although the value was asked for by a raw range read.
    EXPECT_EQ(Narrow(got[1].errorText), "ReadArrayElement Pieces[4]: exception 2");
    ExpectSame(got, OwnCalls(list), list);

    device->ranges.clear();
    // The split is remembered: the refused request is not tried again, which leaves three requests
    // instead of four. Pieces[4] is still asked for each time.
    reads->Read(got);
    EXPECT_EQ(device->ranges,
              (std::vector<RangeRequest>{{RegisterArea::HoldingRegisters, 1, 100, 2},
                                         {RegisterArea::HoldingRegisters, 1, 105, 1},
                                         {RegisterArea::HoldingRegisters, 1, 114, 1}}));
    // Another list of the same resource knows the hole already.
    device->ranges.clear();
    PrepareReadMany(*lib, list)->Read(got);
    EXPECT_EQ(device->ranges.size(), 3u);
}

// One ItemReads object lives through a close, a reopening and a new symbols file, and must follow
// each without being prepared again.
TEST_F(ReadManyTest, ClosingOpeningAndLoadingSymbolsPlanTheListAgain) {
    const std::vector<items::Item> list = Items({"Seconds", "Pieces[1]"});
    const std::unique_ptr<ItemReads> reads = PrepareReadMany(*lib, list);
    std::vector<ItemReading> got;
    reads->Read(got);
    EXPECT_EQ(reads->LastRequests(), 1u);

    ASSERT_EQ(lib->Close(), kSuccess);
    device->ranges.clear();
    reads->Read(got);
    // With nothing open no request goes out, and the items report what their own calls report.
    EXPECT_TRUE(device->ranges.empty());
    ExpectSame(got, OwnCalls(list), list);
    EXPECT_EQ(got[0].error, ToCode(Error::NotOpen));

    ASSERT_EQ(lib->OpenResource(kDevice), kSuccess);
    reads->Read(got);
    EXPECT_EQ(reads->LastRequests(), 1u);
    EXPECT_EQ(got[1].error, kSuccess);

    // Symbols that move Seconds far away: two requests from now on.
    const std::string moved =
        std::string(kSymbols).replace(std::string(kSymbols).find("AT HR 100"), 9, "AT HR 300");
    ASSERT_EQ(lib->LoadSymbols(Wide(dir.Write("moved.sym", moved))), kSuccess)
        << Narrow(lib->LastErrorText());
    device->ranges.clear();
    reads->Read(got);
    // Requests go by address here: Pieces[1] at 102 comes before Seconds at 300, though Seconds is
    // first in the list.
    EXPECT_EQ(device->ranges,
              (std::vector<RangeRequest>{{RegisterArea::HoldingRegisters, 1, 102, 1},
                                         {RegisterArea::HoldingRegisters, 1, 300, 2}}));
    ExpectSame(got, OwnCalls(list), list);
}

// The built-in simulated target has no registers: every item is its own call.
TEST(ReadManyOnTheSimulatedTarget, ReadsEachItemByItsOwnCall) {
    FakeClock clock;
    std::unique_ptr<AccessLibrary> lib = CreateAccessLibrary(NoResourceFiles(clock));
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    ASSERT_EQ(lib->OpenResource(L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"), kSuccess);
    const std::vector<items::Item> list = Items({"Seconds", "Pieces[1..8]", "Pieces[9]"});
    std::vector<ItemReading> got;
    const std::unique_ptr<ItemReads> reads = PrepareReadMany(*lib, list);
    reads->Read(got);
    // An item's own call counts as one request, the failing Pieces[9] included.
    EXPECT_EQ(reads->LastRequests(), 3u);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].error, kSuccess);
    EXPECT_EQ(Narrow(got[1].range.Element(8)->TextValue()), "8");
    EXPECT_EQ(got[2].error, ToCode(Error::IndexOutOfBounds));
    EXPECT_NE(Narrow(got[2].errorText).find("Pieces[9]"), std::string::npos);
}

}  // namespace
}  // namespace zal::access::testing
