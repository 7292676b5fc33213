#pragma once

// The library's sources name the conversions by this header; the declarations are public, so the
// command-line tool converts its arguments and output with the same code.
#include "access_library/TextConvert.h"
