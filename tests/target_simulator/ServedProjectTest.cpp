/*
 * Checks how a project is served as Modbus registers: requests are built as byte frames, parsed,
 * and answered from the project's register mapping. The fixture lays the test project out at HR
 * 100..123 with the identity block from IR 0. Its helpers keep the order a request needs: check
 * the frame, refresh the range from the target, build the reply, and after a write store the range
 * back. The clock is a fixture member that tests advance by hand, so the value of Seconds can be
 * predicted. The tests outside the fixture cover refused layouts, a project served without initial
 * values, and exception replies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <vector>

#include "access_library/targets/modbus/IdentityBlock.h"
#include "access_library/targets/simulated/TestProject.h"
#include "target_simulator/ReplyBuilder.h"
#include "target_simulator/ServedProject.h"

namespace zal::sim {
namespace {

using access::RegisterArea;
using Bytes = std::vector<std::uint8_t>;
using Registers = std::vector<std::uint16_t>;

// The test project as its symbols file lays it out: HR 100..123.
access::Project TestLayout() {
    access::Project layout;
    const access::SimulatedProject test = access::TestProject();
    layout.name = test.name;
    layout.checksums = test.checksums;
    std::uint16_t address = 100;
    // Registers per variable in declaration order, which puts them at 100, 102, 110, 118 and 122.
    // The loop indexes this array by variable, so a variable added to the test project needs its
    // width here too.
    const std::uint16_t widths[] = {2, 8, 8, 4, 2};
    for (std::size_t i = 0; i < test.variables.size(); ++i) {
        access::VariableDecl decl = test.variables[i].declaration;
        decl.location = access::RegisterLocation{RegisterArea::HoldingRegisters, address};
        address = static_cast<std::uint16_t>(address + widths[i]);
        layout.variables.push_back(decl);
    }
    return layout;
}

// Puts the 7-byte MBAP header before a PDU: transaction 0x1234, protocol 0, length, unit 1. The
// length counts the unit byte plus the PDU, so a 5-byte read request gives 6. Only its low byte is
// filled in, which limits the PDU to 254 bytes.
Bytes Frame(const Bytes& pdu) {
    const auto length = static_cast<std::uint8_t>(pdu.size() + 1);
    Bytes frame(7 + pdu.size());
    const std::uint8_t header[] = {0x12, 0x34, 0, 0, 0, length, 1};
    std::copy(std::begin(header), std::end(header), frame.begin());
    std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
    return frame;
}

class ServedProjectTest : public ::testing::Test {
protected:
    void SetUp() override { Serve(TestLayout(), 0); }

    // Replaces the project and the builder, so a test can call it again for another layout. The
    // clock passed to Make reads now_ at the time of each call, which is why advancing now_ later
    // moves Seconds.
    void Serve(const access::Project& layout, std::optional<std::uint16_t> identityAt) {
        std::string reason;
        const access::SimulatedProject values = access::TestProject();
        project_ = ServedProject::Make(
            layout, &values, [this] { return now_; }, identityAt, reason);
        // A fatal failure here only leaves Serve. Under SetUp that also skips the test body, but a
        // test that calls Serve itself would go on.
        ASSERT_TRUE(project_) << reason;
        builder_ = ReplyBuilder::Make(reason);
        ASSERT_TRUE(builder_) << reason;
    }

    // The registers a read of `area` from `address` gives, as a client sees them.
    Registers Read(RegisterArea area, std::uint16_t address, std::uint16_t count) {
        // Function 4 reads input registers; any other area goes out as function 3. The high byte
        // of the count is sent as 0, so count must stay below 256.
        const std::uint8_t function = area == RegisterArea::InputRegisters ? 4 : 3;
        const Bytes frame =
            Frame({function, static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address), 0, static_cast<std::uint8_t>(count)});
        const RequestCheck check = CheckRequest(modbus::MbapFramer::Pdu(frame));
        // EXPECT, because the fatal assertions only work in functions that return void.
        EXPECT_TRUE(check.range);
        EXPECT_TRUE(project_->Covered(*check.range));
        // The reply is built from the mapping, so the target's current values have to be brought
        // there first; otherwise Seconds would not follow now_.
        project_->Refresh(*check.range);
        const Bytes reply = builder_->Reply(frame, project_->Mapping());
        // Header, function, byte count, then the registers.
        EXPECT_EQ(reply.size(), 9u + 2u * count);
        EXPECT_EQ(reply[0], 0x12);
        EXPECT_EQ(reply[1], 0x34);
        EXPECT_EQ(reply[7], function);
        Registers registers;
        // Registers travel high byte first: 0x3F, 0xF8 gives 0x3FF8. The bound on i + 1 keeps a
        // reply of odd length from being read past its end.
        for (std::size_t i = 9; i + 1 < reply.size(); i += 2) {
            registers.push_back(static_cast<std::uint16_t>((reply[i] << 8) | reply[i + 1]));
        }
        return registers;
    }

    // A write of holding registers as a client sends it; the reply libmodbus gives.
    Bytes Write(std::uint16_t address, const Registers& values) {
        // Function 16: address, quantity, byte count, then the values. Registers {1, 2} at 122
        // give 16, 0, 122, 0, 2, 4, 0, 1, 0, 2.
        Bytes pdu{16,
                  static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address),
                  0,
                  static_cast<std::uint8_t>(values.size()),
                  static_cast<std::uint8_t>(2 * values.size())};
        for (std::uint16_t v : values) {
            pdu.push_back(static_cast<std::uint8_t>(v >> 8));
            pdu.push_back(static_cast<std::uint8_t>(v));
        }
        const Bytes frame = Frame(pdu);
        const RequestCheck check = CheckRequest(modbus::MbapFramer::Pdu(frame));
        EXPECT_TRUE(check.range);
        // Building the reply puts the written values into the mapping, and Store takes them from
        // there to the target. A refresh between the two would overwrite them with the target's
        // old values.
        project_->Refresh(*check.range);
        Bytes reply = builder_->Reply(frame, project_->Mapping());
        project_->Store(*check.range);
        return reply;
    }

    // Starts an hour past the clock's epoch, yet Seconds first reads 0: it counts from the making
    // of the project.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    std::unique_ptr<ServedProject> project_;
    std::unique_ptr<ReplyBuilder> builder_;
};

TEST_F(ServedProjectTest, ServesTheTestProjectsInitialValues) {
    // Values wider than a register come high word first: 1.5 is the double 0x3FF8000000000000, so
    // 0x3FF8 leads and three zeros follow.
    EXPECT_EQ(Read(RegisterArea::HoldingRegisters, 100, 24),
              (Registers{0,      0,                            // Seconds
                         1,      2,  3,  4,  5,      6, 7, 8,  // Pieces
                         0x3FF8, 0,  0,  0,  0xC002, 0, 0, 0,  // Position: 1.5, -2.25
                         11,     12, 21, 22,                   // Offset, row by row
                         0,      42}));                        // OS.par01
    now_ += std::chrono::seconds(70000);  // past 65535: the high word counts too
    // 70000 is 1 * 65536 + 4464, hence the registers 1 and 4464.
    EXPECT_EQ(Read(RegisterArea::HoldingRegisters, 100, 2), (Registers{1, 70000 - 65536}));
}

TEST_F(ServedProjectTest, OnlyAddressesOfAVariableOrTheIdentityBlockAreCovered) {
    const auto covered = [this](RegisterArea area, std::uint16_t address, std::uint16_t count) {
        RequestRange range;
        range.area = area;
        range.address = address;
        range.quantity = count;
        return project_->Covered(range);
    };
    EXPECT_TRUE(covered(RegisterArea::HoldingRegisters, 100, 24));
    EXPECT_TRUE(covered(RegisterArea::HoldingRegisters, 111, 1));  // inside an LREAL
    EXPECT_FALSE(covered(RegisterArea::HoldingRegisters, 99, 1));
    // One uncovered register is enough to refuse a range: 99..123 fails on 99 alone, and 123..124
    // below on 124.
    EXPECT_FALSE(covered(RegisterArea::HoldingRegisters, 99, 25));
    EXPECT_FALSE(covered(RegisterArea::HoldingRegisters, 123, 2));
    EXPECT_TRUE(covered(RegisterArea::InputRegisters, 0, 125));
    EXPECT_FALSE(covered(RegisterArea::InputRegisters, 100, 125)) << "the block ends at IR 179";
    EXPECT_FALSE(covered(RegisterArea::Coils, 100, 1));
}

TEST_F(ServedProjectTest, WritesReachTheTargetAndReadBack) {
    // OS.par01 := 0x00010002; Pieces[2] := 2000 with a write of a single register.
    const Bytes reply = Write(122, {0x0001, 0x0002});
    // The reply repeats the start address and quantity but not the values, so its length is 6:
    // unit, function and two 16-bit fields.
    EXPECT_EQ(reply, (Bytes{0x12, 0x34, 0, 0, 0, 6, 1, 16, 0, 122, 0, 2}));
    Write(103, {2000});
    // A fresh refresh takes the values from the target, not what the mapping held.
    project_->Mapping()->tab_registers[122] = 0;
    EXPECT_EQ(Read(RegisterArea::HoldingRegisters, 122, 2), (Registers{1, 2}));
    // Pieces starts at 102, so 103 is Pieces[2]; its neighbours must still hold 1 and 3.
    EXPECT_EQ(Read(RegisterArea::HoldingRegisters, 102, 3), (Registers{1, 2000, 3}));

    // Writing Seconds sets the counter, which goes on from there.
    Write(100, {0, 5});
    now_ += std::chrono::seconds(3);
    EXPECT_EQ(Read(RegisterArea::HoldingRegisters, 100, 2), (Registers{0, 8}));
    // Half of an LREAL: the other registers keep their value.
    Write(110, {0x4000});
    // The new high word turns 1.5 into 2.0, whose other three registers are 0 as well.
    EXPECT_EQ(Read(RegisterArea::HoldingRegisters, 110, 4), (Registers{0x4000, 0, 0, 0}));
}

TEST_F(ServedProjectTest, SetChangesOneRegisterOfAVariable) {
    std::string error;
    EXPECT_TRUE(project_->Poke(RegisterArea::HoldingRegisters, 123, 7, error)) << error;
    // Read refreshes from the target first, so the 7 shows that Poke reached the target and not
    // just the mapping. HR 122, the high word of OS.par01, stays 0.
    EXPECT_EQ(Read(RegisterArea::HoldingRegisters, 122, 2), (Registers{0, 7}));
    EXPECT_TRUE(project_->Poke(RegisterArea::InputRegisters, 0, 0xDEAD, error)) << error;
    // The identity block can be poked too, and the refresh inside Read leaves the changed register
    // standing.
    EXPECT_EQ(Read(RegisterArea::InputRegisters, 0, 2), (Registers{0xDEAD, 0x4C54}));
    EXPECT_FALSE(project_->Poke(RegisterArea::HoldingRegisters, 99, 1, error));
    EXPECT_EQ(error, "set: HR 99 belongs to no variable");
    EXPECT_FALSE(project_->Poke(RegisterArea::Coils, 0, 1, error));
    EXPECT_EQ(error, "set: CO 0 belongs to no variable");
}

TEST_F(ServedProjectTest, PublishesTheIdentityBlockAndItsChangedChecksums) {
    const Registers header = Read(RegisterArea::InputRegisters, 0, 82);
    std::string reason;
    const auto decoded = access::modbus::DecodeIdentityHeader(header, reason);
    ASSERT_TRUE(decoded) << reason;
    EXPECT_EQ(decoded->projectName, "TEST_ZOLVACCESSLIBRARY01");
    EXPECT_EQ(decoded->checksums, access::TestProject().checksums);
    // One entry for each variable of the layout.
    EXPECT_EQ(decoded->entries, 5u);

    EXPECT_TRUE(project_->SetChecksum(ChecksumKind::Code, 0x12345678, reason)) << reason;
    EXPECT_TRUE(project_->SetChecksum(ChecksumKind::Symbols, 0xCAFEF00D, reason)) << reason;
    const auto changed =
        access::modbus::DecodeIdentityHeader(Read(RegisterArea::InputRegisters, 0, 82), reason);
    ASSERT_TRUE(changed) << reason;
    EXPECT_EQ(changed->checksums.code, 0x12345678u);
    // The configuration checksum was not set, so it must come through the other two changes
    // untouched.
    EXPECT_EQ(changed->checksums.configuration, 0x2C1B3C6Du);
    EXPECT_EQ(changed->checksums.symbols, 0xCAFEF00Du);
    EXPECT_EQ(changed->entries, 5u);
}

TEST_F(ServedProjectTest, WithoutIdentityBlockTheInputRegistersAreEmpty) {
    // Replaces the project made in SetUp by one without an identity block.
    Serve(TestLayout(), std::nullopt);
    RequestRange range;
    range.area = RegisterArea::InputRegisters;
    range.quantity = 1;
    EXPECT_FALSE(project_->Covered(range));
    std::string error;
    EXPECT_FALSE(project_->SetChecksum(ChecksumKind::Code, 1, error));
    EXPECT_NE(error.find("no identity block"), std::string::npos) << error;
}

// Each case spoils a valid layout in one place and names a part of the reason Make must give.
TEST(ServedProjectMakeTest, RefusesLayoutsItCannotServe) {
    struct Case {
        const char* what;
        void (*change)(access::Project&);
        std::optional<std::uint16_t> identityAt;
        const char* reason;
    };
    // Pieces is 8 registers wide, so from 65530 it would end at 65537. Offset fills 118..121, so
    // OS.par01 at 121 meets its last register. Seconds moved to IR 100 falls inside the block at
    // IR 0..179.
    const Case cases[] = {
        {"a variable without location", [](access::Project& p) { p.variables[1].location.reset(); },
         0, "Pieces (line 0) has no Modbus address"},
        {"an INT on coils",
         [](access::Project& p) { p.variables[1].location->area = RegisterArea::Coils; }, 0,
         "Pieces (ARRAY[1..8] OF INT) cannot live at CO 102"},
        {"an overlap", [](access::Project& p) { p.variables[4].location->address = 121; }, 0,
         "OS.par01 overlaps Offset at HR 121"},
        {"past 65535", [](access::Project& p) { p.variables[1].location->address = 65530; }, 0,
         "Pieces runs past address 65535 from HR 65530"},
        {"the identity block over a variable",
         [](access::Project& p) { p.variables[0].location->area = RegisterArea::InputRegisters; },
         0, "overlaps Seconds"},
    };
    for (const Case& c : cases) {
        // A fresh layout for each case, so that changes do not add up.
        access::Project layout = TestLayout();
        c.change(layout);
        std::string reason;
        EXPECT_FALSE(ServedProject::Make(layout, nullptr, {}, c.identityAt, reason)) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    }
}

TEST(ServedProjectMakeTest, AnotherProjectStartsWithDefaultValues) {
    access::Project layout = TestLayout();
    layout.name = "OTHER";
    std::string reason;
    // With a null pointer for the values, the variables have only their defaults to start from,
    // and all 24 registers read 0.
    auto project = ServedProject::Make(layout, nullptr, {}, std::nullopt, reason);
    ASSERT_TRUE(project) << reason;
    auto builder = ReplyBuilder::Make(reason);
    const Bytes frame = Frame({3, 0, 100, 0, 24});
    project->Refresh(*CheckRequest(modbus::MbapFramer::Pdu(frame)).range);
    const Bytes reply = builder->Reply(frame, project->Mapping());
    // 24 registers make 48 bytes after the 9 of header, function and byte count. The check is
    // fatal because the next line steps over those 9 bytes.
    ASSERT_EQ(reply.size(), 9u + 48u);
    EXPECT_EQ(Bytes(reply.begin() + 9, reply.end()), Bytes(48, 0));
}

TEST(ReplyBuilderTest, ExceptionRepliesEchoTheRequest) {
    std::string reason;
    auto builder = ReplyBuilder::Make(reason);
    ASSERT_TRUE(builder) << reason;
    // An exception reply carries the request's function with the top bit set, 3 becoming 0x83 and
    // 0x2B becoming 0xAB, then the code. Its length is 3: unit, function, code.
    EXPECT_EQ(builder->Exception(Frame({3, 0, 99, 0, 1}), 2),
              (Bytes{0x12, 0x34, 0, 0, 0, 3, 1, 0x83, 2}));
    EXPECT_EQ(builder->Exception(Frame({0x2B, 0x0E, 1, 0}), 1),
              (Bytes{0x12, 0x34, 0, 0, 0, 3, 1, 0xAB, 1}));
}

}  // namespace
}  // namespace zal::sim
