/*
 * Carries out one parsed item on the access library by choosing the library method that matches
 * the item's kind. The item's name and indices are passed on as they are, without checks here.
 * Both functions return the code the library call leaves in `error`, which starts at 0.
 */
#include "access_library/items/ItemCall.h"

#include <utility>
#include <vector>

#include "access_library/text/Errors.h"

namespace zal::access::items {

// An ArrayRange is answered in `range` and the other kinds in `value`; the one not used is not
// touched, so the caller must pick by item.kind.
ErrorCode ReadItem(AccessLibrary& library, const Item& item, Text& value, Variant& range) {
    ErrorCode error = 0;
    switch (item.kind) {
        case ItemKind::Variable:
            library.ReadVariable(item.name, value, error);
            break;
        case ItemKind::ArrayElement:
            library.ReadArrayElement(item.name, item.first, value, error);
            break;
        case ItemKind::MatrixElement:
            library.ReadMatrixElement(item.name, item.first, item.second, value, error);
            break;
        case ItemKind::IndexedElement:
            library.ReadIndexedElement(item.name, item.first, value, error);
            break;
        case ItemKind::ArrayRange:
            library.ReadArrayRange(item.name, item.first, item.second, range, error);
            break;
        case ItemKind::Parameter:
            library.ReadParameter(item.name, item.parameter, value, error);
            break;
    }
    return error;
}

ErrorCode WriteItem(AccessLibrary& library, const Item& item, std::span<const Text> values) {
    // The cases below call values.front(), which is undefined on an empty span. Several values for
    // a single element are refused too, rather than all but the first being dropped.
    if (item.kind != ItemKind::ArrayRange && values.size() != 1) {
        return ToCode(Error::Internal);
    }
    ErrorCode error = 0;
    switch (item.kind) {
        case ItemKind::Variable:
            library.WriteVariable(item.name, values.front(), error);
            break;
        case ItemKind::ArrayElement:
            library.WriteArrayElement(item.name, item.first, values.front(), error);
            break;
        case ItemKind::MatrixElement:
            library.WriteMatrixElement(item.name, item.first, item.second, values.front(), error);
            break;
        case ItemKind::IndexedElement:
            library.WriteIndexedElement(item.name, item.first, values.front(), error);
            break;
        // The number of values is not compared with the bounds here; ParseAssignment does that for
        // ranges whose first index is not above the last.
        case ItemKind::ArrayRange: {
            std::vector<Variant> elements;
            elements.reserve(values.size());
            for (const Text& element : values) {
                elements.push_back(Variant::FromText(element));
            }
            library.WriteArrayRange(item.name, item.first, item.second,
                                    Variant::FromArray(item.first, std::move(elements)), error);
            break;
        }
        case ItemKind::Parameter:
            library.WriteParameter(item.name, item.parameter, values.front(), error);
            break;
    }
    return error;
}

}  // namespace zal::access::items
