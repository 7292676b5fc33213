#pragma once

#include <thread>

namespace zal::window {

// Reads the system's font configuration and font caches on a thread of its own. The toolkit
// reads them when a text is first measured, which would otherwise wait for that reading; started
// before the application object, the reading overlaps the toolkit's own start (its platform
// plugin and the display connection). Without fontconfig it does nothing.
class FontConfigurationLoader final {
public:
    FontConfigurationLoader();
    ~FontConfigurationLoader();
    FontConfigurationLoader(const FontConfigurationLoader&) = delete;
    FontConfigurationLoader& operator=(const FontConfigurationLoader&) = delete;

    // Returns once the configuration is read; call it before the first font is used.
    void Wait();

private:
    std::thread loader_;
};

}  // namespace zal::window
