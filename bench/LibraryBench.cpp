// The access library's cost per call on the embedded simulated target: each read and write kind,
// the range read and write, the nine calls of one display refresh, loading the test project's
// symbols file, parsing a large generated symbols text, and loading and opening a symbols file at
// the documented limits (1,000,000 declarations) with its peak memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "access_library/Factory.h"
#include "access_library/symbols/SymbolsParser.h"
#include "access_library/targets/simulated/TestProject.h"
#include "access_library/text/Errors.h"

namespace {

using zal::AccessLibrary;
using zal::ErrorCode;
using zal::Text;
using zal::Variant;

// The names and value texts the calls take, built once as the window logic holds them, so that the
// figures are the library's own and not those of building a text per call.
const Text kSeconds = L"Seconds";
const Text kPieces = L"Pieces";
const Text kPosition = L"Position";
const Text kOffset = L"Offset";
const Text kOS = L"OS";
const Text kPar01 = L"par01";
const Text kZero = L"0";
const Text kThousand = L"1000";

// A library with the test project's symbols loaded and its resource open.
std::unique_ptr<AccessLibrary> OpenTestLibrary() {
    auto library = zal::access::CreateAccessLibrary();
    if (library->LoadSymbols(L"" ZAL_TEST_SYMBOLS_FILE) != 0 ||
        library->OpenResource(zal::access::kTestTargetResourceId) != 0) {
        std::abort();
    }
    return library;
}

void CheckFlag(benchmark::State& state, ErrorCode flag) {
    if (flag != 0) {
        state.SkipWithError("the call failed");
    }
}

// Times one call per iteration on an open test library; `call` gets the library, the iteration
// number (to walk through the elements) and the error flag, which must end at 0.
template <typename Call>
void MeasureCalls(benchmark::State& state, Call call) {
    auto lib = OpenTestLibrary();
    ErrorCode flag = 0;
    std::int32_t n = 0;
    for (auto _ : state) {
        call(*lib, n, flag);
        ++n;
    }
    CheckFlag(state, flag);
}

// The single-value reads; each keeps its output text from call to call, as the window does.
template <typename Read>
void MeasureReads(benchmark::State& state, Read read) {
    Text value;
    MeasureCalls(state, [&](AccessLibrary& lib, std::int32_t n, ErrorCode& flag) {
        read(lib, n, value, flag);
        benchmark::DoNotOptimize(value.data());
    });
}

void BM_ReadVariable(benchmark::State& state) {
    MeasureReads(state, [](AccessLibrary& lib, std::int32_t, Text& value, ErrorCode& flag) {
        lib.ReadVariable(kSeconds, value, flag);
    });
}
BENCHMARK(BM_ReadVariable);

void BM_ReadArrayElement(benchmark::State& state) {
    MeasureReads(state, [](AccessLibrary& lib, std::int32_t n, Text& value, ErrorCode& flag) {
        lib.ReadArrayElement(kPieces, n % 8 + 1, value, flag);
    });
}
BENCHMARK(BM_ReadArrayElement);

void BM_ReadIndexedElement(benchmark::State& state) {
    MeasureReads(state, [](AccessLibrary& lib, std::int32_t n, Text& value, ErrorCode& flag) {
        lib.ReadIndexedElement(kPosition, n % 2 + 1, value, flag);
    });
}
BENCHMARK(BM_ReadIndexedElement);

void BM_ReadMatrixElement(benchmark::State& state) {
    MeasureReads(state, [](AccessLibrary& lib, std::int32_t n, Text& value, ErrorCode& flag) {
        lib.ReadMatrixElement(kOffset, n / 2 % 2 + 1, n % 2 + 1, value, flag);
    });
}
BENCHMARK(BM_ReadMatrixElement);

void BM_ReadParameter(benchmark::State& state) {
    MeasureReads(state, [](AccessLibrary& lib, std::int32_t, Text& value, ErrorCode& flag) {
        lib.ReadParameter(kOS, kPar01, value, flag);
    });
}
BENCHMARK(BM_ReadParameter);

void BM_ReadArrayRange(benchmark::State& state) {
    Variant values;
    MeasureCalls(state, [&](AccessLibrary& lib, std::int32_t, ErrorCode& flag) {
        lib.ReadArrayRange(kPieces, 1, 8, values, flag);
        benchmark::DoNotOptimize(&values);
    });
}
BENCHMARK(BM_ReadArrayRange);

void BM_WriteVariable(benchmark::State& state) {
    MeasureCalls(state, [](AccessLibrary& lib, std::int32_t, ErrorCode& flag) {
        lib.WriteVariable(kSeconds, kZero, flag);
    });
}
BENCHMARK(BM_WriteVariable);

void BM_WriteArrayElement(benchmark::State& state) {
    MeasureCalls(state, [](AccessLibrary& lib, std::int32_t n, ErrorCode& flag) {
        lib.WriteArrayElement(kPieces, n % 8 + 1, kThousand, flag);
    });
}
BENCHMARK(BM_WriteArrayElement);

void BM_WriteIndexedElement(benchmark::State& state) {
    MeasureCalls(state, [](AccessLibrary& lib, std::int32_t n, ErrorCode& flag) {
        lib.WriteIndexedElement(kPosition, n % 2 + 1, kZero, flag);
    });
}
BENCHMARK(BM_WriteIndexedElement);

void BM_WriteMatrixElement(benchmark::State& state) {
    MeasureCalls(state, [](AccessLibrary& lib, std::int32_t n, ErrorCode& flag) {
        lib.WriteMatrixElement(kOffset, n / 2 % 2 + 1, n % 2 + 1, kZero, flag);
    });
}
BENCHMARK(BM_WriteMatrixElement);

void BM_WriteParameter(benchmark::State& state) {
    MeasureCalls(state, [](AccessLibrary& lib, std::int32_t, ErrorCode& flag) {
        lib.WriteParameter(kOS, kPar01, kZero, flag);
    });
}
BENCHMARK(BM_WriteParameter);

void BM_WriteArrayRange(benchmark::State& state) {
    std::vector<Variant> texts;
    for (int i = 1; i <= 8; ++i) {
        texts.push_back(Variant::FromText(std::to_wstring(1000 * i)));
    }
    const Variant values = Variant::FromArray(1, texts);
    MeasureCalls(state, [&](AccessLibrary& lib, std::int32_t, ErrorCode& flag) {
        lib.WriteArrayRange(kPieces, 1, 8, values, flag);
    });
}
BENCHMARK(BM_WriteArrayRange);

// What one display refresh asks of the library while a resource is open.
void BM_DisplayRefreshCalls(benchmark::State& state) {
    auto lib = OpenTestLibrary();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib->IsOpen());
        benchmark::DoNotOptimize(lib->ProjectChecksumCode());
        benchmark::DoNotOptimize(lib->ProjectChecksumConfiguration());
        benchmark::DoNotOptimize(lib->ProjectChecksumSources());
        benchmark::DoNotOptimize(lib->ProjectChecksumSymbols());
        benchmark::DoNotOptimize(lib->TargetChecksumCode());
        benchmark::DoNotOptimize(lib->TargetChecksumConfiguration());
        benchmark::DoNotOptimize(lib->TargetChecksumSources());
        benchmark::DoNotOptimize(lib->TargetChecksumSymbols());
    }
}
BENCHMARK(BM_DisplayRefreshCalls);

