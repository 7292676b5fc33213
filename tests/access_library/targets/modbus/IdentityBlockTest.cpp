/*
 * Checks the encoding and decoding of the identity block, the run of 16-bit registers that
 * describes a project and its variables. Most tests start from the project parsed out of the
 * symbols file, encode it, and then compare registers, decode them again or damage them first.
 * Decoding goes in two steps, as the header gives the length and entry count that the directory
 * decoder needs. The table of damaged blocks runs twice: straight through the decoders, and
 * through a Modbus target whose transport answers from memory. Expected refusal texts are compared
 * in full or searched for within the open's message, so a change of wording in the decoders has to
 * be made here too.
 */
#include "access_library/targets/modbus/IdentityBlock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "access_library/symbols/SymbolsParser.h"
#include "access_library/targets/modbus/ModbusTransport.h"
#include "access_library/text/TextConvert.h"
#include "test_support/CaseName.h"
#include "test_support/MessageCheck.h"

namespace zal::access::modbus {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Offset of the directory in a block as the encoder writes it, 82 registers in. A decoded block
// must use the length in its own header instead, which may be larger.
constexpr std::size_t kDirectory = kIdentityHeaderRegisters;

// The test project as its shipped symbols file lays it out: HR 100 on, in declaration order.
Project LaidOutTestProject() {
    // A failed parse is recorded with EXPECT and an empty project goes on to the caller, because
    // ASSERT macros only work in functions that return void. The test then fails here with the
    // parser's message, and possibly again further down.
    SymbolsParseResult parsed =
        ParseSymbols(testing::ReadWholeFile(ZAL_TEST_SYMBOLS_FILE), "shipped");
    EXPECT_TRUE(parsed.project) << parsed.error.message;
    return parsed.project.value_or(Project{});
}

// Encodes for a block whose first register is IR `at`. On a refusal the test is marked as failed
// and the result is empty, so a caller that indexes into the block should assert its size first.
std::vector<std::uint16_t> EncodeOrFail(const Project& project, std::uint16_t at = 0) {
    std::string reason;
    auto block = EncodeIdentityBlock(project, at, reason);
    EXPECT_TRUE(block) << reason;
    return block.value_or(std::vector<std::uint16_t>{});
}

// What came out of a decode, as far as it got. `header` can be set while `variables` is empty,
// when the directory was the part refused. `variables` is set only after a good header, so a test
// that has asserted `variables` may dereference both.
struct Decoded {
    std::optional<IdentityHeader> header;
    std::optional<std::vector<VariableDecl>> variables;
    std::string reason;
};

// Decodes a block as a reader does: the header, then the directory it announces.
Decoded Decode(std::span<const std::uint16_t> block) {
    Decoded d;
    d.header = DecodeIdentityHeader(block, d.reason);
    if (!d.header) {
        return d;
    }
    // The directory begins where the header says it ends, not at a fixed 82, so that a longer
    // header still decodes.
    const std::size_t start = d.header->headerLength;
    // The first comparison has to come before the subtraction: with fewer registers than `start`,
    // the unsigned difference would wrap to a huge number and pass. Together they keep the subspan
    // below inside the block.
    if (block.size() < start || block.size() - start < d.header->directoryLength) {
        d.reason = "the block is shorter than its header says";
        return d;
    }
    d.variables = DecodeIdentityDirectory(block.subspan(start, d.header->directoryLength),
                                          d.header->entries, d.reason);
    return d;
}

// Compares in order, so the directory must keep the declaration order. A difference in size ends
// only this helper, before the loop could index past the shorter list; the calling test continues.
void ExpectSameDeclarations(const std::vector<VariableDecl>& a,
                            const std::vector<VariableDecl>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].name);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_TRUE(a[i].SameShape(b[i]));
        EXPECT_EQ(a[i].location, b[i].location);
    }
}

