/*
 * Turns a project's name, checksums and variable declarations into one run of 16-bit registers,
 * and turns such registers back into checked values. Encoding is one call that validates and
 * measures everything before it writes a header and then a directory of entries. Decoding takes
 * two calls: DecodeIdentityHeader gives the header length, entry count and directory length, and
 * the registers behind the header then go to DecodeIdentityDirectory with that count. Both
 * directions share the offsets, the entry length formula and the numeric codes, so a change to one
 * side must be matched on the other. Nothing is kept between calls, and a failure returns nullopt
 * with a text in `reason`.
 */
#include "access_library/targets/modbus/IdentityBlock.h"

#include <algorithm>
#include <unordered_map>

#include "access_library/symbols/RegisterLayout.h"
#include "access_library/symbols/SymbolsParser.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"

namespace zal::access::modbus {
namespace {

// Offsets inside the header.
constexpr std::size_t kMagic = 0;
constexpr std::size_t kVersion = 2;
constexpr std::size_t kHeaderLength = 3;
// Four 32-bit sums of two registers each fill offsets 4 to 11, which is why the name length
// follows at 12.
constexpr std::size_t kChecksums = 4;
constexpr std::size_t kNameLength = 12;
constexpr std::size_t kReserved = 13;
// The entry count and the directory length are 32-bit values and take two registers each.
constexpr std::size_t kEntries = 14;
constexpr std::size_t kDirectoryLength = 16;
// The name field has a fixed size and runs to the end of the header: 18 + 64 registers gives the
// 82 of layout version 1.
constexpr std::size_t kName = 18;
constexpr std::size_t kMaxProjectNameBytes = 128;  // 64 registers

// Offsets inside a directory entry.
constexpr std::size_t kEntryLength = 0;
constexpr std::size_t kEntryKind = 1;
constexpr std::size_t kEntryType = 2;
constexpr std::size_t kEntryStringLength = 3;
constexpr std::size_t kEntryArea = 4;
constexpr std::size_t kEntryAddress = 5;
constexpr std::size_t kEntryOrder = 6;
constexpr std::size_t kEntryNameLength = 7;
// Two dimensions with a lower and an upper bound make four 32-bit values, offsets 8 to 15. Both
// are present for scalars too, so the name starts at 16 whatever the kind.
constexpr std::size_t kEntryBounds = 8;
constexpr std::size_t kEntryName = 16;
// The longest full name: owner, full stop, parameter.
constexpr std::size_t kMaxEntryNameBytes = 2 * kMaxNameLength + 1;
// 17 registers: the fixed fields and one register for a name of one or two bytes. The decoders
// divide by it to limit an entry count before they rely on it.
constexpr std::size_t kMinEntryRegisters = kEntryName + 1;

// Why a project name of `bytes` bytes has no place in an identity block, writing or reading one.
std::string ProjectNameLengthProblem(std::size_t bytes) {
    return "the project name is " + std::to_string(bytes) +
           " bytes long; the identity block holds 1 to " + std::to_string(kMaxProjectNameBytes);
}

// One more than the highest 16-bit register address. The 64-bit type keeps sums of an address and
// a length from wrapping.
constexpr std::int64_t kAddressSpace = 65536;

// Area codes are mbpoll's -t numbers; 2 is unused.
constexpr std::uint16_t AreaCode(RegisterArea area) {
    // HoldingRegisters leaves the switch for the return below it, so the function has a result on
    // every path. AreaFromCode must stay the exact inverse.
    switch (area) {
        case RegisterArea::Coils:
            return 0;
        case RegisterArea::DiscreteInputs:
            return 1;
        case RegisterArea::InputRegisters:
            return 3;
        case RegisterArea::HoldingRegisters:
            break;
    }
    return 4;
}

// Gives nullopt for 2 and for anything above 4, which DecodeEntry reports as a bad area code.
std::optional<RegisterArea> AreaFromCode(std::uint16_t code) {
    switch (code) {
        case 0:
            return RegisterArea::Coils;
        case 1:
            return RegisterArea::DiscreteInputs;
        case 3:
            return RegisterArea::InputRegisters;
        case 4:
            return RegisterArea::HoldingRegisters;
        default:
            return std::nullopt;
    }
}

// A register as messages write it, "0x5A41".
std::string Hex(std::uint16_t value) {
    return text::HexText(value, 4);
}

// The high register goes first, as Get32 expects: 0x00012345 becomes 0x0001, 0x2345. Negative
// bounds pass through as their two's complement, so -1 becomes 0xFFFF, 0xFFFF.
void Put32(std::vector<std::uint16_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint16_t>(value >> 16));
    out.push_back(static_cast<std::uint16_t>(value & 0xFFFFu));
}

// Reads in[at] and in[at + 1] without a range check, so callers must have checked the length. The
// first register is widened before the shift because a promoted 16-bit value could overflow a
// signed int.
std::uint32_t Get32(std::span<const std::uint16_t> in, std::size_t at) {
    return (std::uint32_t{in[at]} << 16) | in[at + 1];
}

// Text as two bytes a register, the first in the high byte, NUL-padded to `registers`.
void PutText(std::vector<std::uint16_t>& out, std::string_view text, std::size_t registers) {
    // "ABC" in two registers becomes 0x4142, 0x4300. Text beyond 2 * registers bytes would be
    // dropped silently, so EncodeIdentityBlock checks the name lengths first.
    for (std::size_t r = 0; r < registers; ++r) {
        // The cast to unsigned char keeps a byte above 0x7F from being sign-extended into the
        // other half of the register.
        const auto high = 2 * r < text.size() ? static_cast<unsigned char>(text[2 * r]) : 0u;
        const auto low = 2 * r + 1 < text.size() ? static_cast<unsigned char>(text[2 * r + 1]) : 0u;
        out.push_back(static_cast<std::uint16_t>((high << 8) | low));
    }
}

// Even indexes are high bytes, the order PutText writes: index 3 is the low byte of the register
// at + 1.
char ByteAt(std::span<const std::uint16_t> in, std::size_t at, std::size_t index) {
    const std::uint16_t r = in[at + index / 2];
    return static_cast<char>(index % 2 == 0 ? r >> 8 : r & 0xFFu);
}

// Reads `length` bytes from the registers from `at`, then checks that the rest of `registers`
// is NUL. The reason names `what` when a byte is out of place.
std::optional<std::string> GetText(std::span<const std::uint16_t> in, std::size_t at,
                                   std::size_t length, std::size_t registers,
                                   const std::string& what, std::string& reason) {
    // The caller makes sure that `length` is at most 2 * registers and that the whole field lies
    // inside `in`; ByteAt checks neither.
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = ByteAt(in, at, i);
        const auto byte = static_cast<unsigned char>(c);
        // Admits printable ASCII without the space. This is wider than the rules for names, which
        // the callers apply to the result, but it stops a NUL inside the stated length and keeps
        // unprintable bytes out of later messages.
        if (byte < 0x21 || byte > 0x7E) {
            reason = what + " holds the byte " + text::HexText(byte, 2) + " at position " +
                     std::to_string(i + 1) + "; names are ASCII letters, digits and '_'";
            return std::nullopt;
        }
        text += c;
    }
    // With 3 bytes in 2 registers, index 3 must be NUL. A stated length shorter than the text
    // actually stored is therefore noticed instead of yielding a cut name.
    for (std::size_t i = length; i < 2 * registers; ++i) {
        if (ByteAt(in, at, i) != 0) {
            reason = what + " of " + std::to_string(length) + " bytes is followed by the byte " +
                     text::HexText(static_cast<unsigned char>(ByteAt(in, at, i)), 2) +
                     " instead of NUL padding";
            return std::nullopt;
        }
    }
    return text;
}

