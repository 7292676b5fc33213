// Resource files: the [[resource]] tables of a TOML file (read with toml++), checked key by key so
// that a faulty entry is skipped with its line while the others load; and the files searched for
// them.

#include "access_library/registry/ResourceFile.h"

#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "FileTrust.h"
#include "ResourceText.h"
#include "access_library/registry/ResourceRegistry.h"
#include "access_library/symbols/SymbolsParser.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/FileReader.h"
#include "access_library/text/TextConvert.h"
#include "modbus/SerialStream.h"
#include "modbus/TcpStream.h"

namespace zal::access {
namespace {

// The longest part of a toml++ error description that goes into a problem.
constexpr std::size_t kMaxDescription = 160;

// A fault of one entry or of the file, at a place in the file.
struct Fault {
    // Zero until a fault is recorded, as toml++ counts lines from 1. ParseResourceFile writes it
    // into the problem's text and also sorts the problems by it.
    std::uint32_t line = 0;
    // Used to decide which of two faults on the same line comes first; it does not appear in the
    // problem's text.
    std::uint32_t column = 0;
    // The bare reason, without file or line; ParseResourceFile puts those in front through At.
    std::string reason;
};

// Gives the type with its article, so that a caller can append it to "must be a string, not ". The
// three date and time types share one text, and a node without a type falls through to "nothing".
const char* TypeName(toml::node_type type) {
    switch (type) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a floating-point number";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// The "a.b.c.d" form of a host (see HostAddress).
std::optional<std::string> Ipv4Literal(std::string_view host) {
    // The next character to read. The four rounds move it over the whole text, so that the check
    // after the loop can refuse anything that follows the fourth number.
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= host.size() || host[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        // Stops after three digits, which keeps value at 999 or less. For "1234" the fourth digit
        // is left over and fails the test for "." in the next round, or the test for the end of
        // the text after the last one.
        while (at < host.size() && text::IsAsciiDigit(host[at]) && at - start < 3) {
            value = value * 10 + static_cast<unsigned>(host[at] - '0');
            ++at;
        }
        const std::size_t digits = at - start;
        // Refuses an empty part ("1..2.3"), a part above 255 and a leading zero: "010" is refused,
        // while a single "0" passes because it has just one digit.
        if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0')) {
            return std::nullopt;
        }
    }
    if (at != host.size()) {
        return std::nullopt;
    }
    return std::string(host);
}

// A name as a symbols file writes it: letters, digits and "_", at most kMaxNameLength.
bool IsProjectName(std::string_view name) {
    // An empty name needs its own test, since all_of is true for an empty range.
    if (name.empty() || name.size() > kMaxNameLength) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) { return text::IsNameChar(c); });
}

// The list of names for the problem texts. It is written by hand beside kTargetNames, so a target
// added to or removed from that table must be changed here too.
constexpr const char* kTargets =
    "\"modbus-tcp\", \"modbus-rtu\", \"modbus-rtu-tcp\", \"modbus-tls\" or \"simulated\"";

// The names of the targets and parities in a resource file.
constexpr std::array<std::pair<std::string_view, TargetKind>, 5> kTargetNames{{
    {"modbus-tcp", TargetKind::ModbusTcp},
    {"modbus-rtu", TargetKind::ModbusRtu},
    {"modbus-rtu-tcp", TargetKind::ModbusRtuTcp},
    {"modbus-tls", TargetKind::ModbusTls},
    {"simulated", TargetKind::Simulated},
}};
// Names are compared exactly, so "Even" is unknown. The ParityOf problem text in EntryReader
// spells out the same three names and has to stay in step with this table.
constexpr std::array<std::pair<std::string_view, LineParity>, 3> kParityNames{{
    {"none", LineParity::None},
    {"even", LineParity::Even},
    {"odd", LineParity::Odd},
}};

