// Merged reads: 100 variables scattered over 1,000 holding registers of the target simulator
// (INT, DINT and REAL, at addresses drawn with a fixed seed), read cycle after cycle through a
// read plan over the Modbus engine's client, with merging (max_gap 8, and 32) and without. Per
// mode: the requests per cycle and the cycle time (median, p99 by nearest rank, mean), and the
// ratio of the cycle time without merging to the one with it.
//
// Two devices, each a simulator started on a port of its own (--port 0) and stopped by its own
// process id: one that serves only the variables' registers and answers any other with
// exception 2, as the simulator does by default (the plan then learns the holes in the first
// cycle and reads the items alone from then on), and one that serves the registers between them
// as 0 (--unowned zero), as other devices do.
//
//   read_plan_bench [--cycles=N]     (default 2000 cycles per mode, after 20 to warm up)
//
// It prints readable lines and one JSON line, and exits 1 when an item failed to read.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "access_library/plan/ReadPlan.h"
#include "modbus/Client.h"
#include "modbus/TcpStream.h"
#include "test_support/SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using zal::access::Error;
using zal::access::RangeReader;
using zal::access::RangeRequest;
using zal::access::RangeResult;
using zal::access::RegisterArea;
using zal::access::plan::PlanItem;

constexpr int kVariables = 100;
constexpr std::uint32_t kRegisters = 1000;
constexpr int kWarmUpCycles = 20;
constexpr auto kBudget = std::chrono::milliseconds(50);

// A RangeReader over the engine's client: one request per read, each with the call budget.
class EngineReader final : public RangeReader {
public:
    explicit EngineReader(zal::modbus::Client& client) : client_(client) {}

    std::uint8_t Unit() const override { return 1; }
    TimePoint RequestDeadline() const override { return Clock::now() + kBudget; }
    RangeResult ReadRange(const RangeRequest& r, std::span<std::uint16_t> registers,
                          std::span<std::uint8_t> bits, TimePoint deadline,
                          std::wstring& reason) override {
        const auto function = zal::access::IsBitArea(r.area)
                                  ? zal::modbus::Function::ReadCoils
                                  : zal::modbus::Function::ReadHoldingRegisters;
        const auto request = zal::modbus::Request::Read(function, r.start, r.count);
        const zal::modbus::Status status = client_.Transact(*request, r.unit, deadline);
        if (status.Ok()) {
            if (bits.empty()) {
                client_.Registers(registers);
            } else {
                client_.Bits(bits);
            }
            return {};
        }
        reason.assign(status.text.begin(), status.text.end());
        if (status.reason == zal::modbus::Reason::Exception) {
            return {Error::TargetRefused, status.exception};
        }
        return {Error::TargetUnavailable, 0};
    }

private:
    zal::modbus::Client& client_;
};

struct Variable {
    const char* type;
    zal::access::ElementType element;
    std::uint32_t address;
    std::uint32_t width;
};

// 100 variables that do not overlap, at addresses below 1,000 drawn with a fixed seed.
std::vector<Variable> Scatter() {
    std::mt19937 random(20261225);
    const Variable kinds[] = {{"INT", zal::access::ElementType::Int, 0, 1},
                              {"DINT", zal::access::ElementType::Dint, 0, 2},
                              {"REAL", zal::access::ElementType::Real, 0, 2}};
    std::set<std::uint32_t> taken;
    std::vector<Variable> variables;
    while (variables.size() < kVariables) {
        Variable v = kinds[random() % 3];
        v.address = static_cast<std::uint32_t>(random() % (kRegisters - 1));
        if (taken.count(v.address) != 0 || (v.width == 2 && taken.count(v.address + 1) != 0)) {
            continue;
        }
        for (std::uint32_t i = 0; i < v.width; ++i) {
            taken.insert(v.address + i);
        }
        variables.push_back(v);
    }
    std::sort(variables.begin(), variables.end(),
              [](const Variable& a, const Variable& b) { return a.address < b.address; });
    return variables;
}

// A symbols file of the variables.
std::string SymbolsText(const std::vector<Variable>& variables) {
    std::string text =
        "SYMBOLS 1\nPROJECT READPLAN\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
        "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n";
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const Variable& v = variables[i];
        text += "VAR V" + std::to_string(i) + " : " + v.type + " AT HR " +
                std::to_string(v.address) + "\n";
    }
    return text;
}

struct Row {
    std::string device;
    std::string mode;
    double requestsPerCycle = 0;
    double median = 0, p99 = 0, mean = 0;  // µs per cycle
};

double Rank(const std::vector<double>& sorted, double p) {
    const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::max<std::size_t>(k, 1) - 1];
}