void BM_LoadTestSymbolsFile(benchmark::State& state) {
    auto lib = zal::access::CreateAccessLibrary();
    for (auto _ : state) {
        if (lib->LoadSymbols(L"" ZAL_TEST_SYMBOLS_FILE) != 0) {
            state.SkipWithError("LoadSymbols failed");
            break;
        }
    }
}
BENCHMARK(BM_LoadTestSymbolsFile);

// A symbols text of 10,000 declarations of every kind.
std::string GeneratedSymbols() {
    std::string text =
        "SYMBOLS 1\nPROJECT GENERATED\nCHECKSUM CODE 0x12345678\n"
        "CHECKSUM CONFIGURATION 0x9ABCDEF0\nCHECKSUM SOURCES 0x0F0F0F0F\n"
        "CHECKSUM SYMBOLS 0xF0F0F0F0\n";
    static const char* const kShapes[] = {" : DINT\n", " : ARRAY[1..8] OF INT\n",
                                          " : ARRAY[0..3, 1..4] OF LREAL\n",
                                          " : STRING[40]  # a comment\n", " : BOOL\n"};
    for (int i = 0; i < 10000; ++i) {
        if (i % 6 == 5) {
            text +=
                "PARAM Owner" + std::to_string(i / 100) + ".par" + std::to_string(i) + " : REAL\n";
        } else {
            text += "VAR Variable" + std::to_string(i) + kShapes[i % 5];
        }
    }
    return text;
}