// The value of `name` in a table of names; nothing for a name it does not have.
template <typename Value, std::size_t N>
std::optional<Value> Named(const std::array<std::pair<std::string_view, Value>, N>& names,
                           std::string_view name) {
    // A linear search that returns the first match. The key type is the same for both tables, so
    // one template serves targets and parities.
    for (const auto& [text, value] : names) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<TargetKind> TargetOf(std::string_view text) {
    return Named(kTargetNames, text);
}

std::optional<LineParity> ParityOf(std::string_view text) {
    return Named(kParityNames, text);
}

// The keys in milliseconds: each from its least to its most; why the least, where it is not 1.
struct Milliseconds {
    // The key as the file writes it, also used in the problems about its range.
    const char* name;
    // The field of the entry that receives the value. The pointer to member lets one branch of
    // EntryReader::Read handle all the keys of the table.
    std::uint32_t ResourceEntry::*member;
    // Both bounds are inclusive and are 64 bits wide like TOML integers, so a value is compared
    // before it is narrowed to the field's 32 bits.
    std::int64_t least;
    std::int64_t most;
    // Null where a value below the least needs no explanation; otherwise Integer appends it to the
    // problem for a value that is too small, not for one that is too large.
    const char* why = nullptr;
};
// The order matters: kAtLeast refers to these rows by index, and the serial default in
// EntryReader::Read takes row 0 to be timeout_ms. A row put in front or moved needs both changed.
// The greatest value of each lower key in kAtLeast also stays within the greatest of its upper key
// (10000 within 30000, 60000 within 600000), so a default raised to the lower value stays in
// range.
constexpr std::array<Milliseconds, 4> kMilliseconds{{
    {"timeout_ms", &ResourceEntry::timeoutMs, kMinTimeoutMs, kMaxTimeoutMs, kMinTimeoutReason},
    {"open_timeout_ms", &ResourceEntry::openTimeoutMs, 1, 30000},
    {"backoff_ms", &ResourceEntry::backoffMs, 1, 60000},
    {"backoff_max_ms", &ResourceEntry::backoffMaxMs, 1, 600000},
}};
// Pairs of kMilliseconds indices: the second may not be below the first.
constexpr std::array<std::pair<std::size_t, std::size_t>, 2> kAtLeast{{{0, 1}, {2, 3}}};

// Reads one [[resource]] table; keeps the fault that comes first in the file.
class EntryReader {
public:
    // Keeps references, so the table and the fault must outlive the reader. A reader serves one
    // Read call, because its failure flag and the keys it remembers are not reset.
    EntryReader(const toml::table& table, Fault& fault) : table_(table), fault_(fault) {}

    // Works in three passes: it checks and stores each key by itself, then applies the rules and
    // defaults that depend on several keys, and last looks for missing keys if nothing has failed.
    // It goes on after a fault, so that Record can keep the earliest one. When it returns false
    // the entry may be partly filled and must be dropped.
    bool Read(ResourceEntry& entry) {
        // The place of the table itself. Faults that belong to no key, such as a missing id, are
        // reported here, and a good entry takes its line from it.
        const toml::source_position header = table_.source().begin;
        // Where each of kMilliseconds was given, if it was.
        std::array<const toml::source_position*, kMilliseconds.size()> givenAt{};
        // The first key met that a simulated resource does not take. The target may not be known
        // yet when such a key is read, so the key is remembered and judged after the loop.
        const toml::source_position* networkKey = nullptr;
        std::string networkKeyName;
        bool haveId = false;
        bool haveTarget = false;
        bool haveHost = false;
        bool hostIsLocalhost = false;
        bool portGiven = false;
        bool haveDevice = false;
        bool parityGiven = false;
        bool stopBitsGiven = false;
        // Set once a unit within the general range was read. The narrower range of the RTU targets
        // is checked after the loop, against a given unit and not against the default.
        const toml::source_position* unitAt = nullptr;
        // Scratch values that Integer and String fill for the key at hand. They keep old contents
        // when a read fails, so they may be used only after the call returned true.
        std::int64_t number = 0;
        std::string text;
        // The first key of a TCP resource and of a serial line, to refuse where it does not
        // apply.
        const auto tcpKey = [&](const toml::key& key, std::string_view name) {
            // Keeps the first key met, in the order the table is walked, which for toml++ is the
            // order of the key names and not that of the file.
            if (tcpKey_.first == nullptr) {
                tcpKey_ = {&key.source().begin, std::string(name)};
            }
        };
        const auto serialKey = [&](const toml::key& key, std::string_view name) {
            if (serialKey_.first == nullptr) {
                serialKey_ = {&key.source().begin, std::string(name)};
            }
        };
        const auto tlsKey = [&](const toml::key& key, std::string_view name) {
            if (tlsKey_.first == nullptr) {
                tlsKey_ = {&key.source().begin, std::string(name)};
            }
        };
        // The files of a TLS resource: a path that is not empty and holds no NUL.
        const auto tlsFile = [&](const toml::node& node, const toml::source_position& at,
                                 std::string_view name, std::string& out) {
            // A value that is not a string has been recorded by String already. A relative path is
            // accepted here; ParseResourceFile joins it to the resource file's folder later.
            if (String(node, at, name, text)) {
                if (text.empty() || text.find('\0') != std::string::npos) {
                    Record(at, std::string(name) + " " + text::QuotedUtf8(text) +
                                   " is no file name; give the path of a PEM file");
                } else {
                    out = text;
                }
            }
        };
        // Each key is looked at once, as TOML allows no duplicates in a table. A faulty key leaves
        // the field of the entry at its default and the loop continues.
        for (auto&& item : table_) {
            // Named references, as lambdas cannot capture structured bindings in every compiler.
            const toml::key& key = item.first;
            const toml::node& node = item.second;
            const std::string_view name = key.str();
            const toml::source_position at = Position(key, node);
            const auto integer = [&](std::int64_t low, std::int64_t high) {
                return Integer(node, at, name, low, high, number);
            };
            const auto network = [&] {
                // For a simulated entry with both host and port the problem names host, which the
                // table gives first.
                if (networkKey == nullptr) {
                    networkKey = &key.source().begin;
                    networkKeyName = name;
                }
            };
            // The four keys in milliseconds differ only in their row of kMilliseconds, so they are
            // looked up there before the chain of names below.
            if (const auto millis =
                    std::find_if(kMilliseconds.begin(), kMilliseconds.end(),
                                 [&](const Milliseconds& m) { return name == m.name; });
                millis != kMilliseconds.end()) {
                network();
                if (Integer(node, at, name, millis->least, millis->most, number, millis->why)) {
                    entry.*(millis->member) = static_cast<std::uint32_t>(number);
                    // The iterator's distance from the start is the row's index. The place is
                    // noted only for an accepted value; a refused one counts as not given, which
                    // does no harm because the entry has failed by then.
                    givenAt[static_cast<std::size_t>(millis - kMilliseconds.begin())] =
                        &key.source().begin;
                }
            } else if (name == "id") {
                if (String(node, at, name, text)) {
                    // The stored id is the canonical form with upper-case digits, so two spellings
                    // of one identifier compare equal later on.
                    if (const std::optional<Text> id = CanonicalResourceId(text::FromUtf8(text))) {
                        entry.id = *id;
                        haveId = true;
                    } else {
                        Record(at, "id " + text::QuotedUtf8(text) +
                                       " is not a resource identifier; expected the form "
                                       "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} with hexadecimal "
                                       "digits");
                    }
                }
            } else if (name == "target") {
                if (String(node, at, name, text)) {
                    if (const std::optional<TargetKind> kind = TargetOf(text)) {
                        entry.target = *kind;
                        haveTarget = true;
                    } else {
                        Record(at, "target " + text::QuotedUtf8(text) + " is unknown; expected " +
                                       kTargets);
                    }
                }
            } else if (name == "host") {
                network();
                tcpKey(key, name);
                if (String(node, at, name, text)) {
                    // Stores the address HostAddress gives back, not the text of the file: "[::1]"
                    // becomes "::1".
                    if (std::optional<std::string> ip = HostAddress(text)) {
                        entry.host = std::move(*ip);
                        haveHost = true;
                        hostIsLocalhost = text == "localhost";
                    } else {
                        Record(at, "host " + text::QuotedUtf8(text) +
                                       " is no IPv4 or IPv6 address such as 127.0.0.1 or ::1 "
                                       "(host names other than localhost are not looked up)");
                    }
                }
            } else if (name == "port") {
                network();
                tcpKey(key, name);
                // Port 0 is refused with the other values out of range. portGiven tells a port
                // written in the file from the default, which a TLS resource replaces.
                if (integer(1, 65535)) {
                    entry.port = static_cast<std::uint16_t>(number);
                    portGiven = true;
                }
            } else if (name == "unit") {
                network();
                // Two steps, because the valid units have a gap: Integer refuses what does not fit
                // in a byte, then IsUnitIdentifier refuses 248 to 254.
                if (Integer(node, at, name, 0, 255, number)) {
                    if (!IsUnitIdentifier(number)) {
                        Record(at,
                               "unit " + std::to_string(number) + " is out of range 0..247 or 255");
                    } else {
                        entry.unit = static_cast<std::uint8_t>(number);
                        unitAt = &key.source().begin;
                    }
                }
            } else if (name == "device") {
                network();
                serialKey(key, name);
                if (String(node, at, name, text)) {
                    // The test for an empty text comes first because front() needs at least one
                    // character. A NUL is refused since a system call would take the path as
                    // ending there.
                    if (text.empty() || text.front() != '/' ||
                        text.find('\0') != std::string::npos) {
                        Record(at, "device " + text::QuotedUtf8(text) +
                                       " is no absolute path of a serial device such as "
                                       "/dev/ttyUSB0");
                    } else {
                        entry.device = text;
                        haveDevice = true;
                    }
                }
            } else if (name == "baud") {
                network();
                serialKey(key, name);
                // The range gives a plain message for absurd values; a number within it must still
                // be one of the listed rates. 12345, for example, passes the range and is refused
                // if the list does not have it.
                if (integer(1, 4000000)) {
                    const auto rates = ::zal::modbus::BaudRates();
                    if (std::find(rates.begin(), rates.end(), number) == rates.end()) {
                        Record(at, "baud " + std::to_string(number) +
                                       " is no rate a serial line takes here; the rates are " +
                                       ::zal::modbus::BaudRateList());
                    } else {
                        entry.baud = static_cast<std::uint32_t>(number);
                    }
                }
            } else if (name == "parity") {
                network();
                serialKey(key, name);
                if (String(node, at, name, text)) {
                    if (const std::optional<LineParity> parity = ParityOf(text)) {
                        entry.parity = *parity;
                        // Needed because an explicit "none" changes the default number of stop
                        // bits, while a parity left out does not.
                        parityGiven = true;
                    } else {
                        Record(at, "parity " + text::QuotedUtf8(text) +
                                       " is unknown; expected \"none\", \"even\" or \"odd\"");
                    }
                }
            } else if (name == "data_bits") {
                network();
                serialKey(key, name);
                if (integer(7, 8)) {
                    entry.dataBits = static_cast<std::uint8_t>(number);
                }
            } else if (name == "stop_bits") {
                network();
                serialKey(key, name);
                if (integer(1, 2)) {
                    entry.stopBits = static_cast<std::uint8_t>(number);
                    stopBitsGiven = true;
                }
            } else if (name == "echo") {
                network();
                serialKey(key, name);
                // Takes a TOML boolean and nothing else: the integer 1 or the string "true" is a
                // fault.
                if (const auto* value = node.as_boolean()) {
                    entry.echo = value->get();
                } else {
                    Record(at, "echo must be a boolean (true or false), not " +
                                   std::string(TypeName(node.type())));
                }
            } else if (name == "ca_file" || name == "cert_file" || name == "key_file") {
                network();
                tlsKey(key, name);
                // The choice between the three fields is an lvalue, so tlsFile writes straight
                // into the entry's own field.
                tlsFile(node, at, name,
                        name == "ca_file"     ? entry.caFile
                        : name == "cert_file" ? entry.certFile
                                              : entry.keyFile);
            } else if (name == "server_name") {
                network();
                tlsKey(key, name);
                if (String(node, at, name, text)) {
                    // The set of refused characters is a space, a NUL and "/". Its length of 3 is
                    // given because a view made from the literal alone would end at the NUL and
                    // miss the "/".
                    if (text.empty() || text.size() > 253 ||
                        text.find_first_of(std::string_view(" \0/", 3)) != std::string::npos) {
                        Record(at, "server_name " + text::QuotedUtf8(text) +
                                       " is no name a certificate holds; give a DNS name such as "
                                       "plc-7.example or an address such as 127.0.0.1");
                    } else {
                        entry.serverName = text;
                    }
                }
            } else if (name == "identity") {
                network();
                // ParseIdentity runs only after String succeeded, as text would otherwise hold the
                // value of an earlier key.
                if (String(node, at, name, text) && !ParseIdentity(text, entry.identityAt)) {
                    Record(at, "identity " + text::QuotedUtf8(text) +
                                   " is neither \"none\" nor \"IR\" and an address 0..65535, "
                                   "e.g. \"IR 0\"");
                }
            } else if (name == "project") {
                if (String(node, at, name, text)) {
                    if (IsProjectName(text)) {
                        entry.project = text;
                    } else {
                        Record(at, "project " + text::QuotedUtf8(text) +
                                       " is no project name (letters, digits and _, at most " +
                                       std::to_string(kMaxNameLength) + ")");
                    }
                }
            } else if (name == "description") {
                if (String(node, at, name, text)) {
                    entry.description = text;
                }
            } else {
                // An unknown key fails the whole entry. A misspelt optional key would otherwise
                // leave a default in force without anyone being told.
                Record(
                    at,
                    "unknown key " + text::QuotedUtf8(name) +
                        "; a resource has id, target, host, port, device, unit, identity, project, "
                        "timeout_ms and the others RESOURCES_FORMAT.md lists");
            }
        }

        // From here on the rules need the target. They cannot run inside the loop, where "host" or
        // "port" comes before "target". haveTarget is part of each test, because entry.target has
        // a value even when the file gave none or a wrong one.
        const bool serial = haveTarget && entry.target == TargetKind::ModbusRtu;
        const bool rtu = serial || (haveTarget && entry.target == TargetKind::ModbusRtuTcp);
        // A simulated resource is left out here since the check on networkKey further down covers
        // the serial and TCP keys as well.
        if (haveTarget && entry.target != TargetKind::Simulated) {
            // A serial resource must have no TCP key, and the other Modbus targets must have no
            // serial key. The reference avoids a copy of the name.
            const std::pair<const toml::source_position*, std::string>& wrong =
                serial ? tcpKey_ : serialKey_;
            if (wrong.first != nullptr) {
                Record(*wrong.first, wrong.second + " does not apply to a " +
                                         TargetName(entry.target) + " resource" +
                                         (serial ? ", which is reached by its device"
                                                 : "; device and the line's settings are for "
                                                   "modbus-rtu"));
            }
        }
        const bool tls = haveTarget && entry.target == TargetKind::ModbusTls;
        // A TLS key in a simulated entry is also left to the networkKey check, so that the problem
        // says what such a resource takes.
        if (haveTarget && !tls && entry.target != TargetKind::Simulated &&
            tlsKey_.first != nullptr) {
            Record(*tlsKey_.first, tlsKey_.second + " does not apply to a " +
                                       TargetName(entry.target) +
                                       " resource; ca_file, cert_file, key_file and server_name "
                                       "are for modbus-tls");
        }
        if (tls) {
            if (!portGiven) {
                entry.port = 802;  // Modbus/TCP Security's port
            }
            // A certificate is matched against a name, so a host written as "localhost" gives
            // "localhost" and not 127.0.0.1. With another host the address itself is the name. A
            // missing host leaves a meaningless name here, but the entry is then refused below.
            if (entry.serverName.empty()) {
                entry.serverName = hostIsLocalhost ? std::string("localhost") : entry.host;
            }
        }
        // Of the units accepted in the loop this refuses 0 and 255, which are valid for the other
        // Modbus targets.
        if (rtu && unitAt != nullptr && (entry.unit < 1 || entry.unit > 247)) {
            Record(*unitAt, "unit " + std::to_string(entry.unit) + " is out of range 1..247 for " +
                                TargetName(entry.target) +
                                " (0 is the broadcast, to which no device answers)");
        }
        if (serial) {
            // A line without parity has 2 stop bits, as the serial line standard says.
            if (parityGiven && entry.parity == LineParity::None && !stopBitsGiven) {
                entry.stopBits = 2;
            }
            // Serial devices are slower: 100 ms unless given.
            if (givenAt[0] == nullptr) {
                entry.timeoutMs = kSerialTimeoutMs;
            }
        }

        // A value that must not be below another one: a default rises to it, so that defaults
        // never contradict the values given.
        for (const auto& [lower, upper] : kAtLeast) {
            // This must follow the serial default above, which can change timeoutMs. Example: with
            // timeout_ms = 2000 and no open_timeout_ms, a default below 2000 rises to 2000; with
            // open_timeout_ms = 500 given as well, the entry is refused at that key. A given upper
            // value is also compared with a lower one that is only a default.
            const Milliseconds& low = kMilliseconds[lower];
            const Milliseconds& high = kMilliseconds[upper];
            if (givenAt[upper] == nullptr) {
                entry.*(high.member) = std::max(entry.*(high.member), entry.*(low.member));
            } else if (entry.*(high.member) < entry.*(low.member)) {
                Record(*givenAt[upper],
                       std::string(high.name) + " " + std::to_string(entry.*(high.member)) +
                           " is out of range " + text::BoundsText(entry.*(low.member), high.most) +
                           " (at least " + low.name + ")");
            }
        }
        // Recorded like the other faults, so an earlier fault in the file still takes precedence
        // over this one.
        if (haveTarget && entry.target == TargetKind::Simulated && networkKey != nullptr) {
            Record(*networkKey, networkKeyName +
                                    " does not apply to a simulated resource, which takes only "
                                    "id, target, project and description");
        }
        // A key missing is named only when the keys given are right: a misspelt key is the more
        // likely cause.
        if (!failed_) {
            // The tests form one chain, so just the first missing key is named: the id, then the
            // target, then what that target needs. They share the header's position, and Record
            // would keep the first of several anyway.
            if (!haveId) {
                Record(header, "the resource has no id");
            } else if (!haveTarget) {
                Record(header, std::string("the resource has no target; expected ") + kTargets);
            } else if ((entry.target == TargetKind::ModbusTcp ||
                        entry.target == TargetKind::ModbusRtuTcp || tls) &&
                       !haveHost) {
                Record(header, "the resource has no host; a " + TargetName(entry.target) +
                                   " resource needs one");
            } else if (tls && entry.caFile.empty()) {
                Record(header,
                       "the resource has no ca_file; a modbus-tls resource needs the CA that "
                       "issued the device's certificate, such as ca_file = \"plant-ca.pem\"");
            } else if (tls && entry.certFile.empty() != entry.keyFile.empty()) {
                // True when exactly one of the two files is given. The messages name the one
                // present first and the one missing second.
                Record(header, std::string("the resource has ") +
                                   (entry.certFile.empty() ? "key_file" : "cert_file") +
                                   " without " +
                                   (entry.certFile.empty() ? "cert_file" : "key_file") +
                                   ": cert_file and key_file go together; give both or neither");
            } else if (serial && !haveDevice) {
                Record(header,
                       "the resource has no device; a modbus-rtu resource needs one, such "
                       "as device = \"/dev/ttyUSB0\"");
            }
        }
        // The line of the table, not of its id, is what a listing shows for the entry.
        entry.line = static_cast<int>(header.line);
        return !failed_;
    }

private:
    static toml::source_position Position(const toml::key& key, const toml::node& node) {
        return key.source().begin.line != 0 ? key.source().begin : node.source().begin;
    }

    void Record(const toml::source_position& at, std::string reason) {
        if (!failed_ || at.line < fault_.line ||
            (at.line == fault_.line && at.column < fault_.column)) {
            fault_ = Fault{at.line, at.column, std::move(reason)};
        }
        failed_ = true;
    }

    // Writes to out only on success and records the fault itself, so that a caller just skips the
    // key when it returns false.
    bool String(const toml::node& node, const toml::source_position& at, std::string_view name,
                std::string& out) {
        if (const auto* value = node.as_string()) {
            out = value->get();
            return true;
        }
        Record(at, std::string(name) + " must be a string, not " + TypeName(node.type()));
        return false;
    }

    // `belowLow` says why a value below `low` is refused, when that needs saying.
    bool Integer(const toml::node& node, const toml::source_position& at, std::string_view name,
                 std::int64_t low, std::int64_t high, std::int64_t& out,
                 const char* belowLow = nullptr) {
        // No conversion takes place: port = 502.0 is a floating-point number and is refused, as is
        // the string "502".
        const auto* value = node.as_integer();
        if (value == nullptr) {
            Record(at, std::string(name) + " must be an integer, not " + TypeName(node.type()));
            return false;
        }
        // Written before the range is checked, so out also holds a refused value. A caller may use
        // it, and narrow it to a smaller type, only when true is returned.
        out = value->get();
        if (out < low || out > high) {
            Record(at, std::string(name) + " " + std::to_string(out) + " is out of range " +
                           text::BoundsText(low, high) +
                           (out < low && belowLow != nullptr ? std::string(": ") + belowLow : ""));
            return false;
        }
        return true;
    }

    // Holds the keys whose positions are pointed to, both by the locals of Read and by the three
    // pairs below; it must not change while the reader is in use.
    const toml::table& table_;
    // Belongs to the caller and has no meaning unless Read returned false.
    Fault& fault_;
    bool failed_ = false;
    // These three pairs hold the position and name of the first TCP, serial and TLS key met; a
    // null position means there was none. The position points into the table, the name is a copy.
    std::pair<const toml::source_position*, std::string> tcpKey_{nullptr, {}};
    std::pair<const toml::source_position*, std::string> serialKey_{nullptr, {}};
    std::pair<const toml::source_position*, std::string> tlsKey_{nullptr, {}};
};

// The "file:line: " in front of a problem. The file name must already be in the form made for
// showing.
std::string At(const std::string& file, std::uint32_t line) {
    return file + ":" + std::to_string(line) + ": ";
}

}  // namespace

