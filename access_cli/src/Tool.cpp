// The command line of zolv-access: its options and verbs (parsed with CLI11), checked before
// anything is opened.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>

#include "Session.h"
#include "access_library/registry/ResourceFile.h"
#include "access_library/text/TextConvert.h"
#include "modbus/SerialStream.h"
#include "modbus/TcpStream.h"

#ifndef ZAL_VERSION
// Must stay a string literal: --version joins it to "zolv-access " by literal concatenation, which
// a variable would not allow.
#define ZAL_VERSION "unknown"
#endif

namespace zal::cli {
namespace {

// The longest poll interval and duration taken: an hour between cycles, a year of polling.
constexpr double kMaxIntervalMs = 3'600'000.0;
// The lower bound keeps a zero or negative interval out; 0.001 ms is one microsecond.
constexpr double kMinIntervalMs = 0.001;
// 366 days, so that a leap year fits: 366 * 24 * 3600 = 31622400 seconds.
constexpr double kMaxDurationSeconds = 366.0 * 24 * 3600;

// A whole decimal number with nothing around it; nothing for any other text or one out of range.
// CLI11 is given texts for the whole-number options and this reads them, so that a number too
// large for its type is refused rather than cut to fit.
template <typename Number = std::uint32_t>
std::optional<Number> Decimal(std::string_view text) {
    Number value = 0;
    // from_chars skips no leading space and takes no plus sign. It takes a minus for a signed
    // Number, so a caller with std::int64_t must check the lower bound itself, as --count does.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Each test stops another kind of text. For std::uint32_t, "abc" sets an error, "4294967296"
    // sets the out-of-range error, and "8x" reads as 8 but leaves `end` on the x, short of the
    // text's end.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The texts of the options that name a device for the run.
struct DeviceTexts {
    // The parser lets at most one of modbus, rtu, rtuTcp and tls be given, and AdHocDevice picks
    // the transport by which of them is not empty.
    std::string modbus;  // --modbus HOST[:PORT]
    std::string rtu;     // --rtu DEVICE
    std::string rtuTcp;  // --rtu-tcp HOST[:PORT]
    std::string tls;     // --tls HOST[:PORT], with --ca, --cert, --key and --server-name
    std::string ca;
    std::string cert;
    std::string key;
    std::string serverName;
    // The numbers are kept as texts, defaults included, so that a default passes through the same
    // checks as a value from the command line.
    std::string unit = "1";
    std::string identity = "none";
    std::string timeoutMs;  // empty: the default of the transport
    std::string baud = "19200";
    std::string parity = "even";
    std::string dataBits = "8";
    std::string stopBits;  // empty: 1, or 2 without parity
    bool echo = false;
};

// HOST[:PORT], [IPV6]:PORT or a bare IPv6 literal into `entry` (port `defaultPort` when none is
// given); on a bad value the usage error in `error`.
bool TcpAddress(const char* option, const std::string& address, access::ResourceEntry& entry,
                std::string& error, std::uint16_t defaultPort = 502) {
    std::string host;
    std::uint16_t port = defaultPort;
    std::string why;
    // `port` comes back as defaultPort when the text names none, so the caller's default decides
    // between 502 and 802.
    if (!::zal::modbus::SplitHostPort(address, defaultPort, host, port, why)) {
        // The engine's reason starts with the text in quotes, which the option's name gives.
        const std::string quoted = "'" + address + "': ";
        // Without this the message would name the address twice. A reason that does not start with
        // the quoted text is left whole.
        if (why.starts_with(quoted)) {
            why.erase(0, quoted.size());
        }
        error = std::string(option) + " " + access::text::QuotedUtf8(address) + ": " + why;
        return false;
    }
    // Splitting only separates host and port; this decides whether the host is one the tool takes.
    // No value means a host name or another text that is no address.
    std::optional<std::string> ip = access::HostAddress(host);
    if (!ip) {
        error = std::string(option) + " " + access::text::QuotedUtf8(address) +
                ": the host must be an IPv4 address such as 127.0.0.1, an IPv6 address in "
                "brackets such as [::1]:1502, or localhost (names are not looked up)";
        return false;
    }
    // The entry is written only after both checks have passed, so a refused address leaves its
    // host and port as they were. The host stored is what HostAddress returned, not the text as
    // typed, which matters to TlsDevice.
    entry.host = std::move(*ip);
    entry.port = port;
    return true;
}

// --tls HOST[:PORT] with --ca, --cert, --key and --server-name, by the rules of a modbus-tls
// resource (port 802 by default; the server's name is the host as given).
bool TlsDevice(const DeviceTexts& t, access::ResourceEntry& entry, std::string& error) {
    if (!TcpAddress("--tls", t.tls, entry, error, 802)) {
        return false;
    }
    if (t.ca.empty()) {
        error = "--tls needs --ca FILE: the CA that issued the device's certificate";
        return false;
    }
    // The two differ in emptiness just when one is given without the other. With --cert alone,
    // t.cert.empty() is false and the message reads "--cert without --key"; with --key alone the
    // names swap.
    if (t.cert.empty() != t.key.empty()) {
        error = std::string("--tls: ") + (t.cert.empty() ? "--key" : "--cert") + " without " +
                (t.cert.empty() ? "--cert" : "--key") +
                ": our certificate and its key go together; give both or neither";
        return false;
    }
    // The file names are copied as given and not opened here. Without --cert and --key both names
    // are empty, which the check above allows as a pair.
    entry.caFile = t.ca;
    entry.certFile = t.cert;
    entry.keyFile = t.key;
    if (!t.serverName.empty()) {
        entry.serverName = t.serverName;
    } else {
        // The host as typed is gone from the entry by now, so the argument is split once more. The
        // result needs no check, since TcpAddress has already split the same text with the same
        // default port.
        std::string host;
        std::uint16_t port = 0;
        std::string why;
        ::zal::modbus::SplitHostPort(t.tls, 802, host, port, why);
        // "localhost:1802" gives the server name "localhost", although entry.host holds what
        // HostAddress made of it. For a literal address the name is entry.host, without port or
        // brackets.
        entry.serverName = host == "localhost" ? host : entry.host;
    }
    return true;
}

// The serial line of --rtu with --baud, --parity, --data-bits, --stop-bits and --echo.
bool SerialLine(const DeviceTexts& t, access::ResourceEntry& entry, std::string& error) {
    // The test for an empty text comes first because front() may not be called on an empty string.
    if (t.rtu.empty() || t.rtu.front() != '/') {
        error = "--rtu " + access::text::QuotedUtf8(t.rtu) +
                ": give the absolute path of a serial device, such as /dev/ttyUSB0";
        return false;
    }
    entry.device = t.rtu;
    const std::optional<std::uint32_t> baud = Decimal(t.baud);
    const auto rates = ::zal::modbus::BaudRates();
    // The rate must be in the serial code's own list, the same source the error message prints, so
    // the check and the message cannot drift apart. `baud` is tested before it is dereferenced.
    if (!baud || std::find(rates.begin(), rates.end(), *baud) == rates.end()) {
        error = "--baud " + access::text::QuotedUtf8(t.baud) +
                ": give a rate a serial line takes, one of " + ::zal::modbus::BaudRateList();
        return false;
    }
    entry.baud = *baud;
    // The parser has already limited --parity to none, even and odd, so the last branch means
    // even. A new parity word needs a branch here as well as in the option's check.
    if (t.parity == "none") {
        entry.parity = access::LineParity::None;
    } else if (t.parity == "odd") {
        entry.parity = access::LineParity::Odd;
    } else {
        entry.parity = access::LineParity::Even;
    }
    const std::optional<std::uint32_t> dataBits = Decimal(t.dataBits);
    if (!dataBits || (*dataBits != 7 && *dataBits != 8)) {
        error = "--data-bits " + access::text::QuotedUtf8(t.dataBits) + ": give 7 or 8";
        return false;
    }
    // The value is 7 or 8 here, so the narrowing cast loses nothing.
    entry.dataBits = static_cast<std::uint8_t>(*dataBits);
    // A line without parity has 2 stop bits, as the serial line standard says.
    const std::string stopText =
        t.stopBits.empty() ? (entry.parity == access::LineParity::None ? "2" : "1") : t.stopBits;
    // The default depends on entry.parity, so the parity has to be set before this point. With
    // --parity none and no --stop-bits the text is "2"; with even or odd it is "1". An explicit
    // --stop-bits 1 stands even without parity.
    const std::optional<std::uint32_t> stopBits = Decimal(stopText);
    if (!stopBits || (*stopBits != 1 && *stopBits != 2)) {
        // The message can quote t.stopBits because both defaults pass the check: only a text from
        // the command line gets here.
        error = "--stop-bits " + access::text::QuotedUtf8(t.stopBits) + ": give 1 or 2";
        return false;
    }
    entry.stopBits = static_cast<std::uint8_t>(*stopBits);
    entry.echo = t.echo;
    return true;
}

// --modbus, --rtu or --rtu-tcp with --unit, --identity and --timeout as a resource entry, by the
// rules of a resource file's entry; on a bad value the usage error in `error`.
std::optional<access::ResourceEntry> AdHocDevice(const DeviceTexts& t, std::string& error) {
    // The entry starts with the defaults of ResourceEntry, and what the run's options do not set
    // keeps them, as the timeouts below do.
    access::ResourceEntry entry;
    // The name of the device option in use, which the error messages and the entry's description
    // repeat to the user.
    const char* option = "--modbus";
    if (!t.rtu.empty()) {
        option = "--rtu";
        entry.target = access::TargetKind::ModbusRtu;
        if (!SerialLine(t, entry, error)) {
            return std::nullopt;
        }
    } else if (!t.rtuTcp.empty()) {
        option = "--rtu-tcp";
        entry.target = access::TargetKind::ModbusRtuTcp;
        if (!TcpAddress(option, t.rtuTcp, entry, error)) {
            return std::nullopt;
        }
    } else if (!t.tls.empty()) {
        option = "--tls";
        entry.target = access::TargetKind::ModbusTls;
        if (!TlsDevice(t, entry, error)) {
            return std::nullopt;
        }
    } else {
        // What is left is --modbus, since RunTool calls this only when one of the four device
        // options was given.
        entry.target = access::TargetKind::ModbusTcp;
        if (!TcpAddress(option, t.modbus, entry, error)) {
            return std::nullopt;
        }
    }
    // Both RTU kinds put the unit on a serial line, directly or behind a gateway, so they share
    // the narrower range of units.
    const bool rtu = entry.target == access::TargetKind::ModbusRtu ||
                     entry.target == access::TargetKind::ModbusRtuTcp;
    const std::optional<std::uint32_t> unit = Decimal(t.unit);
    if (rtu ? (!unit || *unit < 1 || *unit > 247) : (!unit || !access::IsUnitIdentifier(*unit))) {
        error = "--unit " + access::text::QuotedUtf8(t.unit) +
                (rtu ? ": the unit must be 1..247 with " + std::string(option)
                     : std::string(": the unit must be 0..247 or 255"));
        return std::nullopt;
    }
    entry.unit = static_cast<std::uint8_t>(*unit);
    // The default "none" takes this path too, so the parser must go on accepting that word. The
    // address is written straight into the entry.
    if (!access::ParseIdentity(t.identity, entry.identityAt)) {
        error = "--identity " + access::text::QuotedUtf8(t.identity) +
                ": give none, or IR and an address 0..65535 (e.g. \"IR 0\")";
        return std::nullopt;
    }
    // The default depends on the transport: kSerialTimeoutMs for a local serial line, the entry's
    // own default for the others, --rtu-tcp included. It is turned into text so that one range
    // check serves default and given values alike.
    const std::string timeoutText =
        !t.timeoutMs.empty() ? t.timeoutMs
                             : std::to_string(entry.target == access::TargetKind::ModbusRtu
                                                  ? access::kSerialTimeoutMs
                                                  : entry.timeoutMs);
    const std::optional<std::uint32_t> timeoutMs = Decimal(timeoutText);
    // The reason for the lower limit is added to the message only for a number that is too small;
    // a text that is no number, or one that is too large, gets the range alone.
    if (!timeoutMs || *timeoutMs < access::kMinTimeoutMs || *timeoutMs > access::kMaxTimeoutMs) {
        error = "--timeout " + access::text::QuotedUtf8(timeoutText) + ": the timeout must be " +
                std::to_string(access::kMinTimeoutMs) + ".." +
                std::to_string(access::kMaxTimeoutMs) + " ms" +
                (timeoutMs && *timeoutMs < access::kMinTimeoutMs
                     ? std::string("; ") + access::kMinTimeoutReason
                     : "");
        return std::nullopt;
    }
    entry.timeoutMs = *timeoutMs;
    entry.description = std::string("the device given by ") + option;
    // Opening must not be given less time than a single call. A --timeout above the default open
    // timeout raises it; a smaller one leaves it unchanged.
    entry.openTimeoutMs = std::max(entry.openTimeoutMs, *timeoutMs);
    return entry;
}

// The largest hole --max-gap takes, in registers: a request holds 125 at the most.
constexpr std::uint32_t kMaxGapRegisters = 120;

// --no-merge and --max-gap, which read and poll take.
struct MergeSwitches {
    // AddTo binds these members to the parser by reference, so the object has to stay in place
    // until parsing is done.
    bool noMerge = false;
    std::string maxGap;
    // Set by AddTo and read by Options, which must therefore not be called first. The option
    // itself belongs to the CLI::App.
    CLI::Option* maxGapOption = nullptr;

    void AddTo(CLI::App* verb) {
        CLI::Option* noMergeOption = verb->add_flag(
            "--no-merge", noMerge,
            "Read each item with its own requests, as its own library call does; by default items "
            "whose registers (or bits) lie close together share requests");
        maxGapOption =
            verb->add_option("--max-gap", maxGap,
                             "The largest hole between two items that one request still reads "
                             "over, in registers (default 8; 0 to 120); in coils and discrete "
                             "inputs eight times as many bits")
                ->type_name("N");
        // Giving both is a parse error: without merging there is no shared request that could read
        // over a hole.
        maxGapOption->excludes(noMergeOption);
    }

    // The options of the list the verb reads; nothing, with the usage error, for a bad --max-gap.
    std::optional<access::ReadManyOptions> Options(std::string& error) const {
        access::ReadManyOptions reads;
        // The flag is negative and the library's option positive, hence the negation.
        reads.merge = !noMerge;
        // The count tells whether the option was given. If it was not, both gap limits keep the
        // defaults of ReadManyOptions.
        if (maxGapOption->count() > 0) {
            const std::optional<std::uint32_t> gap = Decimal(maxGap);
            if (!gap || *gap > kMaxGapRegisters) {
                error = "--max-gap " + access::text::QuotedUtf8(maxGap) +
                        ": give the largest hole in registers, 0 to " +
                        std::to_string(kMaxGapRegisters);
                return std::nullopt;
            }
            reads.maxGapRegisters = *gap;
            // Registers and bits have separate limits, both set from the one number: --max-gap 10
            // gives 10 registers and 80 coils or discrete inputs, and the largest, 120, gives 960
            // bits.
            reads.maxGapBits = *gap * 8;
        }
        return reads;
    }
};

}  // namespace

// Works in four steps: declare options and verbs, parse, check what the parser cannot, then hand
// over to the one Run function of the verb. Every usage error returns before a Run function is
// called, so nothing has been opened by then. The parser writes into the locals declared along the
// way, which is why they stand beside their options and must outlive app.parse.
int RunTool(int argc, const char* const* argv, ToolIo& io) {
    CLI::App app{
        "Reads, writes and polls the variables of a Zolv access library resource by name, "
        "through the same library calls as the sample window.",
        "zolv-access"};
    app.set_version_flag("--version", "zolv-access " ZAL_VERSION);
    // Zero verbs is allowed here so that a missing verb reaches the tool's own message further
    // down; two verbs are refused.
    app.require_subcommand(0, 1);
    // Lets a global option follow the verb, as in `read Seconds --format json`. Subcommands take
    // this setting over when they are created, so it has to come before the first add_subcommand.
    app.fallthrough();
    // Arguments no option or verb takes are left over and told below, in the tool's words.
    app.allow_extras();
    app.footer(
        "Exit codes: 0 every item succeeded, 1 an access failed or the output could not be "
        "written, 2 usage error, 3 the symbols file could not be loaded, 4 the resource could not "
        "be opened.\n"
        "Run 'zolv-access VERB --help' for the options of a verb.");

    GlobalOptions options;
    std::string format = "plain";
    // Kept apart from options.pcap, which stays without a value unless --pcap was given.
    std::string pcap;
    DeviceTexts device;
    // expected(1) makes each --resources take one file name rather than all the words after it,
    // and TakeAll gathers the repeated uses in order.
    app.add_option("--resources", options.resourceFiles,
                   "Resource file (TOML) to read in place of the search path; repeatable")
        ->type_name("FILE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The pointer is kept for its count() after parsing: the text alone cannot tell an option left
    // out from one given its default value.
    CLI::Option* resourceOption =
        app.add_option("--resource", options.resource,
                       "Identifier of the resource to open (default: the built-in simulated "
                       "target {6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB})")
            ->type_name("ID");
    CLI::Option* symbolsOption =
        app.add_option("--symbols", options.symbols,
                       "Symbols file (default TEST_ZOLVACCESSLIBRARY01.SYM); a relative name "
                       "not found from the working folder is looked up beside the executable")
            ->type_name("FILE");
    // The check refuses other words, so the later conversion can take whatever is not "json" as
    // plain. The empty description keeps the list of words from showing twice in the help, where
    // type_name already gives it.
    app.add_option("--format", format, "Output: plain (default) or json")
        ->check(CLI::IsMember({"plain", "json"}).description(""))
        ->type_name("plain|json");
    CLI::Option* modbusOption =
        app.add_option("--modbus", device.modbus,
                       "Open the Modbus TCP device at HOST[:PORT] or [IPV6]:PORT (port 502 by "
                       "default; IPv4, IPv6 or localhost, no names) for this run, without a "
                       "resource file")
            ->type_name("HOST[:PORT]");
    CLI::Option* rtuOption =
        app.add_option("--rtu", device.rtu,
                       "Open the Modbus RTU device on the serial line DEVICE (e.g. /dev/ttyUSB0) "
                       "for this run; the line's settings by --baud, --parity, --data-bits, "
                       "--stop-bits and --echo")
            ->type_name("DEVICE");
    CLI::Option* rtuTcpOption =
        app.add_option("--rtu-tcp", device.rtuTcp,
                       "Open the device behind a serial gateway at HOST[:PORT] or [IPV6]:PORT "
                       "that passes RTU frames over TCP (port 502 by default)")
            ->type_name("HOST[:PORT]");
    // Modbus/TCP Security is a device switch of its own, as --rtu-tcp is: its port is 802, not
    // 502, and it needs its files.
    CLI::Option* tlsOption =
        app.add_option("--tls", device.tls,
                       "Open the Modbus/TCP Security device (MBAP over TLS) at HOST[:PORT] or "
                       "[IPV6]:PORT (port 802 by default) with --ca and, for a device that asks "
                       "for one, our certificate by --cert and --key")
            ->type_name("HOST[:PORT]");
    // These three statements cover all six pairs of the four device options; an exclusion holds in
    // both directions, so each pair is named once. A further device option must be excluded
    // against each of the others.
    modbusOption->excludes(rtuOption)->excludes(rtuTcpOption)->excludes(tlsOption);
    rtuOption->excludes(rtuTcpOption)->excludes(tlsOption);
    rtuTcpOption->excludes(tlsOption);
    app.add_option("--ca", device.ca,
                   "With --tls: the CA certificates (PEM) the device's certificate must be "
                   "signed by")
        ->type_name("FILE")
        ->needs(tlsOption);
    app.add_option("--cert", device.cert,
                   "With --tls: our certificate (PEM), with the role the device grants it")
        ->type_name("FILE")
        ->needs(tlsOption);
    app.add_option("--key", device.key,
                   "With --tls: the private key of --cert (PEM), readable by its owner alone "
                   "(chmod 600)")
        ->type_name("FILE")
        ->needs(tlsOption);
    app.add_option("--server-name", device.serverName,
                   "With --tls: the name the device's certificate must hold (default: the host "
                   "as given)")
        ->type_name("NAME")
        ->needs(tlsOption);
    // This option, --identity and --timeout go with any one of four devices. needs() would demand
    // every option it is given, so the condition is checked by hand after parsing.
    CLI::Option* unitOption =
        app.add_option(
               "--unit", device.unit,
               "With --modbus, --rtu, --rtu-tcp or --tls: the unit identifier, 0..247 or 255 "
               "(1..247 for RTU; default 1)")
            ->type_name("N");
    CLI::Option* identityOption =
        app.add_option(
               "--identity", device.identity,
               "With --modbus, --rtu, --rtu-tcp or --tls: where the device's identity block is, "
               "\"IR <address>\", or none (default)")
            ->type_name("'IR N'|none");
    CLI::Option* timeoutOption =
        app.add_option(
               "--timeout", device.timeoutMs,
               "With --modbus, --rtu, --rtu-tcp or --tls: the most a call waits for the device, "
               "2..10000 ms (default 50, 100 for --rtu)")
            ->type_name("MS");
    app.add_option("--baud", device.baud,
                   "With --rtu: the line's rate, a rate Linux offers from 50 to 4000000 (default "
                   "19200)")
        ->type_name("N")
        ->needs(rtuOption);
    // SerialLine relies on this check when it takes any word other than none and odd as even.
    app.add_option("--parity", device.parity, "With --rtu: the line's parity (default even)")
        ->check(CLI::IsMember({"none", "even", "odd"}).description(""))
        ->type_name("none|even|odd")
        ->needs(rtuOption);
    app.add_option("--data-bits", device.dataBits, "With --rtu: 7 or 8 data bits (default 8)")
        ->type_name("N")
        ->needs(rtuOption);
    app.add_option("--stop-bits", device.stopBits,
                   "With --rtu: 1 or 2 stop bits (default 1, 2 with --parity none)")
        ->type_name("N")
        ->needs(rtuOption);
    app.add_flag("--echo", device.echo,
                 "With --rtu: the RS-485 adapter gives back what it sends; each request is read "
                 "back and compared")
        ->needs(rtuOption);
    app.add_flag("--trace", options.trace,
                 "Write every Modbus frame sent and received, and every failed exchange, to "
                 "standard error: one line each with the seconds since the start, > sent, < "
                 "received or ! failed, the peer, transaction id, unit, function, what it says, "
                 "the wait for a reply and the bytes in hex");
    CLI::Option* pcapOption =
        app.add_option("--pcap", pcap,
                       "Write every Modbus frame to FILE as a capture (pcap) that Wireshark and "
                       "tshark decode as Modbus/TCP (RTU frames: with -d tcp.port==502,mbrtu); "
                       "written as the run goes, at least once a second, so Ctrl-C loses nothing")
            ->type_name("FILE");

    CLI::App* list = app.add_subcommand(
        "list",
        "List the known resources; with --symbols also the variables, and with --resource or "
        "--modbus whether each is on the target");

    // The returned pointer is not kept: info is the verb left over when the other four have been
    // ruled out at the end.
    app.add_subcommand("info",
                       "Open the resource and show the project name and the eight checksums in "
                       "hexadecimal, as the window shows them");

    std::vector<std::string> readItems;
    CLI::App* read = app.add_subcommand(
        "read", "Read items: Seconds, Pieces[3], Pieces[1..8], Offset[2,1], Position@2, OS.par01");
    read->add_option("ITEM", readItems, "Items to read, together in as few requests as they fit")
        ->required();
    // read and poll each have their own MergeSwitches, so the options of one verb do not write
    // into those of the other.
    MergeSwitches readMerge;
    readMerge.AddTo(read);

    std::vector<std::string> assignments;
    std::string separator = ",";
    CLI::App* write = app.add_subcommand(
        "write", "Write items: Seconds=0, Pieces[2]=2000, 'Pieces[1..3]=10,20,30', OS.par01=42");
    write->add_option("ITEM=VALUE", assignments, "Items and the values to write")->required();
    write
        ->add_option("--separator", separator,
                     "The character between the values of a range (default \",\")")
        ->type_name("C");

    std::vector<std::string> pollItems;
    // The cycle count is read as text and goes through Decimal, while duration and interval are
    // parsed as doubles by CLI11 and need only their range checked afterwards.
    std::string count;
    // The zero is a placeholder outside the accepted range; the value is looked at only when
    // --duration was given.
    double duration = 0;
    double interval = 1.0;
    CLI::App* poll = app.add_subcommand(
        "poll",
        "Read the items again and again, together in as few requests as they fit, timing every "
        "item; at the end (or on Ctrl-C) show the calls, the requests per cycle, the failures by "
        "error and the min, median, p99, max and mean call time in microseconds");
    CLI::Option* countOption =
        poll->add_option("--count", count, "Stop after N cycles")->type_name("N");
    CLI::Option* durationOption =
        poll->add_option("--duration", duration, "Stop after S seconds")->type_name("S");
    countOption->excludes(durationOption);
    poll->add_option("--interval", interval,
                     "Time from the start of one cycle to the start of the next, in ms (default "
                     "1); a cycle that takes longer is followed at once")
        ->type_name("MS");
    std::string csv;
    std::string report;
    CLI::Option* csvOption =
        poll->add_option("--csv", csv,
                         "Write every cycle to FILE as CSV (RFC 4180), '-' for standard output "
                         "(the summary then goes to standard error): the cycle's start in UTC, "
                         "its number, and per item its value (a range: one column per element), "
                         "its call time in µs and its error; written as the poll runs")
            ->type_name("FILE");
    CLI::Option* reportOption =
        poll->add_option("--report", report,
                         "At the end (or on Ctrl-C) write an HTML page to FILE with plots of the "
                         "values and call times over time, the distribution of the call times and "
                         "the summary; it needs nothing from the network")
            ->type_name("FILE");
    MergeSwitches pollMerge;
    pollMerge.AddTo(poll);
    poll->add_option("ITEM", pollItems, "Items to read in each cycle")->required();

    try {
        // CLI11 reports help and version requests as exceptions too, derived from ParseError.
        // Their handlers must stay ahead of the one for ParseError, or `--help` would end as a
        // usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // With a verb on the command line CLI11 gives that verb's help, so `read --help` shows the
        // options of read.
        io.out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        io.out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        io.out << e.what() << '\n';
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // CLI11's message may hold a whole argument: it is shown as every outside text is, but
        // without the quotes around it.
        const std::string shown = access::text::QuotedUtf8(e.what(), 400);
        // Takes off the first and last character, the quotes that QuotedUtf8 puts around the text:
        // a result of 12 characters gives the 10 from position 1.
        return UsageError(io, shown.substr(1, shown.size() - 2));
    }

    options.resourceGiven = resourceOption->count() > 0;
    // Naming the default file explicitly still counts as given, which comparing the texts would
    // miss.
    options.symbolsGiven = symbolsOption->count() > 0;
    options.format = format == "json" ? Format::Json : Format::Plain;
    if (pcapOption->count() > 0) {
        if (pcap.empty()) {
            return UsageError(io, "--pcap: give the name of the capture file to write");
        }
        options.pcap = pcap;
    }
    // The four counts are added up because any one of them is enough; the exclusions above ensure
    // that no two are given together.
    const bool deviceGiven =
        modbusOption->count() + rtuOption->count() + rtuTcpOption->count() + tlsOption->count() > 0;
    for (const CLI::Option* deviceOption : {unitOption, identityOption, timeoutOption}) {
        if (deviceOption->count() > 0 && !deviceGiven) {
            return UsageError(io, deviceOption->get_name() +
                                      " needs a device: --modbus, --rtu, --rtu-tcp or --tls");
        }
    }
    if (deviceGiven) {
        std::string error;
        // `error` is filled only when no entry comes back. The empty optional is what marks the
        // failure.
        options.modbus = AdHocDevice(device, error);
        if (!options.modbus) {
            return UsageError(io, error);
        }
    }

    // What the parser did not take: a verb misspelt, or an option no verb has.
    if (const std::vector<std::string> stray = app.remaining(); !stray.empty()) {
        // Only the first stray argument is told. This check comes before the one for a missing
        // verb, so that `reed Seconds` names "reed" rather than just asking for a verb.
        const bool option = stray.front().starts_with("-");
        // A leading dash means an unknown option; otherwise, with no verb recognized, the word is
        // taken as a misspelt verb; otherwise it is surplus, as "extra" is in `list extra`.
        return UsageError(
            io, access::text::QuotedUtf8(stray.front()) + " is " +
                    (option ? std::string("no option of zolv-access or its verb")
                     : app.get_subcommands().empty() ? "no verb; the verbs are list, info, read, "
                                                       "write and poll"
                                                     : "more than the verb takes"));
    }
    if (app.get_subcommands().empty()) {
        return UsageError(io, "give a verb: list, info, read, write or poll");
    }
    if (list->parsed()) {
        return RunList(options, io);
    }
    std::string mergeError;
    // This is worked out for info and write as well, from a readMerge still at its defaults; the
    // result is then not used.
    const std::optional<access::ReadManyOptions> reads =
        (poll->parsed() ? pollMerge : readMerge).Options(mergeError);
    // After this check `reads` holds a value for both read and poll, so the dereferences in their
    // branches need no test of their own.
    if ((read->parsed() || poll->parsed()) && !reads) {
        return UsageError(io, mergeError);
    }
    if (read->parsed()) {
        return RunRead(options, readItems, *reads, io);
    }
    if (write->parsed()) {
        // The size is tested first so that separator[0] exists. "=" is refused because it parts
        // the item from its values. Bytes outside ASCII fail on either kind of char: signed ones
        // are negative and so below the space, unsigned ones lie above '~'. A character such as
        // "é" already fails on its size, being two bytes in UTF-8.
        if (separator.size() != 1 || separator == "=" || separator[0] <= ' ' ||
            separator[0] > '~') {
            return UsageError(io,
                              "--separator " + access::text::QuotedUtf8(separator) +
                                  ": give one printable character (not a space) other than \"=\"");
        }
        return RunWrite(options, assignments, separator.front(), io);
    }
    if (poll->parsed()) {
        PollOptions pollOptions;
        if (countOption->count() > 0) {
            const std::optional<std::int64_t> cycles = Decimal<std::int64_t>(count);
            // Decimal reads a minus sign for this signed type, so "-3" arrives here as a number
            // and is refused by the lower bound, as 0 is.
            if (!cycles || *cycles < 1) {
                return UsageError(io, "--count " + access::text::QuotedUtf8(count) +
                                          ": give the number of cycles, 1 to " +
                                          std::to_string(INT64_MAX));
            }
            pollOptions.count = *cycles;
        }
        if (durationOption->count() > 0) {
            // The accepted range is written out and negated so that NaN is refused too: each
            // comparison with it is false. Infinity fails the upper bound.
            if (!(duration > 0.0 && duration <= kMaxDurationSeconds)) {
                // Cast to long so that the limit prints as 31622400 rather than with six decimals.
                return UsageError(io, "--duration: give a number of seconds above 0 and at most " +
                                          std::to_string(static_cast<long>(kMaxDurationSeconds)) +
                                          " (a year)");
            }
            pollOptions.durationSeconds = duration;
        }
        // Checked on every poll, since the default of 1 ms passes. As with --duration, the negated
        // range also refuses NaN.
        if (!(interval >= kMinIntervalMs && interval <= kMaxIntervalMs)) {
            return UsageError(io,
                              "--interval: give the time between cycles in milliseconds, from "
                              "0.001 to 3600000 (an hour); a cycle that takes longer than the "
                              "interval is followed at once");
        }
        pollOptions.intervalMs = interval;
        pollOptions.reads = *reads;
        if (csvOption->count() > 0) {
            // "-" passes as it is and is handed on to RunPoll; only an empty name is refused here.
            if (csv.empty()) {
                return UsageError(io, "--csv: give a file name, or - for standard output");
            }
            pollOptions.csv = csv;
        }
        if (reportOption->count() > 0) {
            // Unlike --csv, the report takes no "-": it has to go to a file.
            if (report.empty() || report == "-") {
                return UsageError(io, "--report: give the name of the HTML file to write");
            }
            // The names are compared as typed. `csv` is empty without --csv while `report` is not
            // empty at this point, so they are equal only when both options were given.
            if (report == csv) {
                return UsageError(io, "--report and --csv name the same file");
            }
            pollOptions.report = report;
        }
        return RunPoll(options, pollOptions, pollItems, io);
    }
    // Reached only for info: a missing verb and the four others have returned by now. A new verb
    // needs its own branch above, or it would run as info.
    return RunInfo(options, io);
}

}  // namespace zal::cli
