#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How resource files and what came from them appear in the library's texts.
namespace zal::access::resources {

// The longest file name a text shows; a longer one keeps its end, where the file's own name is.
inline constexpr std::size_t kMaxShownFile = 200;

// UTF-8 text of our own making that may hold pieces of a file (toml++'s error descriptions) as a
// message may show it: without quotes, but with every character for which text::GarblesMessages
// holds as "?" and malformed bytes as U+FFFD, cut to `limit` characters with "..." at the end.
std::string Sanitized(std::string_view utf8, std::size_t limit);

// A file name as a "file:line: reason" text starts with it: without quotes, as compilers write
// it, but with every character for which text::GarblesMessages holds as "?", and at most
// kMaxShownFile characters, a longer one cut at its start and beginning with "...".
std::string ShowFile(std::string_view path);

}  // namespace zal::access::resources
