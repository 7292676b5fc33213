// A list of items read together. Each item is resolved as its own call would resolve it; those
// that name elements of a variable on the registers of a target that offers raw range reads go
// into one read plan, the others (and any that fail to resolve, so that they fail with their own
// call's code and text) are read by their own call.

#include "access_library/ReadMany.h"

#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "ErrorTexts.h"
#include "ReadManySource.h"
#include "Request.h"
#include "access_library/items/ItemCall.h"
#include "access_library/plan/ReadPlan.h"
#include "access_library/symbols/ValueText.h"
#include "access_library/text/Errors.h"
#include "access_library/text/TextConvert.h"

namespace zal::access {
namespace facade {
namespace {

constexpr std::size_t kOwnCall = static_cast<std::size_t>(-1);

// The request the item's own call makes; it refers to the item's texts.
Request RequestOf(const items::Item& item) {
    switch (item.kind) {
        case items::ItemKind::Variable:
            return {Access::Variable, L"ReadVariable", item.name};
        case items::ItemKind::ArrayElement:
            return {Access::ArrayElement, L"ReadArrayElement", item.name, nullptr, item.first};
        case items::ItemKind::MatrixElement:
            return {Access::MatrixElement,
                    L"ReadMatrixElement",
                    item.name,
                    nullptr,
                    item.first,
                    item.second};
        case items::ItemKind::IndexedElement:
            return {Access::IndexedElement, L"ReadIndexedElement", item.name, nullptr, item.first};
        case items::ItemKind::ArrayRange:
            return {Access::Range, L"ReadArrayRange", item.name, nullptr, item.first, item.second};
        case items::ItemKind::Parameter:
            break;
    }
    return {Access::Parameter, L"ReadParameter", item.name, &item.parameter};
}

class PlannedReads final : public ItemReads {
public:
    PlannedReads(AccessLibrary& library, const ReadManySource* source,
                 std::vector<items::Item> items, const ReadManyOptions& options)
        : library_(library), source_(source), items_(std::move(items)), options_(options) {}

    void Read(std::vector<ItemReading>& results) noexcept override {
        try {
            ReadAll(results);
        } catch (const std::bad_alloc&) {
            FailAll(results, Error::OutOfMemory, L"ReadMany: out of memory");
        } catch (...) {
            FailAll(results, Error::Internal, L"ReadMany: an unexpected internal failure");
        }
    }

    std::size_t LastRequests() const override { return requests_; }

private:
    void FailAll(std::vector<ItemReading>& results, Error error, const wchar_t* text) noexcept {
        requests_ = 0;
        // Forget the plan, so the next read makes it anew.
        prepared_ = false;
        for (ItemReading& reading : results) {
            reading.error = ToCode(error);
            try {
                reading.errorText = text;
            } catch (...) {
                reading.errorText.clear();
            }
        }
    }

    void Prepare(const ReadManySource::View& view) {
        plan_.reset();
        reader_ = nullptr;
        planIndex_.assign(items_.size(), kOwnCall);
        builtFor_ = view.epoch;
        prepared_ = true;
        if (view.target == nullptr || view.symbols == nullptr) {
            return;
        }
        RangeReader* reader = view.target->RangeAccess();
        if (reader == nullptr) {
            return;
        }
        std::vector<plan::PlanItem> planItems;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            Resolved at;
            std::wstring message;
            if (Resolve(RequestOf(items_[i]), *view.symbols, *view.target, at, message) !=
                Error::Success) {
                continue;
            }
            // Where the target keeps the variable; the symbols' AT clause when it does not say.
            const Symbol& symbol = *at.symbol;
            const std::optional<RegisterLocation>& where =
                symbol.location ? symbol.location : symbol.decl->location;
            if (!where) {
                continue;
            }
            VariableDecl located;
            located.type = symbol.decl->type;
            located.location = where;
            const plan::PlanItem item = plan::ItemOf(located, at.ordinal, at.count, reader->Unit());
            if (!plan::CheckItem(item).empty()) {
                continue;
            }
            planIndex_[i] = planItems.size();
            planItems.push_back(item);
        }
        if (planItems.empty()) {
            return;
        }
        plan::PlanOptions options;
        options.merge = options_.merge;
        options.maxGapRegisters = options_.maxGapRegisters;
        options.maxGapBits = options_.maxGapBits;
        plan_ = std::make_unique<plan::ReadPlan>(std::move(planItems), options, view.holes);
        reader_ = reader;
    }

    void ReadAll(std::vector<ItemReading>& results) {
        const ReadManySource::View view = source_ ? source_->CurrentView() : ReadManySource::View{};
        if (!prepared_ || view.epoch != builtFor_) {
            Prepare(view);
        }
        results.resize(items_.size());
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        requests_ = plan_ ? plan_->Read(*reader_, planResults_) : 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const items::Item& item = items_[i];
            ItemReading& out = results[i];
            if (planIndex_[i] == kOwnCall) {
                const Clock::time_point before = Clock::now();
                out.error = items::ReadItem(library_, item, out.value, out.range);
                out.start = std::chrono::duration_cast<std::chrono::nanoseconds>(before - start);
                out.time =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before);
                out.errorText = out.error == 0 ? Text() : library_.LastErrorText();
                ++requests_;
                continue;
            }
            const plan::ItemResult& got = planResults_[planIndex_[i]];
            out.start = got.start;
            out.time = got.time;
            if (got.error != Error::Success) {
                out.error = ToCode(got.error);
                out.errorText = text::CappedMessage(Describe(RequestOf(item)) + L": " + got.reason);
                continue;
            }
            out.error = 0;
            out.errorText.clear();
            if (item.kind != items::ItemKind::ArrayRange) {
                FormatValue(got.values.front(), out.value);
                continue;
            }
            // As ReadArrayRange fills its array: the texts into the list's own elements, which are
            // then swapped in, so the storage of both is used again from read to read.
            elements_.resize(got.values.size());
            for (std::size_t k = 0; k < got.values.size(); ++k) {
                FormatValue(got.values[k], scratch_);
                elements_[k].SetText(scratch_);
            }
            out.range.SwapArray(item.first, elements_);
        }
    }

    AccessLibrary& library_;
    const ReadManySource* source_;  // nothing for a library of another making
    std::vector<items::Item> items_;
    ReadManyOptions options_;
    bool prepared_ = false;
    std::uint64_t builtFor_ = 0;
    std::vector<std::size_t> planIndex_;  // by item: its index in the plan, or kOwnCall
    std::unique_ptr<plan::ReadPlan> plan_;
    RangeReader* reader_ = nullptr;
    std::vector<plan::ItemResult> planResults_;
    std::size_t requests_ = 0;
    std::vector<Variant> elements_;
    Text scratch_;
};

}  // namespace

std::unique_ptr<ItemReads> MakeItemReads(AccessLibrary& library, const ReadManySource* source,
                                         std::vector<items::Item> items,
                                         const ReadManyOptions& options) {
    return std::make_unique<PlannedReads>(library, source, std::move(items), options);
}

}  // namespace facade
}  // namespace zal::access
