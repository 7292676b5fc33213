// Drives the library's public interface with arbitrary sequences of calls, names, indices and
// texts, over resource files the input names, and checks its promises on every call: a failing
// call sets a non-zero code or flag and a non-empty LastErrorText, a succeeding one sets 0, every
// LastErrorText is at most 1,024 characters long and holds no control or bidirectional
// formatting character (those of opens that read resource files or fail to reach a device among
// them), IsOpen answers 0 or -1, checksums are 0 while nothing is open, and a failing write
// changes nothing that a read can see.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access_library/Factory.h"
#include "access_library/targets/simulated/TestProject.h"
#include "test_support/MessageCheck.h"

namespace {

using zal::AccessLibrary;
using zal::ErrorCode;
using zal::Text;
using zal::Variant;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A code or flag of 0 means success; any other value must come with an explanation, and no
// explanation may be overlong or garbled.
void CheckOutcome(AccessLibrary& library, ErrorCode code) {
    const Text text = library.LastErrorText();
    if (code != 0) {
        Require(!text.empty());
    }
    Require(zal::access::testing::MessageFault(text).empty());
}

// Characters that garble a message shown as they are: line ends, bidirectional controls,
// invisible format characters, surrogates, and values beyond Unicode.
const std::vector<wchar_t> kHostile = {L'\n',
                                       L'\r',
                                       L'\t',
                                       L'\x85',
                                       L'\x202E',
                                       L'\x202B',
                                       L'\x2066',
                                       L'\x2067',
                                       L'\x2069',
                                       L'\x200F',
                                       L'\x061C',
                                       L'\x200B',
                                       L'\xFEFF',
                                       L'\x2028',
                                       static_cast<wchar_t>(0xD800),
                                       static_cast<wchar_t>(0x110000),
                                       static_cast<wchar_t>(-1)};

// A known text, or one of up to 48 bytes taken as characters, some of them hostile ones, now and
// then repeated to thousands of characters.
Text PickText(FuzzedDataProvider& in, const std::vector<Text>& known) {
    if (in.ConsumeBool()) {
        return known[in.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
    }
    const std::string bytes = in.ConsumeRandomLengthString(48);
    Text text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(byte >= 0xF0 ? kHostile[byte % kHostile.size()]
                                    : static_cast<wchar_t>(byte));
    }
    if (!text.empty() && in.ConsumeIntegralInRange<int>(0, 15) == 0) {
        const Text unit = text;
        while (text.size() < 4000) {
            text += unit;
        }
    }
    return text;
}

std::int32_t PickIndex(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        return in.ConsumeIntegralInRange<std::int32_t>(-1, 10);
    }
    return in.ConsumeIntegral<std::int32_t>();
}

const std::vector<Text> kNames = {L"Seconds",  L"Pieces", L"Position", L"Offset", L"OS",
                                  L"OS.par01", L"par01",  L"",         L"pieces", L"Missing"};
const std::vector<Text> kParameters = {L"par01", L"par02", L"", L"PAR01"};
const std::vector<Text> kValues = {L"0",     L"1000", L"-32768", L"32768", L"abc", L"",
                                   L"1e400", L"nan",  L"1.5",    L" 7 ",   L"TRUE"};
const std::vector<Text> kIds = {zal::access::kTestTargetResourceId,
                                L"{6c053b0a-9cfe-4fa6-ad1a-63df03c979cb}",
                                L"{00000000-0000-0000-0000-000000000000}",
                                L"",
                                L"{bad}",
                                L"{F0000000-0000-4000-8000-000000000001}",
                                L"{F0000000-0000-4000-8000-000000000002}",
                                L"{f0000000-0000-4000-8000-000000000003}",
                                L"{F0000000-0000-4000-8000-000000000004}"};
const std::vector<Text> kFiles = {L"" ZAL_TEST_SYMBOLS_FILE, L"/nonexistent/x.sym", L"/", L""};

// A resource file: the fuzzer's own (ZAL_FUZZ_RESOURCES_FILE, whose devices cannot be reached), a
// folder, a device, or a name of up to 48 bytes in a folder that does not exist, now and then
// repeated to hundreds of characters. No name leaves that folder, so no other file is read.
std::string PickFile(FuzzedDataProvider& in) {
    static const std::vector<std::string> kKnown = {ZAL_FUZZ_RESOURCES_FILE, "/", "/dev/null", ""};
    if (in.ConsumeBool()) {
        return kKnown[in.ConsumeIntegralInRange<std::size_t>(0, kKnown.size() - 1)];
    }
    std::string name = in.ConsumeRandomLengthString(48);
    for (char& c : name) {
        c = c == '/' ? '_' : c;
    }
    if (!name.empty() && in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        const std::string unit = name;
        while (name.size() < 600) {
            name += unit;
        }
    }
    return "/nonexistent-zolv-access-fuzz/" + name;
}

