// zolv-target-sim: the test project (or another symbols file's project) served over Modbus TCP,
// with faults injected on request.

#include <unistd.h>

#include <sys/stat.h>
// GCC 12 at -O2 sees a "potential null pointer dereference" inside CLI11's string splitting,
// inlined from the standard library's headers: a false positive in code that is not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <cstdio>

#include "access_library/targets/simulated/TestProject.h"
#include "target_simulator/ControlLine.h"
#include "target_simulator/Faults.h"
#include "target_simulator/ReplyBuilder.h"
#include "target_simulator/ServedProject.h"
#include "target_simulator/Server.h"
#include "target_simulator/Startup.h"

namespace {

constexpr const char* kDescription =
    "zolv-target-sim serves a project over Modbus TCP, as a networked target of the Zolv access "
    "library would, and injects faults on request.\n"
    "\n"
    "By default it serves the test project TEST_ZOLVACCESSLIBRARY01 at the addresses of the "
    "symbols file beside it (Seconds at HR 100..101 counting seconds, Pieces HR 102..109, "
    "Position HR 110..117, Offset HR 118..121, OS.par01 HR 122..123) with the values of the "
    "library's simulated target, and publishes its identity block (name, checksums, directory) "
    "in the input registers from IR 0. With --symbols it serves another symbols file's project, "
    "whose variables all need an AT clause, with default values.\n"
    "\n"
    "Once it listens it prints one line: ready ADDRESS PORT. It ends on SIGTERM or SIGINT "
    "(Ctrl-C), at the end of standard input when that is a pipe, on the control line quit, and "
    "after --exit-after seconds.\n";

constexpr const char* kFooter =
    "\n"
    "Faults (--fault RULE, or the control line: fault RULE):\n"
    "  delay=MS               reply MS milliseconds late\n"
    "  drop                   no reply\n"
    "  close                  close the connection instead of replying\n"
    "  reset                  reset the connection (RST) instead of replying\n"
    "  exception=N            reply Modbus exception N (1-8, 10, 11); nothing is written\n"
    "  garbage=WHAT           a reply with the transaction id + 1 (tid), protocol id 1\n"
    "                         (protocol), another unit id (unit), another function code\n"
    "                         (function), a wrong byte count (count), or random bytes (random)\n"
    "  duplicate              send the reply twice (in one write)\n"
    "  truncate=K             send the reply's first K bytes, then nothing\n"
    "  truncate-close=K       send the reply's first K bytes, then close\n"
    "  trickle=MS             send the reply one byte every MS milliseconds\n"
    "  hang                   read and write no socket until clear (connections still queue)\n"
    "  refuse                 close the listener until clear (connections are refused)\n"
    "Modifiers, after commas (not for hang and refuse):\n"
    "  count=N                the next N hits only    every=N   every N-th request\n"
    "  after=N                skip the first N        probability=P   each with P (0-1, --seed)\n"
    "  area=HR|IR|CO|DI       requests of that area   from=A,to=B   requests touching A..B\n"
    "  e.g. --fault delay=80,count=1    --fault garbage=tid,area=HR,from=100,to=123\n"
    "\n"
    "Control lines on standard input (each answered by one line, ok ... or error ...):\n"
    "  fault RULE             add a fault\n"
    "  clear                  end every fault\n"
    "  stats                  ok accepted=N refused=N requests=N replies=N faults=N clients=N\n"
    "                         dropped=N\n"
    "  set AREA ADDRESS VALUE change one register or bit, e.g. set HR 100 0x0001\n"
    "  checksum KIND VALUE    change a checksum of the identity block, KIND code,\n"
    "                         configuration, sources or symbols, e.g. checksum code 0x12345678\n"
    "  quit                   end the simulator\n"
    "Standard input is read when it is a pipe, or with --control stdin.\n"
    "\n"
    "Example: zolv-target-sim --port 1502 --fault delay=80,every=10\n"
    "then open the resource {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35} in the sample window.\n";

// A message on standard error; the texts it repeats from the command line or a file show their
// control characters as "?".
void Complain(const std::string& message) {
    std::fprintf(stderr, "zolv-target-sim: %s\n", zal::sim::Printable(message).c_str());
}

bool StdinIsPipe() {
    struct stat info {};
    return fstat(STDIN_FILENO, &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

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

    CLI::App app(kDescription, "zolv-target-sim");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("zolv-target-sim ") + ZAL_VERSION);
    app.get_formatter()->column_width(30);
    // A later switch overrides an earlier one (a test harness gives its defaults first).
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--bind", options.bind,
                   "the IPv4 address to listen on (give another than 127.0.0.1 only on purpose)")
        ->type_name("ADDRESS")
        ->capture_default_str();
    app.add_option("--port", options.port, "the TCP port; 0 takes a free one (see the ready line)")
        ->type_name("PORT")
        ->capture_default_str();
    app.add_option("--symbols", symbols,
                   "serve this symbols file's project (every variable with an AT clause) with "
                   "default values")
        ->type_name("FILE")
        ->check(CLI::ExistingFile.description(""));
    auto* at = app.add_option("--identity-at", identityAt,
                              "the input register the identity block starts at")
                   ->type_name("N")
                   ->check(CLI::Range(0, 65535).description(""))
                   ->capture_default_str();
    app.add_flag("--no-identity", noIdentity,
                 "publish no identity block, as a generic device (identity = \"none\")")
        ->excludes(at);
    app.add_option("--max-clients", options.maxClients,
                   "clients served at once; more are accepted and closed at once")
        ->type_name("N")
        ->check(CLI::Range(1, 1000).description(""))
        ->capture_default_str();
    app.add_option("--idle-timeout", options.idleTimeoutSeconds,
                   "close a client silent for this many seconds (0: never)")
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--exit-after", exitAfter, "end after this many seconds")
        ->type_name("SECONDS")
        ->check(CLI::Range(1u, 86400u * 365u).description(""));
    app.add_option("--fault", faultTexts, "inject a fault (repeatable; see below)")
        ->type_name("RULE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--seed", seed, "the seed of probability= and garbage=random")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--control", control,
                   "read control lines on standard input (stdin) or not (none); default: stdin "
                   "when it is a pipe")
        ->type_name("stdin|none")
        ->check(CLI::IsMember({"stdin", "none"}).description(""));
    app.add_flag("--quiet", options.quiet, "no notes on standard error about dropped clients");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end with 0; every usage error prints its message and ends with 2.
        if (e.get_exit_code() == 0) {
            return app.exit(e);
        }
        std::fprintf(stderr, "%s\nRun with --help for more information.\n",
                     sim::Printable(e.what()).c_str());
        return 2;
    }

    std::vector<sim::FaultRule> faults;
    for (const std::string& text : faultTexts) {
        std::string error;
        auto rule = sim::ParseFaultRule(text, error);
        if (!rule) {
            Complain("--fault " + text + ": " + error);
            return 2;
        }
        faults.push_back(std::move(*rule));
    }
    options.controlStdin = control.empty() ? StdinIsPipe() : control == "stdin";
    if (exitAfter != 0) {
        options.exitAfterSeconds = exitAfter;
    }

    const bool testProject = symbols.empty();
    const std::string path = testProject ? sim::DefaultSymbolsFile() : symbols;
    std::string reason;
    const auto layout = sim::ReadSymbolsFile(path, reason);
    if (!layout) {
        Complain(reason +
                 (testProject ? " (the test project's symbols file; give --symbols FILE)" : ""));
        return 1;
    }
    const access::SimulatedProject values = access::TestProject();
    auto project = sim::ServedProject::Make(
        *layout, testProject ? &values : nullptr, {},
        noIdentity ? std::nullopt : std::optional<std::uint16_t>(identityAt), reason);
    if (!project) {
        Complain(path + ": " + reason);
        return 1;
    }
    auto builder = sim::ReplyBuilder::Make(reason);
    if (!builder) {
        Complain(reason);
        return 1;
    }
    sim::FaultEngine engine(seed);
    sim::Server server(options, *project, *builder, engine);
    if (!server.Listen(reason)) {
        Complain(reason);
        return 1;
    }
    std::printf("ready %s %u\n", options.bind.c_str(), unsigned{server.Port()});
    std::fflush(stdout);
    for (const sim::FaultRule& fault : faults) {
        bool quit = false;
        server.Control("fault " + fault.text, quit);
    }
    return server.Run();
}
