// Our implementation of the AccessLibrary interface: the loaded symbols, the resource registry and
// the open resource's target, and the checks every read and write passes before it reaches the
// target.

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SymbolTable.h"
#include "TextConvert.h"
#include "access_library/AsciiText.h"
#include "access_library/Errors.h"
#include "access_library/Factory.h"
#include "access_library/ResourceFile.h"
#include "access_library/ResourceRegistry.h"
#include "access_library/SymbolsFile.h"
#include "access_library/SymbolsParser.h"
#include "access_library/TestProject.h"
#include "access_library/ValueText.h"

namespace zal::access {
namespace {

struct LoadedSymbols {
    Project project;
    std::wstring projectName;
    SymbolTable byName;  // its symbols point into `project`
    // How the target's variable differs from ours, for each symbol bound as Binding::Mismatch,
    // e.g. "declared INT in the symbols, but is DINT on the target". Kept aside rather than in
    // every symbol, as few have one.
    std::unordered_map<const VariableDecl*, std::wstring> mismatches;
};

enum class Access { Variable, ArrayElement, IndexedElement, MatrixElement, Parameter, Range };

// One read or write as the caller asked for it: a single element, or for Access::Range the
// elements `first` to `second` (the last) of a one-dimensional array.
struct Request {
    Access access;
    const wchar_t* operation;
    const Text& name;  // the owner for Access::Parameter
    const Text* parameter = nullptr;
    std::int32_t first = 0;
    std::int32_t second = 0;
};

// What a request addresses on the target: the symbol, the ordinal of the first element in
// storage order, and how many elements from there.
struct Resolved {
    const Symbol* symbol = nullptr;
    std::size_t ordinal = 0;
    std::size_t count = 1;
};

// A name as messages show it: as it stands when it looks like a name, else quoted and cut short.
std::wstring ShowName(const Text& name) {
    if (name.empty() || name.size() > kMaxNameLength) {
        return text::Quoted(name);
    }
    for (const wchar_t c : name) {
        if (!text::IsNameChar(c) && c != L'.') {
            return text::Quoted(name);
        }
    }
    return name;
}

std::wstring Describe(const Request& r) {
    std::wstring out = std::wstring(r.operation) + L" ";
    switch (r.access) {
        case Access::Variable:
            return out + ShowName(r.name);
        case Access::ArrayElement:
            return out + ShowName(r.name) + L"[" + std::to_wstring(r.first) + L"]";
        case Access::IndexedElement:
            return out + ShowName(r.name) + L", position " + std::to_wstring(r.first);
        case Access::MatrixElement:
            return out + ShowName(r.name) + L"[" + std::to_wstring(r.first) + L", " +
                   std::to_wstring(r.second) + L"]";
        case Access::Range:
            return out + ShowName(r.name) + L"[" + std::to_wstring(r.first) + L".." +
                   std::to_wstring(r.second) + L"]";
        case Access::Parameter:
            break;
    }
    return out + ShowName(r.name) + L"." + ShowName(*r.parameter);
}

std::wstring LocationText(const RegisterLocation& location, bool withOrder) {
    std::wstring out =
        text::Widen(RegisterAreaName(location.area)) + L" " + std::to_wstring(location.address);
    if (withOrder) {
        out += L" ORDER " + text::Widen(WordOrderName(location.order));
    }
    return out;
}

const wchar_t* AreaLongName(RegisterArea area) {
    switch (area) {
        case RegisterArea::Coils:
            return L"coils";
        case RegisterArea::DiscreteInputs:
            return L"discrete inputs";
        case RegisterArea::HoldingRegisters:
            return L"holding registers";
        case RegisterArea::InputRegisters:
            break;
    }
    return L"input registers";
}

std::wstring BoundsText(const Dimension& d) {
    return text::Widen(text::BoundsText(d.lower, d.upper));
}

// Says what kind of variable `symbol` is and which calls reach it.
std::wstring KindAdvice(const Symbol& symbol) {
    const VariableDecl& d = *symbol.decl;
    const std::wstring shape = text::Widen(d.ShapeText());
    switch (d.kind) {
        case VariableKind::Scalar:
            return symbol.Name() + L" is a single value (" + shape +
                   L"); use ReadVariable and WriteVariable";
        case VariableKind::Array1:
            return symbol.Name() + L" is a one-dimensional array (" + shape +
                   L"); use the ArrayElement, IndexedElement or ArrayRange reads and writes";
        case VariableKind::Array2:
            return symbol.Name() + L" is a two-dimensional array (" + shape +
                   L"); use the MatrixElement or IndexedElement reads and writes";
        case VariableKind::Parameter:
            break;
    }
    return symbol.Name() + L" is a parameter (" + shape +
           L"); use ReadParameter and WriteParameter";
}

class Library final : public AccessLibrary {
public:
    explicit Library(LibraryOptions options)
        : registry_(ResourceRegistry::WithBuiltIns(std::move(options.clock))),
          resources_(std::move(options.resources)),
          resourceFiles_(std::move(options.resourceFiles)) {}
    // Over a registry the caller filled; no resource file is read.
    explicit Library(ResourceRegistry registry)
        : registry_(std::move(registry)), resourcesLoaded_(true) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // A resource still open is closed, so a networked target drops its connection.
    ~Library() override { CloseTarget(); }

