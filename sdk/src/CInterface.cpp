// The C interface over the library's C++ interface: a handle owns one AccessLibrary instance and
// the last error text in UTF-8; every function checks its arguments, converts the texts, makes
// the one C++ call and copies the output into the caller's buffer by the rule of zolv_access.h.
// No exception leaves a function: running out of memory is ZAL_OUT_OF_MEMORY.

#include "zolv_access.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access_library/Factory.h"
#include "access_library/ReadMany.h"
#include "access_library/items/Item.h"
#include "access_library/items/ItemCall.h"
#include "access_library/symbols/Project.h"
#include "access_library/symbols/SymbolsFile.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/Errors.h"
#include "access_library/text/TextConvert.h"
#include "library_interface/AccessLibrary.h"

namespace items = zal::access::items;
namespace text = zal::access::text;
using zal::ErrorCode;
using zal::Text;

struct zal_read_plan;

struct zal_library {
    std::unique_ptr<zal::AccessLibrary> library;
    // The plans prepared on this handle and not yet freed, detached when the handle is destroyed.
    std::vector<zal_read_plan*> plans;
    // The last error text: the library's after its calls, this interface's after its own refusals.
    std::string lastError;
    // What the loaded symbols file declares, for zal_item_type; read again from the file the
    // library loaded, since the library's interface tells no declarations.
    std::optional<zal::access::Project> declarations;
    std::string declarationsError;
    ErrorCode declarationsCode = 0;
};

// A list of items read together through one handle, and what each item got at the last read.
struct zal_read_plan {
    zal_library* owner = nullptr;  // nothing once the handle is destroyed
    std::vector<items::Item> items;
    std::unique_ptr<zal::access::ItemReads> reads;
    std::vector<zal::access::ItemReading> results;
    bool read = false;  // results hold a read
};

namespace {

constexpr std::array<const char*, ZAL_CHECKSUM_COUNT> kChecksumNames = {
    "ProjectChecksumCode",    "ProjectChecksumConfiguration", "ProjectChecksumSources",
    "ProjectChecksumSymbols", "TargetChecksumCode",           "TargetChecksumConfiguration",
    "TargetChecksumSources",  "TargetChecksumSymbols"};

// A refusal of this interface: its code, with the text in the handle.
ErrorCode Refuse(zal_library& lib, ErrorCode code, std::string text) {
    lib.lastError = std::move(text);
    return code;
}

// The outcome of a library call: its code, and its text for a failure.
ErrorCode Outcome(zal_library& lib, ErrorCode code) {
    if (code == 0) {
        lib.lastError.clear();
    } else {
        lib.lastError = text::ToUtf8Replacing(lib.library->LastErrorText());
    }
    return code;
}

// Runs one function's body on a handle; what a body throws (memory running out while texts are
// converted) becomes an error code and text instead of leaving the C interface.
template <typename Body>
ErrorCode Guarded(zal_library* lib, const char* function, Body body) noexcept {
    if (lib == nullptr) {
        return ZAL_BAD_ARGUMENT;
    }
    try {
        return body(*lib);
    } catch (const std::bad_alloc&) {
        lib->lastError.clear();
        try {
            lib->lastError = std::string(function) + ": out of memory";
        } catch (...) {
        }
        return ZAL_OUT_OF_MEMORY;
    } catch (...) {
        lib->lastError.clear();
        try {
            lib->lastError = std::string(function) + ": unexpected failure";
        } catch (...) {
        }
        return ZAL_INTERNAL;
    }
}

// A text argument checked: false (with the refusal in the handle) for NULL and for a text that is
// not UTF-8.
bool Utf8In(zal_library& lib, const char* function, const char* what, const char* in) {
    if (in == nullptr) {
        Refuse(lib, ZAL_BAD_ARGUMENT, std::string(function) + ": the " + what + " is NULL");
        return false;
    }
    const std::string_view utf8(in);
    if (const std::optional<std::size_t> at = text::InvalidUtf8At(utf8)) {
        Refuse(lib, ZAL_BAD_ARGUMENT,
               std::string(function) + ": the " + what + " is not UTF-8: byte " +
                   text::HexText(static_cast<unsigned char>(utf8[*at]), 2) + " at position " +
                   std::to_string(*at + 1) + " begins no UTF-8 character");
        return false;
    }
    return true;
}

// A text argument as the library's text, when Utf8In accepts it.
bool TextIn(zal_library& lib, const char* function, const char* what, const char* in, Text& out) {
    if (!Utf8In(lib, function, what, in)) {
        return false;
    }
    out = text::FromUtf8(in);
    return true;
}

// A list argument, `what` ("values", "items"): NULL only with count 0.
bool ListIn(zal_library& lib, const char* function, const char* what, const char* const* in,
            std::size_t count) {
    if (in == nullptr && count > 0) {
        Refuse(lib, ZAL_BAD_ARGUMENT,
               std::string(function) + ": the " + what + " are NULL but their count is " +
                   std::to_string(count));
        return false;
    }
    return true;
}

// A list of text arguments; NULL only with count 0.
bool TextsIn(zal_library& lib, const char* function, const char* const* in, std::size_t count,
             std::vector<Text>& out) {
    if (!ListIn(lib, function, "values", in, count)) {
        return false;
    }
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string what = "value " + std::to_string(i);
        if (!TextIn(lib, function, what.c_str(), in[i], out[i])) {
            return false;
        }
    }
    return true;
}

