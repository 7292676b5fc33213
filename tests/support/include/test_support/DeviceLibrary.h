#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "access_library/Factory.h"
#include "test_support/TestFiles.h"

namespace zal::test_support {

// A library instance whose only resource file, written into `folder`, names the Modbus TCP device
// `id` at 127.0.0.1:`port`; `keys` are the further lines of its [[resource]] table (identity,
// timeouts, ...). Nothing when the library cannot be made.
inline std::unique_ptr<AccessLibrary> DeviceLibrary(const std::filesystem::path& folder,
                                                    const std::string& id, std::uint16_t port,
                                                    const std::string& keys) {
    const std::filesystem::path file = folder / "resources.toml";
    std::ofstream(file) << "[[resource]]\nid = \"" << id
                        << "\"\ntarget = \"modbus-tcp\"\nhost = \"127.0.0.1\"\nport = " << port
                        << "\n"
                        << keys;
    TempDir::SafeMode(file);
    access::LibraryOptions options;
    options.resourceFiles = std::vector<std::string>{file.string()};
    return access::CreateAccessLibrary(std::move(options));
}

// A library instance that knows the device `entry` alone, as a caller that names a device itself
// makes it: no resource file is read. `options` give the rest (the clock, say).
inline std::unique_ptr<AccessLibrary> DeviceLibrary(access::ResourceEntry entry,
                                                    access::LibraryOptions options = {}) {
    options.resourceFiles.emplace();
    options.resources.push_back(std::move(entry));
    return access::CreateAccessLibrary(std::move(options));
}

}  // namespace zal::test_support
