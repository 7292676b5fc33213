#pragma once

#include <cstdint>
#include <memory>

#include "library_interface/AccessLibrary.h"
#include "sample_logic/TickSource.h"
#include "sample_logic/View.h"

namespace zal::logic {

// The values the window keeps from one event to the next.
struct WindowState {
    std::unique_ptr<AccessLibrary> Library;
    std::int32_t PollStep = 0;
    bool UsingArrayRangeMode = false;
    std::uint32_t CycleStart = 0;
    Variant RangeValues;
    Text ReadBuffer;
};

// The window's logic: its state, its display refresh and its six event handlers. It reaches the
// toolkit only through `View`, the library only through `WindowState::Library`, and the clock only
// through `TickSource`. All calls come from the one user-interface thread.
class SampleWindow {
public:
    // `decimalSeparator` is the decimal separator of the user's locale, used when numbers are
    // shown as text.
    SampleWindow(View& view, AccessLibraryFactory factory, TickSource& ticks,
                 wchar_t decimalSeparator = L'.');

    void Load();
    void Unload(std::int16_t& cancel);
    void OpenButtonClick();
    void CloseButtonClick();
    void ResetAllButtonClick();
    void UpdateTimerTimer();

    // The window state, for inspection (and for tests that set up a situation).
    WindowState& State() { return state_; }
    const WindowState& State() const { return state_; }

private:
    // Brings enabled states, colours, checksums and placeholders into line with the library's open
    // state.
    void UpdateDisplay();
    // Shows the library's text for the failure of the call made just before.
    void ReportLibraryError();

    // The steps of the polling cycle; each makes one variable access.
    void PollSeconds();
    void PollPiecesElement(std::int32_t step);
    void PollPiecesRange();
    void PollPosition(std::int32_t step);
    void PollOffset(std::int32_t step);
    void PollParameterAndMeanTime();
    // A single-value read's result: `ReadBuffer` on success, "???" on failure.
    const Text& ReadResult(ErrorCode error) const;

    View& view_;
    AccessLibraryFactory factory_;
    TickSource& ticks_;
    wchar_t decimalSeparator_;
    WindowState state_;
};

}  // namespace zal::logic
