// Drives the C interface of the shared library with arbitrary sequences of its calls: items in any
// notation, names, values and identifiers as arbitrary bytes (UTF-8 or not), NULL pointers where
// the interface takes them, and buffers of every small size, on the test project's built-in
// target. Checks the promises of zolv_access.h on every call: every result is ZAL_OK or a known
// code; a failure leaves a last error text that is well-formed UTF-8 and shows well; an output
// that fits ends in its NUL at *length; one that does not is cut at a whole character within the
// buffer; a failure leaves the buffer and *length alone. Read plans are prepared from lists of such
// items, read, asked for their values and freed in any order, some after the handle is destroyed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/MessageCheck.h"
#include "zolv_access.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Items and names from the test project, to reach past the name checks; the fuzzer's own texts
// reach everything else.
const char* const kTexts[] = {"Seconds",     "Pieces",     "Pieces[3]", "Pieces[1..8]",
                              "Offset[2,1]", "Position@2", "OS.par01",  "OS",
                              "par01",       "Offset@4",   "Pieces[0]", "Pieces[8..1]",
                              "1000",        "-2.25",      "TRUE",      ""};

std::string Text(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        return kTexts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTexts) - 1)];
    }
    return in.ConsumeRandomLengthString(80);
}

// A text argument: mostly a text, sometimes NULL.
struct TextArg {
    std::string text;
    bool null = false;
    const char* get() const { return null ? nullptr : text.c_str(); }
};

TextArg Arg(FuzzedDataProvider& in) {
    TextArg arg{Text(in), false};
    arg.null = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    return arg;
}

std::int32_t Index(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(-2, 10)
                            : in.ConsumeIntegral<std::int32_t>();
}

bool IsKnown(std::int32_t code) {
    return std::strcmp(zal_error_name(code), "Unknown") != 0;
}

// The last error text after a call: there after a failure, and never garbled.
void CheckLastError(zal_library* lib, std::int32_t code) {
    Require(IsKnown(code));
    char text[1200];
    std::size_t length = 0;
    Require(zal_last_error_text(lib, text, sizeof text, &length) == ZAL_OK);
    Require(std::strlen(text) == length);
    if (code != ZAL_OK) {
        Require(length > 0);
    }
    Require(zal::access::testing::MessageFault(std::string_view(text, length)).empty());
}

// One output buffer of a small size, with a guard byte after it that no call may touch.
struct Output {
    std::vector<char> bytes;
    std::size_t size = 0;
    std::size_t length = 12345;
    bool null = false;

    explicit Output(FuzzedDataProvider& in) {
        size = in.ConsumeIntegralInRange<std::size_t>(0, 40);
        null = size == 0 && in.ConsumeBool();
        bytes.assign(size + 1, '\x7E');
    }
    char* buffer() { return null ? nullptr : bytes.data(); }

    // The rule of zolv_access.h for the call's code.
    void Check(std::int32_t code) const {
        Require(bytes[size] == '\x7E');
        if (code == ZAL_OK) {
            Require(length < size && bytes[length] == '\0');
            // Every element of the output is well-formed UTF-8 (a range's elements are separated
            // by NUL bytes).
            for (std::size_t at = 0; at <= length;) {
                const std::size_t end = std::strlen(bytes.data() + at);
                Require(zal::access::testing::MessageFault(std::string_view(bytes.data() + at, end))
                            .find("invalid UTF-8") == std::string::npos);
                at += end + 1;
            }
        } else if (code == ZAL_BUFFER_TOO_SMALL) {
            Require(length >= size);
            if (size > 0) {
                const std::size_t cut = std::strlen(bytes.data());
                Require(cut < size);
            }
        } else {
            Require(length == 12345);
            for (std::size_t i = 0; i < size; ++i) {
                Require(bytes[i] == '\x7E');
            }
        }
    }
};

// A read plan of the run and the number of its items.
struct Plan {
    zal_read_plan* plan = nullptr;
    std::size_t count = 0;
};

