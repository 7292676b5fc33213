#pragma once

#include "library_interface/Text.h"

namespace zal::logic {

// The text without its leading and trailing spaces (U+0020 only; tabs and other white space stay).
Text TrimSpaces(const Text& text);

// Completes a symbols file name with the program's folder. A name of three characters or more whose
// second and third characters are not exactly ":\" becomes the folder, one backslash, then the
// name, unless it begins with "/" (an absolute path on this platform). Every other name, the empty
// one included, comes back unchanged.
Text CompleteSymbolsFileName(const Text& name, const Text& programFolder);

}  // namespace zal::logic
