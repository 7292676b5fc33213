#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "library_interface/Bool16.h"
#include "library_interface/ErrorCode.h"
#include "library_interface/Export.h"
#include "library_interface/Text.h"
#include "library_interface/Variant.h"

namespace zal {

// The access library as the sample calls it. Text inputs go in by const reference, so that a caller
// holding its names as constants builds no text per call; a text output is a reference the library
// replaces. The error code or error flag is the last output of every operation that
// can fail: 0 on success, non-zero on failure, and then LastErrorText() says what failed and why.
// No exception leaves any of these operations.
class ZAL_EXPORT AccessLibrary {
public:
    virtual ~AccessLibrary() = default;

    // -1 while a resource is open, 0 otherwise.
    virtual Bool16 IsOpen() = 0;

    // Loads the symbols file that names the variables of the project behind a resource.
    virtual ErrorCode LoadSymbols(const Text& fileName) = 0;

    // The checksums of the loaded project and of the project deployed on the open target.
    virtual std::int32_t ProjectChecksumCode() = 0;
    virtual std::int32_t ProjectChecksumConfiguration() = 0;
    virtual std::int32_t ProjectChecksumSources() = 0;
    virtual std::int32_t ProjectChecksumSymbols() = 0;
    virtual std::int32_t TargetChecksumCode() = 0;
    virtual std::int32_t TargetChecksumConfiguration() = 0;
    virtual std::int32_t TargetChecksumSources() = 0;
    virtual std::int32_t TargetChecksumSymbols() = 0;

    virtual ErrorCode OpenResource(const Text& resourceId) = 0;
    virtual ErrorCode Close() = 0;

    // Reads: the value as text into `value`, then the error flag.
    virtual void ReadVariable(const Text& name, Text& value, ErrorCode& error) = 0;
    virtual void ReadArrayElement(const Text& name, std::int32_t index, Text& value,
                                  ErrorCode& error) = 0;
    virtual void ReadIndexedElement(const Text& name, std::int32_t index, Text& value,
                                    ErrorCode& error) = 0;
    virtual void ReadMatrixElement(const Text& name, std::int32_t first, std::int32_t second,
                                   Text& value, ErrorCode& error) = 0;
    virtual void ReadParameter(const Text& owner, const Text& parameter, Text& value,
                               ErrorCode& error) = 0;

    // Writes: the same inputs as the matching read, then the value text, then the error flag.
    virtual void WriteVariable(const Text& name, const Text& value, ErrorCode& error) = 0;
    virtual void WriteArrayElement(const Text& name, std::int32_t index, const Text& value,
                                   ErrorCode& error) = 0;
    virtual void WriteIndexedElement(const Text& name, std::int32_t index, const Text& value,
                                     ErrorCode& error) = 0;
    virtual void WriteMatrixElement(const Text& name, std::int32_t first, std::int32_t second,
                                    const Text& value, ErrorCode& error) = 0;
    virtual void WriteParameter(const Text& owner, const Text& parameter, const Text& value,
                                ErrorCode& error) = 0;

    // Describes the failure of the call made just before.
    virtual Text LastErrorText() = 0;

    // Reads elements `first` to `last` of a one-dimensional array into `values`, which is
    // replaced by an array with bounds first..last whose elements hold the values as text.
    virtual void ReadArrayRange(const Text& name, std::int32_t first, std::int32_t last,
                                Variant& values, ErrorCode& error) = 0;
    // Writes elements `first` to `last` from `values`, an array holding element i at index i.
    virtual void WriteArrayRange(const Text& name, std::int32_t first, std::int32_t last,
                                 Variant values, ErrorCode& error) = 0;
};

// Creates a new library instance; returns nullptr when the instance cannot be created.
using AccessLibraryFactory = std::function<std::unique_ptr<AccessLibrary>()>;

}  // namespace zal