void BM_ParseGeneratedSymbols(benchmark::State& state) {
    const std::string text = GeneratedSymbols();
    for (auto _ : state) {
        auto result = zal::access::ParseSymbols(text, "generated.sym");
        if (!result.project) {
            state.SkipWithError(result.error.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(result.project->variables.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseGeneratedSymbols)->Unit(benchmark::kMillisecond);

// A symbols file of `count` declarations of one element each, all within the 16 MiB limit:
// scalars of every type and parameters of 100 owners, and Seconds, which the test target has.
// Written once per count into a folder that goes away with the process.
class HugeSymbolsFile {
public:
    explicit HugeSymbolsFile(int count) {
        char folder[] = "/tmp/zal-library-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::abort();
        }
        folder_ = folder;
        path_ = folder_ / "huge.sym";
        std::string text =
            "SYMBOLS 1\nPROJECT HUGE\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
            "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\nVAR Seconds : DINT\n";
        static const char* const kTypes[] = {"DINT", "INT",  "BOOL",   "REAL", "LREAL",
                                             "DINT", "BOOL", "STRING", "INT"};
        for (int i = 1; i < count; ++i) {
            if (i % 10 == 9) {
                text += "PARAM o" + Base36(i % 100, 2) + ".p" + Base36(i, 4) + ":REAL\n";
            } else {
                text += "VAR v" + Base36(i, 4) + ':' + kTypes[i % 10] + '\n';
            }
        }
        if (text.size() > 16u * 1024u * 1024u) {
            std::abort();
        }
        std::ofstream(path_, std::ios::binary) << text;
    }
    HugeSymbolsFile(const HugeSymbolsFile&) = delete;
    HugeSymbolsFile& operator=(const HugeSymbolsFile&) = delete;
    ~HugeSymbolsFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    Text Name() const { return path_.wstring(); }

private:
    static std::string Base36(int value, int digits) {
        std::string out(static_cast<std::size_t>(digits), '0');
        for (int k = digits - 1; k >= 0; --k) {
            out[static_cast<std::size_t>(k)] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
            value /= 36;
        }
        return out;
    }

    std::filesystem::path folder_;
    std::filesystem::path path_;
};

// The process's peak resident memory (VmHWM) in KiB, and setting it back to what is resident now.
long PeakRssKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}
void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Times LoadSymbols of a file of `count` declarations in a fresh library and, when `open`, the
// OpenResource of the test target after it; reports both and the highest peak of resident memory
// during one iteration, in MiB.
void MeasureHugeLoad(benchmark::State& state, int count, bool open) {
    static const HugeSymbolsFile accepted(1'000'000);
    static const HugeSymbolsFile refused(1'000'001);
    const Text name = (count == 1'000'000 ? accepted : refused).Name();
    const ErrorCode expected = open ? 0 : zal::access::ToCode(zal::access::Error::ParseError);
    double loadMs = 0;
    double openMs = 0;
    long peakKib = 0;
    for (auto _ : state) {
        ResetPeakRss();
        auto lib = zal::access::CreateAccessLibrary();
        const auto start = std::chrono::steady_clock::now();
        if (lib->LoadSymbols(name) != expected) {
            state.SkipWithError("LoadSymbols gave another outcome");
            break;
        }
        loadMs += MillisecondsSince(start);
        if (open) {
            const auto opening = std::chrono::steady_clock::now();
            if (lib->OpenResource(zal::access::kTestTargetResourceId) != 0) {
                state.SkipWithError("OpenResource failed");
                break;
            }
            openMs += MillisecondsSince(opening);
        }
        state.SetIterationTime(MillisecondsSince(start) / 1000.0);
        peakKib = std::max(peakKib, PeakRssKib());
    }
    const auto iterations =
        static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["load_ms"] = loadMs / iterations;
    if (open) {
        state.counters["open_ms"] = openMs / iterations;
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKib) / 1024.0;
}

// 1,000,000 declarations, the most a project may have: LoadSymbols and OpenResource.
void BM_LoadAndOpenMillionDeclarations(benchmark::State& state) {
    MeasureHugeLoad(state, 1'000'000, true);
}
BENCHMARK(BM_LoadAndOpenMillionDeclarations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One declaration more: LoadSymbols refuses the file at its 1,000,001st element.
void BM_LoadMillionAndOneDeclarationsRefused(benchmark::State& state) {
    MeasureHugeLoad(state, 1'000'001, false);
}
BENCHMARK(BM_LoadMillionAndOneDeclarationsRefused)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
