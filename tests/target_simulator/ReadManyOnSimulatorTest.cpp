// Lists of items read together on the target simulator, through the library: each item gets what
// its own call gives, the list in fewer requests than items (counted by the simulator), and a
// device that refuses a merged request with exception 2 makes the item on its hole fail alone,
// once split for good.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LibraryFixture.h"
#include "ReadManyChecks.h"
#include "TestSupport.h"
#include "access_library/ReadMany.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/SimulatorProcess.h"

namespace zal::access::testing {
namespace {

using test_support::SimulatorProcess;

constexpr const wchar_t* kDevice = L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";

items::Item ItemOf(const Element& e) {
    items::Item item;
    switch (e.op) {
        case Op::Variable:
            item.kind = items::ItemKind::Variable;
            break;
        case Op::ArrayElement:
            item.kind = items::ItemKind::ArrayElement;
            break;
        case Op::IndexedElement:
            item.kind = items::ItemKind::IndexedElement;
            break;
        case Op::MatrixElement:
            item.kind = items::ItemKind::MatrixElement;
            break;
        case Op::Parameter:
            item.kind = items::ItemKind::Parameter;
            break;
    }
    item.name = e.name;
    item.parameter = e.parameter;
    item.first = e.first;
    item.second = e.second;
    return item;
}

std::vector<items::Item> ItemsOf(const std::vector<Element>& elements) {
    std::vector<items::Item> list;
    for (const Element& e : elements) {
        list.push_back(ItemOf(e));
    }
    return list;
}

class ReadManyOnSimulatorTest : public LibraryFixture {
protected:
    TempDir dir;
    std::unique_ptr<SimulatorProcess> sim;

    // The simulator serving the test project with its identity block, and the library's
    // resource on it, opened. The call timeout is generous: no case waits for it.
    void SetUp() override {
        sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--quiet"});
        ASSERT_TRUE(sim->Start()) << sim->Error();
        lib = test_support::DeviceLibrary(dir.path(), Narrow(kDevice), sim->Port(),
                                          "identity = \"IR 0\"\ntimeout_ms = 2000\n");
        ASSERT_NE(lib, nullptr);
        ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess) << Narrow(lib->LastErrorText());
        ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
    }

    // The requests the simulator has served so far.
    std::uint64_t Requests() {
        const std::string line = sim->Send("stats");
        const auto at = line.find(" requests=");
        EXPECT_NE(at, std::string::npos) << line;
        return at == std::string::npos ? 0 : std::stoull(line.substr(at + 10));
    }

    // One cycle of `reads`; the requests the simulator served for it.
    std::uint64_t Cycle(ItemReads& reads, std::vector<ItemReading>& got) {
        const std::uint64_t before = Requests();
        reads.Read(got);
        return Requests() - before;
    }

    // Each item's own call; `requests` gets what the simulator served for them.
    std::vector<ItemReading> OwnCalls(const std::vector<items::Item>& list,
                                      std::uint64_t& requests) {
        const std::uint64_t before = Requests();
        std::vector<ItemReading> own = testing::OwnCalls(*lib, list);
        requests = Requests() - before;
        return own;
    }

    // The elements' values as the simulator serves them at start, but Seconds.
    static void ExpectInitialValues(const std::vector<ItemReading>& got,
                                    const std::vector<Element>& elements) {
        const std::map<std::string, Text> initial = InitialValues();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const std::string name = ElementName(elements[i]);
            if (name != "Seconds") {
                EXPECT_EQ(got[i].error, kSuccess) << name << ": " << Narrow(got[i].errorText);
                EXPECT_EQ(Narrow(got[i].value), Narrow(initial.at(name))) << name;
            }
        }
    }
};

