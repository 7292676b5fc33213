// The cost of Modbus layouts in the symbols file (AT clauses and the overlap check) and of the
// identity block, at the sizes a project may reach. Runs inside library_bench.
#include <benchmark/benchmark.h>

#include <string>

#include "access_library/symbols/SymbolsParser.h"
#include "access_library/targets/modbus/IdentityBlock.h"

namespace {

// A name of four letters and digits for `i` (names compare without case), so that 1,000,000
// declarations fit into the 16 MiB a symbols file may take.
std::string ShortName(int i) {
    static const char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name(1, kCharacters[i % 26]);
    i /= 26;
    for (int k = 0; k < 3; ++k, i /= 36) {
        name += kCharacters[i % 36];
    }
    return name;
}

// 1,000,000 declarations: the first `located` fill the four areas one element each (INT on
// registers, BOOL on bits), the rest have no AT clause. With `overlap` the last one meets the
// first, so the search for the first overlapping line runs over everything.
std::string LaidOutSymbols(int located, bool overlap) {
    std::string text =
        "SYMBOLS 1\nPROJECT LAID_OUT\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
        "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\nORDER CDAB\n";
    static const char* const kAreas[] = {":INT AT HR ", ":INT AT IR ", ":BOOL AT CO ",
                                         ":BOOL AT DI "};
    const int count = 1'000'000;
    for (int i = 0; i < count; ++i) {
        text += "VAR " + ShortName(i);
        if (overlap && i == count - 1) {
            text += ":INT AT HR 65535\n";
        } else if (i < located) {
            // Addresses run backwards within each area, so the sort has work to do.
            text += kAreas[i % 4] + std::to_string(65535 - i / 4) + "\n";
        } else {
            text += ":INT\n";
        }
    }
    return text;
}

void BM_ParseLaidOutSymbols(benchmark::State& state) {
    const bool overlap = state.range(1) != 0;
    const std::string text = LaidOutSymbols(static_cast<int>(state.range(0)), overlap);
    for (auto _ : state) {
        auto result = zal::access::ParseSymbols(text, "laid-out.sym");
        if (result.project.has_value() == overlap) {
            state.SkipWithError("unexpected parse result");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
// Arguments: located declarations (0, or all four areas full), and whether one overlaps.
BENCHMARK(BM_ParseLaidOutSymbols)
    ->Args({0, 0})
    ->Args({262144, 0})
    ->Args({262144, 1})
    ->Unit(benchmark::kMillisecond);

// Decoding the identity block of 2,500 DINTs, about as large as the input registers can hold.
void BM_DecodeIdentityBlock(benchmark::State& state) {
    zal::access::Project project{"BLOCK", {}, {}};
    for (int i = 0; i < 2500; ++i) {
        zal::access::VariableDecl decl;
        decl.name = "Variable" + std::to_string(i);
        decl.location = zal::access::RegisterLocation{zal::access::RegisterArea::HoldingRegisters,
                                                      static_cast<std::uint16_t>(2 * i)};
        project.variables.push_back(decl);
    }
    std::string reason;
    const auto block = zal::access::modbus::EncodeIdentityBlock(project, 0, reason);
    if (!block) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const std::span<const std::uint16_t> registers(*block);
    for (auto _ : state) {
        const auto header = zal::access::modbus::DecodeIdentityHeader(registers, reason);
        const auto directory = zal::access::modbus::DecodeIdentityDirectory(
            registers.subspan(header->headerLength), header->entries, reason);
        if (!directory) {
            state.SkipWithError(reason.c_str());
            break;
        }
        benchmark::DoNotOptimize(directory->data());
    }
}
BENCHMARK(BM_DecodeIdentityBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