std::string TargetName(TargetKind kind) {
    for (const auto& [text, value] : kTargetNames) {
        if (value == kind) {
            return std::string(text);
        }
    }
    // Reached only for a value that kTargetNames does not have; a kind added to the enumeration
    // needs a row there to get its own name.
    return "modbus-tcp";
}

std::optional<std::string> HostAddress(std::string_view host) {
    if (host == "localhost") {
        return std::string("127.0.0.1");
    }
    if (host.find(':') == std::string_view::npos) {
        return Ipv4Literal(host);
    }
    // An IPv6 literal, in brackets or not, with a zone that names an interface of this machine.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::string reason;
    // One pair of brackets was taken off above, so one left over means a malformed text such as
    // "[::1" or "[[::1]]". The address is only tested here: the port serves to make the call
    // complete, and the reason is dropped because the caller words its own problem.
    if (host.find_first_of("[]") != std::string_view::npos ||
        !::zal::modbus::NumericAddress(host, 502, reason)) {
        return std::nullopt;
    }
    return std::string(host);
}

bool ParseIdentity(std::string_view text, std::optional<std::uint16_t>& at) {
    if (text == "none") {
        at.reset();
        return true;
    }
    // The shortest valid text has four characters, "IR 0". The length is tested first so that the
    // three characters read after it exist.
    if (text.size() < 4 || text::LowerAscii(text[0]) != 'i' || text::LowerAscii(text[1]) != 'r' ||
        (text[2] != ' ' && text[2] != '\t')) {
        return false;
    }
    std::size_t i = 2;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    // Refuses "IR" followed by blanks alone and more than five characters after the blanks. Five
    // digits give at most 99999, so the sum below cannot overflow 32 bits.
    if (i == text.size() || text.size() - i > 5) {
        return false;
    }
    std::uint32_t address = 0;
    for (; i < text.size(); ++i) {
        // This also refuses a sign and a blank at the end: "IR 5 " fails at its last character.
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        address = address * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (address > 0xFFFF) {
        return false;
    }
    // The first write on this path, after the last check, which is how a refused text leaves the
    // caller's value alone. "IR 70000" has stopped at the range check just before.
    at = static_cast<std::uint16_t>(address);
    return true;
}

ResourceFileResult ParseResourceFile(std::string_view text, std::string_view displayName) {
    ResourceFileResult result;
    // Set before parsing, so that a file with a syntax error still counts as found. The identity
    // stays empty here, since a text has no device or inode; LoadResourceFile adds it.
    result.found = true;
    // This form is for the problems; the entries keep displayName itself, from which the folder of
    // their files is also worked out.
    const std::string file = resources::ShowFile(displayName);
    toml::table root;
    try {
        // A syntax error costs the whole file: there is no table to read entries from, so the one
        // problem is returned with its line and column.
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        const toml::source_position at = error.source().begin;
        result.problems.push_back(file + ":" + std::to_string(at.line) + ":" +
                                  std::to_string(at.column) + ": " +
                                  resources::Sanitized(error.description(), kMaxDescription));
        return result;
    } catch (const std::bad_alloc&) {
        // Must come before the catch-all, which would otherwise report a lack of memory as a
        // faulty file. The callers rely on this exception passing through.
        throw;
    } catch (...) {
        result.problems.push_back(file + ": cannot be read as TOML");
        return result;
    }

    // The problems in the order of their lines, whatever order the tables list their keys in.
    std::vector<std::pair<std::uint32_t, std::string>> problems;
    for (auto&& [key, node] : root) {
        const std::uint32_t line = key.source().begin.line;
        // A stray key or table at the top level is reported but does not keep the [[resource]]
        // tables from loading.
        if (key.str() != "resource") {
            problems.emplace_back(line, At(file, line) + "unknown key " +
                                            text::QuotedUtf8(key.str()) +
                                            "; a resource file holds only [[resource]] tables");
            continue;
        }
        const toml::array* tables = node.as_array();
        // Also guarantees that as_table() below gives a table for each element. A single
        // [resource] table is no array and is refused here.
        if (tables == nullptr || !tables->is_array_of_tables()) {
            problems.emplace_back(
                line, At(file, line) + "resource must be written as [[resource]] tables");
            continue;
        }
        for (const toml::node& element : *tables) {
            // A fresh entry and fault for each table, so that nothing carries over from the one
            // before.
            ResourceEntry entry;
            Fault fault;
            if (EntryReader(*element.as_table(), fault).Read(entry)) {
                entry.file = std::string(displayName);
                // A TLS resource's files are found from the resource file's folder.
                const std::filesystem::path folder =
                    std::filesystem::path(displayName).parent_path();
                // For "/etc/xdg/zolv-access/resources.toml", a ca_file of "plant-ca.pem" becomes
                // "/etc/xdg/zolv-access/plant-ca.pem". Absolute paths and files not given stay as
                // they are, and a resource file named without a folder leaves relative paths
                // unchanged.
                for (std::string* path : {&entry.caFile, &entry.certFile, &entry.keyFile}) {
                    if (!path->empty() && path->front() != '/' && !folder.empty()) {
                        *path = (folder / *path).string();
                    }
                }
                result.entries.push_back(std::move(entry));
            } else {
                problems.emplace_back(fault.line, At(file, fault.line) + fault.reason);
            }
        }
    }
    // Stable, so problems on the same line keep the order in which they were found. The entries
    // are not sorted.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& problem : problems) {
        result.problems.push_back(std::move(problem.second));
    }
    return result;
}