    Bool16 IsOpen() override { return target_ != nullptr ? kTrue16 : kFalse16; }

    ErrorCode LoadSymbols(const Text& fileName) override {
        return Guard(L"LoadSymbols", [&] {
            SymbolsFileResult loaded = LoadSymbolsFile(fileName);
            if (!loaded.project) {
                return Fail(loaded.error, std::move(loaded.message));
            }
            auto symbols = std::make_unique<LoadedSymbols>();
            symbols->project = std::move(*loaded.project);
            symbols->projectName = text::Widen(symbols->project.name);
            symbols->byName = SymbolTable(symbols->project.variables);
            if (target_ != nullptr) {
                AttachAndBind(*symbols);
            }
            symbols_ = std::move(symbols);
            return Succeed();
        });
    }

    std::int32_t ProjectChecksumCode() override { return ProjectSum(&Checksums::code); }
    std::int32_t ProjectChecksumConfiguration() override {
        return ProjectSum(&Checksums::configuration);
    }
    std::int32_t ProjectChecksumSources() override { return ProjectSum(&Checksums::sources); }
    std::int32_t ProjectChecksumSymbols() override { return ProjectSum(&Checksums::symbols); }
    std::int32_t TargetChecksumCode() override { return TargetSum(&Checksums::code); }
    std::int32_t TargetChecksumConfiguration() override {
        return TargetSum(&Checksums::configuration);
    }
    std::int32_t TargetChecksumSources() override { return TargetSum(&Checksums::sources); }
    std::int32_t TargetChecksumSymbols() override { return TargetSum(&Checksums::symbols); }

    ErrorCode OpenResource(const Text& resourceId) override {
        return Guard(L"OpenResource", [&] {
            if (target_ != nullptr) {
                return Fail(Error::AlreadyOpen, L"OpenResource: resource " + openId_ +
                                                    L" is already open; close it first");
            }
            std::optional<Text> id = CanonicalResourceId(resourceId);
            if (!id) {
                return Fail(Error::MalformedResourceId,
                            L"OpenResource: " + text::Quoted(resourceId) +
                                L" is not a resource identifier; expected the form "
                                L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} with hexadecimal digits");
            }
            if (!symbols_) {
                return Fail(Error::NoSymbols, L"OpenResource " + *id +
                                                  L": no symbols are loaded; load a symbols file "
                                                  L"first");
            }
            // The resource files are read at the first open, not when the instance is made, and
            // only once.
            if (!resourcesLoaded_) {
                registry_.AddResources(resources_, ResourceSearchPath(resourceFiles_));
                resourcesLoaded_ = true;
            }
            if (!registry_.Contains(*id)) {
                return Fail(Error::UnknownResource,
                            L"OpenResource " + *id +
                                L": no resource of this identifier is known (" +
                                text::FromUtf8(registry_.SearchSummary()) + L")");
            }
            Target* target = registry_.Acquire(*id);
            if (target == nullptr) {
                return Fail(Error::TargetUnavailable,
                            L"OpenResource " + *id + L": the resource's target cannot be reached");
            }
            // The target learns the symbols first: one that cannot report its variables takes
            // their locations from them. Whatever fails after Open closes the target again.
            target->Attach(symbols_->project);
            if (const Error failed = target->Open(reason_); failed != Error::Success) {
                target->Close();
                return FailForReason(failed, L"OpenResource " + *id);
            }
            try {
                Bind(*symbols_, *target);
                openId_ = std::move(*id);
            } catch (...) {
                target->Close();
                throw;
            }
            target_ = target;
            return Succeed();
        });
    }