TEST(IdentityBlockTest, TheTestProjectsBlockHasTheDocumentedRegisters) {
    const std::vector<std::uint16_t> block = EncodeOrFail(LaidOutTestProject());
    // The five entries take 20 + 19 + 20 + 19 + 20 = 98 registers after the 82 of the header. The
    // assertion also guards the iterator arithmetic below, which would leave an empty block.
    ASSERT_EQ(block.size(), 82u + 98u);
    const std::vector<std::uint16_t> header(block.begin(), block.begin() + 30);
    // 32-bit values take two registers, high half first: the CODE checksum 0x9E3779B9 is 0x9E37,
    // 0x79B9. Text goes two bytes to a register, the first in the high half, so "TE" is 0x5445 and
    // the 24-byte name fills offsets 18 to 29.
    EXPECT_THAT(header, ElementsAreArray<std::uint16_t>({
                            0x5A41, 0x4C54, 1,      82,                  // magic, version, length
                            0x9E37, 0x79B9, 0x2C1B, 0x3C6D,              // CODE, CONFIGURATION
                            0xD4E5, 0xF607, 0x5A17, 0xC0DE,              // SOURCES, SYMBOLS
                            24,     0,      0,      5,      0,      98,  // name, entries, directory
                            0x5445, 0x5354, 0x5F5A, 0x4F4C, 0x5641, 0x4343,  // TEST_ZOLVACC
                            0x4553, 0x534C, 0x4942, 0x5241, 0x5259, 0x3031,  // ESSLIBRARY01
                        }));
    // The name field keeps its full 64 registers (128 bytes, offsets 18 to 81) whatever the name's
    // length, and the rest must be zero.
    for (std::size_t r = 30; r < kDirectory; ++r) {
        EXPECT_EQ(block[r], 0) << "name padding at offset " << r;
    }
    // The first two entries, field by field.
    const std::vector<std::uint16_t> seconds(block.begin() + 82, block.begin() + 102);
    // An entry is 16 fixed registers and then its name. "Seconds" has 7 bytes and needs 4
    // registers, which gives the length 20 in the first register; the odd last byte shares 0x7300
    // with a NUL.
    EXPECT_THAT(seconds,
                ElementsAreArray<std::uint16_t>({20,     0,      2,      0,     4, 100, 0, 7,  //
                                                 0,      0,      0,      0,     0, 0,   0, 0,  //
                                                 0x5365, 0x636F, 0x6E64, 0x7300}));
    const std::vector<std::uint16_t> pieces(block.begin() + 102, block.begin() + 121);
    // The second row holds the bounds, each as a 32-bit value: 0, 1 and 0, 8 are the 1..8 of the
    // first dimension, and the four zeros stand for the second dimension an Array1 lacks. Six name
    // bytes need no padding, so the entry takes 16 + 3 = 19 registers.
    EXPECT_THAT(pieces, ElementsAreArray<std::uint16_t>({19, 1, 1, 0, 4, 102, 0, 6,  //
                                                         0, 1, 0, 8, 0, 0, 0, 0,     //
                                                         0x5069, 0x6563, 0x6573}));
    // The parameter's entry carries its full name.
    const std::vector<std::uint16_t> par01(block.begin() + 160, block.end());
    // The last entry starts at 82 + 78 = 160 and must end exactly with the block, so the
    // comparison runs to `block.end()`.
    EXPECT_THAT(par01,
                ElementsAreArray<std::uint16_t>({20,     3,      2,      0,     4, 122, 0, 8,  //
                                                 0,      0,      0,      0,     0, 0,   0, 0,  //
                                                 0x4F53, 0x2E70, 0x6172, 0x3031}));
}

TEST(IdentityBlockTest, DecodingGivesBackTheProject) {
    const Project project = LaidOutTestProject();
    const Decoded d = Decode(EncodeOrFail(project));
    ASSERT_TRUE(d.variables) << d.reason;
    EXPECT_EQ(d.header->projectName, project.name);
    EXPECT_EQ(d.header->checksums, project.checksums);
    EXPECT_EQ(d.header->entries, 5u);
    EXPECT_EQ(d.header->directoryLength, 98u);
    ExpectSameDeclarations(*d.variables, project.variables);
}

