// Loopback latency of Modbus requests through the access library and through the Modbus engine's
// client next to a raw libmodbus client making the same requests to the same server: an element
// read (Pieces[i], one register), the range read Pieces[1..8] (eight registers) and an element
// write (Pieces[i], one register), the three clients' calls taking turns in blocks. Per call:
// median, p99 (nearest rank), max and mean in microseconds, and the ratios ours/raw and
// engine/raw at the median and at p99. The engine's element read also runs with the frame trace
// on, as text lines and as a capture, beside the same read with the trace off.
//
// The servers, one after the other: the target simulator zolv-target-sim, the loopback tests'
// libmodbus server (libmodbus answering libmodbus) and pymodbus 3.0 as a generic device (with the
// system's Python; fewer calls, as it answers far more slowly). Each is started on a port of its
// own (--port 0), waited for until it says it is ready, and stopped by its own process id.
//
// Modbus RTU: the engine's client on a serial line next to libmodbus's RTU client, each on a
// pseudo-terminal pair of its own (socat) with a libmodbus RTU server on the other end, in turn by
// blocks; and the library on the engine's line. An RTU master keeps 3.5 characters of silence on
// the line before each request (1750 µs above 19,200 baud); the engine does, libmodbus does not,
// so a third row gives libmodbus the same silence before its request, the like-for-like figure.
//
//   modbus_bench [--calls=N]     (default 20000 per row; a tenth of it, at least 100, on pymodbus)
//
// It prints readable lines and one JSON line.
#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access_library/Factory.h"
#include "modbus/Client.h"
#include "modbus/SerialStream.h"
#include "modbus/TcpStream.h"
#include "modbus/trace/PcapTrace.h"
#include "modbus/trace/TextTrace.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/PtyPair.h"
#include "test_support/ServerProcess.h"
#include "test_support/SimulatorProcess.h"
#include "test_support/TestFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const wchar_t* kDevice = L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";
// Where the test project's symbols file lays out Pieces: INT elements from HR 102 on.
constexpr int kPiecesAddress = 102;
constexpr int kPiecesCount = 8;
constexpr int kWarmUpCalls = 200;
constexpr int kBlock = 500;
constexpr int kTimeoutUs = 50000;

// The latencies of one kind of call.
struct Stats {
    std::vector<double> us;

    double Rank(double p) const {
        const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(us.size())));
        return us[std::max<std::size_t>(k, 1) - 1];
    }
    double Median() const { return Rank(0.5); }
    double P99() const { return Rank(0.99); }
    double Max() const { return us.back(); }
    double Mean() const {
        return std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    }
    std::string Json() const {
        char text[160];
        std::snprintf(text, sizeof text,
                      "{\"calls\":%zu,\"median_us\":%.2f,\"p99_us\":%.2f,\"max_us\":%.1f,"
                      "\"mean_us\":%.2f}",
                      us.size(), Median(), P99(), Max(), Mean());
        return text;
    }
};

// Who makes a row's calls.
enum class Caller { Ours, Raw, Engine, Extra, TraceText, TraceTextFile, TracePcap, RawSilent };

// One measured kind of call: `call(i)` makes the i-th call and returns false when it failed.
struct Row {
    std::string what;
    std::function<bool(int)> call;
    Stats stats;
    Caller caller = Caller::Extra;
    int operation = -1;  // index into kOperations
};

// Runs every row's call `calls` times after a warm-up, the rows taking turns in blocks, so that a
// busy machine's drift spreads over all of them alike. False, saying which, when a call failed.
bool Measure(std::vector<Row>& rows, int calls) {
    for (Row& row : rows) {
        for (int i = 0; i < kWarmUpCalls; ++i) {
            if (!row.call(i)) {
                std::fprintf(stderr, "modbus_bench: %s: a warm-up call failed\n", row.what.c_str());
                return false;
            }
        }
        row.stats.us.reserve(static_cast<std::size_t>(calls));
    }
    for (int done = 0; done < calls; done += kBlock) {
        for (Row& row : rows) {
            for (int i = done; i < std::min(calls, done + kBlock); ++i) {
                const Clock::time_point start = Clock::now();
                const bool ok = row.call(i);
                row.stats.us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                if (!ok) {
                    std::fprintf(stderr, "modbus_bench: %s: call %d failed\n", row.what.c_str(), i);
                    return false;
                }
            }
        }
    }
    for (Row& row : rows) {
        std::sort(row.stats.us.begin(), row.stats.us.end());
    }
    return true;
}

