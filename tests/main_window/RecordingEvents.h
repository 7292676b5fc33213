/*
 * Takes the place of the window's logic in a test, noting each event in a log whose order can be
 * compared.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main_window/WindowEvents.h"

namespace zal::window {

// Records the events the window delivers, by name, in order.
class RecordingEvents final : public WindowEvents {
public:
    std::vector<std::string> log;
    // Handed back through Unload's argument, so it must be set before the window closes.
    std::int16_t cancelUnload = 0;
    std::function<void()> onLoad;

    void Load() override {
        log.emplace_back("Load");
        // Runs after the log entry, so events it sets off follow "Load".
        if (onLoad) {
            onLoad();
        }
    }
    void Unload(std::int16_t& cancel) override {
        log.emplace_back("Unload");
        cancel = cancelUnload;
    }
    void OpenButtonClick() override { log.emplace_back("OpenButtonClick"); }
    void CloseButtonClick() override { log.emplace_back("CloseButtonClick"); }
    void ResetAllButtonClick() override { log.emplace_back("ResetAllButtonClick"); }
    void UpdateTimerTimer() override { log.emplace_back("UpdateTimerTimer"); }
};

}  // namespace zal::window