// Every area, order, kind and type, negative bounds, odd and even name lengths, the address
// space's last register.
TEST(IdentityBlockTest, EveryFieldRoundTrips) {
    auto make = [](std::string name, VariableKind kind, TypeDecl type, Dimension d0, Dimension d1,
                   RegisterLocation at) {
        VariableDecl decl;
        decl.name = std::move(name);
        decl.kind = kind;
        decl.type = type;
        decl.dims = {d0, d1};
        decl.location = at;
        return decl;
    };
    // The checksums take the extremes of 32 bits, so a swapped half, a lost high bit or a sign
    // extension would show. The all-digit name "42" checks that a project name need not start with
    // a letter.
    Project project{"42", Checksums{0, 0xFFFFFFFFu, 0x80000000u, 1}, {}};
    // The placements touch the limits without crossing them. Flags has 7 elements and ends at
    // 65529 + 6 = 65535; Label's 246 characters take 123 registers and end at 65413 + 122 = 65535.
    // Grid's 2 × 3 REALs fill HR 0..11, right up to the LREAL at HR 12. Equal addresses in
    // different areas, such as HR 0 and IR 0, do not overlap.
    project.variables = {
        make("Flags", VariableKind::Array1, {ElementType::Bool, 0}, {-3, 3}, {},
             {RegisterArea::Coils, 65529, WordOrder::ABCD}),
        make("Alarm", VariableKind::Scalar, {ElementType::Bool, 0}, {}, {},
             {RegisterArea::DiscreteInputs, 0, WordOrder::ABCD}),
        make("Label", VariableKind::Scalar, {ElementType::String, 246}, {}, {},
             {RegisterArea::InputRegisters, 65413, WordOrder::BADC}),
        make("Grid", VariableKind::Array2, {ElementType::Real, 0}, {-1, 0}, {5, 7},
             {RegisterArea::HoldingRegisters, 0, WordOrder::CDAB}),
        make("Motor_7.speed", VariableKind::Parameter, {ElementType::Lreal, 0}, {}, {},
             {RegisterArea::HoldingRegisters, 12, WordOrder::DCBA}),
        make("x", VariableKind::Scalar, {ElementType::Int, 0}, {}, {},
             {RegisterArea::InputRegisters, 0, WordOrder::DCBA}),
    };
    const std::vector<std::uint16_t> block = EncodeOrFail(project, 1000);
    const Decoded d = Decode(block);
    ASSERT_TRUE(d.variables) << d.reason;
    EXPECT_EQ(d.header->projectName, "42");
    EXPECT_EQ(d.header->checksums, project.checksums);
    ExpectSameDeclarations(*d.variables, project.variables);
    // Encoding the decoded parts again compares whole blocks, so it also catches a difference that
    // the comparison of declarations does not look at.
    EXPECT_EQ(EncodeOrFail(Project{"42", project.checksums, *d.variables}, 1000), block);
}

// Twelve registers are the magic, the version, the header length and four checksums of two
// registers each. The header decoder must accept that prefix although the length in it says 82, so
// a reader can compare checksums with one short read. The name lies behind the prefix and stays
// empty.
TEST(IdentityBlockTest, TheFirstTwelveRegistersGiveTheChecksums) {
    const std::vector<std::uint16_t> block = EncodeOrFail(LaidOutTestProject());
    std::string reason;
    const auto header =
        DecodeIdentityHeader(std::span(block).first(kIdentityCheckRegisters), reason);
    ASSERT_TRUE(header) << reason;
    EXPECT_EQ(header->checksums, (Checksums{0x9E3779B9u, 0x2C1B3C6Du, 0xD4E5F607u, 0x5A17C0DEu}));
    EXPECT_EQ(header->projectName, "");
}