    ErrorCode Close() override {
        return Guard(L"Close", [&] {
            if (target_ == nullptr) {
                return NoResourceOpen(L"Close");
            }
            CloseTarget();
            openId_.clear();
            return Succeed();
        });
    }

    void ReadVariable(const Text& name, Text& value, ErrorCode& error) override {
        error = ReadOne({Access::Variable, L"ReadVariable", name}, value);
    }
    void ReadArrayElement(const Text& name, std::int32_t index, Text& value,
                          ErrorCode& error) override {
        error = ReadOne({Access::ArrayElement, L"ReadArrayElement", name, nullptr, index}, value);
    }
    void ReadIndexedElement(const Text& name, std::int32_t index, Text& value,
                            ErrorCode& error) override {
        error =
            ReadOne({Access::IndexedElement, L"ReadIndexedElement", name, nullptr, index}, value);
    }
    void ReadMatrixElement(const Text& name, std::int32_t first, std::int32_t second, Text& value,
                           ErrorCode& error) override {
        error = ReadOne({Access::MatrixElement, L"ReadMatrixElement", name, nullptr, first, second},
                        value);
    }
    void ReadParameter(const Text& owner, const Text& parameter, Text& value,
                       ErrorCode& error) override {
        error = ReadOne({Access::Parameter, L"ReadParameter", owner, &parameter}, value);
    }

    void WriteVariable(const Text& name, const Text& value, ErrorCode& error) override {
        error = WriteOne({Access::Variable, L"WriteVariable", name}, value);
    }
    void WriteArrayElement(const Text& name, std::int32_t index, const Text& value,
                           ErrorCode& error) override {
        error = WriteOne({Access::ArrayElement, L"WriteArrayElement", name, nullptr, index}, value);
    }
    void WriteIndexedElement(const Text& name, std::int32_t index, const Text& value,
                             ErrorCode& error) override {
        error =
            WriteOne({Access::IndexedElement, L"WriteIndexedElement", name, nullptr, index}, value);
    }
    void WriteMatrixElement(const Text& name, std::int32_t first, std::int32_t second,
                            const Text& value, ErrorCode& error) override {
        error = WriteOne(
            {Access::MatrixElement, L"WriteMatrixElement", name, nullptr, first, second}, value);
    }
    void WriteParameter(const Text& owner, const Text& parameter, const Text& value,
                        ErrorCode& error) override {
        error = WriteOne({Access::Parameter, L"WriteParameter", owner, &parameter}, value);
    }

    Text LastErrorText() override {
        try {
            return lastError_;
        } catch (...) {
            return Text();
        }
    }

    void ReadArrayRange(const Text& name, std::int32_t first, std::int32_t last, Variant& values,
                        ErrorCode& error) override {
        const Request r{Access::Range, L"ReadArrayRange", name, nullptr, first, last};
        error = Accessing(r, [&](const Resolved& at) {
            rangeValues_.resize(at.count);
            if (const Error failed =
                    target_->Read(at.symbol->handle, at.ordinal, rangeValues_, reason_);
                failed != Error::Success) {
                return FailForReason(failed, Describe(r));
            }
            // The texts go into the library's own array, which is then swapped in: `values` changes
            // only once every element is there, and from call to call the storage of both arrays
            // is used again.
            rangeElements_.resize(at.count);
            for (std::size_t i = 0; i < at.count; ++i) {
                FormatValue(rangeValues_[i], scratchText_);
                rangeElements_[i].SetText(scratchText_);
            }
            values.SwapArray(first, rangeElements_);
            return Succeed();
        });
    }

