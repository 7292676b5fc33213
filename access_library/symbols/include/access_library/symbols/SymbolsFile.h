#pragma once

#include <optional>

#include "access_library/symbols/Project.h"
#include "access_library/text/Errors.h"
#include "library_interface/Text.h"

namespace zal::access {

struct SymbolsFileResult {
    std::optional<Project> project;  // set on success
    Error error = Error::Success;    // FileNotFound, FileUnreadable, FileTooLarge or ParseError
    Text message;                    // what failed and why, naming the file as it was given
};

// Reads and parses a symbols file. Both "\" and "/" separate folders in `fileName`; a "\" is read
// as "/" before the file is opened. Only regular files are read: a directory, a device or a pipe
// is refused without being read from.
SymbolsFileResult LoadSymbolsFile(const Text& fileName);

}  // namespace zal::access
