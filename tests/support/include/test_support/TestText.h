#pragma once

#include <string>
#include <string_view>

#include "library_interface/Text.h"

namespace zal::test_support {

// A text as a narrow string for comparisons and failure messages: ASCII characters as they are,
// every other character as '?'.
std::string Narrow(std::wstring_view text);

// An ASCII string as a text.
Text Widen(std::string_view ascii);

// The resource identifier that the window shows by default: the library's built-in simulated
// target of the test project.
inline constexpr const wchar_t* kDefaultResourceId = L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}";

}  // namespace zal::test_support