    void WriteArrayRange(const Text& name, std::int32_t first, std::int32_t last, Variant values,
                         ErrorCode& error) override {
        const Request r{Access::Range, L"WriteArrayRange", name, nullptr, first, last};
        error = Writing(r, [&](const Resolved& at) {
            const auto what = [&] { return Describe(r); };
            if (!values.IsArray()) {
                return Fail(Error::BadArray, what() + L": the values are no array");
            }
            if (values.Count() == 0) {
                return Fail(Error::BadArray, what() + L": the values are an empty array");
            }
            if (values.Element(first) == nullptr || values.Element(last) == nullptr) {
                return Fail(Error::BadArray, what() + L": the values hold elements " +
                                                 std::to_wstring(values.LowerBound()) + L".." +
                                                 std::to_wstring(values.UpperBound()) +
                                                 L", not all of " + std::to_wstring(first) + L".." +
                                                 std::to_wstring(last));
            }
            // Every element is checked before any is written.
            const TypeDecl& type = at.symbol->decl->type;
            rangeValues_.resize(at.count);
            for (std::size_t i = 0; i < at.count; ++i) {
                const auto index = static_cast<std::int32_t>(static_cast<std::int64_t>(first) +
                                                             static_cast<std::int64_t>(i));
                const Variant& element = *values.Element(index);
                const auto elementAt = [&] {
                    return what() + L": element " + std::to_wstring(index);
                };
                Error checked = Error::Success;
                if (element.IsText()) {
                    checked = ParseValue(element.TextValue(), type, rangeValues_[i], reason_);
                } else if (element.IsNumber()) {
                    checked = ValueFromNumber(element.Number(), type, rangeValues_[i], reason_);
                } else {
                    return Fail(
                        Error::BadArray,
                        elementAt() + (element.IsEmpty() ? L" holds no value" : L" is an array"));
                }
                if (checked != Error::Success) {
                    return FailForReason(checked, elementAt());
                }
            }
            if (const Error failed = target_->Write(at.symbol->handle, at.ordinal,
                                                    std::span<const Value>(rangeValues_), reason_);
                failed != Error::Success) {
                return FailForReason(failed, what());
            }
            return Succeed();
        });
    }

private:
    // Runs a call's body, turning anything it throws into an error code and text.
    template <typename Body>
    ErrorCode Guard(const wchar_t* operation, Body&& body) noexcept {
        try {
            return body();
        } catch (const std::bad_alloc&) {
            return FailQuietly(Error::OutOfMemory, operation, L": out of memory");
        } catch (...) {
            return FailQuietly(Error::Internal, operation, L": an unexpected internal failure");
        }
    }

    ErrorCode Fail(Error error, std::wstring message) {
        lastError_ = text::CappedMessage(std::move(message));
        return ToCode(error);
    }

    // Fails with what the call addressed and the reason a lower layer left in reason_.
    ErrorCode FailForReason(Error error, const std::wstring& what) {
        return Fail(error, what + L": " + reason_);
    }

    ErrorCode NoResourceOpen(const std::wstring& what) {
        return Fail(Error::NotOpen, what + L": no resource is open");
    }

    // `which` ("index", "first index", ...) of `what` lies outside the declared bounds.
    ErrorCode OutOfBounds(const std::wstring& what, const wchar_t* which, std::int32_t index,
                          const Dimension& bounds) {
        return Fail(Error::IndexOutOfBounds, what + L": " + which + L" " + std::to_wstring(index) +
                                                 L" out of bounds " + BoundsText(bounds));
    }

    // Fail for the exception handlers: never throws, even when the text cannot be stored.
    ErrorCode FailQuietly(Error error, const wchar_t* operation, const wchar_t* why) noexcept {
        try {
            lastError_ = std::wstring(operation) + why;
        } catch (...) {
            lastError_.clear();
        }
        return ToCode(error);
    }