// The worked example of MODBUS_IDENTITY.md shows the registers the encoder writes: every table
// row of the example gives its registers ("IR a..b" and the hexadecimal values, "…" for zeros).
TEST(IdentityBlockTest, TheDocumentedWorkedExampleIsWhatTheEncoderWrites) {
    const std::string doc = testing::ReadWholeFile(ZAL_MODBUS_IDENTITY_DOC);
    const std::size_t section = doc.find("## Worked example");
    ASSERT_NE(section, std::string::npos);
    // The section runs to the next second-level heading. If there is none, `find` gives npos and
    // the count becomes huge, which `substr` cuts to the end of the document.
    std::istringstream lines(doc.substr(section, doc.find("\n## ", section + 1) - section));
    const std::vector<std::uint16_t> block = EncodeOrFail(LaidOutTestProject());
    // Marks each register that some row has given. Without it, a row missing from the document
    // would go unnoticed, since the loop only checks the rows it finds.
    std::vector<bool> shown(block.size(), false);
    // Matches table rows whose first cell is an offset or a range: "| 4..5 | ... |" gives first 4
    // and last 5, "| 2 | ... |" gives 2 for both. Headings, separators and prose do not match and
    // are skipped.
    const std::regex row(R"(^\| (\d+)(?:\.\.(\d+))? \|(.*)$)");
    // Takes only whole words of exactly four digits or capitals A to F. A plain four-digit decimal
    // number in a row would count as a register value too, and then break the count check below.
    const std::regex hex(R"(\b[0-9A-F]{4}\b)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            continue;
        }
        const std::size_t first = std::stoul(m[1]);
        const std::size_t last = m[2].matched ? std::stoul(m[2]) : first;
        const std::string rest = m[3];
        std::vector<std::uint16_t> values;
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), hex);
             it != std::sregex_iterator(); ++it) {
            values.push_back(static_cast<std::uint16_t>(std::stoul(it->str(), nullptr, 16)));
        }
        // An ellipsis replaces whatever hexadecimal values the row held with zeros for its whole
        // range, so a row cannot mix written values and an ellipsis.
        if (rest.find("\u2026") != std::string::npos) {
            values.assign(last - first + 1, 0);
        }
        // Both assertions must precede the loop, which indexes `block`, `shown` and `values` by
        // the row's range.
        ASSERT_LT(last, block.size()) << line;
        ASSERT_EQ(values.size(), last - first + 1) << line;
        for (std::size_t r = first; r <= last; ++r) {
            EXPECT_EQ(values[r - first], block[r]) << "IR " << r << " in: " << line;
            shown[r] = true;
        }
    }
    EXPECT_EQ(std::count(shown.begin(), shown.end(), false), 0)
        << "registers the example leaves out";
}

// A later layout may append header fields: a longer header moves the directory behind them.
TEST(IdentityBlockTest, ALongerHeaderIsSkipped) {
    std::vector<std::uint16_t> block = EncodeOrFail(LaidOutTestProject());
    // Puts 8 filler registers between the name field and the directory, and sets the header length
    // to 82 + 8 = 90 to match. The filler is not zero, so a decoder that still started at 82 would
    // read 0xABCD as the first entry's length and refuse the block.
    block.insert(block.begin() + kDirectory, 8, 0xABCD);
    block[3] = 90;
    const Decoded d = Decode(block);
    ASSERT_TRUE(d.variables) << d.reason;
    EXPECT_EQ(d.header->headerLength, 90);
    ExpectSameDeclarations(*d.variables, LaidOutTestProject().variables);
}

TEST(IdentityBlockTest, AProjectThatCannotBePublishedIsRefused) {
    std::string reason;
    Project project = LaidOutTestProject();
    // The 180 registers from IR 65357 would end at 65536, one past the last address; from 65356
    // they end at 65535, which is allowed. Testing both sides pins the limit exactly.
    EXPECT_FALSE(EncodeIdentityBlock(project, 65357, reason));
    EXPECT_EQ(reason, "the identity block of 180 registers from IR 65357 runs past IR 65535");
    EXPECT_TRUE(EncodeIdentityBlock(project, 65356, reason)) << reason;  // ends at IR 65535

    project.variables[3].location.reset();
    EXPECT_FALSE(EncodeIdentityBlock(project, 0, reason));
    EXPECT_EQ(reason, "Offset has no Modbus address (AT clause), which its entry needs");

    project = LaidOutTestProject();
    // One byte more than the 64 registers of the name field can hold.
    project.name = std::string(129, 'P');
    EXPECT_FALSE(EncodeIdentityBlock(project, 0, reason));
    EXPECT_EQ(reason, "the project name is 129 bytes long; the identity block holds 1 to 128");
}

