#pragma once

#include <string>

namespace zal {

// Every text of the access library: a wide-character string.
using Text = std::wstring;

}  // namespace zal
