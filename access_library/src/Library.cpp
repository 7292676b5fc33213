// Our implementation of the AccessLibrary interface: the loaded symbols, the resource registry and
// the open resource's target, and the checks every read and write passes before it reaches the
// target. The parts it calls on lie beside it: Request (what a read or write addresses), Binding
// (the loaded symbols bound to the open target) and ErrorTexts (the texts of their failures).

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Binding.h"
#include "EnvironmentTrace.h"
#include "ErrorTexts.h"
#include "ReadManySource.h"
#include "Request.h"
#include "SymbolTable.h"
#include "access_library/RegistryFactory.h"
#include "access_library/registry/ResourceFile.h"
#include "access_library/registry/ResourceRegistry.h"
#include "access_library/symbols/SymbolsFile.h"
#include "access_library/symbols/SymbolsParser.h"
#include "access_library/symbols/ValueText.h"
#include "access_library/targets/simulated/TestProject.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/Errors.h"
#include "access_library/text/TextConvert.h"

namespace zal::access {
namespace facade {
namespace {

class Library final : public AccessLibrary, public ReadManySource {
public:
    // `openWarning`: what the first successful OpenResource leaves in LastErrorText (a trace file
    // of the environment that could not be opened), or empty.
    Library(LibraryOptions options, std::wstring openWarning)
        : registry_(ResourceRegistry::WithBuiltIns(
              std::move(options.clock),
              modbus::EngineHooks{std::move(options.trace), options.wakeDescriptor})),
          resources_(std::move(options.resources)),
          resourceFiles_(std::move(options.resourceFiles)),
          openWarning_(std::move(openWarning)) {}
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
                AttachAndBind(*target_, *symbols, symbols_.get());
            }
            symbols_ = std::move(symbols);
            ++epoch_;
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
            // A device may be another one after a new open: what its holes were is forgotten.
            holes_ = std::make_shared<plan::HoleMemory>();
            ++epoch_;
            const ErrorCode done = Succeed();
            // The open succeeded; the one thing left to say is a trace that could not start.
            if (!openWarning_.empty()) {
                lastError_ = text::CappedMessage(std::exchange(openWarning_, {}));
            }
            return done;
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

    View CurrentView() const override { return {symbols_.get(), target_, epoch_, holes_}; }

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
        ++epoch_;
        try {
            target->Close();
        } catch (...) {
            // The target is gone from the library's view either way.
        }
    }

    // Runs a read or write: guarded like every call, on what the request addresses. `body`
    // takes the Resolved and returns the call's code.
    template <typename Body>
    ErrorCode Accessing(const Request& r, Body&& body) noexcept {
        return Guard(r.operation, [&] {
            if (target_ == nullptr) {
                return NoResourceOpen(Describe(r));
            }
            Resolved at;
            std::wstring message;
            if (const Error failed = Resolve(r, *symbols_, *target_, at, message);
                failed != Error::Success) {
                return Fail(failed, std::move(message));
            }
            return body(at);
        });
    }

    // Accessing for a write: a variable the target lets clients only read is refused first.
    template <typename Body>
    ErrorCode Writing(const Request& r, Body&& body) noexcept {
        return Accessing(r, [&](const Resolved& at) {
            if (!at.symbol->writable) {
                return Fail(Error::ReadOnly, ReadOnlyText(*at.symbol, Describe(r)));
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
    std::wstring openWarning_;  // said once, by the first successful OpenResource
    // Scratch space reused from call to call, so that reads and writes need no allocation of
    // their own.
    Value scratch_;
    Text scratchText_;
    std::wstring reason_;
    std::vector<Value> rangeValues_;
    std::vector<Variant> rangeElements_;
    // For lists of items read together (ReadMany.cpp).
    std::uint64_t epoch_ = 0;
    std::shared_ptr<plan::HoleMemory> holes_ = std::make_shared<plan::HoleMemory>();
};

}  // namespace
}  // namespace facade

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
        // A caller's own sink wins; without one the environment may ask for a trace.
        std::wstring warning;
        if (!options.trace) {
            facade::EnvironmentTrace environment = facade::TraceFromEnvironment();
            options.trace = std::move(environment.sink);
            warning = std::move(environment.warning);
        }
        return std::make_unique<facade::Library>(std::move(options), std::move(warning));
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<AccessLibrary> CreateAccessLibrary(ResourceRegistry registry) {
    try {
        return std::make_unique<facade::Library>(std::move(registry));
    } catch (...) {
        return nullptr;
    }
}

AccessLibraryFactory DefaultFactory() {
    return [] { return CreateAccessLibrary(); };
}

// Defined here, beside the factory, so that the shared library, which takes from the static one
// only the objects it needs, holds the lists' code too.
std::unique_ptr<ItemReads> PrepareReadMany(AccessLibrary& library, std::vector<items::Item> items,
                                           const ReadManyOptions& options) {
    try {
        return facade::MakeItemReads(library, dynamic_cast<const facade::ReadManySource*>(&library),
                                     std::move(items), options);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace zal::access