// The output buffer before the call: NULL only with size 0.
bool BufferIn(zal_library& lib, const char* function, const char* buffer, std::size_t size) {
    if (buffer == nullptr && size > 0) {
        Refuse(
            lib, ZAL_BAD_ARGUMENT,
            std::string(function) + ": the buffer is NULL but its size is " + std::to_string(size));
        return false;
    }
    return true;
}

// Copies an output into the caller's buffer by the rule of zolv_access.h. A buffer too small is
// recorded as the last error unless `record` is false (the last error text's own output).
ErrorCode Output(zal_library& lib, const char* function, std::string_view out, char* buffer,
                 std::size_t size, std::size_t* length, bool record = true) {
    if (length != nullptr) {
        *length = out.size();
    }
    if (out.size() < size) {
        std::memcpy(buffer, out.data(), out.size());
        buffer[out.size()] = '\0';
        if (record) {
            lib.lastError.clear();
        }
        return ZAL_OK;
    }
    if (size > 0) {
        // As many whole characters as fit: a cut never falls inside a UTF-8 sequence.
        std::size_t fits = size - 1;
        while (fits > 0 && (static_cast<unsigned char>(out[fits]) & 0xC0u) == 0x80u) {
            --fits;
        }
        std::memcpy(buffer, out.data(), fits);
        buffer[fits] = '\0';
    }
    if (record) {
        lib.lastError = std::string(function) + ": the output takes " + std::to_string(out.size()) +
                        " bytes and a NUL; the buffer holds " + std::to_string(size);
    }
    return ZAL_BUFFER_TOO_SMALL;
}

