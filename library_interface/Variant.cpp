/*
 * Holds one value that is empty, a number, a text or an array of further such values with its own
 * lower bound. The kind decides which of the fields counts. The factories fill a fresh object,
 * while SetText and SwapArray turn an existing one into another kind and reset the fields that
 * kind does not use. Element access and comparison look at the kind first.
 */
#include "library_interface/Variant.h"

#include <utility>

namespace zal {

Variant Variant::FromNumber(double number) {
    Variant v;
    v.kind_ = Kind::Number;
    v.number_ = number;
    return v;
}

Variant Variant::FromText(Text text) {
    Variant v;
    v.kind_ = Kind::TextValue;
    v.text_ = std::move(text);
    return v;
}

Variant Variant::FromArray(std::int32_t lowerBound, std::vector<Variant> elements) {
    Variant v;
    v.kind_ = Kind::Array;
    v.lowerBound_ = lowerBound;
    v.elements_ = std::move(elements);
    return v;
}

void Variant::SetText(std::wstring_view text) {
    // Copied before the elements are cleared, so a view into the text of one of this array's own
    // elements is still valid here.
    text_.assign(text);
    kind_ = Kind::TextValue;
    number_ = 0.0;
    lowerBound_ = 0;
    elements_.clear();
}

// Exchanges storage without copying elements. The caller gets back the former elements if this was
// an array, otherwise an empty vector.
void Variant::SwapArray(std::int32_t lowerBound, std::vector<Variant>& elements) noexcept {
    if (kind_ != Kind::Array) {
        elements_.clear();
    }
    elements_.swap(elements);
    kind_ = Kind::Array;
    number_ = 0.0;
    lowerBound_ = lowerBound;
    text_.clear();
}

std::int32_t Variant::UpperBound() const {
    // Summed in 64 bits, as the bound plus the size may pass the 32-bit range before 1 is taken
    // off. Lower bound 5 with three elements gives 7; an empty array gives 4.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(lowerBound_) +
                                     static_cast<std::int64_t>(elements_.size()) - 1);
}

const Variant* Variant::Element(std::int32_t index) const {
    if (kind_ != Kind::Array) {
        return nullptr;
    }
    // With lower bound 5, index 7 is offset 2. The 64-bit difference cannot overflow, even for a
    // large index and a negative bound.
    const std::int64_t offset = static_cast<std::int64_t>(index) - lowerBound_;
    if (offset < 0 || offset >= static_cast<std::int64_t>(elements_.size())) {
        return nullptr;
    }
    return &elements_[static_cast<std::size_t>(offset)];
}

Variant* Variant::Element(std::int32_t index) {
    // Casting const away is allowed because this object is itself not const here.
    return const_cast<Variant*>(std::as_const(*this).Element(index));
}

bool operator==(const Variant& a, const Variant& b) {
    if (a.kind_ != b.kind_) {
        return false;
    }
    switch (a.kind_) {
        case Variant::Kind::Empty:
            return true;
        case Variant::Kind::Number:
            return a.number_ == b.number_;
        case Variant::Kind::TextValue:
            return a.text_ == b.text_;
        case Variant::Kind::Array:
            // Equal elements under different lower bounds make different arrays; nested arrays
            // compare recursively.
            return a.lowerBound_ == b.lowerBound_ && a.elements_ == b.elements_;
    }
    return false;
}

}  // namespace zal
