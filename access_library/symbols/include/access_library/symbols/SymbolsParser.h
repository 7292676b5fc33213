#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access_library/symbols/Project.h"

namespace zal::access {

// The largest symbols text the parser accepts, in bytes.
inline constexpr std::size_t kMaxSymbolsSize = 16u * 1024u * 1024u;
// The most elements (a scalar or parameter counts as one) that one project may declare.
inline constexpr std::int64_t kMaxProjectElements = 1'000'000;
// The longest name (variable, owner, parameter or project) in characters.
inline constexpr std::size_t kMaxNameLength = 128;

// Why a symbols text was rejected.
struct SymbolsError {
    // The line the fault is on, counting from 1; 0 when it concerns the text as a whole.
    int line = 0;
    // What is wrong, without the file name or line, e.g. "duplicate name 'Pieces'".
    std::string reason;
    // The full message: "<file>":<line>: <reason>, or "<file>": <reason> for line 0, the file name
    // quoted, cut after 260 characters and with '?' for characters that would garble the message.
    std::string message;
};

struct SymbolsParseResult {
    std::optional<Project> project;  // set on success
    SymbolsError error;              // set on failure
};

// Parses the text of a symbols file (UTF-8, the format of SYMBOLS_FORMAT.md). `displayName` names
// the file in error messages. Any byte sequence is safe to pass: binary data, invalid UTF-8 and
// oversized texts give an error, never a crash. Throws nothing but std::bad_alloc.
SymbolsParseResult ParseSymbols(std::string_view text, std::string_view displayName);

}  // namespace zal::access