// A project name as the symbols file's PROJECT statement takes it: letters, digits and '_'.
bool IsProjectName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) { return text::IsNameChar(c); });
}

// How many of the entry's bounds fields the kind uses.
int UsedDimensions(VariableKind kind) {
    switch (kind) {
        case VariableKind::Array1:
            return 1;
        case VariableKind::Array2:
            return 2;
        case VariableKind::Scalar:
        case VariableKind::Parameter:
            break;
    }
    return 0;
}

bool IsEntryName(std::string_view name, VariableKind kind) {
    if (kind != VariableKind::Parameter) {
        return IsSymbolName(name);
    }
    // Splits at the first full stop, and the rest goes to IsSymbolName whole. The npos test must
    // come first: npos + 1 wraps to 0, and the second substr would then take the entire name.
    const std::size_t dot = name.find('.');
    return dot != std::string_view::npos && IsSymbolName(name.substr(0, dot)) &&
           IsSymbolName(name.substr(dot + 1));
}

// Rounds an odd byte count up to a whole register: 4 bytes give 16 + 2 = 18, 5 bytes give 16 + 3 =
// 19.
std::size_t EntryRegisters(std::size_t nameBytes) {
    return kEntryName + (nameBytes + 1) / 2;
}

// Decodes one entry at `at` (its length already checked to lie inside `in`); `entry` names it in
// the reason.
std::optional<VariableDecl> DecodeEntry(std::span<const std::uint16_t> in, std::size_t at,
                                        const std::string& entry, std::string& reason) {
    // The caller has checked that at least kMinEntryRegisters registers are there, so the fixed
    // fields can be read before the entry's own length is compared with its name.
    const std::size_t length = in[at + kEntryLength];
    const std::uint16_t kind = in[at + kEntryKind];
    const std::uint16_t type = in[at + kEntryType];
    const std::uint16_t stringLength = in[at + kEntryStringLength];
    const std::uint16_t areaCode = in[at + kEntryArea];
    const std::uint16_t order = in[at + kEntryOrder];
    const std::size_t nameBytes = in[at + kEntryNameLength];
    // The range checks on kind, type and order must come before the casts to the enums, which
    // would accept any number.
    if (kind > 3) {
        reason = entry + " has kind " + std::to_string(kind) +
                 "; expected 0 (VAR), 1 (one-dimensional array), 2 (two-dimensional array) or 3 "
                 "(PARAM)";
        return std::nullopt;
    }
    if (type > 5) {
        reason = entry + " has element type " + std::to_string(type) +
                 "; expected 0 (BOOL), 1 (INT), 2 (DINT), 3 (REAL), 4 (LREAL) or 5 (STRING)";
        return std::nullopt;
    }
    VariableDecl decl;
    // The enumerator values are the codes in the block, and the encoder casts the other way.
    // Renumbering VariableKind, ElementType or WordOrder would change the layout.
    decl.kind = static_cast<VariableKind>(kind);
    decl.type.element = static_cast<ElementType>(type);
    if (decl.type.element == ElementType::String) {
        if (stringLength == 0) {
            reason = entry + " is a STRING of length 0; a STRING holds 1 or more characters";
            return std::nullopt;
        }
        decl.type.stringLength = stringLength;
    } else if (stringLength != 0) {
        reason = entry + " is a " + ElementTypeName(decl.type.element) +
                 " but gives a STRING length of " + std::to_string(stringLength);
        return std::nullopt;
    }
    // Area codes have a gap at 2, so they go through a mapping instead of a range check and a
    // cast.
    const std::optional<RegisterArea> area = AreaFromCode(areaCode);
    if (!area) {
        reason = entry + " has area code " + std::to_string(areaCode) +
                 "; expected 0 (CO), 1 (DI), 3 (IR) or 4 (HR)";
        return std::nullopt;
    }
    if (order > 3) {
        reason = entry + " has order code " + std::to_string(order) +
                 "; expected 0 (ABCD), 1 (CDAB), 2 (BADC) or 3 (DCBA)";
        return std::nullopt;
    }
    decl.location = RegisterLocation{*area, in[at + kEntryAddress], static_cast<WordOrder>(order)};
    if (nameBytes == 0 || nameBytes > kMaxEntryNameBytes) {
        reason = entry + " has a name of " + std::to_string(nameBytes) + " bytes; names are 1 to " +
                 std::to_string(kMaxEntryNameBytes) + " bytes long";
        return std::nullopt;
    }
    // The length must match exactly, with no spare registers: a name of 7 bytes needs 16 + 4 = 20.
    // As the caller has checked `length` against the directory, this also keeps GetText inside it.
    if (length != EntryRegisters(nameBytes)) {
        reason = entry + " is " + std::to_string(length) + " registers long, but a name of " +
                 std::to_string(nameBytes) + " bytes makes it " +
                 std::to_string(EntryRegisters(nameBytes));
        return std::nullopt;
    }
    std::optional<std::string> name =
        GetText(in, at + kEntryName, nameBytes, length - kEntryName, entry + "'s name", reason);
    if (!name) {
        return std::nullopt;
    }
    // Depends on the kind decoded above: a parameter needs a full stop between owner and name, the
    // other kinds take a plain symbol name.
    if (!IsEntryName(*name, decl.kind)) {
        reason = entry + " has the name " + text::QuotedUtf8(*name) + ", which is no " +
                 (decl.kind == VariableKind::Parameter ? "owner.parameter name" : "variable name") +
                 " of a symbols file";
        return std::nullopt;
    }
    decl.name = std::move(*name);
    const int used = UsedDimensions(decl.kind);
    for (int d = 0; d < 2; ++d) {
        // Dimension 0 lies at offsets 8 to 11 of the entry and dimension 1 at 12 to 15, each with
        // its lower bound first.
        const std::size_t field = at + kEntryBounds + 4 * static_cast<std::size_t>(d);
        // The casts restore the sign: 0xFFFFFFFB is read as -5.
        const Dimension bounds{static_cast<std::int32_t>(Get32(in, field)),
                               static_cast<std::int32_t>(Get32(in, field + 2))};
        if (d >= used) {
            if (!(bounds == Dimension{})) {
                reason = entry + " gives bounds " + text::BoundsText(bounds.lower, bounds.upper) +
                         " for dimension " + std::to_string(d + 1) +
                         ", which its kind does not have (they must be 0)";
                return std::nullopt;
            }
            continue;
        }
        // Equal bounds are one element and pass; reversed bounds are caught before Count is
        // called. The limit here is for one dimension, while DecodeIdentityDirectory limits the
        // sum over the entries.
        if (bounds.lower > bounds.upper || bounds.Count() > kMaxProjectElements) {
            reason = entry + " has bounds " + text::BoundsText(bounds.lower, bounds.upper) +
                     "; an array dimension has 1 to " + std::to_string(kMaxProjectElements) +
                     " elements";
            return std::nullopt;
        }
        decl.dims[static_cast<std::size_t>(d)] = bounds;
    }
    return decl;
}

}  // namespace