    ErrorCode Succeed() {
        lastError_.clear();
        return kSuccess;
    }

    std::int32_t ProjectSum(std::uint32_t Checksums::*which) const {
        return target_ != nullptr && symbols_
                   ? static_cast<std::int32_t>(symbols_->project.checksums.*which)
                   : 0;
    }

    std::int32_t TargetSum(std::uint32_t Checksums::*which) const {
        try {
            return target_ != nullptr
                       ? static_cast<std::int32_t>(target_->ProjectChecksums().*which)
                       : 0;
        } catch (...) {
            return 0;
        }
    }

    // Closes the open resource's target, if any; never throws.
    void CloseTarget() noexcept {
        if (target_ == nullptr) {
            return;
        }
        Target* target = std::exchange(target_, nullptr);
        try {
            target->Close();
        } catch (...) {
            // The target is gone from the library's view either way.
        }
    }

    // Hands newly loaded symbols to the open target and binds them. When that fails the target
    // gets the symbols in force back, so the handles they are bound to keep their meaning; should
    // even that fail, none of them stays bound.
    void AttachAndBind(LoadedSymbols& symbols) {
        try {
            target_->Attach(symbols.project);
            Bind(symbols, *target_);
        } catch (...) {
            if (symbols_) {
                try {
                    target_->Attach(symbols_->project);
                } catch (...) {
                    for (Symbol& symbol : symbols_->byName.Symbols()) {
                        symbol.binding = Binding::NotOnTarget;
                    }
                }
            }
            throw;
        }
    }

    // Looks every declared variable up on the target and compares its shape and, when both
    // sides give one, its location.
    static void Bind(LoadedSymbols& symbols, const Target& target) {
        symbols.mismatches.clear();
        for (Symbol& symbol : symbols.byName.Symbols()) {
            const VariableDecl& declared = *symbol.decl;
            const std::optional<TargetVariable> found = target.Find(declared.name);
            symbol.binding = Binding::Mismatch;
            if (!found) {
                symbol.binding = Binding::NotOnTarget;
                continue;
            }
            const VariableDecl& actual = found->declaration;
            if (!actual.SameShape(declared)) {
                symbols.mismatches[symbol.decl] =
                    L"declared " + text::Widen(declared.ShapeText()) + L" in the symbols, but is " +
                    text::Widen(actual.ShapeText()) + L" on the target";
                continue;
            }
            if (declared.location && actual.location && *declared.location != *actual.location) {
                const bool orders = declared.location->order != actual.location->order;
                symbols.mismatches[symbol.decl] =
                    L"declared at " + LocationText(*declared.location, orders) +
                    L" in the symbols, but at " + LocationText(*actual.location, orders) +
                    L" on the target";
                continue;
            }
            symbol.binding = Binding::Bound;
            symbol.handle = found->handle;
            symbol.writable = found->writable;
            symbol.location = actual.location ? actual.location : declared.location;
        }
    }

    // Fails unless `symbol` is on the open target with the declared type and shape.
    ErrorCode CheckBinding(const Symbol& symbol, const std::wstring& what) {
        switch (symbol.binding) {
            case Binding::Bound:
                return kSuccess;
            case Binding::NotOnTarget: {
                std::wstring why = target_->NotFoundReason(symbol.decl->name);
                if (why.empty()) {
                    why = symbol.Name() + L" is not on the target; the target runs project " +
                          text::Widen(target_->ProjectName()) + L", which has no such variable";
                }
                return Fail(Error::NotOnTarget, what + L": " + why);
            }
            case Binding::Mismatch:
                break;
        }
        return Fail(Error::TypeMismatch,
                    what + L": " + symbol.Name() + L" is " + symbols_->mismatches.at(symbol.decl));
    }

    // Fails a write to `symbol`, which the target lets clients only read.
    ErrorCode ReadOnly(const Symbol& symbol, const std::wstring& what) {
        std::wstring where = L"the target lets clients only read it";
        if (symbol.location) {
            where = L"it lives in the target's " +
                    std::wstring(AreaLongName(symbol.location->area)) + L" (" +
                    LocationText(*symbol.location, false) + L"), which clients can only read";
        }
        return Fail(Error::ReadOnly, what + L": " + symbol.Name() + L" is read-only: " + where);
    }

