// Loopback read latency through the access library on a Modbus resource, next to raw libmodbus
// calls on the same server: median, p99 (nearest rank) and max per call, in microseconds.
//
//   modbus_bench [CALLS]      (default 20000 per row)
//
// It starts the loopback test server itself on a port of its own and stops it by its pid.

#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "access_library/Factory.h"
#include "test_support/ServerProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const wchar_t* kDevice = L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";

// One measured kind of call: it returns false when the call failed.
struct Row {
    const char* what;
    std::function<bool(int)> call;
    std::vector<double> us;
};

// Runs every row's call `calls` times, the rows taking turns in blocks of 500 so that a busy
// machine's drift spreads over all of them alike, and prints median, p99 and max of each.
void Measure(std::vector<Row>& rows, int calls) {
    for (Row& row : rows) {
        for (int i = 0; i < 200; ++i) {
            if (!row.call(i)) {
                std::fprintf(stderr, "%s: the call failed\n", row.what);
                std::exit(1);
            }
        }
    }
    constexpr int kBlock = 500;
    for (int done = 0; done < calls; done += kBlock) {
        for (Row& row : rows) {
            for (int i = done; i < std::min(calls, done + kBlock); ++i) {
                const auto start = Clock::now();
                const bool ok = row.call(i);
                row.us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                if (!ok) {
                    std::fprintf(stderr, "%s: call %d failed\n", row.what, i);
                    std::exit(1);
                }
            }
        }
    }
    for (Row& row : rows) {
        std::vector<double>& us = row.us;
        std::sort(us.begin(), us.end());
        const auto rank = [&](double p) {
            const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(us.size())));
            return us[std::max<std::size_t>(k, 1) - 1];
        };
        std::printf("%-46s median %7.1f  p99 %7.1f  max %8.1f\n", row.what, rank(0.5), rank(0.99),
                    us.back());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    zal::test_support::ServerProcess server(ZAL_MODBUS_TEST_SERVER, {});
    if (!server.Start()) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }

    zal::access::ResourceEntry entry;
    entry.id = kDevice;
    entry.host = "127.0.0.1";
    entry.port = server.Port();
    entry.identityAt = 0;
    zal::access::LibraryOptions options;
    options.resourceFiles.emplace();  // no resource file, only this device
    options.resources.push_back(entry);
    auto lib = zal::access::CreateAccessLibrary(std::move(options));
    if (lib->LoadSymbols(L"" ZAL_TEST_SYMBOLS_FILE) != 0 || lib->OpenResource(kDevice) != 0) {
        std::fprintf(stderr, "open failed: %ls\n", lib->LastErrorText().c_str());
        return 1;
    }
    std::printf("%d calls per row, loopback, microseconds per call\n", calls);

    // Raw libmodbus on a connection of its own to the same server.
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.Port());
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "raw connect failed\n");
        return 1;
    }
    modbus_set_response_timeout(ctx, 0, 50000);
    modbus_set_byte_timeout(ctx, 0, 0);

    zal::Text value;
    zal::ErrorCode error = 0;
    zal::Variant range;
    std::uint16_t registers[8];
    const zal::Text pieces = L"Pieces";
    const zal::Text seconds = L"Seconds";
    std::vector<Row> rows;
    rows.push_back({"library ReadArrayElement Pieces[i] (1 reg)",
                    [&](int i) {
                        lib->ReadArrayElement(pieces, 1 + i % 8, value, error);
                        return error == 0;
                    },
                    {}});
    rows.push_back({"library ReadVariable Seconds (2 regs)",
                    [&](int) {
                        lib->ReadVariable(seconds, value, error);
                        return error == 0;
                    },
                    {}});
    rows.push_back({"library ReadArrayRange Pieces[1..8] (8 regs)",
                    [&](int) {
                        lib->ReadArrayRange(pieces, 1, 8, range, error);
                        return error == 0;
                    },
                    {}});
    rows.push_back(
        {"raw modbus_read_registers (1 reg)",
         [&](int i) { return modbus_read_registers(ctx, 102 + i % 8, 1, registers) == 1; },
         {}});
    rows.push_back({"raw modbus_read_registers (8 regs)",
                    [&](int) { return modbus_read_registers(ctx, 102, 8, registers) == 8; },
                    {}});
    rows.push_back({"raw flush + set timeout + read (1 reg)",
                    [&](int i) {
                        modbus_flush(ctx);
                        modbus_set_response_timeout(ctx, 0, 50000);
                        return modbus_read_registers(ctx, 102 + i % 8, 1, registers) == 1;
                    },
                    {}});
    Measure(rows, calls);
    modbus_close(ctx);
    modbus_free(ctx);
    lib->Close();
    return 0;
}