// `at` is the input register where the block is to start. It serves the range check alone and is
// not stored in the block.
std::optional<std::vector<std::uint16_t>> EncodeIdentityBlock(const Project& project,
                                                              std::uint16_t at,
                                                              std::string& reason) {
    if (project.name.empty() || project.name.size() > kMaxProjectNameBytes) {
        reason = ProjectNameLengthProblem(project.name.size());
        return std::nullopt;
    }
    // A first pass checks each declaration and adds up the length, so that a failure comes before
    // anything is written and the directory length is known when the header is built.
    std::int64_t total = kIdentityHeaderRegisters;
    for (const VariableDecl& decl : project.variables) {
        // The writing loop below dereferences the location without asking again.
        if (!decl.location) {
            reason = decl.name + " has no Modbus address (AT clause), which its entry needs";
            return std::nullopt;
        }
        if (decl.name.empty() || decl.name.size() > kMaxEntryNameBytes) {
            reason = "the name " + decl.name.substr(0, 40) + "... is " +
                     std::to_string(decl.name.size()) + " bytes long; an entry holds 1 to " +
                     std::to_string(kMaxEntryNameBytes);
            return std::nullopt;
        }
        total += static_cast<std::int64_t>(EntryRegisters(decl.name.size()));
    }
    // A block may end exactly at IR 65535: 536 registers from 65000 give 65536, which passes. Past
    // this check the total is at most 65536, so the casts below lose nothing.
    if (at + total > kAddressSpace) {
        reason = "the identity block of " + std::to_string(total) + " registers from IR " +
                 std::to_string(at) + " runs past IR 65535";
        return std::nullopt;
    }
    std::vector<std::uint16_t> block;
    block.reserve(static_cast<std::size_t>(total));
    block.push_back(kIdentityMagicHigh);
    block.push_back(kIdentityMagicLow);
    block.push_back(kIdentityVersion);
    block.push_back(kIdentityHeaderRegisters);
    // DecodeIdentityHeader reads the sums back by position, so this order is part of the layout.
    for (const std::uint32_t sum : {project.checksums.code, project.checksums.configuration,
                                    project.checksums.sources, project.checksums.symbols}) {
        Put32(block, sum);
    }
    block.push_back(static_cast<std::uint16_t>(project.name.size()));
    // The register after the name length is reserved; the decoder refuses anything but 0 there.
    block.push_back(0);
    Put32(block, static_cast<std::uint32_t>(project.variables.size()));
    // Counts the directory without the header, as the decoder expects.
    Put32(block, static_cast<std::uint32_t>(total - kIdentityHeaderRegisters));
    PutText(block, project.name, kIdentityHeaderRegisters - kName);
    for (const VariableDecl& decl : project.variables) {
        const std::size_t length = EntryRegisters(decl.name.size());
        const bool isString = decl.type.element == ElementType::String;
        block.push_back(static_cast<std::uint16_t>(length));
        block.push_back(static_cast<std::uint16_t>(decl.kind));
        block.push_back(static_cast<std::uint16_t>(decl.type.element));
        // Other types write 0 whatever stringLength holds, because DecodeEntry refuses a length on
        // a type that is not STRING.
        block.push_back(static_cast<std::uint16_t>(isString ? decl.type.stringLength : 0));
        block.push_back(AreaCode(decl.location->area));
        block.push_back(decl.location->address);
        block.push_back(static_cast<std::uint16_t>(decl.location->order));
        block.push_back(static_cast<std::uint16_t>(decl.name.size()));
        for (int d = 0; d < 2; ++d) {
            // Bounds left in a dimension that the kind does not use are replaced by the default,
            // since the decoder refuses others.
            const Dimension bounds = d < UsedDimensions(decl.kind)
                                         ? decl.dims[static_cast<std::size_t>(d)]
                                         : Dimension{};
            Put32(block, static_cast<std::uint32_t>(bounds.lower));
            Put32(block, static_cast<std::uint32_t>(bounds.upper));
        }
        PutText(block, decl.name, length - kEntryName);
    }
    return block;
}

