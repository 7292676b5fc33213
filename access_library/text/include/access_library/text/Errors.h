#pragma once

#include <cstdint>

#include "library_interface/ErrorCode.h"
#include "library_interface/Text.h"

namespace zal::access {

// Every error code and error flag our access library sets. 0 is success; every failure has its own
// positive value, so the numbers stay stable when codes are added at the end.
enum class Error : std::int32_t {
    Success = 0,
    NotOpen = 1,         // a read, write or Close while no resource is open
    NoSymbols = 2,       // OpenResource before any symbols file was loaded
    FileNotFound = 3,    // the symbols file does not exist, or no name was given
    FileUnreadable = 4,  // a directory, a special file, no permission, an I/O error
    FileTooLarge = 5,    // the symbols file is larger than the library reads
    ParseError = 6,      // the symbols file is not a valid symbols file
    MalformedResourceId =
        7,  // the identifier is not of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    UnknownResource = 8,     // no resource of that identifier is registered
    AlreadyOpen = 9,         // OpenResource while a resource is open
    TargetUnavailable = 10,  // the resource's target could not be started or reached
    UnknownName = 11,        // the loaded symbols declare no variable or parameter of that name
    WrongKind = 12,          // e.g. an element access of a scalar, ReadVariable of an array
    IndexOutOfBounds = 13,   // an index outside the declared bounds
    BadRange = 14,           // a range whose first index lies above its last
    BadArray = 15,           // a range write whose values are no array or lack elements
    BadValue = 16,           // a value text (or number) that does not fit the variable's type
    NotOnTarget = 17,        // the target does not have the variable the symbols declare
    TypeMismatch = 18,       // the target's variable has another type or shape than declared
    OutOfMemory = 19,        // the call ran out of memory; nothing was changed
    Internal = 20,           // an unexpected failure inside the library
    TargetRefused = 21,      // the target answered with a Modbus exception, or a write needs more
                             // than one request
    ReadOnly = 22,           // a write to a variable in discrete inputs or input registers
};

constexpr ErrorCode ToCode(Error error) {
    return static_cast<ErrorCode>(error);
}

// The enumerator's name, e.g. "IndexOutOfBounds"; "Unknown" for a value that is none of them.
const char* ErrorName(ErrorCode code);

}  // namespace zal::access