// A raw libmodbus client on a connection of its own, as an application would set it up.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : ctx_(modbus_new_tcp("127.0.0.1", port)) {}
    ~RawClient() {
        if (ctx_ != nullptr) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connect() {
        if (ctx_ == nullptr || modbus_connect(ctx_) != 0) {
            return false;
        }
        modbus_set_response_timeout(ctx_, 0, kTimeoutUs);
        modbus_set_byte_timeout(ctx_, 0, 0);
        return true;
    }
    modbus_t* Context() const { return ctx_; }

private:
    modbus_t* ctx_;
};

// One server's figures: the library's and the raw client's rows of each operation.
struct ServerResult {
    std::string server;
    int calls = 0;
    std::vector<Row> rows;  // ours, raw for each operation, then the raw read with the extras
};

const char* const kOperations[] = {"read_element", "read_range", "write_element"};

// Measures the three operations through the library on a resource at `port` and through a raw
// client on the same server. `identityAt` is where the server keeps its identity block, if it has
// one.
std::optional<ServerResult> MeasureServer(const std::string& name, std::uint16_t port,
                                          std::optional<std::uint16_t> identityAt, int calls) {
    zal::access::ResourceEntry entry;
    entry.id = kDevice;
    entry.host = "127.0.0.1";
    entry.port = port;
    entry.identityAt = identityAt;
    entry.project = "test project";
    const std::unique_ptr<zal::AccessLibrary> lib = zal::test_support::DeviceLibrary(entry);
    if (!lib || lib->LoadSymbols(L"" ZAL_TEST_SYMBOLS_FILE) != 0 ||
        lib->OpenResource(kDevice) != 0) {
        std::fprintf(stderr, "modbus_bench: %s: the library could not open it: %ls\n", name.c_str(),
                     lib ? lib->LastErrorText().c_str() : L"no library");
        return std::nullopt;
    }
    RawClient raw(port);
    if (!raw.Connect()) {
        std::fprintf(stderr, "modbus_bench: %s: the raw client could not connect\n", name.c_str());
        return std::nullopt;
    }
    modbus_t* ctx = raw.Context();

    zal::Text value;
    zal::ErrorCode error = 0;
    zal::Variant range;
    std::uint16_t registers[kPiecesCount];
    const zal::Text pieces = L"Pieces";
    // The values written: the same for both clients, a different one on every call.
    const auto written = [](int i) { return static_cast<std::uint16_t>(1000 + i % 1000); };
    const auto element = [](int i) { return 1 + i % kPiecesCount; };

    ServerResult result{name, calls, {}};
    result.rows.reserve(13);
    std::vector<Row>& rows = result.rows;
    rows.push_back({"ours ReadArrayElement Pieces[i]",
                    [&](int i) {
                        lib->ReadArrayElement(pieces, element(i), value, error);
                        return error == 0;
                    },
                    {},
                    Caller::Ours,
                    0});
    rows.push_back({"raw modbus_read_registers 1",
                    [&](int i) {
                        return modbus_read_registers(ctx, kPiecesAddress + element(i) - 1, 1,
                                                     registers) == 1;
                    },
                    {},
                    Caller::Raw,
                    0});
    rows.push_back({"ours ReadArrayRange Pieces[1..8]",
                    [&](int) {
                        lib->ReadArrayRange(pieces, 1, kPiecesCount, range, error);
                        return error == 0;
                    },
                    {},
                    Caller::Ours,
                    1});
    rows.push_back({"raw modbus_read_registers 8",
                    [&](int) {
                        return modbus_read_registers(ctx, kPiecesAddress, kPiecesCount,
                                                     registers) == kPiecesCount;
                    },
                    {},
                    Caller::Raw,
                    1});
    rows.push_back({"ours WriteArrayElement Pieces[i]",
                    [&](int i) {
                        lib->WriteArrayElement(pieces, element(i), std::to_wstring(written(i)),
                                               error);
                        return error == 0;
                    },
                    {},
                    Caller::Ours,
                    2});
    rows.push_back({"raw modbus_write_registers 1",
                    [&](int i) {
                        const std::uint16_t v = written(i);
                        return modbus_write_registers(ctx, kPiecesAddress + element(i) - 1, 1,
                                                      &v) == 1;
                    },
                    {},
                    Caller::Raw,
                    2});
    // What the library adds to every request besides the request itself: a flush of stray bytes
    // and the response timeout set to the time left.
    rows.push_back({"raw flush + set timeout + read 1",
                    [&](int i) {
                        modbus_flush(ctx);
                        modbus_set_response_timeout(ctx, 0, kTimeoutUs);
                        return modbus_read_registers(ctx, kPiecesAddress + element(i) - 1, 1,
                                                     registers) == 1;
                    },
                    {},
                    Caller::Extra,
                    -1});
    // The engine's client on a connection of its own, each call with the library's budget.
    std::string reason;
    const auto address = zal::modbus::NumericAddress("127.0.0.1", port, reason);
    zal::modbus::Client engine(std::make_unique<zal::modbus::TcpStream>(*address),
                               zal::modbus::Framing::Mbap);
    if (!engine.Open(Clock::now() + std::chrono::milliseconds(500)).Ok()) {
        std::fprintf(stderr, "modbus_bench: %s: the engine could not connect\n", name.c_str());
        return std::nullopt;
    }
    const auto budget = std::chrono::microseconds(kTimeoutUs);
    const std::uint8_t unit = 1;
    const auto engineRead = [&, budget](std::uint16_t address_, std::uint16_t count) {
        const auto request = zal::modbus::Request::Read(zal::modbus::Function::ReadHoldingRegisters,
                                                        address_, count);
        if (!engine.Transact(*request, unit, Clock::now() + budget).Ok()) {
            return false;
        }
        engine.Registers(std::span(registers, count));
        return true;
    };
    // The frame trace: off (no sink, as every row above), text lines to /dev/null (each line
    // written at once, as to a terminal) and to a temporary file (written by the trace's own
    // thread), and a capture into a temporary file (the same), all on the same connection.
    zal::test_support::TempDir dir;
    const std::string capture = (dir.path() / "bench.pcap").string();
    const std::unique_ptr<zal::modbus::trace::TextTrace> text =
        zal::modbus::trace::OpenTextTrace("/dev/null", reason);
    const std::unique_ptr<zal::modbus::trace::TextTrace> textFile =
        zal::modbus::trace::OpenTextTrace((dir.path() / "bench.txt").string(), reason);
    const std::unique_ptr<zal::modbus::trace::PcapTrace> pcap =
        zal::modbus::trace::OpenPcapTrace(capture, reason);
    if (!text || !textFile || !pcap) {
        std::fprintf(stderr, "modbus_bench: %s\n", reason.c_str());
        return std::nullopt;
    }
    const auto tracedRead = [&](zal::modbus::TraceSink* sink, int i) {
        engine.SetTrace(sink);
        return engineRead(static_cast<std::uint16_t>(kPiecesAddress + element(i) - 1), 1);
    };
    rows.push_back({"engine Client read 1",
                    [&](int i) { return tracedRead(nullptr, i); },
                    {},
                    Caller::Engine,
                    0});
    rows.push_back({"engine read 1, text trace",
                    [&](int i) { return tracedRead(text.get(), i); },
                    {},
                    Caller::TraceText,
                    0});
    rows.push_back({"engine read 1, text trace to a file",
                    [&](int i) { return tracedRead(textFile.get(), i); },
                    {},
                    Caller::TraceTextFile,
                    0});
    rows.push_back({"engine read 1, pcap trace",
                    [&](int i) { return tracedRead(pcap.get(), i); },
                    {},
                    Caller::TracePcap,
                    0});
    rows.push_back({"engine Client read 8",
                    [&](int) {
                        engine.SetTrace(nullptr);
                        return engineRead(kPiecesAddress, kPiecesCount);
                    },
                    {},
                    Caller::Engine,
                    1});
    rows.push_back({"engine Client write 1",
                    [&, budget](int i) {
                        engine.SetTrace(nullptr);
                        const std::uint16_t v = written(i);
                        const auto request = zal::modbus::Request::WriteRegisters(
                            static_cast<std::uint16_t>(kPiecesAddress + element(i) - 1), {&v, 1});
                        return engine.Transact(*request, unit, Clock::now() + budget).Ok();
                    },
                    {},
                    Caller::Engine,
                    2});
    if (!Measure(rows, calls)) {
        return std::nullopt;
    }
    lib->Close();
    return result;
}