std::optional<IdentityHeader> DecodeIdentityHeader(std::span<const std::uint16_t> registers,
                                                   std::string& reason) {
    // Accepts two sizes of input. From kIdentityCheckRegisters on, it can deliver the version,
    // header length and checksums, enough to compare a device with a project; the full header adds
    // the name and the directory's size.
    if (registers.size() < kIdentityCheckRegisters) {
        reason = "the identity block's header needs at least " +
                 std::to_string(kIdentityCheckRegisters) + " registers, got " +
                 std::to_string(registers.size());
        return std::nullopt;
    }
    if (registers[kMagic] != kIdentityMagicHigh || registers[kMagic + 1] != kIdentityMagicLow) {
        reason = "no identity block: found " + Hex(registers[kMagic]) + " " +
                 Hex(registers[kMagic + 1]) + " where the magic 0x5A41 0x4C54 (\"ZALT\") belongs";
        return std::nullopt;
    }
    IdentityHeader header;
    header.version = registers[kVersion];
    // Comes before any later field is read, as their meaning depends on the layout version.
    if (header.version != kIdentityVersion) {
        reason = "identity block layout version " + std::to_string(header.version) +
                 " is not supported; this library reads version 1";
        return std::nullopt;
    }
    header.headerLength = registers[kHeaderLength];
    // A header longer than 82 registers is accepted and its extra registers are ignored here. The
    // directory therefore starts after headerLength registers, which need not be 82.
    if (header.headerLength < kIdentityHeaderRegisters) {
        reason = "the identity block's header is " + std::to_string(header.headerLength) +
                 " registers long; layout version 1 needs at least 82";
        return std::nullopt;
    }
    // Filled by position, so the members of Checksums must be declared in the order the encoder
    // writes: code, configuration, sources, symbols.
    header.checksums =
        Checksums{Get32(registers, kChecksums), Get32(registers, kChecksums + 2),
                  Get32(registers, kChecksums + 4), Get32(registers, kChecksums + 6)};
    // A short read ends here as a success. The project name, entry count and directory length are
    // then still at their initial values and say nothing about the device.
    if (registers.size() < kIdentityHeaderRegisters) {
        return header;
    }
    const std::size_t nameBytes = registers[kNameLength];
    if (nameBytes == 0 || nameBytes > kMaxProjectNameBytes) {
        reason = ProjectNameLengthProblem(nameBytes);
        return std::nullopt;
    }
    if (registers[kReserved] != 0) {
        reason = "the reserved register at offset 13 holds " + Hex(registers[kReserved]) +
                 " instead of 0";
        return std::nullopt;
    }
    std::optional<std::string> name = GetText(
        registers, kName, nameBytes, kIdentityHeaderRegisters - kName, "the project name", reason);
    if (!name) {
        return std::nullopt;
    }
    if (!IsProjectName(*name)) {
        reason =
            "the project name " + text::QuotedUtf8(*name) + " is no project name of a symbols file";
        return std::nullopt;
    }
    header.projectName = std::move(*name);
    header.entries = Get32(registers, kEntries);
    header.directoryLength = Get32(registers, kDirectoryLength);
    // After a header of 82 registers, at most 65454 remain. The block's start address is not known
    // here and is not taken into account.
    if (header.directoryLength > kAddressSpace - header.headerLength) {
        reason = "a directory of " + std::to_string(header.directoryLength) +
                 " registers after a header of " + std::to_string(header.headerLength) +
                 " does not fit into the 65536 input registers";
        return std::nullopt;
    }
    // Dividing avoids the overflow that multiplying a 32-bit count from the device could cause. A
    // directory of 40 registers has room for 40 / 17 = 2 entries at most. An empty directory must
    // go with a count of 0, and the reverse.
    if (header.entries > header.directoryLength / kMinEntryRegisters ||
        (header.entries == 0 && header.directoryLength != 0)) {
        reason = std::to_string(header.entries) + " entries do not fill a directory of " +
                 std::to_string(header.directoryLength) + " registers (an entry takes " +
                 std::to_string(kMinEntryRegisters) + " to " +
                 std::to_string(EntryRegisters(kMaxEntryNameBytes)) + ")";
        return std::nullopt;
    }
    return header;
}