// A range's values as one output: each element's text followed by a NUL, the last NUL being the
// output's terminating one.
std::string RangeOutput(const zal::Variant& range) {
    std::string out;
    for (const zal::Variant& element : range.Elements()) {
        out += text::ToUtf8Replacing(element.TextValue());
        out += '\0';
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

// What a read of the item gives as one output: a range's elements, or the element's text.
std::string ValueOutput(const items::Item& item, const Text& value, const zal::Variant& range) {
    return item.kind == items::ItemKind::ArrayRange ? RangeOutput(range)
                                                    : text::ToUtf8Replacing(value);
}

// An access named by its parts, as the functions of one kind take it: the name (the owner of a
// parameter), the parameter's name, and the index, position or bounds.
struct Parts {
    items::ItemKind kind;
    const char* name;
    const char* parameter = nullptr;
    std::int32_t first = 0;
    std::int32_t second = 0;
};

// The item of the parts; false (with the refusal in the handle) for a text argument refused.
bool ItemOf(zal_library& lib, const char* function, const Parts& parts, items::Item& item) {
    item.kind = parts.kind;
    item.first = parts.first;
    item.second = parts.second;
    if (parts.kind != items::ItemKind::Parameter) {
        return TextIn(lib, function, "name", parts.name, item.name);
    }
    return TextIn(lib, function, "owner", parts.name, item.name) &&
           TextIn(lib, function, "parameter", parts.parameter, item.parameter);
}

// The read of an item, its output into the caller's buffer.
ErrorCode ReadOut(zal_library& lib, const char* function, const items::Item& item, char* buffer,
                  std::size_t size, std::size_t* length) {
    Text value;
    zal::Variant range;
    if (const ErrorCode error = items::ReadItem(*lib.library, item, value, range);
        Outcome(lib, error) != 0) {
        return error;
    }
    return Output(lib, function, ValueOutput(item, value, range), buffer, size, length);
}

// A read function of one kind.
ErrorCode Read(zal_library* library, const char* function, const Parts& parts, char* buffer,
               std::size_t size, std::size_t* length) noexcept {
    return Guarded(library, function, [&](zal_library& lib) -> ErrorCode {
        items::Item item;
        if (!BufferIn(lib, function, buffer, size) || !ItemOf(lib, function, parts, item)) {
            return ZAL_BAD_ARGUMENT;
        }
        return ReadOut(lib, function, item, buffer, size, length);
    });
}

// A write function of one kind: one value, or for a range the list of values.
ErrorCode Write(zal_library* library, const char* function, const Parts& parts,
                const char* const* values, std::size_t count, bool list) noexcept {
    return Guarded(library, function, [&](zal_library& lib) -> ErrorCode {
        items::Item item;
        std::vector<Text> texts(1);
        if (!ItemOf(lib, function, parts, item) ||
            !(list ? TextsIn(lib, function, values, count, texts)
                   : TextIn(lib, function, "value", values[0], texts[0]))) {
            return ZAL_BAD_ARGUMENT;
        }
        return Outcome(lib, items::WriteItem(*lib.library, item, texts));
    });
}

// The element types by their numbers in zolv_access.h.
constexpr std::array<std::pair<std::int32_t, zal::access::ElementType>, 6> kTypes = {{
    {ZAL_TYPE_BOOL, zal::access::ElementType::Bool},
    {ZAL_TYPE_INT, zal::access::ElementType::Int},
    {ZAL_TYPE_DINT, zal::access::ElementType::Dint},
    {ZAL_TYPE_REAL, zal::access::ElementType::Real},
    {ZAL_TYPE_LREAL, zal::access::ElementType::Lreal},
    {ZAL_TYPE_STRING, zal::access::ElementType::String},
}};

std::int32_t ToType(zal::access::ElementType type) {
    for (const auto& [number, element] : kTypes) {
        if (element == type) {
            return number;
        }
    }
    return 0;
}

// The item an item argument names; nothing (with the refusal in the handle) for no item.
std::optional<items::Item> ItemIn(zal_library& lib, const char* function, const char* in,
                                  ErrorCode& code) {
    code = ZAL_BAD_ARGUMENT;
    // The item's text obeys the rule of every text argument before the parser reads it.
    if (!Utf8In(lib, function, "item", in)) {
        return std::nullopt;
    }
    std::string reason;
    std::optional<items::Item> item = items::ParseItem(in, reason);
    if (!item) {
        code = ZAL_BAD_ITEM;
        Refuse(lib, code, items::RefusedItem(in, reason));
    }
    return item;
}

// Runs one function's body on a plan and its handle, as Guarded does; a NULL plan and one whose
// handle is destroyed are refused.
template <typename Body>
ErrorCode OnPlan(zal_read_plan* plan, const char* function, Body body) noexcept {
    if (plan == nullptr || plan->owner == nullptr) {
        return ZAL_BAD_ARGUMENT;
    }
    return Guarded(plan->owner, function, [&](zal_library& lib) { return body(lib, *plan); });
}

// The list of items of a plan; false (with the refusal in the handle) for a NULL list with a
// count, a NULL or non-UTF-8 item and a text in no item form, each named by its place.
bool ItemsIn(zal_library& lib, const char* function, const char* const* in, std::size_t count,
             std::vector<items::Item>& out, ErrorCode& code) {
    code = ZAL_BAD_ARGUMENT;
    if (!ListIn(lib, function, "items", in, count)) {
        return false;
    }
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string what = "item " + std::to_string(i);
        if (!Utf8In(lib, function, what.c_str(), in[i])) {
            return false;
        }
        std::string reason;
        std::optional<items::Item> item = items::ParseItem(in[i], reason);
        if (!item) {
            code = ZAL_BAD_ITEM;
            Refuse(lib, code,
                   "items[" + std::to_string(i) + "]: " + items::RefusedItem(in[i], reason));
            return false;
        }
        out.push_back(std::move(*item));
    }
    return true;
}

// A new handle into `library`: the resource files `files` in place of the search path, or the
// search path.
ErrorCode Create(zal_library*& library, std::optional<std::vector<std::string>> files) noexcept {
    try {
        zal::access::LibraryOptions options;
        options.resourceFiles = std::move(files);
        auto handle = std::make_unique<zal_library>();
        handle->library = zal::access::CreateAccessLibrary(std::move(options));
        if (!handle->library) {
            return ZAL_OUT_OF_MEMORY;
        }
        library = handle.release();
        return ZAL_OK;
    } catch (const std::bad_alloc&) {
        return ZAL_OUT_OF_MEMORY;
    } catch (...) {
        return ZAL_INTERNAL;
    }
}

}  // namespace

