/*
 * Puts the model's enumerators and declarations into the words a symbols file uses, and measures
 * and compares declarations. RegisterAreaFromName is the inverse of RegisterAreaName and works by
 * calling it for each area, so the two share one spelling. ElementCount, SameShape and ShapeText
 * branch on the kind, because it decides how many entries of dims have a meaning. Bounds are used
 * as they stand and are not checked here.
 */
#include "access_library/symbols/Project.h"

#include "access_library/text/AsciiText.h"

namespace zal::access {

const char* ElementTypeName(ElementType type) {
    switch (type) {
        case ElementType::Bool:
            return "BOOL";
        case ElementType::Int:
            return "INT";
        case ElementType::Dint:
            return "DINT";
        case ElementType::Real:
            return "REAL";
        case ElementType::Lreal:
            return "LREAL";
        case ElementType::String:
            return "STRING";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

const char* RegisterAreaName(RegisterArea area) {
    switch (area) {
        case RegisterArea::Coils:
            return "CO";
        case RegisterArea::DiscreteInputs:
            return "DI";
        case RegisterArea::HoldingRegisters:
            return "HR";
        case RegisterArea::InputRegisters:
            return "IR";
    }
    return "?";
}

std::optional<RegisterArea> RegisterAreaFromName(std::string_view name) {
    for (const RegisterArea area : {RegisterArea::Coils, RegisterArea::DiscreteInputs,
                                    RegisterArea::HoldingRegisters, RegisterArea::InputRegisters}) {
        if (text::EqualsIgnoringAsciiCase(name, RegisterAreaName(area))) {
            return area;
        }
    }
    return std::nullopt;
}

const char* WordOrderName(WordOrder order) {
    switch (order) {
        case WordOrder::ABCD:
            return "ABCD";
        case WordOrder::CDAB:
            return "CDAB";
        case WordOrder::BADC:
            return "BADC";
        case WordOrder::DCBA:
            return "DCBA";
    }
    return "?";
}

std::int64_t VariableDecl::ElementCount() const {
    switch (kind) {
        case VariableKind::Array1:
            return dims[0].Count();
        case VariableKind::Array2:
            // ARRAY[1..2, 0..4] gives 2 * 5 = 10. The counts are 64-bit, and the symbols parser
            // caps each dimension at 1,000,000 elements, so the product of parsed bounds stays
            // within 10^12.
            return dims[0].Count() * dims[1].Count();
        case VariableKind::Scalar:
        case VariableKind::Parameter:
            break;
    }
    return 1;
}

bool VariableDecl::SameShape(const VariableDecl& other) const {
    // The type comparison includes the string length, so STRING[80] and STRING[81] differ in
    // shape.
    if (kind != other.kind || !(type == other.type)) {
        return false;
    }
    switch (kind) {
        case VariableKind::Array2:
            return dims == other.dims;
        case VariableKind::Array1:
            // dims[1] has no meaning for a one-dimensional array, so a value left there must not
            // make two shapes differ.
            return dims[0] == other.dims[0];
        case VariableKind::Scalar:
        case VariableKind::Parameter:
            break;
    }
    return true;
}

namespace {

std::string TypeText(const TypeDecl& type) {
    std::string text = ElementTypeName(type.element);
    if (type.element == ElementType::String) {
        // The length is written even when the declaration gave none: a plain STRING, parsed with
        // the default, reads STRING[254].
        text += '[' + std::to_string(type.stringLength) + ']';
    }
    return text;
}

std::string BoundsText(const Dimension& d) {
    return text::BoundsText(d.lower, d.upper);
}

}  // namespace

std::string VariableDecl::ShapeText() const {
    switch (kind) {
        case VariableKind::Array1:
            return "ARRAY[" + BoundsText(dims[0]) + "] OF " + TypeText(type);
        case VariableKind::Array2:
            return "ARRAY[" + BoundsText(dims[0]) + ", " + BoundsText(dims[1]) + "] OF " +
                   TypeText(type);
        case VariableKind::Scalar:
        case VariableKind::Parameter:
            break;
    }
    return TypeText(type);
}

}  // namespace zal::access
