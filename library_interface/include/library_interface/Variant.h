#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library_interface/Export.h"
#include "library_interface/Text.h"

namespace zal {

// A tagged value that travels across the access library: empty, a number, a text, or a
// one-dimensional array of such values with its own lower bound.
class ZAL_EXPORT Variant {
public:
    // A text is of the kind TextValue, named as its accessor: the name Text is the text type's.
    enum class Kind { Empty, Number, TextValue, Array };

    Variant() = default;

    static Variant FromNumber(double number);
    static Variant FromText(Text text);
    // An array whose first element has index `lowerBound`.
    static Variant FromArray(std::int32_t lowerBound, std::vector<Variant> elements);

    Kind kind() const { return kind_; }
    bool IsEmpty() const { return kind_ == Kind::Empty; }
    bool IsNumber() const { return kind_ == Kind::Number; }
    bool IsText() const { return kind_ == Kind::TextValue; }
    bool IsArray() const { return kind_ == Kind::Array; }

    // Valid only for the matching kind; other kinds give 0 or the empty text.
    double Number() const { return kind_ == Kind::Number ? number_ : 0.0; }
    const Text& TextValue() const { return text_; }

    // Array access. Bounds are inclusive; an empty array has UpperBound() == LowerBound() - 1.
    std::int32_t LowerBound() const { return lowerBound_; }
    std::int32_t UpperBound() const;
    std::size_t Count() const { return elements_.size(); }
    // The element at `index`, or nullptr when this is no array or the index is out of bounds.
    const Variant* Element(std::int32_t index) const;
    Variant* Element(std::int32_t index);
    const std::vector<Variant>& Elements() const { return elements_; }

    // Makes this a text, in the storage of the text it held before, so that a text that fits needs
    // no allocation.
    void SetText(std::wstring_view text);
    // Makes this an array with lower bound `lowerBound` and exchanges its elements with `elements`:
    // afterwards this holds what `elements` held, and `elements` what this array held before
    // (nothing when this was no array). A caller that fills the same vector again and again and
    // swaps it in reuses the storage of both arrays.
    void SwapArray(std::int32_t lowerBound, std::vector<Variant>& elements) noexcept;

    ZAL_EXPORT friend bool operator==(const Variant& a, const Variant& b);

private:
    Kind kind_ = Kind::Empty;
    double number_ = 0.0;
    Text text_;
    std::int32_t lowerBound_ = 0;
    std::vector<Variant> elements_;
};

}  // namespace zal
