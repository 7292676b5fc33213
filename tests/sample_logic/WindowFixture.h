#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>

#include "Fakes.h"
#include "sample_logic/SampleWindow.h"

namespace zal::logic::testing {

// The refresh of a window whose library reports no open resource.
Log ClosedDisplay();

// The refresh of a window whose library reports an open resource, with the eight checksum captions
// in display order and the mode caption ("ON" or "OFF").
Log OpenDisplay(const std::array<Text, 8>& checksums, const Text& mode);
// As above with the checksums of a default LibraryScript.
Log OpenDisplay(const Text& mode);

Log Concat(std::initializer_list<Log> parts);

// A window on a fake view, a scripted library and a clock the test sets.
class WindowTest : public ::testing::Test {
protected:
    Log log;
    LibraryScript script;
    FakeView view{log};
    FakeTickSource ticks{log};
    std::unique_ptr<SampleWindow> window = MakeWindow(L'.');

    std::unique_ptr<SampleWindow> MakeWindow(wchar_t decimalSeparator) {
        return std::make_unique<SampleWindow>(view, FakeAccessLibrary::Factory(script, log), ticks,
                                              decimalSeparator);
    }

    WindowState& State() { return window->State(); }

    // Loads the window and forgets what that recorded.
    void Load() {
        window->Load();
        log.clear();
    }

    // Loads the window, opens the resource with the default texts and forgets what that recorded.
    void LoadAndOpen() {
        window->Load();
        window->OpenButtonClick();
        ASSERT_EQ(script.isOpen, kTrue16);
        log.clear();
    }

    // One timer tick; returns what it recorded.
    Log Tick() {
        log.clear();
        window->UpdateTimerTimer();
        return log;
    }
};

}  // namespace zal::logic::testing
