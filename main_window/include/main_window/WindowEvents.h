#pragma once

#include <cstdint>

namespace zal::window {

// The six events the window delivers: Load before it is first shown, Unload when it is closed, the
// Click of the three buttons and the Timer event of UpdateTimer. No other event of the window or
// of its controls is passed on.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;

    virtual void Load() = 0;
    // A non-zero `cancel` keeps the window open.
    virtual void Unload(std::int16_t& cancel) = 0;
    virtual void OpenButtonClick() = 0;
    virtual void CloseButtonClick() = 0;
    virtual void ResetAllButtonClick() = 0;
    virtual void UpdateTimerTimer() = 0;
};

}  // namespace zal::window
