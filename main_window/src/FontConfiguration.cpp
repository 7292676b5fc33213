#include "main_window/FontConfiguration.h"

#if ZAL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>

#include <system_error>
#endif

namespace zal::window {

FontConfigurationLoader::FontConfigurationLoader() {
#if ZAL_HAVE_FONTCONFIG
    try {
        loader_ = std::thread([] { static_cast<void>(FcInit()); });
    } catch (const std::system_error&) {
        // Without a thread the toolkit reads the configuration itself, when it first needs it.
    }
#endif
}

FontConfigurationLoader::~FontConfigurationLoader() {
    Wait();
}

void FontConfigurationLoader::Wait() {
    if (loader_.joinable()) {
        loader_.join();
    }
}

}  // namespace zal::window