ResourceFileResult LoadResourceFile(const std::string& path) {
    ResourceFileResult result;
    const std::string file = resources::ShowFile(path);
    // Handled before the file is opened, as a C path would end at the NUL and name another file.
    // It is marked as found so that it shows up with its problem and not as a file that does not
    // exist.
    if (path.empty() || path.find('\0') != std::string::npos) {
        result.found = true;
        result.problems.push_back(file + ": this is no file name");
        return result;
    }
    files::ReadResult read = files::ReadRegularFile(path, kMaxResourceFileSize);
    // Taken for each status, but put into the result only on the paths below where the file was
    // opened.
    const std::pair<std::uint64_t, std::uint64_t> identity{read.opened.device, read.opened.inode};
    switch (read.status) {
        case files::ReadStatus::Ok:
            // The check gets what was learnt from the open file, so it judges the file that was
            // read and can notice when the path leads to another one. A refused file's content is
            // not parsed.
            if (std::optional<std::string> why = resources::WhyUnsafe(path, read.opened)) {
                result.found = true;
                result.problems.push_back(file + ": " + *why);
            } else {
                result = ParseResourceFile(read.content, path);
            }
            // Has to follow the branch above, because assigning the result of ParseResourceFile
            // replaces the whole struct. A refused file gets its identity too, so naming it again
            // can be recognised.
            result.identity = identity;
            return result;
        case files::ReadStatus::NotFound:
            // Leaves found false and reports no problem: a file missing from the search path is
            // normal.
            return result;
        case files::ReadStatus::TooLarge:
            result.identity = identity;
            result.found = true;
            result.problems.push_back(file + ": the file is larger than " +
                                      std::to_string(kMaxResourceFileSize) +
                                      " bytes (1 MiB), the most a resource file may have");
            return result;
        // Named one by one without a default, so that a compiler can warn when a new status is not
        // handled. They share the ending below, which uses the reader's own reason and sets no
        // identity.
        case files::ReadStatus::NameTooLong:
        case files::ReadStatus::Denied:
        case files::ReadStatus::NotRegular:
        case files::ReadStatus::Failed:
            break;
    }
    result.found = true;
    // The fixed text stands in when the reason cannot be converted to UTF-8.
    result.problems.push_back(file + ": " +
                              text::ToUtf8(read.reason).value_or("the file cannot be read"));
    return result;
}