// HR 100..123 hold the whole test project: one request a cycle for its 16 elements and a range.
// Items that fail before any request (an index out of bounds, an unknown name) are their own
// calls, which the list's request count includes and the device never sees.
TEST_F(ReadManyOnSimulatorTest, TheTestProjectReadsInOneRequestAndGivesWhatTheOwnCallsGive) {
    const std::vector<Element> elements = AllElements();
    std::vector<items::Item> list = ItemsOf(elements);
    list.push_back({items::ItemKind::ArrayRange, L"Pieces", L"", 1, 8});
    list.push_back({items::ItemKind::ArrayElement, L"Pieces", L"", 9, 0});
    list.push_back({items::ItemKind::Variable, L"Missing", L"", 0, 0});
    const std::unique_ptr<ItemReads> reads = PrepareReadMany(*lib, list);
    ASSERT_TRUE(reads);
    std::vector<ItemReading> got;
    for (int cycle = 1; cycle <= 2; ++cycle) {
        EXPECT_EQ(Cycle(*reads, got), 1u) << "cycle " << cycle;
        EXPECT_EQ(reads->LastRequests(), 3u) << "cycle " << cycle;
    }
    std::uint64_t ownRequests = 0;
    const std::vector<ItemReading> own = OwnCalls(list, ownRequests);
    EXPECT_EQ(ownRequests, elements.size() + 1);
    ExpectSame(got, own, list, L"Seconds");
    ExpectInitialValues(got, elements);
    EXPECT_EQ(Narrow(got[elements.size()].range.Element(8)->TextValue()), "8");
    EXPECT_EQ(got[elements.size() + 1].error, ToCode(Error::IndexOutOfBounds));
    EXPECT_EQ(got[elements.size() + 2].error, ToCode(Error::UnknownName));

    ReadManyOptions alone;
    alone.merge = false;
    const std::unique_ptr<ItemReads> unmerged = PrepareReadMany(*lib, list, alone);
    EXPECT_EQ(Cycle(*unmerged, got), elements.size() + 1);
    EXPECT_EQ(unmerged->LastRequests(), list.size());
    ExpectSame(got, own, list, L"Seconds");
}

// The simulator refuses every request that touches HR 105 (Pieces[4]) with exception 2. The list
// makes two requests, HR 100..105 (Seconds, Pieces[4]) and HR 118..123 (Offset[1,1], OS.par01).
// The first is refused once and its items read alone in the same cycle: Pieces[4] fails as its
// own call fails, the others keep their values; from the next cycle on the items on either side
// of the hole have their own requests, in this list and in another one of the resource, until
// the resource is opened again.
TEST_F(ReadManyOnSimulatorTest, AHoleFailsTheItemOnItAloneAndIsSplitOnce) {
    const std::string fault = "fault exception=2,area=HR,from=105,to=105";
    ASSERT_EQ(sim->Send(fault), "ok " + fault);
    const std::vector<Element> elements = {{Op::Variable, L"Seconds", L""},
                                           {Op::ArrayElement, L"Pieces", L"", 4},
                                           {Op::MatrixElement, L"Offset", L"", 1, 1},
                                           {Op::Parameter, L"OS", L"par01"}};
    const std::vector<items::Item> list = ItemsOf(elements);
    const std::unique_ptr<ItemReads> reads = PrepareReadMany(*lib, list);
    std::vector<ItemReading> got;
    EXPECT_EQ(Cycle(*reads, got), 4u) << "HR 100..105 refused, HR 100..101, 105 and 118..123";
    EXPECT_EQ(reads->LastRequests(), 4u);
    std::uint64_t ownRequests = 0;
    const std::vector<ItemReading> own = OwnCalls(list, ownRequests);
    ExpectSame(got, own, list, L"Seconds");
    EXPECT_EQ(got[1].error, ToCode(Error::TargetRefused));
    EXPECT_EQ(Narrow(got[1].errorText),
              "ReadArrayElement Pieces[4]: the target refused the request: Modbus exception 2 "
              "(illegal data address) for HR 105");
    const std::vector<Element> others = {elements[0], elements[2], elements[3]};
    ExpectInitialValues({got[0], got[2], got[3]}, others);

    for (int cycle = 2; cycle <= 3; ++cycle) {
        EXPECT_EQ(Cycle(*reads, got), 3u) << "cycle " << cycle;
        EXPECT_EQ(reads->LastRequests(), 3u) << "cycle " << cycle;
        EXPECT_EQ(got[1].error, ToCode(Error::TargetRefused)) << "cycle " << cycle;
        ExpectInitialValues({got[0], got[2], got[3]}, others);
    }
    // Seconds and Pieces[5] would share HR 100..106, over the hole: their own requests at once.
    const std::vector<items::Item> apart =
        ItemsOf({elements[0], {Op::ArrayElement, L"Pieces", L"", 5}});
    EXPECT_EQ(Cycle(*PrepareReadMany(*lib, apart), got), 2u);
    EXPECT_EQ(got[0].error, kSuccess);
    EXPECT_EQ(got[1].error, kSuccess);

    ASSERT_EQ(sim->Send("clear"), "ok clear");
    ASSERT_EQ(lib->Close(), kSuccess);
    ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(Cycle(*reads, got), 2u) << "the holes are forgotten at the next open";
    ExpectInitialValues(got, elements);
}

}  // namespace
}  // namespace zal::access::testing