const Stats& Find(const std::vector<Row>& rows, Caller caller, int operation) {
    for (const Row& row : rows) {
        if (row.caller == caller && row.operation == operation) {
            return row.stats;
        }
    }
    return rows.back().stats;
}

// ",\"median_ratio\":…,\"p99_ratio\":…" of `a` over `b`, with `prefix` before each key.
std::string Ratios(const Stats& a, const Stats& b, const char* prefix) {
    char text[128];
    std::snprintf(text, sizeof text, ",\"%smedian_ratio\":%.4f,\"%sp99_ratio\":%.4f", prefix,
                  a.Median() / b.Median(), prefix, a.P99() / b.P99());
    return text;
}

std::string Report(const ServerResult& r) {
    std::printf("%s, %d calls per row, microseconds per call:\n", r.server.c_str(), r.calls);
    for (const Row& row : r.rows) {
        std::printf("  %-36s median %7.1f  p99 %7.1f  max %8.1f  mean %7.1f\n", row.what.c_str(),
                    row.stats.Median(), row.stats.P99(), row.stats.Max(), row.stats.Mean());
    }
    std::string json = "{\"server\":\"" + r.server + "\",\"calls\":" + std::to_string(r.calls) +
                       ",\"operations\":[";
    for (const auto& [caller, label] :
         {std::pair{Caller::Ours, "ours"}, std::pair{Caller::Engine, "engine"}}) {
        std::printf("  %s/raw:", label);
        for (std::size_t op = 0; op < std::size(kOperations); ++op) {
            const Stats& a = Find(r.rows, caller, static_cast<int>(op));
            const Stats& raw = Find(r.rows, Caller::Raw, static_cast<int>(op));
            std::printf(" %s %.3f at the median, %.3f at p99;", kOperations[op],
                        a.Median() / raw.Median(), a.P99() / raw.P99());
        }
        std::printf("\n");
    }
    for (std::size_t op = 0; op < std::size(kOperations); ++op) {
        const int o = static_cast<int>(op);
        const Stats& ours = Find(r.rows, Caller::Ours, o);
        const Stats& raw = Find(r.rows, Caller::Raw, o);
        const Stats& engine = Find(r.rows, Caller::Engine, o);
        json += std::string(op == 0 ? "" : ",") + "{\"operation\":\"" + kOperations[op] +
                "\",\"ours\":" + ours.Json() + ",\"raw\":" + raw.Json() +
                ",\"engine\":" + engine.Json() + Ratios(ours, raw, "") +
                Ratios(engine, raw, "engine_") + "}";
    }
    const Stats& off = Find(r.rows, Caller::Engine, 0);
    const Stats& text = Find(r.rows, Caller::TraceText, 0);
    const Stats& textFile = Find(r.rows, Caller::TraceTextFile, 0);
    const Stats& pcap = Find(r.rows, Caller::TracePcap, 0);
    std::printf(
        "  frame trace on the engine's read 1, median and p99 over trace off: text %.3f, "
        "%.3f; text to a file %.3f, %.3f; pcap %.3f, %.3f\n",
        text.Median() / off.Median(), text.P99() / off.P99(), textFile.Median() / off.Median(),
        textFile.P99() / off.P99(), pcap.Median() / off.Median(), pcap.P99() / off.P99());
    return json + "],\"raw_read_element_with_flush\":" + Find(r.rows, Caller::Extra, -1).Json() +
           ",\"trace\":{\"off\":" + off.Json() + ",\"text\":" + text.Json() +
           ",\"text_file\":" + textFile.Json() + ",\"pcap\":" + pcap.Json() +
           Ratios(text, off, "text_") + Ratios(textFile, off, "text_file_") +
           Ratios(pcap, off, "pcap_") + "}}";
}