// Polls the items through a plan of `options` for `cycles` cycles; nothing when an item failed.
std::optional<Row> Poll(zal::modbus::Client& client, const std::vector<PlanItem>& items,
                        const zal::access::plan::PlanOptions& options, int cycles) {
    EngineReader reader(client);
    zal::access::plan::ReadPlan plan(items, options);
    std::vector<zal::access::plan::ItemResult> results;
    std::vector<double> us;
    std::size_t requests = 0;
    for (int cycle = -kWarmUpCycles; cycle < cycles; ++cycle) {
        const Clock::time_point before = Clock::now();
        const std::size_t sent = plan.Read(reader, results);
        const Clock::time_point after = Clock::now();
        for (const auto& result : results) {
            if (result.error != Error::Success) {
                std::fprintf(stderr, "read_plan_bench: an item failed: %ls\n",
                             result.reason.c_str());
                return std::nullopt;
            }
        }
        if (cycle >= 0) {
            requests += sent;
            us.push_back(std::chrono::duration<double, std::micro>(after - before).count());
        }
    }
    Row row;
    row.requestsPerCycle = static_cast<double>(requests) / cycles;
    row.mean = 0;
    for (const double u : us) {
        row.mean += u;
    }
    row.mean /= static_cast<double>(us.size());
    std::sort(us.begin(), us.end());
    row.median = Rank(us, 0.5);
    row.p99 = Rank(us, 0.99);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--cycles=")) {
            cycles = std::max(1, std::atoi(argv[i] + 9));
        } else {
            std::fprintf(stderr, "usage: read_plan_bench [--cycles=N]\n");
            return 2;
        }
    }
    const std::vector<Variable> variables = Scatter();
    std::vector<PlanItem> items;
    for (const Variable& v : variables) {
        PlanItem item;
        item.area = RegisterArea::HoldingRegisters;
        item.address = v.address;
        item.type = {v.element, 0};
        items.push_back(item);
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("read_plan_bench." + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(folder);

    struct Mode {
        const char* name;
        bool merge;
        std::uint32_t gap;
    };
    const Mode modes[] = {{"no-merge", false, 8}, {"merged", true, 8}, {"max-gap 32", true, 32}};
    std::vector<Row> rows;
    bool ok = true;
    const std::filesystem::path symbols = folder / "readplan.sym";
    std::ofstream(symbols) << SymbolsText(variables);
    for (const bool zeros : {false, true}) {
        const std::string device = zeros ? "every register served" : "holes answer exception 2";
        zal::test_support::SimulatorProcess simulator({"--symbols", symbols.string(),
                                                       "--no-identity", "--quiet", "--unowned",
                                                       zeros ? "zero" : "exception"});
        if (!simulator.Start()) {
            std::fprintf(stderr, "read_plan_bench: %s\n", simulator.Error().c_str());
            ok = false;
            break;
        }
        std::string reason;
        const auto address = zal::modbus::NumericAddress("127.0.0.1", simulator.Port(), reason);
        zal::modbus::Client client(std::make_unique<zal::modbus::TcpStream>(*address),
                                   zal::modbus::Framing::Mbap);
        if (!client.Open(Clock::now() + std::chrono::milliseconds(500)).Ok()) {
            std::fprintf(stderr, "read_plan_bench: could not connect to the simulator\n");
            ok = false;
            break;
        }
        for (const Mode& mode : modes) {
            zal::access::plan::PlanOptions options;
            options.merge = mode.merge;
            options.maxGapRegisters = mode.gap;
            std::optional<Row> row = Poll(client, items, options, cycles);
            if (!row) {
                ok = false;
                continue;
            }
            row->device = device;
            row->mode = mode.name;
            rows.push_back(*row);
        }
    }
    std::filesystem::remove_all(folder);

    std::printf("read plan: %d variables over HR 0..%u, %d cycles per mode\n", kVariables,
                kRegisters - 1, cycles);
    std::string json = "{\"variables\":" + std::to_string(kVariables) +
                       ",\"cycles\":" + std::to_string(cycles) + ",\"rows\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // The cycle time without merging on the same device, over this one.
        double ratio = 0;
        for (const Row& other : rows) {
            if (other.device == r.device && other.mode == "no-merge") {
                ratio = other.median / r.median;
            }
        }
        std::printf(
            "  %-26s %-11s %7.2f requests/cycle, cycle µs median %8.1f p99 %8.1f mean "
            "%8.1f, no-merge/this %.2f\n",
            r.device.c_str(), r.mode.c_str(), r.requestsPerCycle, r.median, r.p99, r.mean, ratio);
        char line[400];
        std::snprintf(line, sizeof line,
                      "%s{\"device\":\"%s\",\"mode\":\"%s\",\"requests_per_cycle\":%.2f,"
                      "\"cycle_us\":{\"median\":%.1f,\"p99\":%.1f,\"mean\":%.1f},"
                      "\"ratio_no_merge\":%.2f}",
                      i == 0 ? "" : ",", r.device.c_str(), r.mode.c_str(), r.requestsPerCycle,
                      r.median, r.p99, r.mean, ratio);
        json += line;
    }
    json += "]}";
    std::printf("%s\n", json.c_str());
    return ok ? 0 : 1;
}
