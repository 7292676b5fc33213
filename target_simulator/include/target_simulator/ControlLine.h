#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access_library/symbols/Project.h"
#include "target_simulator/Faults.h"

// The commands the simulator reads on its standard input, one a line, each answered by one line
// "ok ..." or "error ...".
namespace zal::sim {

enum class ControlKind {
    Fault,       // fault RULE
    Clear,       // clear: every fault ends
    Stats,       // stats: the counters
    StatsReset,  // stats-reset: the counters, then every one back to 0
    Set,         // set AREA ADDRESS VALUE: one register or bit
    Checksum,    // checksum KIND VALUE: one checksum of the identity block
    Quit,        // quit
    Help,        // help: the commands
};

enum class ChecksumKind { Code, Configuration, Sources, Symbols };

// "code", "configuration", "sources" or "symbols".
const char* ChecksumKindName(ChecksumKind kind);

struct ControlCommand {
    ControlKind kind = ControlKind::Help;
    FaultRule fault;                                                     // Fault
    access::RegisterArea area = access::RegisterArea::HoldingRegisters;  // Set
    std::uint16_t address = 0;                                           // Set
    std::uint16_t value = 0;                                             // Set
    ChecksumKind checksum = ChecksumKind::Code;                          // Checksum
    std::uint32_t checksumValue = 0;                                     // Checksum
};

// The line that `help` answers with, without "ok ".
inline constexpr const char* kControlHelp =
    "commands: fault RULE, clear, stats, stats-reset, set AREA ADDRESS VALUE, checksum "
    "code|configuration|sources|symbols VALUE, quit";

// A text as the simulator shows it in an answer or a message: each character that would garble a
// terminal (control and bidirectional formatting characters, bytes that are no UTF-8) as "?".
std::string Printable(std::string_view text);

// Parses one line (without its line end; words separated by blanks). Nothing, with the reason,
// for a line that is no command.
std::optional<ControlCommand> ParseControlLine(std::string_view line, std::string& error);

}  // namespace zal::sim