    // Finds what a request addresses: the symbol, its first element's ordinal and the element
    // count. On failure sets the error text and returns the code.
    ErrorCode Resolve(const Request& r, Resolved& at) {
        if (target_ == nullptr) {
            return NoResourceOpen(Describe(r));
        }
        const Symbol* named = r.access == Access::Parameter
                                  ? symbols_->byName.Find(r.name, *r.parameter)
                                  : symbols_->byName.Find(r.name);
        if (named == nullptr) {
            return UnknownName(r);
        }
        const Symbol& symbol = *named;
        const VariableDecl& d = *symbol.decl;
        const auto wrongKind = [&](const wchar_t* more) {
            return Fail(Error::WrongKind, Describe(r) + L": " + KindAdvice(symbol) + more);
        };
        std::size_t ordinal = 0;
        std::size_t count = 1;
        switch (r.access) {
            case Access::Variable:
                if (d.kind != VariableKind::Scalar) {
                    return wrongKind(L"");
                }
                break;
            case Access::Parameter:
                if (d.kind != VariableKind::Parameter) {
                    return wrongKind(L"");
                }
                break;
            case Access::ArrayElement:
                if (d.kind != VariableKind::Array1) {
                    return wrongKind(L"");
                }
                if (!d.dims[0].Contains(r.first)) {
                    return OutOfBounds(Describe(r), L"index", r.first, d.dims[0]);
                }
                ordinal = static_cast<std::size_t>(std::int64_t{r.first} - d.dims[0].lower);
                break;
            case Access::IndexedElement: {
                if (!d.IsArray()) {
                    return wrongKind(L"");
                }
                const std::int64_t elements = d.ElementCount();
                if (r.first < 1 || r.first > elements) {
                    return Fail(Error::IndexOutOfBounds,
                                Describe(r) + L": position " + std::to_wstring(r.first) +
                                    L" out of 1.." + std::to_wstring(elements) + L" (" +
                                    symbol.Name() + L" has " + std::to_wstring(elements) +
                                    L" elements, counted from 1 row by row)");
                }
                ordinal = static_cast<std::size_t>(r.first - 1);
                break;
            }
            case Access::MatrixElement:
                if (d.kind != VariableKind::Array2) {
                    return wrongKind(L"");
                }
                if (!d.dims[0].Contains(r.first)) {
                    return OutOfBounds(Describe(r), L"first index", r.first, d.dims[0]);
                }
                if (!d.dims[1].Contains(r.second)) {
                    return OutOfBounds(Describe(r), L"second index", r.second, d.dims[1]);
                }
                ordinal = static_cast<std::size_t>((std::int64_t{r.first} - d.dims[0].lower) *
                                                       d.dims[1].Count() +
                                                   (std::int64_t{r.second} - d.dims[1].lower));
                break;
            case Access::Range:
                if (d.kind != VariableKind::Array1) {
                    return wrongKind(d.kind == VariableKind::Array2
                                         ? L"; ranges cover one-dimensional arrays only"
                                         : L"");
                }
                if (r.first > r.second) {
                    return Fail(Error::BadRange,
                                Describe(r) + L": the first index " + std::to_wstring(r.first) +
                                    L" lies above the last index " + std::to_wstring(r.second));
                }
                if (!d.dims[0].Contains(r.first)) {
                    return OutOfBounds(Describe(r), L"first index", r.first, d.dims[0]);
                }
                if (!d.dims[0].Contains(r.second)) {
                    return OutOfBounds(Describe(r), L"last index", r.second, d.dims[0]);
                }
                ordinal = static_cast<std::size_t>(std::int64_t{r.first} - d.dims[0].lower);
                count = static_cast<std::size_t>(std::int64_t{r.second} - r.first + 1);
                break;
        }
        if (symbol.binding != Binding::Bound) {
            return CheckBinding(symbol, Describe(r));
        }
        at = {&symbol, ordinal, count};
        return kSuccess;
    }