// A libmodbus RTU server on one end of a pseudo-terminal pair of its own; clients open the other.
struct RtuLine {
    zal::test_support::PtyPair pair;
    std::unique_ptr<zal::test_support::ServerProcess> server;

    bool Start() {
        if (!pair.Ok()) {
            std::fprintf(stderr, "modbus_bench: no pseudo-terminal pair: %s\n",
                         pair.Error().c_str());
            return false;
        }
        server = std::make_unique<zal::test_support::ServerProcess>(
            ZAL_MODBUS_PEER_SERVER, std::vector<std::string>{"--rtu", pair.Second()});
        server->PassPort(false);
        if (!server->Start()) {
            std::fputs("modbus_bench: the libmodbus RTU server did not start\n", stderr);
            return false;
        }
        return true;
    }
};

// The RTU figures: the engine and the library on one line, raw libmodbus on another.
std::optional<std::string> MeasureRtu(int calls) {
    RtuLine engineLine;
    RtuLine rawLine;
    if (!engineLine.Start() || !rawLine.Start()) {
        return std::nullopt;
    }
    modbus_t* ctx = modbus_new_rtu(rawLine.pair.First().c_str(), 19200, 'N', 8, 1);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        std::fputs("modbus_bench: libmodbus could not open its line\n", stderr);
        if (ctx != nullptr) {
            modbus_free(ctx);
        }
        return std::nullopt;
    }
    const std::unique_ptr<modbus_t, void (*)(modbus_t*)> raw(ctx, [](modbus_t* c) {
        modbus_close(c);
        modbus_free(c);
    });
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 0, kTimeoutUs);

    zal::modbus::SerialSettings settings;
    settings.device = engineLine.pair.First();
    settings.parity = zal::modbus::Parity::None;
    settings.stopBits = 1;
    const auto silence = zal::modbus::SilenceInterval(settings);
    zal::modbus::Client engine(std::make_unique<zal::modbus::SerialStream>(settings),
                               zal::modbus::Framing::Rtu);
    if (!engine.Open(Clock::now() + std::chrono::milliseconds(500)).Ok()) {
        std::fputs("modbus_bench: the engine could not open its line\n", stderr);
        return std::nullopt;
    }
    std::uint16_t registers[kPiecesCount];
    const auto element = [](int i) { return 1 + i % kPiecesCount; };
    const auto budget = std::chrono::microseconds(kTimeoutUs);
    std::vector<Row> rows;
    rows.push_back({"engine RTU read 1",
                    [&](int i) {
                        const auto request = zal::modbus::Request::Read(
                            zal::modbus::Function::ReadHoldingRegisters,
                            static_cast<std::uint16_t>(kPiecesAddress + element(i) - 1), 1);
                        return engine.Transact(*request, 1, Clock::now() + budget).Ok();
                    },
                    {},
                    Caller::Engine,
                    0});
    rows.push_back({"raw libmodbus RTU read 1",
                    [&](int i) {
                        return modbus_read_registers(ctx, kPiecesAddress + element(i) - 1, 1,
                                                     registers) == 1;
                    },
                    {},
                    Caller::Raw,
                    0});
    rows.push_back({"raw RTU read 1 after t3.5 of silence",
                    [&](int i) {
                        const Clock::time_point quiet = Clock::now() + silence;
                        while (Clock::now() < quiet) {
                        }
                        return modbus_read_registers(ctx, kPiecesAddress + element(i) - 1, 1,
                                                     registers) == 1;
                    },
                    {},
                    Caller::RawSilent,
                    0});
    if (!Measure(rows, calls)) {
        return std::nullopt;
    }
    const Stats& ours = Find(rows, Caller::Engine, 0);
    const Stats& plain = Find(rows, Caller::Raw, 0);
    const Stats& silent = Find(rows, Caller::RawSilent, 0);
    std::printf(
        "Modbus RTU on a pseudo-terminal, libmodbus RTU server, %d calls per row, "
        "microseconds per call:\n",
        calls);
    for (const Row& row : rows) {
        std::printf("  %-36s median %7.1f  p99 %7.1f  max %8.1f  mean %7.1f\n", row.what.c_str(),
                    row.stats.Median(), row.stats.P99(), row.stats.Max(), row.stats.Mean());
    }
    std::printf(
        "  engine/raw: %.3f at the median, %.3f at p99; engine/raw after the silence: "
        "%.3f, %.3f (silence %lld µs)\n",
        ours.Median() / plain.Median(), ours.P99() / plain.P99(), ours.Median() / silent.Median(),
        ours.P99() / silent.P99(), static_cast<long long>(silence.count()));
    return "{\"calls\":" + std::to_string(calls) +
           ",\"silence_us\":" + std::to_string(silence.count()) + ",\"engine\":" + ours.Json() +
           ",\"raw\":" + plain.Json() + ",\"raw_after_silence\":" + silent.Json() +
           Ratios(ours, plain, "") + Ratios(ours, silent, "silent_") + "}";
}

}  // namespace

