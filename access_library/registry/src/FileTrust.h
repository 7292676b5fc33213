#pragma once

#include <optional>
#include <string>

#include "access_library/text/FileReader.h"

// Whether a resource file may be read: it decides which host the library connects to and where
// its writes go, so one that another user could change or replace is refused, as ssh refuses such
// configuration files. (A symbols file is data, not configuration, and is read as it is.)
namespace zal::access::resources {

// The environment variable that, set to 1, lets a test machine read resource files that others
// can change.
inline constexpr const char* kAllowUnsafeFiles = "ZOLV_ACCESS_ALLOW_UNSAFE_RESOURCE_FILES";

// Why the file at `path`, opened as `opened`, is not read, and how to fix it: a user other than
// the caller and root could change it (it is writable by its group or others, or belongs to
// another user) or put another file in its place (a folder on its real path is writable by group
// or others without the sticky bit, or belongs to another user). Nothing when only the caller and
// root can, or when kAllowUnsafeFiles is 1. Throws nothing but std::bad_alloc.
std::optional<std::string> WhyUnsafe(const std::string& path, const files::OpenedFile& opened);

}  // namespace zal::access::resources