    ErrorCode UnknownName(const Request& r) {
        const std::wstring project = L"the symbols of project " + symbols_->projectName;
        if (r.access != Access::Parameter) {
            return Fail(Error::UnknownName, Describe(r) + L": " + project +
                                                L" declare no variable " + ShowName(r.name));
        }
        const Symbol* owner = symbols_->byName.Find(r.name);
        if (owner != nullptr && owner->decl->kind != VariableKind::Parameter) {
            return Fail(Error::WrongKind, Describe(r) + L": " + owner->Name() +
                                              L" is a variable, not an owner of parameters");
        }
        return Fail(Error::UnknownName, Describe(r) + L": " + project + L" declare no parameter " +
                                            ShowName(*r.parameter) + L" of " + ShowName(r.name));
    }

    // Runs a read or write: guarded like every call, on what the request addresses. `body`
    // takes the Resolved and returns the call's code.
    template <typename Body>
    ErrorCode Accessing(const Request& r, Body&& body) noexcept {
        return Guard(r.operation, [&] {
            Resolved at;
            if (const ErrorCode code = Resolve(r, at)) {
                return code;
            }
            return body(at);
        });
    }

    // Accessing for a write: a variable the target lets clients only read is refused first.
    template <typename Body>
    ErrorCode Writing(const Request& r, Body&& body) noexcept {
        return Accessing(r, [&](const Resolved& at) {
            if (!at.symbol->writable) {
                return ReadOnly(*at.symbol, Describe(r));
            }
            return body(at);
        });
    }

    ErrorCode ReadOne(const Request& r, Text& value) noexcept {
        return Accessing(r, [&](const Resolved& at) {
            if (const Error failed = target_->Read(at.symbol->handle, at.ordinal,
                                                   std::span<Value>(&scratch_, 1), reason_);
                failed != Error::Success) {
                return FailForReason(failed, Describe(r));
            }
            FormatValue(scratch_, value);
            return Succeed();
        });
    }

    ErrorCode WriteOne(const Request& r, const Text& value) noexcept {
        return Writing(r, [&](const Resolved& at) {
            if (const Error bad = ParseValue(value, at.symbol->decl->type, scratch_, reason_);
                bad != Error::Success) {
                return FailForReason(bad, Describe(r));
            }
            if (const Error failed = target_->Write(at.symbol->handle, at.ordinal,
                                                    std::span<const Value>(&scratch_, 1), reason_);
                failed != Error::Success) {
                return FailForReason(failed, Describe(r));
            }
            return Succeed();
        });
    }

    ResourceRegistry registry_;
    std::vector<ResourceEntry> resources_;                   // added to the registry at first open
    std::optional<std::vector<std::string>> resourceFiles_;  // in place of the search path
    bool resourcesLoaded_ = false;
    std::unique_ptr<LoadedSymbols> symbols_;  // the last symbols loaded successfully
    Target* target_ = nullptr;                // the open resource's target, owned by registry_
    Text openId_;
    std::wstring lastError_;
    // Scratch space reused from call to call, so that reads and writes need no allocation of
    // their own.
    Value scratch_;
    Text scratchText_;
    std::wstring reason_;
    std::vector<Value> rangeValues_;
    std::vector<Variant> rangeElements_;
};

}  // namespace

std::unique_ptr<AccessLibrary> CreateAccessLibrary() {
    return CreateAccessLibrary(Clock());
}

std::unique_ptr<AccessLibrary> CreateAccessLibrary(Clock clock) {
    LibraryOptions options;
    options.clock = std::move(clock);
    return CreateAccessLibrary(std::move(options));
}

std::unique_ptr<AccessLibrary> CreateAccessLibrary(LibraryOptions options) {
    try {
        return std::make_unique<Library>(std::move(options));
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<AccessLibrary> CreateAccessLibrary(ResourceRegistry registry) {
    try {
        return std::make_unique<Library>(std::move(registry));
    } catch (...) {
        return nullptr;
    }
}

AccessLibraryFactory DefaultFactory() {
    return [] { return CreateAccessLibrary(); };
}

}  // namespace zal::access
