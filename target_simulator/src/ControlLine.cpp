/*
 * Turns one line of text into a typed ControlCommand, or into an error that tells the sender what
 * to type instead. The line is cut at blanks, the first word picks a table row that fixes how many
 * arguments must follow, and only then are the arguments converted, so the later steps can index
 * the words without checking. Fault rules and numbers go to ParseFaultRule and ParseNumber.
 * Nothing is carried out here, and no state is kept from one line to the next.
 */
#include "target_simulator/ControlLine.h"

#include <vector>

#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"

namespace zal::sim {
namespace {

using access::text::EqualsIgnoringAsciiCase;

// The words are views into `line`, so they hold only as long as its buffer does. A carriage return
// counts as a blank, which lets a line ended by CR LF parse like one ended by LF.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        // Blanks at the end of the line leave `start` at its end, and no empty word may come of
        // that: "quit " has to count as one word, or the argument check would refuse it.
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

}  // namespace

std::string Printable(std::string_view text) {
    // The library's quoting with a limit no text reaches, without its quotes.
    const std::string quoted = access::text::QuotedUtf8(text, text.size() + 1);
    // Relies on the library putting one quote character at each end.
    return quoted.substr(1, quoted.size() - 2);
}

// ParseControlLine matches against these names too, so changing one changes what the checksum
// command accepts.
const char* ChecksumKindName(ChecksumKind kind) {
    switch (kind) {
        case ChecksumKind::Code:
            return "code";
        case ChecksumKind::Configuration:
            return "configuration";
        case ChecksumKind::Sources:
            return "sources";
        case ChecksumKind::Symbols:
            return "symbols";
    }
    return "code";
}

// `error` is written only when nothing is returned.
std::optional<ControlCommand> ParseControlLine(std::string_view line, std::string& error) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) {
        error = std::string("empty line; ") + kControlHelp;
        return std::nullopt;
    }
    ControlCommand command;
    const std::string_view verb = words[0];
    const std::size_t arguments = words.size() - 1;
    // The commands without arguments, and how many each of the others takes.
    struct Verb {
        const char* name;
        ControlKind kind;
        // Has to cover the highest index the switch below uses: set reads words[3], so it needs 3.
        std::size_t arguments;
        const char* usage;
    };
    static constexpr Verb kVerbs[] = {
        {"fault", ControlKind::Fault, 1, "fault RULE"},
        {"clear", ControlKind::Clear, 0, "clear"},
        {"stats", ControlKind::Stats, 0, "stats"},
        {"stats-reset", ControlKind::StatsReset, 0, "stats-reset"},
        {"set", ControlKind::Set, 3, "set AREA ADDRESS VALUE"},
        {"checksum", ControlKind::Checksum, 2, "checksum KIND VALUE"},
        {"quit", ControlKind::Quit, 0, "quit"},
        {"help", ControlKind::Help, 0, "help"},
    };
    const Verb* found = nullptr;
    for (const Verb& v : kVerbs) {
        if (EqualsIgnoringAsciiCase(verb, v.name)) {
            found = &v;
        }
    }
    if (found == nullptr) {
        error = "unknown command '" + std::string(verb) + "'; " + kControlHelp;
        return std::nullopt;
    }
    // The count must match exactly, so a fault rule has to be one word: "fault delay=100, count=2"
    // has two arguments and gets the usage text.
    if (arguments != found->arguments) {
        error = std::string("usage: ") + found->usage;
        return std::nullopt;
    }
    command.kind = found->kind;
    switch (command.kind) {
        case ControlKind::Fault: {
            // Whether the rule suits the transport stays open, as no framing is known here;
            // FaultFits decides that.
            auto rule = ParseFaultRule(words[1], error);
            if (!rule) {
                return std::nullopt;
            }
            command.fault = std::move(*rule);
            break;
        }
        case ControlKind::Set: {
            const auto area = access::RegisterAreaFromName(words[1]);
            if (!area) {
                error = "set: unknown area '" + std::string(words[1]) + "'; areas: HR, IR, CO, DI";
                return std::nullopt;
            }
            const auto address = ParseNumber(words[2], 65535);
            if (!address) {
                error = "set: the address must be 0-65535, not '" + std::string(words[2]) + "'";
                return std::nullopt;
            }
            // A coil or discrete input holds one bit, so "set CO 5 2" is refused while "set HR 5
            // 0x1F" gives 31.
            const std::uint64_t max = access::IsBitArea(*area) ? 1 : 0xFFFF;
            const auto value = ParseNumber(words[3], max);
            if (!value) {
                error = "set: the value must be " +
                        std::string(max == 1 ? "0 or 1 for a bit" : "0-65535 (or 0x0000-0xFFFF)") +
                        ", not '" + std::string(words[3]) + "'";
                return std::nullopt;
            }
            command.area = *area;
            command.address = static_cast<std::uint16_t>(*address);
            command.value = static_cast<std::uint16_t>(*value);
            break;
        }
        case ControlKind::Checksum: {
            bool known = false;
            for (ChecksumKind kind : {ChecksumKind::Code, ChecksumKind::Configuration,
                                      ChecksumKind::Sources, ChecksumKind::Symbols}) {
                if (EqualsIgnoringAsciiCase(words[1], ChecksumKindName(kind))) {
                    command.checksum = kind;
                    known = true;
                }
            }
            if (!known) {
                error = "checksum: unknown kind '" + std::string(words[1]) +
                        "'; kinds: code, configuration, sources, symbols";
                return std::nullopt;
            }
            const auto value = ParseNumber(words[2], 0xFFFFFFFFu);
            if (!value) {
                error =
                    "checksum: the value must be 0-4294967295 (or 0x00000000-0xFFFFFFFF), not '" +
                    std::string(words[2]) + "'";
                return std::nullopt;
            }
            command.checksumValue = static_cast<std::uint32_t>(*value);
            break;
        }
        // The remaining commands are complete with their kind alone.
        default:
            break;
    }
    return command;
}

}  // namespace zal::sim