// A corruption of the test project's block: registers set at block offsets (the directory
// starts at 82: Seconds 82, Pieces 102, Position 121, Offset 141, OS.par01 160), or the block
// cut to `size`.
struct Corruption {
    const char* what;
    std::vector<std::pair<std::size_t, std::uint16_t>> set;
    std::string reason;
    // Zero leaves the block whole, so a case cannot ask for an empty block. The cut comes after
    // the registers are set.
    std::size_t size = 0;
};

// Found by GoogleTest through the parameter's namespace; failures then show the case's name
// instead of a dump of the struct's bytes.
void PrintTo(const Corruption& c, std::ostream* out) {
    *out << c.what;
}

class IdentityBlockCorruptionTest : public ::testing::TestWithParam<Corruption> {};

TEST_P(IdentityBlockCorruptionTest, IsRefusedWithItsReason) {
    const Corruption& c = GetParam();
    std::vector<std::uint16_t> block = EncodeOrFail(LaidOutTestProject());
    for (const auto& [offset, value] : c.set) {
        // `at` throws for an offset outside the block, so a mistyped case fails instead of writing
        // past the vector.
        block.at(offset) = value;
    }
    if (c.size != 0) {
        block.resize(c.size);
    }
    const Decoded d = Decode(block);
    // Only the directory has to be missing: for damage behind the header, the header itself still
    // decodes.
    EXPECT_FALSE(d.variables);
    EXPECT_EQ(d.reason, c.reason);
}

// A device that publishes `ir` in its input registers and answers every read of them at once.
class PublishedInputRegisters final : public Transport {
public:
    explicit PublishedInputRegisters(std::vector<std::uint16_t> ir) : ir_(std::move(ir)) {}
    Status Connect(std::chrono::microseconds) override { return {}; }
    void Disconnect() override {}
    bool IsOpen() const override { return true; }
    bool RequestSent() const override { return true; }
    Status Transact(const Request& r, std::span<std::uint16_t> registers, std::span<std::uint8_t>,
                    std::chrono::microseconds) override {
        // Anything but a read of input registers inside `ir` gets Modbus exception 2, illegal data
        // address, as a device would answer. The check also keeps the copy below within `ir_`.
        if (r.function != Function::ReadInputRegisters || r.address + r.count > ir_.size()) {
            Status refused = Status::Failure(Reason::Exception, "exception 2");
            refused.exception = 2;
            return refused;
        }
        std::copy_n(ir_.begin() + r.address, r.count, registers.begin());
        return {};
    }

private:
    std::vector<std::uint16_t> ir_;
};

// The same block published by a device at IR 0: the open refuses it with a text that gives the
// reason character for character ("×" and "≤" too) and holds nothing that garbles a message.
TEST_P(IdentityBlockCorruptionTest, AnOpenOfADevicePublishingItSaysWhyInACleanText) {
    const Corruption& c = GetParam();
    // Covers the whole 16-bit address space, so a read that follows a damaged length still gets
    // zeros and not an exception, which would hide the decoder's reason.
    std::vector<std::uint16_t> ir(65536);
    std::vector<std::uint16_t> block = EncodeOrFail(LaidOutTestProject());
    for (const auto& [offset, value] : c.set) {
        block.at(offset) = value;
    }
    std::copy_n(block.begin(), c.size != 0 ? c.size : block.size(), ir.begin());
    ResourceEntry entry;
    entry.host = "127.0.0.1";
    entry.port = 1502;
    entry.identityAt = 0;
    // The target talks to the in-memory transport handed in here, whose `Connect` succeeds without
    // a network, so nothing has to listen on the host and port above.
    const std::unique_ptr<Target> target =
        MakeModbusTarget(entry, Clock(), std::make_unique<PublishedInputRegisters>(ir));
    ASSERT_NE(target, nullptr);
    target->Attach(Project{});
    std::wstring reason;
    EXPECT_EQ(target->Open(reason), Error::TargetUnavailable);
    EXPECT_EQ(access::testing::MessageFault(reason), "") << testing::Narrow(reason);
    if (c.size == 0) {
        // A block cut short reads on into the zeros after it, which give reasons of their own.
        EXPECT_THAT(reason, ::testing::HasSubstr(text::FromUtf8(c.reason)));
    }
}

