/*
 * Checks the parser of the simulator's control lines from both sides. Good lines go through Parse,
 * which reports a refusal and hands back the command for its fields to be compared; bad lines call
 * ParseControlLine directly and compare the error text. No simulator is started.
 */
#include <gtest/gtest.h>

#include <string>

#include "target_simulator/ControlLine.h"

namespace zal::sim {
namespace {

using access::RegisterArea;

ControlCommand Parse(const std::string& line) {
    std::string error;
    auto command = ParseControlLine(line, error);
    EXPECT_TRUE(command) << line << ": " << error;
    // A refused line yields a default command, so the caller's comparisons still run instead of
    // reading an empty optional.
    return command.value_or(ControlCommand{});
}

TEST(ControlLineTest, Commands) {
    EXPECT_EQ(Parse("clear").kind, ControlKind::Clear);
    // Capitals, surrounding blanks and a trailing carriage return must not matter.
    EXPECT_EQ(Parse("  STATS \r").kind, ControlKind::Stats);
    EXPECT_EQ(Parse("quit").kind, ControlKind::Quit);
    EXPECT_EQ(Parse("help").kind, ControlKind::Help);

    const ControlCommand fault = Parse("fault delay=80,count=1");
    EXPECT_EQ(fault.kind, ControlKind::Fault);
    EXPECT_EQ(fault.fault.kind, FaultKind::Delay);
    EXPECT_EQ(fault.fault.value, 80u);
    EXPECT_EQ(fault.fault.count, 1u);

    const ControlCommand set = Parse("set HR 100 0x0001");
    EXPECT_EQ(set.kind, ControlKind::Set);
    EXPECT_EQ(set.area, RegisterArea::HoldingRegisters);
    EXPECT_EQ(set.address, 100);
    EXPECT_EQ(set.value, 1);
    // 65535 is the highest address, and a coil takes only 0 or 1.
    const ControlCommand bit = Parse("set co 65535 1");
    EXPECT_EQ(bit.area, RegisterArea::Coils);
    EXPECT_EQ(bit.address, 65535);
    EXPECT_EQ(Parse("set IR 3 65535").value, 65535);

    // Values may be hexadecimal or decimal and span 32 bits: 4294967295 equals 0xFFFFFFFF.
    for (const auto& [line, kind, value] :
         {std::tuple{"checksum code 0x12345678", ChecksumKind::Code, 0x12345678u},
          {"checksum CONFIGURATION 1", ChecksumKind::Configuration, 1u},
          {"checksum sources 4294967295", ChecksumKind::Sources, 0xFFFFFFFFu},
          {"checksum symbols 0", ChecksumKind::Symbols, 0u}}) {
        const ControlCommand checksum = Parse(line);
        EXPECT_EQ(checksum.kind, ControlKind::Checksum) << line;
        EXPECT_EQ(checksum.checksum, kind) << line;
        EXPECT_EQ(checksum.checksumValue, value) << line;
    }
}

TEST(ControlLineTest, BadLinesSayWhatIsWrong) {
    struct Case {
        const char* line;
        const char* error;
    };
    // The numeric cases sit just outside their ranges: 65536 for an address or a register, 2 for a
    // bit, and 0x100000000, which is 4294967296, for a checksum.
    for (const Case c : {
             Case{"", "empty line; commands: fault RULE"},
             Case{"frobnicate", "unknown command 'frobnicate'; commands: fault RULE, clear"},
             Case{"fault", "usage: fault RULE"},
             Case{"fault delay=1 drop", "usage: fault RULE"},
             Case{"fault slow", "unknown fault 'slow'"},
             Case{"clear now", "usage: clear"},
             Case{"set HR 100", "usage: set AREA ADDRESS VALUE"},
             Case{"set XR 100 1", "set: unknown area 'XR'; areas: HR, IR, CO, DI"},
             Case{"set HR 65536 1", "set: the address must be 0-65535, not '65536'"},
             Case{"set HR 100 65536", "set: the value must be 0-65535"},
             Case{"set HR 100 -1", "set: the value must be 0-65535"},
             Case{"set CO 0 2", "set: the value must be 0 or 1 for a bit"},
             Case{"checksum code", "usage: checksum KIND VALUE"},
             Case{"checksum crc 1", "checksum: unknown kind 'crc'"},
             Case{"checksum code 0x100000000", "checksum: the value must be 0-4294967295"},
         }) {
        std::string error;
        EXPECT_FALSE(ParseControlLine(c.line, error)) << c.line;
        // Searches for a part of the message, so the cases need not repeat the whole command list.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
}

}  // namespace
}  // namespace zal::sim