std::optional<std::vector<VariableDecl>> DecodeIdentityDirectory(
    std::span<const std::uint16_t> directory, std::uint32_t entries, std::string& reason) {
    // Repeated here because the count and the registers arrive as separate arguments; it also
    // bounds the reserve below.
    if (entries > directory.size() / kMinEntryRegisters) {
        reason = std::to_string(entries) + " entries do not fit into a directory of " +
                 std::to_string(directory.size()) + " registers (an entry takes at least " +
                 std::to_string(kMinEntryRegisters) + ")";
        return std::nullopt;
    }
    std::vector<VariableDecl> variables;
    variables.reserve(entries);
    std::unordered_map<std::string, std::size_t> names;  // lower-case name to its entry
    std::int64_t elements = 0;
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < entries; ++k) {
        const std::string entry = "entry " + std::to_string(k + 1);
        // Earlier entries may have used up the directory, and reading the length field at its end
        // would be out of range.
        if (at >= directory.size()) {
            reason = "the directory ends after " + std::to_string(k) + " of " +
                     std::to_string(entries) + " entries";
            return std::nullopt;
        }
        const std::size_t length = directory[at + kEntryLength];
        // `at` is below the size here, so the subtraction cannot wrap. The lower limit also
        // guarantees that the loop moves forward, which a length of 0 would prevent.
        if (length < kMinEntryRegisters || length > directory.size() - at) {
            reason = entry + " at offset " + std::to_string(at) + " is " + std::to_string(length) +
                     " registers long; it must take " + std::to_string(kMinEntryRegisters) +
                     " or more and end inside the directory of " + std::to_string(directory.size());
            return std::nullopt;
        }
        std::optional<VariableDecl> decl = DecodeEntry(directory, at, entry, reason);
        if (!decl) {
            return std::nullopt;
        }
        // The key ignores ASCII case, so "Motor" and "MOTOR" collide. try_emplace leaves an
        // existing pair alone, so it->second is still the number, counted from 1, of the earlier
        // entry.
        const auto [it, inserted] = names.try_emplace(text::LowerAsciiCopy(decl->name), k + 1);
        if (!inserted) {
            reason = entry + " has the name " + text::QuotedUtf8(decl->name) + " of entry " +
                     std::to_string(it->second) + " (names must differ in more than case)";
            return std::nullopt;
        }
        // The sum is tested after each entry, so decoding stops at the one that exceeds the limit
        // and can name it.
        elements += decl->ElementCount();
        if (elements > kMaxProjectElements) {
            reason = entry + " (" + decl->name + ") brings the directory to more than " +
                     std::to_string(kMaxProjectElements) + " elements";
            return std::nullopt;
        }
        if (auto misplaced = CheckPlacement(*decl)) {
            reason = entry + " (" + decl->name + "): " + *misplaced;
            return std::nullopt;
        }
        // Moved last, since the messages above still use the declaration's name.
        variables.push_back(std::move(*decl));
        at += length;
    }
    // Registers left over after the last entry mean that the count and the directory length
    // disagree, so the result is refused as a whole.
    if (at != directory.size()) {
        reason = "the " + std::to_string(entries) + " entries take " + std::to_string(at) +
                 " registers, but the directory is " + std::to_string(directory.size()) + " long";
        return std::nullopt;
    }
    // Needs the complete list, so it runs after the loop. The indexes count from 0 and match the
    // order of the entries; the message adds 1 to agree with the numbering used above.
    if (const auto overlap = FindOverlap(variables)) {
        const VariableDecl& later = variables[overlap->later];
        const VariableDecl& earlier = variables[overlap->earlier];
        reason = "entry " + std::to_string(overlap->later + 1) + " (" + later.name + ", " +
                 SpanText(later) + ") overlaps entry " + std::to_string(overlap->earlier + 1) +
                 " (" + earlier.name + ", " + SpanText(earlier) + ")";
        return std::nullopt;
    }
    return variables;
}

}  // namespace zal::access::modbus
