#pragma once

#include <optional>
#include <string>

#include "access_library/symbols/Project.h"

// What the simulator needs before it serves: the project it lays out on the Modbus areas.
namespace zal::sim {

// The test project's symbols file beside the running executable, where the build puts it.
std::string DefaultSymbolsFile();

// Reads and parses a symbols file (a regular file, at most the parser's size). Nothing, with the
// reason naming the file, otherwise.
std::optional<access::Project> ReadSymbolsFile(const std::string& path, std::string& reason);

}  // namespace zal::sim