namespace {

// The value of an environment variable; nothing when it is unset or empty.
std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    // Treating empty as unset makes the defaults apply, and lets a caller look at the first
    // character of the value without a test.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// The parts of a colon-separated list, empty ones left out.
std::vector<std::string> SplitColons(std::string_view list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The start moves one past each colon and ends one past the size. "a::b" gives "a" and "b"; an
    // empty list or ":" gives no parts.
    while (start <= list.size()) {
        // find gives npos after the last colon, which min turns into the end of the list.
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) {
            parts.emplace_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The folder of the running program, from /proc/self/exe; nothing when it cannot be read.
std::optional<std::string> ProgramFolder() {
    std::array<char, 4096> buffer{};
    // readlink adds no NUL and cuts a long path without an error. A result that fills the buffer
    // may have been cut, so it is given up instead of naming a wrong folder.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        return std::nullopt;
    }
    const std::string exe(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    // Keeps the slash for a program directly below the root: "/app" gives "/", not an empty text.
    return exe.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::vector<std::string> ResourceSearchPath(
    const std::optional<std::vector<std::string>>& explicitFiles) {
    // Used as given, without removing duplicates. An empty list is a choice too: it means that no
    // file is searched, and the defaults do not apply.
    if (explicitFiles) {
        return *explicitFiles;
    }
    // The list replaces the default places entirely. Its parts may be relative, and one made of
    // colons alone gives no files.
    if (const std::optional<std::string> list = Environment("ZOLV_ACCESS_RESOURCES")) {
        return SplitColons(*list);
    }
    constexpr const char* kConfigFile = "/zolv-access/resources.toml";
    std::vector<std::string> files;
    const auto add = [&files](std::string file) {
        // A folder named twice (e.g. $XDG_CONFIG_HOME also in $XDG_CONFIG_DIRS) is read once.
        if (std::find(files.begin(), files.end(), file) == files.end()) {
            files.push_back(std::move(file));
        }
    };
    // Relative folders in the XDG variables are ignored, as the XDG base directory rules say.
    const std::optional<std::string> configHome = Environment("XDG_CONFIG_HOME");
    // A relative $XDG_CONFIG_HOME falls through to $HOME, just as if it were unset. The value is
    // not empty, so front() has a character to read.
    if (configHome && configHome->front() == '/') {
        add(*configHome + kConfigFile);
    } else if (const std::optional<std::string> home = Environment("HOME")) {
        add(*home + "/.config" + kConfigFile);
    }
    if (const std::optional<std::string> folder = ProgramFolder()) {
        // The test avoids "//" when the program lies in the root folder. The order of the add
        // calls matters: the first definition of an identifier wins, so the user's file comes
        // before this one and the system's files come last.
        add(*folder + (folder->back() == '/' ? "" : "/") + "zolv-resources.toml");
        // A program installed below a prefix (<prefix>/lib/zolv-access) has the install's file in
        // <prefix>/etc/xdg; the prefix /usr has it in /etc/xdg, which $XDG_CONFIG_DIRS covers.
        constexpr std::string_view kInstalledFolder = "/lib/zolv-access";
        const std::string_view path(*folder);
        // Longer than the suffix, not equal, so that the prefix is not empty.
        // "/opt/app/lib/zolv-access" gives the prefix "/opt/app" and the file
        // "/opt/app/etc/xdg/zolv-access/resources.toml".
        if (path.size() > kInstalledFolder.size() && path.ends_with(kInstalledFolder)) {
            const std::string_view prefix = path.substr(0, path.size() - kInstalledFolder.size());
            if (prefix != "/usr") {
                add(std::string(prefix) + "/etc/xdg" + kConfigFile);
            }
        }
    }
    const std::optional<std::string> configDirs = Environment("XDG_CONFIG_DIRS");
    // The parts are strings of their own, so they outlive the temporary text that value_or makes
    // for this line. SplitColons leaves out empty parts, which the front() below relies on.
    for (const std::string& dir : SplitColons(configDirs.value_or("/etc/xdg"))) {
        if (dir.front() == '/') {
            add(dir + kConfigFile);
        }
    }
    return files;
}

}  // namespace zal::access