extern "C" {

const char* zal_version(void) {
    return ZAL_LIBRARY_VERSION;
}

const char* zal_error_name(int32_t code) {
    switch (code) {
        case ZAL_BAD_ARGUMENT:
            return "BadArgument";
        case ZAL_BAD_ITEM:
            return "BadItem";
        case ZAL_BUFFER_TOO_SMALL:
            return "BufferTooSmall";
        default:
            return zal::access::ErrorName(code);
    }
}

int32_t zal_create_with_resource_files(zal_library** library, const char* const* files,
                                       size_t count) {
    if (library == nullptr) {
        return ZAL_BAD_ARGUMENT;
    }
    *library = nullptr;
    if (files == nullptr && count > 0) {
        return ZAL_BAD_ARGUMENT;
    }
    std::vector<std::string> paths;
    try {
        for (std::size_t i = 0; i < count; ++i) {
            if (files[i] == nullptr || text::InvalidUtf8At(files[i])) {
                return ZAL_BAD_ARGUMENT;
            }
            paths.emplace_back(files[i]);
        }
    } catch (const std::bad_alloc&) {
        return ZAL_OUT_OF_MEMORY;
    }
    return Create(*library, std::move(paths));
}

int32_t zal_create(zal_library** library) {
    if (library == nullptr) {
        return ZAL_BAD_ARGUMENT;
    }
    *library = nullptr;
    return Create(*library, std::nullopt);
}

void zal_destroy(zal_library* library) {
    if (library == nullptr) {
        return;
    }
    // Its plans read through the instance: they let go of it first and refuse every later call.
    for (zal_read_plan* plan : library->plans) {
        plan->reads.reset();
        plan->owner = nullptr;
    }
    library->library->Close();
    delete library;
}

int32_t zal_load_symbols(zal_library* library, const char* file_name) {
    return Guarded(library, "zal_load_symbols", [&](zal_library& lib) -> ErrorCode {
        Text name;
        if (!TextIn(lib, "zal_load_symbols", "file name", file_name, name)) {
            return ZAL_BAD_ARGUMENT;
        }
        if (const ErrorCode code = Outcome(lib, lib.library->LoadSymbols(name))) {
            return code;
        }
        zal::access::SymbolsFileResult again = zal::access::LoadSymbolsFile(name);
        lib.declarations = std::move(again.project);
        lib.declarationsCode = zal::access::ToCode(again.error);
        lib.declarationsError = text::ToUtf8Replacing(again.message);
        return ZAL_OK;
    });
}

int32_t zal_open(zal_library* library, const char* resource_id) {
    return Guarded(library, "zal_open", [&](zal_library& lib) -> ErrorCode {
        Text id;
        if (!TextIn(lib, "zal_open", "resource identifier", resource_id, id)) {
            return ZAL_BAD_ARGUMENT;
        }
        return Outcome(lib, lib.library->OpenResource(id));
    });
}

int32_t zal_close(zal_library* library) {
    return Guarded(library, "zal_close",
                   [](zal_library& lib) { return Outcome(lib, lib.library->Close()); });
}

int zal_is_open(zal_library* library) {
    return library != nullptr && library->library->IsOpen() == zal::kTrue16 ? 1 : 0;
}

int32_t zal_checksum(zal_library* library, int32_t which, int32_t* value) {
    if (library == nullptr || value == nullptr || which < 0 || which >= ZAL_CHECKSUM_COUNT) {
        return ZAL_BAD_ARGUMENT;
    }
    zal::AccessLibrary& lib = *library->library;
    switch (which) {
        case ZAL_PROJECT_CHECKSUM_CODE:
            *value = lib.ProjectChecksumCode();
            break;
        case ZAL_PROJECT_CHECKSUM_CONFIGURATION:
            *value = lib.ProjectChecksumConfiguration();
            break;
        case ZAL_PROJECT_CHECKSUM_SOURCES:
            *value = lib.ProjectChecksumSources();
            break;
        case ZAL_PROJECT_CHECKSUM_SYMBOLS:
            *value = lib.ProjectChecksumSymbols();
            break;
        case ZAL_TARGET_CHECKSUM_CODE:
            *value = lib.TargetChecksumCode();
            break;
        case ZAL_TARGET_CHECKSUM_CONFIGURATION:
            *value = lib.TargetChecksumConfiguration();
            break;
        case ZAL_TARGET_CHECKSUM_SOURCES:
            *value = lib.TargetChecksumSources();
            break;
        default:
            *value = lib.TargetChecksumSymbols();
            break;
    }
    return ZAL_OK;
}

const char* zal_checksum_name(int32_t which) {
    if (which < 0 || which >= ZAL_CHECKSUM_COUNT) {
        return nullptr;
    }
    return kChecksumNames[static_cast<std::size_t>(which)];
}

int32_t zal_last_error_text(zal_library* library, char* buffer, size_t size, size_t* length) {
    if (library == nullptr || (buffer == nullptr && size > 0)) {
        return ZAL_BAD_ARGUMENT;
    }
    return Output(*library, "zal_last_error_text", library->lastError, buffer, size, length, false);
}

int32_t zal_read_variable(zal_library* library, const char* name, char* buffer, size_t size,
                          size_t* length) {
    return Read(library, "zal_read_variable", {items::ItemKind::Variable, name}, buffer, size,
                length);
}

int32_t zal_read_array_element(zal_library* library, const char* name, int32_t index, char* buffer,
                               size_t size, size_t* length) {
    return Read(library, "zal_read_array_element",
                {items::ItemKind::ArrayElement, name, nullptr, index}, buffer, size, length);
}

int32_t zal_read_indexed_element(zal_library* library, const char* name, int32_t position,
                                 char* buffer, size_t size, size_t* length) {
    return Read(library, "zal_read_indexed_element",
                {items::ItemKind::IndexedElement, name, nullptr, position}, buffer, size, length);
}

int32_t zal_read_matrix_element(zal_library* library, const char* name, int32_t first,
                                int32_t second, char* buffer, size_t size, size_t* length) {
    return Read(library, "zal_read_matrix_element",
                {items::ItemKind::MatrixElement, name, nullptr, first, second}, buffer, size,
                length);
}

int32_t zal_read_parameter(zal_library* library, const char* owner, const char* parameter,
                           char* buffer, size_t size, size_t* length) {
    return Read(library, "zal_read_parameter", {items::ItemKind::Parameter, owner, parameter},
                buffer, size, length);
}

int32_t zal_read_array_range(zal_library* library, const char* name, int32_t first, int32_t last,
                             char* buffer, size_t size, size_t* length) {
    return Read(library, "zal_read_array_range",
                {items::ItemKind::ArrayRange, name, nullptr, first, last}, buffer, size, length);
}

int32_t zal_write_variable(zal_library* library, const char* name, const char* value) {
    return Write(library, "zal_write_variable", {items::ItemKind::Variable, name}, &value, 1,
                 false);
}

int32_t zal_write_array_element(zal_library* library, const char* name, int32_t index,
                                const char* value) {
    return Write(library, "zal_write_array_element",
                 {items::ItemKind::ArrayElement, name, nullptr, index}, &value, 1, false);
}

int32_t zal_write_indexed_element(zal_library* library, const char* name, int32_t position,
                                  const char* value) {
    return Write(library, "zal_write_indexed_element",
                 {items::ItemKind::IndexedElement, name, nullptr, position}, &value, 1, false);
}

int32_t zal_write_matrix_element(zal_library* library, const char* name, int32_t first,
                                 int32_t second, const char* value) {
    return Write(library, "zal_write_matrix_element",
                 {items::ItemKind::MatrixElement, name, nullptr, first, second}, &value, 1, false);
}

int32_t zal_write_parameter(zal_library* library, const char* owner, const char* parameter,
                            const char* value) {
    return Write(library, "zal_write_parameter", {items::ItemKind::Parameter, owner, parameter},
                 &value, 1, false);
}

int32_t zal_write_array_range(zal_library* library, const char* name, int32_t first, int32_t last,
                              const char* const* values, size_t count) {
    return Write(library, "zal_write_array_range",
                 {items::ItemKind::ArrayRange, name, nullptr, first, last}, values, count, true);
}

int32_t zal_read_item(zal_library* library, const char* item, char* buffer, size_t size,
                      size_t* length) {
    constexpr const char* kFunction = "zal_read_item";
    return Guarded(library, kFunction, [&](zal_library& lib) -> ErrorCode {
        if (!BufferIn(lib, kFunction, buffer, size)) {
            return ZAL_BAD_ARGUMENT;
        }
        ErrorCode code = 0;
        const std::optional<items::Item> parsed = ItemIn(lib, kFunction, item, code);
        if (!parsed) {
            return code;
        }
        return ReadOut(lib, kFunction, *parsed, buffer, size, length);
    });
}

int32_t zal_write_item(zal_library* library, const char* item, const char* const* values,
                       size_t count) {
    constexpr const char* kFunction = "zal_write_item";
    return Guarded(library, kFunction, [&](zal_library& lib) -> ErrorCode {
        ErrorCode code = 0;
        const std::optional<items::Item> parsed = ItemIn(lib, kFunction, item, code);
        if (!parsed) {
            return code;
        }
        std::vector<Text> texts;
        if (!TextsIn(lib, kFunction, values, count, texts)) {
            return ZAL_BAD_ARGUMENT;
        }
        if (parsed->kind != items::ItemKind::ArrayRange && count != 1) {
            return Refuse(lib, ZAL_BAD_ARGUMENT,
                          std::string(kFunction) + ": " + items::ItemText(*parsed) +
                              " is one element and takes 1 value; " + std::to_string(count) +
                              (count == 1 ? " is" : " are") + " given");
        }
        return Outcome(lib, items::WriteItem(*lib.library, *parsed, texts));
    });
}

int32_t zal_item_type(zal_library* library, const char* item, int32_t* type, int* is_range) {
    constexpr const char* kFunction = "zal_item_type";
    return Guarded(library, kFunction, [&](zal_library& lib) -> ErrorCode {
        ErrorCode code = 0;
        const std::optional<items::Item> parsed = ItemIn(lib, kFunction, item, code);
        if (!parsed) {
            return code;
        }
        if (!lib.declarations) {
            if (lib.declarationsCode != 0) {
                return Refuse(lib, lib.declarationsCode,
                              std::string(kFunction) +
                                  ": the loaded symbols file could not be read again for its "
                                  "declarations: " +
                                  lib.declarationsError);
            }
            return Refuse(lib, ZAL_NO_SYMBOLS,
                          std::string(kFunction) + ": no symbols file is loaded");
        }
        Text full = parsed->name;
        if (parsed->kind == items::ItemKind::Parameter) {
            full += L'.';
            full += parsed->parameter;
        }
        for (const zal::access::VariableDecl& decl : lib.declarations->variables) {
            if (text::EqualsIgnoringAsciiCase(decl.name, full)) {
                if (type != nullptr) {
                    *type = ToType(decl.type.element);
                }
                if (is_range != nullptr) {
                    *is_range = parsed->kind == items::ItemKind::ArrayRange ? 1 : 0;
                }
                lib.lastError.clear();
                return ZAL_OK;
            }
        }
        const std::string project = "the symbols of project " + lib.declarations->name;
        const std::string name = text::ToUtf8Replacing(parsed->name);
        return Refuse(lib, ZAL_UNKNOWN_NAME,
                      std::string(kFunction) + " " + items::ItemText(*parsed) + ": " + project +
                          (parsed->kind == items::ItemKind::Parameter
                               ? " declare no parameter " +
                                     text::ToUtf8Replacing(parsed->parameter) + " of " + name
                               : " declare no variable " + name));
    });
}

int32_t zal_read_many_prepare(zal_library* library, const char* const* items, size_t count,
                              uint32_t max_gap, uint32_t flags, zal_read_plan** plan) {
    constexpr const char* kFunction = "zal_read_many_prepare";
    if (plan != nullptr) {
        *plan = nullptr;
    }
    return Guarded(library, kFunction, [&](zal_library& lib) -> ErrorCode {
        if (plan == nullptr) {
            return Refuse(lib, ZAL_BAD_ARGUMENT, std::string(kFunction) + ": the plan is NULL");
        }
        if (max_gap > ZAL_READ_MANY_LARGEST_GAP) {
            return Refuse(lib, ZAL_BAD_ARGUMENT,
                          std::string(kFunction) + ": max_gap " + std::to_string(max_gap) +
                              " is larger than the largest hole a request bridges, " +
                              std::to_string(ZAL_READ_MANY_LARGEST_GAP) + " registers");
        }
        if ((flags & ~static_cast<uint32_t>(ZAL_READ_MANY_NO_MERGE)) != 0) {
            return Refuse(lib, ZAL_BAD_ARGUMENT,
                          std::string(kFunction) + ": unknown flags " + text::HexText(flags, 8));
        }
        auto made = std::make_unique<zal_read_plan>();
        ErrorCode code = 0;
        if (!ItemsIn(lib, kFunction, items, count, made->items, code)) {
            return code;
        }
        zal::access::ReadManyOptions options;
        options.merge = (flags & ZAL_READ_MANY_NO_MERGE) == 0;
        options.maxGapRegisters = max_gap;
        options.maxGapBits = max_gap * 8;
        made->reads = zal::access::PrepareReadMany(*lib.library, made->items, options);
        if (!made->reads) {
            return Refuse(lib, ZAL_OUT_OF_MEMORY, std::string(kFunction) + ": out of memory");
        }
        made->owner = &lib;
        lib.plans.push_back(made.get());
        *plan = made.release();
        lib.lastError.clear();
        return ZAL_OK;
    });
}

int32_t zal_read_many(zal_read_plan* plan, size_t* failed) {
    return OnPlan(plan, "zal_read_many", [&](zal_library& lib, zal_read_plan& p) -> ErrorCode {
        p.read = false;
        p.reads->Read(p.results);
        p.read = true;
        if (failed != nullptr) {
            *failed = static_cast<std::size_t>(
                std::count_if(p.results.begin(), p.results.end(),
                              [](const zal::access::ItemReading& got) { return got.error != 0; }));
        }
        lib.lastError.clear();
        return ZAL_OK;
    });
}

int32_t zal_read_many_value(zal_read_plan* plan, size_t index, char* buffer, size_t size,
                            size_t* length) {
    constexpr const char* kFunction = "zal_read_many_value";
    return OnPlan(plan, kFunction, [&](zal_library& lib, zal_read_plan& p) -> ErrorCode {
        if (!BufferIn(lib, kFunction, buffer, size)) {
            return ZAL_BAD_ARGUMENT;
        }
        const std::size_t count = p.items.size();
        if (index >= count) {
            return Refuse(lib, ZAL_BAD_ARGUMENT,
                          std::string(kFunction) + ": index " + std::to_string(index) +
                              " is past the plan's " + std::to_string(count) +
                              (count == 1 ? " item" : " items"));
        }
        if (!p.read) {
            return Refuse(
                lib, ZAL_BAD_ARGUMENT,
                std::string(kFunction) + ": the plan has not been read; zal_read_many reads it");
        }
        const zal::access::ItemReading& got = p.results[index];
        if (got.error != 0) {
            lib.lastError = text::ToUtf8Replacing(got.errorText);
            return got.error;
        }
        return Output(lib, kFunction, ValueOutput(p.items[index], got.value, got.range), buffer,
                      size, length);
    });
}

size_t zal_read_many_requests(const zal_read_plan* plan) {
    if (plan == nullptr || plan->owner == nullptr || !plan->read) {
        return 0;
    }
    return plan->reads->LastRequests();
}

void zal_read_many_free(zal_read_plan* plan) {
    if (plan == nullptr) {
        return;
    }
    if (plan->owner != nullptr) {
        std::vector<zal_read_plan*>& plans = plan->owner->plans;
        plans.erase(std::remove(plans.begin(), plans.end(), plan), plans.end());
    }
    delete plan;
}

const char* zal_type_name(int32_t type) {
    for (const auto& [number, element] : kTypes) {
        if (number == type) {
            return zal::access::ElementTypeName(element);
        }
    }
    return nullptr;
}

}  // extern "C"