// Starts of the entries that cases damage, from the lengths before them: 20 for Seconds, 20 + 19 =
// 39 up to Position, and 39 + 20 + 19 = 78 up to OS.par01. Adding a field's offset within its
// entry gives the register to set, such as `kSeconds + 1` for the kind. A change to the test
// project's variables or names moves these numbers.
constexpr std::size_t kSeconds = kDirectory;
constexpr std::size_t kPieces = kDirectory + 20;
constexpr std::size_t kPosition = kDirectory + 39;
constexpr std::size_t kPar01 = kDirectory + 78;

// Each case must pass the checks that come before the one it names. "duplicate_name" turns the 8
// bytes of Position into "SECONDS" and a NUL, still 4 registers, so the entry length holds.
// "too_many_elements" sets the upper bound to 0x000F4240 = 1000000, allowed for one dimension but
// too many together with Seconds. "overlap" makes Pieces 8 LREALs of 4 registers, HR 102..133,
// which reaches Position at HR 110. "past_the_address_space" ends at 65530 + 7 = 65537.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityBlockCorruptionTest,
    ::testing::Values(
        // The header.
        Corruption{
            "too_short", {}, "the identity block's header needs at least 12 registers, got 11", 11},
        Corruption{"no_magic",
                   {{0, 0}, {1, 0}},
                   "no identity block: found 0x0000 0x0000 where the magic 0x5A41 0x4C54 "
                   "(\"ZALT\") belongs"},
        Corruption{"other_version",
                   {{2, 2}},
                   "identity block layout version 2 is not supported; this library reads "
                   "version 1"},
        Corruption{"short_header",
                   {{3, 81}},
                   "the identity block's header is 81 registers long; layout version 1 needs at "
                   "least 82"},
        Corruption{"no_name",
                   {{12, 0}},
                   "the project name is 0 bytes long; the identity block holds 1 to 128"},
        Corruption{"name_too_long",
                   {{12, 129}},
                   "the project name is 129 bytes long; the identity block holds 1 to 128"},
        Corruption{"reserved_used",
                   {{13, 1}},
                   "the reserved register at offset 13 holds 0x0001 instead of 0"},
        Corruption{"name_shorter_than_its_text",
                   {{12, 23}},
                   "the project name of 23 bytes is followed by the byte 0x31 instead of NUL "
                   "padding"},
        Corruption{"name_longer_than_its_text",
                   {{12, 25}},
                   "the project name holds the byte 0x00 at position 25; names are ASCII letters, "
                   "digits and '_'"},
        Corruption{"name_with_a_space",
                   {{18, 0x2045}},
                   "the project name holds the byte 0x20 at position 1; names are ASCII letters, "
                   "digits and '_'"},
        Corruption{"name_with_a_hyphen",
                   {{18, 0x542D}},
                   "the project name \"T-ST_ZOLVACCESSLIBRARY01\" is no project name of a symbols "
                   "file"},
        Corruption{"name_with_a_sign",
                   {{18, 0x2D34}},
                   "the project name \"-4ST_ZOLVACCESSLIBRARY01\" is no project name of a symbols "
                   "file"},
        Corruption{"directory_too_long",
                   {{16, 0}, {17, 65455}},
                   "a directory of 65455 registers after a header of 82 does not fit into the "
                   "65536 input registers"},
        Corruption{"entries_without_directory",
                   {{15, 0}},
                   "0 entries do not fill a directory of 98 registers (an entry takes 17 to 145)"},
        Corruption{"more_entries_than_fit",
                   {{15, 6}},
                   "6 entries do not fill a directory of 98 registers (an entry takes 17 to 145)"},
        // The entries' fields.
        Corruption{"entry_too_short",
                   {{kSeconds, 16}},
                   "entry 1 at offset 0 is 16 registers long; it must take 17 or more and end "
                   "inside the directory of 98"},
        Corruption{"entry_past_the_end",
                   {{kPar01, 21}},
                   "entry 5 at offset 78 is 21 registers long; it must take 17 or more and end "
                   "inside the directory of 98"},
        Corruption{"kind",
                   {{kSeconds + 1, 4}},
                   "entry 1 has kind 4; expected 0 (VAR), 1 (one-dimensional array), 2 "
                   "(two-dimensional array) or 3 (PARAM)"},
        Corruption{"type",
                   {{kSeconds + 2, 6}},
                   "entry 1 has element type 6; expected 0 (BOOL), 1 (INT), 2 (DINT), 3 (REAL), 4 "
                   "(LREAL) or 5 (STRING)"},
        Corruption{"string_length_on_a_dint",
                   {{kSeconds + 3, 5}},
                   "entry 1 is a DINT but gives a STRING length of 5"},
        Corruption{"string_of_length_0",
                   {{kSeconds + 2, 5}},
                   "entry 1 is a STRING of length 0; a STRING holds 1 or more characters"},
        Corruption{"area",
                   {{kSeconds + 4, 2}},
                   "entry 1 has area code 2; expected 0 (CO), 1 (DI), 3 (IR) or 4 (HR)"},
        Corruption{"order",
                   {{kSeconds + 6, 4}},
                   "entry 1 has order code 4; expected 0 (ABCD), 1 (CDAB), 2 (BADC) or 3 (DCBA)"},
        Corruption{"name_length_0",
                   {{kSeconds + 7, 0}},
                   "entry 1 has a name of 0 bytes; names are 1 to 257 bytes long"},
        Corruption{"name_length_against_entry_length",
                   {{kSeconds + 7, 9}},
                   "entry 1 is 20 registers long, but a name of 9 bytes makes it 21"},
        Corruption{"name_padding_counted",
                   {{kSeconds + 7, 8}},
                   "entry 1's name holds the byte 0x00 at position 8; names are ASCII letters, "
                   "digits and '_'"},
        Corruption{"name_padding_not_nul",
                   {{kSeconds + 19, 0x7358}},
                   "entry 1's name of 7 bytes is followed by the byte 0x58 instead of NUL "
                   "padding"},
        Corruption{"name_with_digit_first",
                   {{kSeconds + 16, 0x3165}},
                   "entry 1 has the name \"1econds\", which is no variable name of a symbols file"},
        Corruption{"parameter_without_owner",
                   {{kPar01 + 17, 0x5F70}},
                   "entry 5 has the name \"OS_par01\", which is no owner.parameter name of a "
                   "symbols file"},
        Corruption{"bounds_on_a_scalar",
                   {{kSeconds + 9, 1}},
                   "entry 1 gives bounds 1..0 for dimension 1, which its kind does not have (they "
                   "must be 0)"},
        Corruption{"bounds_reversed",
                   {{kPieces + 9, 9}},
                   "entry 2 has bounds 9..8; an array dimension has 1 to 1000000 elements"},
        Corruption{"second_dimension_on_an_array1",
                   {{kPieces + 15, 2}},
                   "entry 2 gives bounds 0..2 for dimension 2, which its kind does not have (they "
                   "must be 0)"},
        // The entries by the symbols file's rules.
        Corruption{"duplicate_name",
                   {{kPosition + 7, 7},
                    {kPosition + 16, 0x5345},
                    {kPosition + 17, 0x434F},
                    {kPosition + 18, 0x4E44},
                    {kPosition + 19, 0x5300}},
                   "entry 3 has the name \"SECONDS\" of entry 1 (names must differ in more than "
                   "case)"},
        Corruption{"too_many_elements",
                   {{kPieces + 10, 0x000F}, {kPieces + 11, 0x4240}},
                   "entry 2 (Pieces) brings the directory to more than 1000000 elements"},
        Corruption{"dint_on_coils",
                   {{kSeconds + 4, 0}},
                   "entry 1 (Seconds): DINT cannot live in CO: the bit areas CO and DI hold BOOL "
                   "only"},
        Corruption{"order_on_a_bool",
                   {{kSeconds + 2, 0}, {kSeconds + 6, 1}},
                   "entry 1 (Seconds): ORDER CDAB does not apply to a BOOL, whose register holds 0 "
                   "or 1"},
        Corruption{"order_on_a_bit",
                   {{kSeconds + 2, 0}, {kSeconds + 4, 1}, {kSeconds + 6, 3}},
                   "entry 1 (Seconds): ORDER DCBA does not apply to the bit area DI"},
        Corruption{"long_string_on_registers",
                   {{kSeconds + 2, 5}, {kSeconds + 3, 247}},
                   "entry 1 (Seconds): a STRING on Modbus registers holds at most 246 characters, "
                   "one request; declare STRING[n] with n \u2264 246"},
        Corruption{"past_the_address_space",
                   {{kPieces + 5, 65530}},
                   "entry 2 (Pieces): Pieces (8 \u00D7 INT, 8 registers from HR 65530) runs past "
                   "HR 65535"},
        Corruption{"overlap",
                   {{kPieces + 2, 4}},
                   "entry 3 (Position, HR 110..117) overlaps entry 2 (Pieces, HR 102..133)"},
        Corruption{"overlap_with_a_later_start",
                   {{kPar01 + 5, 99}},
                   "entry 5 (OS.par01, HR 99..100) overlaps entry 1 (Seconds, HR 100..101)"}),
    test_support::NameByWhat());

