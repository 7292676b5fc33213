// zolv-target-sim: the test project (or another symbols file's project) served over Modbus TCP,
// Modbus RTU on a pseudo-terminal or RTU frames over TCP, with faults injected on request.

#include <unistd.h>

#include <sys/stat.h>
// GCC 12 at -O2 sees a "potential null pointer dereference" inside CLI11's string splitting,
// inlined from the standard library's headers: a false positive in code that is not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <algorithm>
#include <cstdio>

#include "access_library/targets/simulated/TestProject.h"
#include "target_simulator/ControlLine.h"
#include "target_simulator/Faults.h"
#include "target_simulator/ReplyBuilder.h"
#include "target_simulator/ServedProject.h"
#include "target_simulator/Server.h"
#include "target_simulator/Startup.h"
#include "target_simulator/TlsRoles.h"

namespace {

// CLI11 prints this above the options in --help. It restates behaviour that is decided elsewhere
// (the ready lines, the ways to end, the addresses of the test project, exception 11 for
// --gateway), so a change to one of those needs the same change here.
constexpr const char* kDescription =
    "zolv-target-sim serves a project over Modbus TCP, over Modbus RTU on a serial line (a "
    "pseudo-terminal it opens itself) or as RTU frames over TCP (as a serial gateway passes "
    "them), as a networked target of the Zolv access library would, and injects faults on "
    "request.\n"
    "\n"
    "By default it serves the test project TEST_ZOLVACCESSLIBRARY01 at the addresses of the "
    "symbols file beside it (Seconds at HR 100..101 counting seconds, Pieces HR 102..109, "
    "Position HR 110..117, Offset HR 118..121, OS.par01 HR 122..123) with the values of the "
    "library's simulated target, and publishes its identity block (name, checksums, directory) "
    "in the input registers from IR 0. With --symbols it serves another symbols file's project, "
    "whose variables all need an AT clause, with default values.\n"
    "\n"
    "Once it serves it prints one line: ready ADDRESS PORT (Modbus TCP), ready rtu-tcp ADDRESS "
    "PORT (--rtu-tcp), ready tls ADDRESS PORT (--tls-cert) or ready rtu DEVICE (--rtu: the "
    "pseudo-terminal a client opens, e.g. "
    "/dev/pts/3). It ends on SIGTERM or SIGINT (Ctrl-C), at the end of standard input when that "
    "is a pipe, on the control line quit, and after --exit-after seconds.\n"
    "\n"
    "With --units it is one device for each unit given, each with its own values; requests to "
    "other units get no reply (with --gateway over TCP: exception 11, gateway target device "
    "failed to respond). Without it one device answers every unit. On RTU, unit 0 is the "
    "broadcast: every device carries out a write to it and none answers.\n"
    "\n"
    "With --tls-cert, --tls-key and --tls-ca it serves Modbus/TCP Security: MBAP frames inside "
    "TLS 1.2 or 1.3 (the standard's port is 802), and every client must present a certificate "
    "signed by the CA of --tls-ca. The role in the client's certificate (the extension "
    "1.3.6.1.4.1.50316.802.1, a UTF8String) decides what it may do, by --tls-roles: a request "
    "its role may not make gets exception 1 (illegal function) before any fault is applied; a "
    "client without a role gets exception 1 for every request. Faults work as on Modbus TCP.\n";

// Printed after the options, which is why the help of --fault says "see below". The rules and
// control lines are listed here for the reader alone; ParseFaultRule and Server::Control decide
// what is accepted, so this text has to follow them.
constexpr const char* kFooter =
    "\n"
    "Faults (--fault RULE, or the control line: fault RULE):\n"
    "  delay=MS               reply MS milliseconds late\n"
    "  drop                   no reply\n"
    "  close                  close the connection instead of replying\n"
    "  reset                  reset the connection (RST) instead of replying\n"
    "  exception=N            reply Modbus exception N (1-8, 10, 11); nothing is written;\n"
    "                         exception=2,area=HR,from=A,to=B makes a hole: every request\n"
    "                         touching HR A..B is refused as a device without them would\n"
    "  garbage=WHAT           a reply with the transaction id + 1 (tid), protocol id 1\n"
    "                         (protocol), another unit id (unit: a reply from another unit),\n"
    "                         another function code (function), a wrong byte count (count),\n"
    "                         a wrong CRC (crc, RTU only) or random bytes (random); on RTU the\n"
    "                         CRC fits what was put wrong (tid and protocol are TCP only)\n"
    "  duplicate              send the reply twice (in one write)\n"
    "  truncate=K             send the reply's first K bytes, then nothing\n"
    "  truncate-close=K       send the reply's first K bytes, then close\n"
    "  trickle=MS             send the reply one byte every MS milliseconds\n"
    "  split=MS               send the reply's first half, the rest MS milliseconds later\n"
    "  echo                   send the request back before the reply (an echoing RS-485 line)\n"
    "  hang                   read and write no socket until clear (connections still queue)\n"
    "  refuse                 close the listener until clear (connections are refused)\n"
    "On a serial line (--rtu) close and reset give no reply, truncate-close=K is truncate=K and\n"
    "refuse is hang: a line has no connection to close. What a line carries during a hang is\n"
    "not answered after clear.\n"
    "Modifiers, after commas (not for hang and refuse):\n"
    "  count=N                the next N hits only    every=N   every N-th request\n"
    "  after=N                skip the first N        probability=P   each with P (0-1, --seed)\n"
    "  area=HR|IR|CO|DI       requests of that area   from=A,to=B   requests touching A..B\n"
    "  unit=N                 requests to unit N\n"
    "  e.g. --fault delay=80,count=1    --fault garbage=tid,area=HR,from=100,to=123\n"
    "\n"
    "Control lines on standard input (each answered by one line, ok ... or error ...):\n"
    "  fault RULE             add a fault\n"
    "  clear                  end every fault\n"
    "  stats                  ok accepted=N refused=N requests=N replies=N faults=N clients=N\n"
    "                         dropped=N, then fcF=N for each function code F requested\n"
    "                         (ascending) and ranges=AREA:FIRST-LAST,... the distinct ranges\n"
    "                         carried out (by area and address; ... last past 64; none\n"
    "                         before any), e.g. fc3=12 fc4=1 ranges=HR:100-107,IR:0-9\n"
    "  stats-reset            answer as stats, then set every counter back to 0\n"
    "  set AREA ADDRESS VALUE change one register or bit, e.g. set HR 100 0x0001\n"
    "  checksum KIND VALUE    change a checksum of the identity block, KIND code,\n"
    "                         configuration, sources or symbols, e.g. checksum code 0x12345678\n"
    "  quit                   end the simulator\n"
    "Standard input is read when it is a pipe, or with --control stdin.\n"
    "\n"
    "Examples: zolv-target-sim --port 1502 --fault delay=80,every=10\n"
    "then open the resource {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35} in the sample window;\n"
    "  zolv-target-sim --rtu --units 1,2,5 --fault drop,unit=5\n"
    "  zolv-target-sim --rtu-tcp --port 1503 --gateway --units 1\n"
    "  zolv-target-sim --bind ::1 --port 1502\n";

// A message on standard error; the texts it repeats from the command line or a file show their
// control characters as "?".
void Complain(const std::string& message) {
    // The message is an argument of %s and not the format itself, so a percent sign in a file name
    // or a fault rule is printed as it stands.
    std::fprintf(stderr, "zolv-target-sim: %s\n", zal::sim::Printable(message).c_str());
}

// "1,2,5" or "1-4,9": the units, each once, in the order given; nothing, with the reason, for
// another text or a unit outside min..max.
std::optional<std::vector<std::uint8_t>> ParseUnits(const std::string& text, unsigned min,
                                                    unsigned max, std::string& error) {
    std::vector<std::uint8_t> units;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Without a dash, substr(0, npos) is the whole part, so "5" gives first = last = 5. "1-4"
        // is split into 1 and 4. The split is at the first dash, so for "1-4-6" the second number
        // handed to ParseNumber is "4-6".
        const std::size_t dash = part.find('-');
        const auto first = zal::sim::ParseNumber(part.substr(0, dash), max);
        const auto last =
            dash == std::string::npos ? first : zal::sim::ParseNumber(part.substr(dash + 1), max);
        // The upper bound went to ParseNumber; the lower one is checked here. The last test
        // refuses a backward range such as 4-1, which the loop below would otherwise pass over
        // without adding a unit or telling the user. The two optionals are tested first because
        // the comparisons read their values.
        if (!first || !last || *first < min || *last < *first) {
            error = "--units " + text + ": units are numbers from " + std::to_string(min) + " to " +
                    std::to_string(max) + ", e.g. 1,2,5 or 1-4";
            return std::nullopt;
        }
        for (auto unit = *first; unit <= *last; ++unit) {
            // A unit already listed is skipped and keeps its first place, so "5,1-5" gives 5, 1,
            // 2, 3, 4. Listed twice, it would get two devices behind one number.
            if (std::find(units.begin(), units.end(), unit) == units.end()) {
                // The narrowing loses nothing while max is at most 255; main passes 247 or 255.
                units.push_back(static_cast<std::uint8_t>(unit));
            }
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // Counted once duplicates are gone, so "1-4,1-4" counts as 4 units and not as 8.
    if (units.size() > zal::sim::kMaxUnits) {
        error = "--units " + text + ": at most " + std::to_string(zal::sim::kMaxUnits) +
                " units, each a device of its own";
        return std::nullopt;
    }
    return units;
}

bool StdinIsPipe() {
    struct stat info {};
    // With a closed standard input fstat fails, and a terminal, a plain file or /dev/null is no
    // FIFO. In each of these cases the answer is false, and main then reads control lines only if
    // --control stdin asks for it.
    return fstat(STDIN_FILENO, &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

// Works in stages, each of which must pass before the next: parse the switches, check what the
// command line alone can settle, read the files and build the devices, listen, announce, serve. A
// wrong command line ends with 2 and a failure while starting with 1; otherwise Run gives the exit
// code. The ready line is printed after the listener is up, so a caller may wait for it before
// connecting.
int main(int argc, char** argv) {
    using namespace zal;
    sim::BlockSignals();
    sim::ServerOptions options;
    std::string symbols;
    std::uint32_t identityAt = 0;
    bool noIdentity = false;
    std::vector<std::string> faultTexts;
    std::uint64_t seed = 1;
    std::string control;
    std::uint32_t exitAfter = 0;
    bool rtu = false;
    bool rtuTcp = false;
    std::string unitsText;
    std::string tlsCert;
    std::string tlsKey;
    std::string tlsCa;
    std::string tlsRoles = sim::kDefaultTlsRoles;
    std::string unowned = "exception";

    CLI::App app(kDescription, "zolv-target-sim");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("zolv-target-sim ") + ZAL_VERSION);
    app.get_formatter()->column_width(30);
    // A later switch overrides an earlier one (a test harness gives its defaults first).
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // The pointer to a new option is kept where the option takes part in an excludes or needs rule
    // further down; the others are added and forgotten.
    auto* rtuFlag = app.add_flag(
        "--rtu", rtu,
        "serve Modbus RTU on a serial line: a pseudo-terminal opened by the simulator, whose path "
        "the ready line gives");
    auto* rtuTcpFlag =
        app.add_flag("--rtu-tcp", rtuTcp,
                     "serve RTU frames (with their CRC) over TCP, as a serial gateway passes them");
    // CLI11 records an exclusion on both options, so stating it from one side is enough. The
    // choice of the transport after parsing relies on it: rtu and rtuTcp cannot both be true
    // there.
    rtuTcpFlag->excludes(rtuFlag);
    auto* rtuLink =
        app.add_option("--rtu-link", options.lineLink,
                       "with --rtu: also make PATH a symbolic link to the pseudo-terminal, so that "
                       "a client finds a restarted simulator's line at the same path (removed at "
                       "the end; an existing link is replaced, any other file refused)")
            ->type_name("PATH");
    // Unlike excludes, needs works in one direction: --rtu-link without --rtu is a usage error,
    // while --rtu alone stays valid.
    rtuLink->needs(rtuFlag);
    auto* bind = app.add_option("--bind", options.bind,
                                "the IPv4 or IPv6 address to listen on (give another than "
                                "127.0.0.1 or ::1 only on purpose)")
                     ->type_name("ADDRESS")
                     ->capture_default_str();
    auto* port = app.add_option("--port", options.port,
                                "the TCP port; 0 takes a free one (see the ready line)")
                     ->type_name("PORT")
                     ->capture_default_str();
    app.add_option("--units", unitsText,
                   "serve these units, each a device of its own (e.g. 1,2,5 or 1-4; at most 32); "
                   "default: one device for every unit")
        ->type_name("LIST");
    auto* gateway = app.add_flag("--gateway", options.gateway,
                                 "answer requests to units not served with exception 11, as a "
                                 "gateway whose device does not respond (TCP transports)");
    // CLI11 appends a check's description to the type name in the help. Setting it to an empty
    // text, here and on the checks below, leaves just the name given by type_name.
    app.add_option("--symbols", symbols,
                   "serve this symbols file's project (every variable with an AT clause) with "
                   "default values")
        ->type_name("FILE")
        ->check(CLI::ExistingFile.description(""));
    // The range also protects the later conversion of identityAt to std::uint16_t: 65535 is the
    // largest value that fits, and 65536 would turn into 0.
    auto* at = app.add_option("--identity-at", identityAt,
                              "the input register the identity block starts at")
                   ->type_name("N")
                   ->check(CLI::Range(0, 65535).description(""))
                   ->capture_default_str();
    // Giving a start address for a block that is not published is refused as a contradiction. The
    // default of --identity-at does not trigger this, because CLI11 counts only options present on
    // the command line.
    app.add_flag("--no-identity", noIdentity,
                 "publish no identity block, as a generic device (identity = \"none\")")
        ->excludes(at);
    app.add_option("--unowned", unowned,
                   "what a read of addresses that no variable owns gets: exception 2 (illegal "
                   "data address) or zero (zeros, as some devices answer); a write there gets "
                   "exception 2 either way")
        ->type_name("exception|zero")
        ->check(CLI::IsMember({"exception", "zero"}).description(""))
        ->capture_default_str();
    app.add_option("--max-clients", options.maxClients,
                   "clients served at once; more are accepted and closed at once")
        ->type_name("N")
        ->check(CLI::Range(1, 1000).description(""))
        ->capture_default_str();
    // The upper limit is 86400 * 365 = 31536000 seconds, one year of 365 days. Zero is allowed
    // here since it has a meaning of its own.
    app.add_option("--idle-timeout", options.idleTimeoutSeconds,
                   "close a client silent for this many seconds, or whose unfinished request "
                   "began to arrive this long ago (0: never)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0u, 86400u * 365u).description(""))
        ->capture_default_str();
    // The range starts at 1, which leaves 0 free to mean that the switch was not given; the test
    // of exitAfter after parsing depends on that.
    app.add_option("--exit-after", exitAfter, "end after this many seconds")
        ->type_name("SECONDS")
        ->check(CLI::Range(1u, 86400u * 365u).description(""));
    // TakeAll replaces the TakeLast default set above. With TakeLast, "--fault drop,unit=5 --fault
    // delay=80" would keep the delay and lose the drop.
    app.add_option("--fault", faultTexts, "inject a fault (repeatable; see below)")
        ->type_name("RULE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--seed", seed, "the seed of probability= and garbage=random")
        ->type_name("N")
        ->capture_default_str();
    // The variable has no default value, so an empty control after parsing stands for a switch not
    // given and leaves the decision to StdinIsPipe.
    app.add_option("--control", control,
                   "read control lines on standard input (stdin) or not (none); default: stdin "
                   "when it is a pipe")
        ->type_name("stdin|none")
        ->check(CLI::IsMember({"stdin", "none"}).description(""));
    auto* cert =
        app.add_option("--tls-cert", tlsCert,
                       "serve Modbus/TCP Security (MBAP inside TLS) with this certificate (PEM, "
                       "with its intermediates); needs --tls-key and --tls-ca")
            ->type_name("FILE");
    auto* key = app.add_option("--tls-key", tlsKey,
                               "the private key of --tls-cert (PEM, readable by its owner alone)")
                    ->type_name("FILE");
    auto* ca = app.add_option("--tls-ca", tlsCa,
                              "every client must present a certificate signed by a CA in this "
                              "file (PEM); others are refused in the handshake")
                   ->type_name("FILE");
    auto* roles =
        app.add_option("--tls-roles", tlsRoles,
                       "what each role (the role extension 1.3.6.1.4.1.50316.802.1 of a client's "
                       "certificate) may do: ROLE=r (read), w (write), rw or - (nothing), "
                       "comma-separated; a request the role may not make, and every request of "
                       "a client without a role or with a role not named, gets exception 1")
            ->type_name("LIST")
            ->capture_default_str();
    // Since needs is one-way, each of the three names the other two; otherwise --tls-key alone
    // would be accepted and then ignored. Each call returns the option it was called on, so a
    // chain adds all its rules to the leftmost option.
    cert->needs(key)->needs(ca);
    key->needs(cert)->needs(ca);
    ca->needs(cert)->needs(key);
    // Through the certificate this also demands the key and the CA. The default role text is no
    // obstacle to running without TLS, because an option left at its default does not count as
    // given.
    roles->needs(cert);
    app.add_flag("--quiet", options.quiet,
                 "no notes on standard error about dropped clients and refused TLS clients");
    // A serial line has no address, port or gateway.
    rtuFlag->excludes(bind)->excludes(port)->excludes(gateway);
    // TLS carries MBAP frames on TCP.
    cert->excludes(rtuFlag)->excludes(rtuTcpFlag);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end with 0; every usage error prints its message and ends with 2.
        if (e.get_exit_code() == 0) {
            return app.exit(e);
        }
        // CLI11 has different exit codes for its kinds of error; they are dropped in favour of one
        // code. The message can quote the arguments, so it goes through Printable as in Complain.
        std::fprintf(stderr, "%s\nRun with --help for more information.\n",
                     sim::Printable(e.what()).c_str());
        return 2;
    }

    // The order of the two tests does not matter, as the parser has refused the pair. With neither
    // flag the transport is Tcp, also when TLS is used: TLS shows in options.tls and not here.
    options.transport = rtu      ? sim::Transport::RtuLine
                        : rtuTcp ? sim::Transport::RtuTcp
                                 : sim::Transport::Tcp;
    // The framing, not the transport, decides three things below: which faults fit, which unit
    // numbers are valid and which replies the builder makes.
    const modbus::Framing framing = sim::FramingOf(options.transport);
    std::vector<sim::FaultRule> faults;
    for (const std::string& text : faultTexts) {
        std::string error;
        auto rule = sim::ParseFaultRule(text, error);
        // FaultFits runs only on a rule that was parsed, and whichever of the two refuses leaves
        // its reason in error. Checking here means a bad rule ends the program before any file is
        // read or port opened.
        if (!rule || !sim::FaultFits(*rule, framing, error)) {
            Complain("--fault " + text + ": " + error);
            return 2;
        }
        faults.push_back(std::move(*rule));
    }
    std::vector<std::uint8_t> units;
    if (!unitsText.empty()) {
        // A serial line's units are 1..247 (0 is the broadcast); Modbus TCP takes any unit id.
        std::string error;
        const bool line = framing == modbus::Framing::Rtu;
        // With RTU framing "--units 0" and "--units 248" are refused; with the other framing both
        // are valid.
        const auto parsed = ParseUnits(unitsText, line ? 1 : 0, line ? 247 : 255, error);
        if (!parsed) {
            Complain(error);
            return 2;
        }
        units = *parsed;
    }
    if (options.transport != sim::Transport::RtuLine) {
        std::string error;
        // A trial of the address alone, whose result is not kept, so that a mistyped --bind ends
        // with 2 like other usage errors and not with 1 from Listen. A pseudo-terminal has no
        // address to try.
        if (!sim::BindAddress(options.bind, options.port, error)) {
            Complain("--bind " + options.bind + ": " + error);
            return 2;
        }
    }
    std::optional<sim::TlsRoles> parsedRoles;
    // The role text is parsed only when TLS is on; without it options.roles stays as constructed.
    if (!tlsCert.empty()) {
        std::string error;
        parsedRoles = sim::TlsRoles::Parse(tlsRoles, error);
        if (!parsedRoles) {
            Complain(error);
            return 2;
        }
        options.roles = *parsedRoles;
    }
    options.unowned = unowned == "zero" ? sim::Unowned::Zero : sim::Unowned::Exception;
    options.controlStdin = control.empty() ? StdinIsPipe() : control == "stdin";
    if (exitAfter != 0) {
        options.exitAfterSeconds = exitAfter;
    }

    // An empty symbols name selects the test project, and that choice is used three times: for the
    // path, for the hint in the message and for the values the devices start with.
    const bool testProject = symbols.empty();
    const std::string path = testProject ? sim::DefaultSymbolsFile() : symbols;
    std::string reason;
    const auto layout = sim::ReadSymbolsFile(path, reason);
    if (!layout) {
        Complain(reason +
                 (testProject ? " (the test project's symbols file; give --symbols FILE)" : ""));
        return 1;
    }
    // One device, or one for each unit.
    const access::SimulatedProject values = access::TestProject();
    // The devices are owned here through unique_ptr, so their addresses stay the same while the
    // vector grows. The raw pointers collected in projects rely on that and on devices being
    // declared before the server, which is therefore destroyed first.
    std::vector<std::unique_ptr<sim::ServedProject>> devices;
    // Without --units there is still one device, so projects.front() below is valid. With "1,2,5"
    // there are three, as many as there are units. The template argument is spelled out because
    // the literal 1 is an int and would not match the type of size().
    for (std::size_t i = 0; i < std::max<std::size_t>(1, units.size()); ++i) {
        // A null values pointer leaves another project at its default values, and nullopt leaves
        // out the identity block. The layout is read once and used for each device.
        auto project = sim::ServedProject::Make(
            *layout, testProject ? &values : nullptr, {},
            noIdentity ? std::nullopt : std::optional<std::uint16_t>(identityAt), reason);
        if (!project) {
            Complain(path + ": " + reason);
            return 1;
        }
        devices.push_back(std::move(project));
    }
    std::vector<sim::ServedProject*> projects;
    for (const auto& device : devices) {
        projects.push_back(device.get());
    }
    // Declared outside the if because options.tls points into it: the context has to live until
    // Run has returned.
    std::optional<modbus::TlsServerContext> tls;
    if (!tlsCert.empty()) {
        modbus::Status error;
        tls = modbus::TlsServerContext::Load(tlsCert, tlsKey, tlsCa, error);
        if (!tls) {
            Complain(error.text);
            return 1;
        }
        options.tls = &*tls;
    }
    auto builder = sim::ReplyBuilder::Make(framing, reason);
    if (!builder) {
        Complain(reason);
        return 1;
    }
    sim::FaultEngine engine(seed);
    // The options must be complete by this line, including tls and roles. An empty units list
    // selects the form in which one device answers for all units; otherwise the units go in
    // together with an equally long list of devices.
    sim::Server server(
        options,
        units.empty() ? sim::ServedUnits(*projects.front()) : sim::ServedUnits(units, projects),
        *builder, engine);
    // Has to come before ReadyLine: with --port 0 the system picks the port while listening, and
    // the path of a pseudo-terminal is likewise known only once it is open.
    if (!server.Listen(reason)) {
        Complain(reason);
        return 1;
    }
    std::printf("%s\n", server.ReadyLine().c_str());
    // When standard output is a pipe it is fully buffered, and without the flush a program waiting
    // for the ready line would not get it while the simulator runs.
    std::fflush(stdout);
    // The rules take the same way in as a typed "fault RULE" line, using the text kept in the
    // parsed rule. This follows Listen because a refuse rule closes the listener, which has to
    // exist by then. The quit flag is there for the signature and is not read.
    for (const sim::FaultRule& fault : faults) {
        bool quit = false;
        server.Control("fault " + fault.text, quit);
    }
    return server.Run();
}
