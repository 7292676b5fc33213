/*
 * Maps a numeric error code to the name of its enumerator through one switch. The results are
 * string literals, so they stay valid for the whole run and callers must not free them.
 */
#include "access_library/text/Errors.h"

namespace zal::access {

const char* ErrorName(ErrorCode code) {
    // Error has a fixed underlying type, so the cast is defined even for a number without an
    // enumerator, such as 23. The switch has no default on purpose-neutral grounds: compilers can
    // then warn when a new enumerator lacks a case.
    switch (static_cast<Error>(code)) {
        case Error::Success:
            return "Success";
        case Error::NotOpen:
            return "NotOpen";
        case Error::NoSymbols:
            return "NoSymbols";
        case Error::FileNotFound:
            return "FileNotFound";
        case Error::FileUnreadable:
            return "FileUnreadable";
        case Error::FileTooLarge:
            return "FileTooLarge";
        case Error::ParseError:
            return "ParseError";
        case Error::MalformedResourceId:
            return "MalformedResourceId";
        case Error::UnknownResource:
            return "UnknownResource";
        case Error::AlreadyOpen:
            return "AlreadyOpen";
        case Error::TargetUnavailable:
            return "TargetUnavailable";
        case Error::UnknownName:
            return "UnknownName";
        case Error::WrongKind:
            return "WrongKind";
        case Error::IndexOutOfBounds:
            return "IndexOutOfBounds";
        case Error::BadRange:
            return "BadRange";
        case Error::BadArray:
            return "BadArray";
        case Error::BadValue:
            return "BadValue";
        case Error::NotOnTarget:
            return "NotOnTarget";
        case Error::TypeMismatch:
            return "TypeMismatch";
        case Error::OutOfMemory:
            return "OutOfMemory";
        case Error::Internal:
            return "Internal";
        case Error::TargetRefused:
            return "TargetRefused";
        case Error::ReadOnly:
            return "ReadOnly";
    }
    // Reached when no case matched: -1 and 23 both end here, so the caller gets a printable text
    // and never a null pointer.
    return "Unknown";
}

}  // namespace zal::access