// Calls the directory decoder directly, so that its own count and length checks are reached
// without the header's. Six entries need at least 6 × 17 = 102 registers, more than the 98 there
// are. With one register added, five entries leave 1 over and four leave 21, and both must be
// refused, not ignored.
TEST(IdentityBlockTest, DirectoryLengthMustMatchItsEntries) {
    std::vector<std::uint16_t> block = EncodeOrFail(LaidOutTestProject());
    std::vector<std::uint16_t> directory(block.begin() + kDirectory, block.end());
    std::string reason;
    EXPECT_FALSE(DecodeIdentityDirectory(directory, 6, reason));
    EXPECT_EQ(reason,
              "6 entries do not fit into a directory of 98 registers (an entry takes at least 17)");
    directory.push_back(0);
    EXPECT_FALSE(DecodeIdentityDirectory(directory, 5, reason));
    EXPECT_EQ(reason, "the 5 entries take 98 registers, but the directory is 99 long");
    EXPECT_FALSE(DecodeIdentityDirectory(directory, 4, reason));
    EXPECT_EQ(reason, "the 4 entries take 78 registers, but the directory is 99 long");
}

// Random damage to a good block: a clean refusal, or a directory that encodes back to the block.
TEST(IdentityBlockTest, DamagedBlocksGiveAReasonOrAValidDirectory) {
    const std::vector<std::uint16_t> good = EncodeOrFail(LaidOutTestProject());
    // The fixed seed and the use of raw generator values with `%` give the same sequence with
    // every standard library, so a failing round can be repeated. The library's distributions
    // would not promise that.
    std::mt19937 random(77);
    int accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        std::vector<std::uint16_t> block = good;
        // Damages one to three places. About one in four gets a random register value, the others
        // have a single bit flipped, which keeps more blocks close to valid and reaches the later
        // checks.
        for (int e = 1 + static_cast<int>(random() % 3); e > 0; --e) {
            const std::size_t at = random() % block.size();
            block[at] = random() % 4 == 0
                            ? static_cast<std::uint16_t>(random())
                            : static_cast<std::uint16_t>(block[at] ^ (1u << (random() % 16)));
        }
        const Decoded d = Decode(block);
        if (!d.variables) {
            EXPECT_FALSE(d.reason.empty());
            continue;
        }
        ++accepted;
        Project again{d.header->projectName, d.header->checksums, *d.variables};
        // Some damage is legitimate, such as a flipped checksum bit, and must survive the round
        // trip. A stray bit that the decoder accepted but dropped, in padding for instance, would
        // make the new block differ from the damaged one.
        EXPECT_EQ(EncodeOrFail(again), block);
    }
    // Makes sure the round-trip branch ran at all; a decoder that refused everything would
    // otherwise pass.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace zal::access::modbus