int main(int argc, char* argv[]) {
    int calls = 20000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 8) == "--calls=") {
            calls = std::atoi(argv[i] + 8);
        } else {
            calls = 0;
        }
    }
    if (calls < 1 || calls > 10000000) {
        std::fputs("usage: modbus_bench [--calls=N (1 to 10000000)]\n", stderr);
        return 2;
    }
    const int pythonCalls = std::max(100, calls / 10);

    std::vector<std::string> servers;
    std::vector<std::string> skipped;
    {
        zal::test_support::SimulatorProcess simulator;
        if (!simulator.Start()) {
            std::fprintf(stderr, "modbus_bench: %s\n", simulator.Error().c_str());
            return 1;
        }
        const auto result = MeasureServer("zolv-target-sim", simulator.Port(), 0, calls);
        if (!result) {
            return 1;
        }
        servers.push_back(Report(*result));
    }
    {
        zal::test_support::ServerProcess server(ZAL_MODBUS_TEST_SERVER, {});
        if (!server.Start()) {
            std::fputs("modbus_bench: the libmodbus test server did not start\n", stderr);
            return 1;
        }
        const auto result = MeasureServer("libmodbus test server", server.Port(), 0, calls);
        if (!result) {
            return 1;
        }
        servers.push_back(Report(*result));
    }
    {
        zal::test_support::SimulatorProcess pymodbus({ZAL_SYSTEM_PYTHON, ZAL_PYMODBUS_SERVER}, {});
        if (!pymodbus.Start()) {
            // pymodbus is an optional peer: without it the row is left out and said so.
            skipped.push_back("pymodbus: " + pymodbus.Error());
            std::printf("pymodbus: not measured: %s\n", pymodbus.Error().c_str());
        } else {
            const auto result =
                MeasureServer("pymodbus", pymodbus.Port(), std::nullopt, pythonCalls);
            if (!result) {
                return 1;
            }
            servers.push_back(Report(*result));
        }
    }

    // A tenth of the calls: each RTU call keeps the line's silence of some 2 ms.
    const std::optional<std::string> rtu = MeasureRtu(pythonCalls);
    if (!rtu) {
        return 1;
    }

    std::string json = "{\"bench\":\"modbus\",\"rtu\":" + *rtu + ",\"servers\":[";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        json += (i == 0 ? "" : ",") + servers[i];
    }
    json += "],\"skipped\":[";
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        std::string text;
        for (const char c : skipped[i]) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c >= ' ' ? c : ' ';
        }
        json += (i == 0 ? "\"" : ",\"") + text + "\"";
    }
    std::printf("%s]}\n", json.c_str());
    return 0;
}
