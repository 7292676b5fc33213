/*
 * Passes each window event straight on, within the same call, to the SampleWindow method of the
 * same name.
 */
#pragma once

#include "main_window/WindowEvents.h"
#include "sample_logic/SampleWindow.h"

namespace zal::window {

// Hands the window's events to the window logic.
class LogicEvents final : public WindowEvents {
public:
    explicit LogicEvents(logic::SampleWindow& logic) : logic_(logic) {}

    void Load() override { logic_.Load(); }
    void Unload(std::int16_t& cancel) override { logic_.Unload(cancel); }
    void OpenButtonClick() override { logic_.OpenButtonClick(); }
    void CloseButtonClick() override { logic_.CloseButtonClick(); }
    void ResetAllButtonClick() override { logic_.ResetAllButtonClick(); }
    void UpdateTimerTimer() override { logic_.UpdateTimerTimer(); }

private:
    // Not owned: the logic object must outlive this one, which calls it on each event.
    logic::SampleWindow& logic_;
};

}  // namespace zal::window