// Reads what a single-value write of that kind would change, to compare after a failed write.
struct Probe {
    Text value;
    ErrorCode flag = 0;
    friend bool operator==(const Probe&, const Probe&) = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto now = std::chrono::steady_clock::time_point{};
    // The resource files the input names, up to eight (none: only the built-in resource).
    zal::access::LibraryOptions options;
    options.clock = [&now] { return now; };
    options.resourceFiles.emplace(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (std::string& file : *options.resourceFiles) {
        file = PickFile(in);
    }
    auto library = zal::access::CreateAccessLibrary(std::move(options));
    Require(library != nullptr);
    AccessLibrary& lib = *library;
    Variant kept;  // the output of every range read of this input

    for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call) {
        now += std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 3000));
        const zal::Bool16 open = lib.IsOpen();
        Require(open == 0 || open == -1);
        if (open == 0) {
            Require(lib.ProjectChecksumCode() == 0 && lib.TargetChecksumSymbols() == 0);
        }
        ErrorCode flag = 12345;
        Text value = L"untouched";
        switch (in.ConsumeIntegralInRange<int>(0, 14)) {
            case 0:
                CheckOutcome(lib, lib.LoadSymbols(PickText(in, kFiles)));
                break;
            case 1:
                CheckOutcome(lib, lib.OpenResource(PickText(in, kIds)));
                break;
            case 2:
                CheckOutcome(lib, lib.Close());
                break;
            case 3:
                lib.ReadVariable(PickText(in, kNames), value, flag);
                CheckOutcome(lib, flag);
                break;
            case 4:
                lib.ReadArrayElement(PickText(in, kNames), PickIndex(in), value, flag);
                CheckOutcome(lib, flag);
                break;
            case 5:
                lib.ReadIndexedElement(PickText(in, kNames), PickIndex(in), value, flag);
                CheckOutcome(lib, flag);
                break;
            case 6: {
                const std::int32_t first = PickIndex(in);
                lib.ReadMatrixElement(PickText(in, kNames), first, PickIndex(in), value, flag);
                CheckOutcome(lib, flag);
                break;
            }
            case 7: {
                const Text owner = PickText(in, kNames);
                lib.ReadParameter(owner, PickText(in, kParameters), value, flag);
                CheckOutcome(lib, flag);
                break;
            }
            case 8:
            case 9:
            case 10:
            case 11:
            case 12: {
                // A write, with the same element read before and after it.
                const int kind = in.ConsumeIntegralInRange<int>(0, 4);
                const Text name = PickText(in, kNames);
                const Text second = PickText(in, kParameters);
                const std::int32_t i = PickIndex(in);
                const std::int32_t j = PickIndex(in);
                const Text written = PickText(in, kValues);
                auto read = [&] {
                    Probe p;
                    switch (kind) {
                        case 0:
                            lib.ReadVariable(name, p.value, p.flag);
                            break;
                        case 1:
                            lib.ReadArrayElement(name, i, p.value, p.flag);
                            break;
                        case 2:
                            lib.ReadIndexedElement(name, i, p.value, p.flag);
                            break;
                        case 3:
                            lib.ReadMatrixElement(name, i, j, p.value, p.flag);
                            break;
                        default:
                            lib.ReadParameter(name, second, p.value, p.flag);
                            break;
                    }
                    if (p.flag != 0) {
                        p.value.clear();
                    }
                    return p;
                };
                const Probe before = read();
                switch (kind) {
                    case 0:
                        lib.WriteVariable(name, written, flag);
                        break;
                    case 1:
                        lib.WriteArrayElement(name, i, written, flag);
                        break;
                    case 2:
                        lib.WriteIndexedElement(name, i, written, flag);
                        break;
                    case 3:
                        lib.WriteMatrixElement(name, i, j, written, flag);
                        break;
                    default:
                        lib.WriteParameter(name, second, written, flag);
                        break;
                }
                CheckOutcome(lib, flag);
                // Seconds moves by itself only with the clock, which stands still here.
                if (flag != 0) {
                    Require(read() == before);
                }
                break;
            }
            case 13: {
                // Once into a fresh variant, once into the one kept from earlier reads: both give
                // the same array, and a failing read leaves the kept one as it was.
                const Text name = PickText(in, kNames);
                const std::int32_t first = PickIndex(in);
                const std::int32_t last = PickIndex(in);
                Variant values = Variant::FromText(L"older");
                lib.ReadArrayRange(name, first, last, values, flag);
                CheckOutcome(lib, flag);
                const Variant keptBefore = kept;
                ErrorCode keptFlag = 12345;
                lib.ReadArrayRange(name, first, last, kept, keptFlag);
                Require(keptFlag == flag);
                Require(flag == 0 ? kept == values : kept == keptBefore);
                break;
            }
            default: {
                const Text name = PickText(in, kNames);
                const std::int32_t first = PickIndex(in);
                const std::int32_t last = PickIndex(in);
                std::vector<Variant> elements;
                const int count = in.ConsumeIntegralInRange<int>(0, 10);
                for (int k = 0; k < count; ++k) {
                    elements.push_back(
                        in.ConsumeBool() ? Variant::FromText(PickText(in, kValues))
                                         : Variant::FromNumber(in.ConsumeFloatingPoint<double>()));
                }
                const std::int32_t lower = in.ConsumeBool() ? first : PickIndex(in);
                Variant before;
                ErrorCode beforeFlag = 0;
                lib.ReadArrayRange(name, first, last, before, beforeFlag);
                lib.WriteArrayRange(name, first, last, Variant::FromArray(lower, elements), flag);
                CheckOutcome(lib, flag);
                if (flag != 0 && beforeFlag == 0) {
                    Variant after;
                    ErrorCode afterFlag = 0;
                    lib.ReadArrayRange(name, first, last, after, afterFlag);
                    Require(afterFlag == 0 && after == before);
                }
                break;
            }
        }
    }
    return 0;
}