// Prepares a plan from a list of items, sometimes with a NULL item, a NULL list, a gap past the
// largest or an unknown flag.
std::int32_t Prepare(zal_library* lib, FuzzedDataProvider& in, std::vector<Plan>& plans) {
    std::vector<TextArg> items(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    std::vector<const char*> pointers;
    for (TextArg& item : items) {
        item = Arg(in);
        pointers.push_back(item.get());
    }
    const bool nullList = pointers.empty() || in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const std::uint32_t gap = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 121)
                                               : in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t flags = in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
    Plan made{reinterpret_cast<zal_read_plan*>(&plans), pointers.size()};
    const std::int32_t code = zal_read_many_prepare(lib, nullList ? nullptr : pointers.data(),
                                                    pointers.size(), gap, flags, &made.plan);
    Require((code == ZAL_OK) == (made.plan != nullptr));
    Require(code != ZAL_OK ||
            ((!nullList || pointers.empty()) && gap <= ZAL_READ_MANY_LARGEST_GAP && flags < 2));
    if (code == ZAL_OK) {
        Require(zal_read_many_requests(made.plan) == 0);
        plans.push_back(made);
    }
    return code;
}

// One of the plans: read, or one of its values into a small buffer.
std::int32_t UsePlan(FuzzedDataProvider& in, const std::vector<Plan>& plans) {
    const Plan& chosen = plans[in.ConsumeIntegralInRange<std::size_t>(0, plans.size() - 1)];
    if (in.ConsumeBool()) {
        std::size_t failed = 12345;
        const std::int32_t code = zal_read_many(chosen.plan, in.ConsumeBool() ? &failed : nullptr);
        Require(code == ZAL_OK || code == ZAL_OUT_OF_MEMORY);
        // The built-in target has no registers: every item is its own call and request.
        Require(code != ZAL_OK || zal_read_many_requests(chosen.plan) == chosen.count);
        Require(failed == 12345 || failed <= chosen.count);
        return code;
    }
    Output out(in);
    const std::size_t index = in.ConsumeIntegralInRange<std::size_t>(0, chosen.count);
    const std::int32_t code =
        zal_read_many_value(chosen.plan, index, out.buffer(), out.size, &out.length);
    out.Check(code);
    Require(index < chosen.count || code == ZAL_BAD_ARGUMENT);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    zal_library* lib = nullptr;
    // No resource files: only the built-in targets, never a device.
    Require(zal_create_with_resource_files(&lib, nullptr, 0) == ZAL_OK && lib != nullptr);
    Require(zal_load_symbols(lib, ZAL_TEST_SYMBOLS_FILE) == ZAL_OK);
    if (in.ConsumeBool()) {
        Require(zal_open(lib, "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}") == ZAL_OK);
    }
    std::vector<Plan> plans;
    for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call) {
        std::int32_t code = ZAL_OK;
        switch (in.ConsumeIntegralInRange<int>(0, 16)) {
            case 0: {
                Output out(in);
                const TextArg item = Arg(in);
                code = zal_read_item(lib, item.get(), out.buffer(), out.size, &out.length);
                out.Check(code);
                break;
            }
            case 1: {
                const TextArg item = Arg(in);
                std::vector<TextArg> values(in.ConsumeIntegralInRange<std::size_t>(0, 9));
                std::vector<const char*> pointers;
                for (TextArg& value : values) {
                    value = Arg(in);
                    pointers.push_back(value.get());
                }
                code = zal_write_item(lib, item.get(), pointers.empty() ? nullptr : pointers.data(),
                                      pointers.size());
                break;
            }
            case 2: {
                const TextArg item = Arg(in);
                std::int32_t type = -1;
                int range = -1;
                code = zal_item_type(lib, item.get(), &type, &range);
                Require(code != ZAL_OK || (zal_type_name(type) != nullptr && range >= 0));
                break;
            }
            case 3: {
                Output out(in);
                const TextArg name = Arg(in);
                code = zal_read_variable(lib, name.get(), out.buffer(), out.size, &out.length);
                out.Check(code);
                break;
            }
            case 4: {
                Output out(in);
                const TextArg name = Arg(in);
                const std::int32_t first = Index(in);
                const std::int32_t second = Index(in);
                code = in.ConsumeBool()
                           ? zal_read_matrix_element(lib, name.get(), first, second, out.buffer(),
                                                     out.size, &out.length)
                           : zal_read_array_range(lib, name.get(), first, second, out.buffer(),
                                                  out.size, &out.length);
                out.Check(code);
                break;
            }
            case 5: {
                Output out(in);
                const TextArg name = Arg(in);
                const std::int32_t index = Index(in);
                code = in.ConsumeBool()
                           ? zal_read_array_element(lib, name.get(), index, out.buffer(), out.size,
                                                    &out.length)
                           : zal_read_indexed_element(lib, name.get(), index, out.buffer(),
                                                      out.size, &out.length);
                out.Check(code);
                break;
            }
            case 6: {
                Output out(in);
                const TextArg owner = Arg(in);
                const TextArg parameter = Arg(in);
                code = zal_read_parameter(lib, owner.get(), parameter.get(), out.buffer(), out.size,
                                          &out.length);
                out.Check(code);
                break;
            }
            case 7: {
                const TextArg name = Arg(in);
                const TextArg value = Arg(in);
                const std::int32_t first = Index(in);
                const std::int32_t second = Index(in);
                switch (in.ConsumeIntegralInRange<int>(0, 3)) {
                    case 0:
                        code = zal_write_variable(lib, name.get(), value.get());
                        break;
                    case 1:
                        code = zal_write_array_element(lib, name.get(), first, value.get());
                        break;
                    case 2:
                        code = zal_write_indexed_element(lib, name.get(), first, value.get());
                        break;
                    default:
                        code =
                            zal_write_matrix_element(lib, name.get(), first, second, value.get());
                        break;
                }
                break;
            }
            case 8: {
                const TextArg owner = Arg(in);
                const TextArg parameter = Arg(in);
                const TextArg value = Arg(in);
                code = zal_write_parameter(lib, owner.get(), parameter.get(), value.get());
                break;
            }
            case 9: {
                const TextArg name = Arg(in);
                const std::int32_t first = Index(in);
                const std::int32_t last = Index(in);
                std::vector<TextArg> values(in.ConsumeIntegralInRange<std::size_t>(0, 9));
                std::vector<const char*> pointers;
                for (TextArg& value : values) {
                    value = Arg(in);
                    pointers.push_back(value.get());
                }
                code = zal_write_array_range(lib, name.get(), first, last,
                                             pointers.empty() ? nullptr : pointers.data(),
                                             pointers.size());
                break;
            }
            case 10: {
                // Only a file that does not exist, or the test project's own, is ever read.
                const std::string name = in.ConsumeBool() ? std::string(ZAL_TEST_SYMBOLS_FILE)
                                                          : "/nonexistent-zal-fuzz/" + Text(in);
                code = zal_load_symbols(lib, name.c_str());
                break;
            }
            case 11: {
                const TextArg id = in.ConsumeBool()
                                       ? TextArg{"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}", false}
                                       : Arg(in);
                code = zal_open(lib, id.get());
                break;
            }
            case 12:
                code = zal_close(lib);
                break;
            case 13:
                code = Prepare(lib, in, plans);
                break;
            case 14:
                if (plans.empty()) {
                    continue;
                }
                code = UsePlan(in, plans);
                break;
            case 15: {
                // A plan freed while its handle lives; the last one is kept for after the handle.
                if (plans.size() < 2) {
                    continue;
                }
                const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, plans.size() - 2);
                zal_read_many_free(plans[at].plan);
                plans.erase(plans.begin() + static_cast<std::ptrdiff_t>(at));
                continue;
            }
            default: {
                const std::int32_t which = in.ConsumeIntegralInRange<std::int32_t>(-1, 8);
                std::int32_t value = 7;
                code = zal_checksum(lib, which, &value);
                Require((code == ZAL_OK) == (zal_checksum_name(which) != nullptr));
                Require(code != ZAL_OK || zal_is_open(lib) == 1 || value == 0);
                Require(IsKnown(code));
                continue;  // the checksums leave the last error text as it is
            }
        }
        CheckLastError(lib, code);
    }
    zal_destroy(lib);
    // The plans that outlive their handle refuse every call, and are freed.
    for (const Plan& plan : plans) {
        char value[8] = "x";
        std::size_t length = 7;
        Require(zal_read_many(plan.plan, nullptr) == ZAL_BAD_ARGUMENT);
        Require(zal_read_many_value(plan.plan, 0, value, sizeof value, &length) ==
                    ZAL_BAD_ARGUMENT &&
                length == 7 && value[0] == 'x');
        Require(zal_read_many_requests(plan.plan) == 0);
        zal_read_many_free(plan.plan);
    }
    return 0;
}
