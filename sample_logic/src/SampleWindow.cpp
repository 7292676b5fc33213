#include "sample_logic/SampleWindow.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sample_logic/SymbolsFileName.h"
#include "sample_logic/ValueText.h"

namespace zal::logic {

namespace {

constexpr const wchar_t* kPlaceholder = L"*";

// The checksum labels and the library properties they show, in display order.
struct ChecksumRow {
    ValueLabel label;
    std::int32_t (AccessLibrary::*property)();
};

constexpr std::array<ChecksumRow, 8> kChecksumRows{{
    {ValueLabel::ProjectChecksumCodeValue, &AccessLibrary::ProjectChecksumCode},
    {ValueLabel::ProjectChecksumConfigurationValue, &AccessLibrary::ProjectChecksumConfiguration},
    {ValueLabel::ProjectChecksumSourcesValue, &AccessLibrary::ProjectChecksumSources},
    {ValueLabel::ProjectChecksumSymbolsValue, &AccessLibrary::ProjectChecksumSymbols},
    {ValueLabel::TargetChecksumCodeValue, &AccessLibrary::TargetChecksumCode},
    {ValueLabel::TargetChecksumConfigurationValue, &AccessLibrary::TargetChecksumConfiguration},
    {ValueLabel::TargetChecksumSourcesValue, &AccessLibrary::TargetChecksumSources},
    {ValueLabel::TargetChecksumSymbolsValue, &AccessLibrary::TargetChecksumSymbols},
}};

constexpr int kPiecesCount = 8;
constexpr int kPositionCount = 2;
constexpr int kOffsetCount = 4;

// The mode period of the polling cycle: element mode while the tick count leaves a remainder of up
// to kElementModeRemainder, range mode above it.
constexpr std::uint32_t kModePeriod = 20000;
constexpr std::uint32_t kElementModeRemainder = 10000;

}  // namespace

SampleWindow::SampleWindow(View& view, AccessLibraryFactory factory, TickSource& ticks,
                           wchar_t decimalSeparator)
    : view_(view),
      factory_(std::move(factory)),
      ticks_(ticks),
      decimalSeparator_(decimalSeparator) {}

void SampleWindow::UpdateDisplay() {
    if (!state_.Library) {
        return;
    }
    AccessLibrary& library = *state_.Library;
    const bool open = library.IsOpen() == kTrue16;

    view_.SetEnabled(Button::CloseButton, open);
    view_.SetEnabled(Button::OpenButton, !open);
    view_.SetEnabled(Button::ResetAllButton, open);
    const SystemColour inputColour =
        open ? SystemColour::ButtonFace : SystemColour::WindowBackground;
    view_.SetEnabled(TextBox::ResourceIDValue, !open);
    view_.SetBackColour(TextBox::ResourceIDValue, inputColour);
    view_.SetEnabled(TextBox::SymbolsFileValue, !open);
    view_.SetBackColour(TextBox::SymbolsFileValue, inputColour);

    if (open) {
        // Each checksum is read just before its label is set.
        for (const ChecksumRow& row : kChecksumRows) {
            view_.SetCaption(row.label, ChecksumToHex((library.*row.property)()));
        }
        view_.SetCaption(ValueLabel::UsingArrayRangeModeValue,
                         state_.UsingArrayRangeMode ? L"ON" : L"OFF");
        return;
    }

    for (const ChecksumRow& row : kChecksumRows) {
        view_.SetCaption(row.label, kPlaceholder);
    }
    view_.SetCaption(ValueLabel::SecondsValue, kPlaceholder);
    for (int i = 0; i < kPiecesCount; ++i) {
        view_.SetCaption(ValueLabelArray::PiecesValue, i, kPlaceholder);
    }
    for (int i = 0; i < kPositionCount; ++i) {
        view_.SetCaption(ValueLabelArray::PositionValue, i, kPlaceholder);
    }
    for (int i = 0; i < kOffsetCount; ++i) {
        view_.SetCaption(ValueLabelArray::OffsetValue, i, kPlaceholder);
    }
    view_.SetCaption(ValueLabel::OSpar01Value, kPlaceholder);
    view_.SetCaption(ValueLabel::UsingArrayRangeModeValue, kPlaceholder);
    view_.SetCaption(ValueLabel::MeanTimeValue, kPlaceholder);
}

void SampleWindow::ReportLibraryError() {
    view_.ShowMessage(state_.Library->LastErrorText());
}

void SampleWindow::Load() {
    state_.Library = factory_ ? factory_() : nullptr;
    if (!state_.Library) {
        // Without its library instance the window has nothing to do.
        std::fputs("zolv-access-sample: the access library instance could not be created\n",
                   stderr);
        std::exit(EXIT_FAILURE);
    }
    state_.PollStep = 0;
    view_.SetEnabled(Button::CloseButton, false);
    view_.SetEnabled(Button::ResetAllButton, false);

    // Centre the window on the full screen; a window larger than the screen gets a negative edge.
    const SizeTwips screen = view_.ScreenSize();
    const SizeTwips window = view_.WindowOuterSize();
    const double left =
        (static_cast<double>(screen.width) - static_cast<double>(window.width)) / 2.0;
    const double top =
        (static_cast<double>(screen.height) - static_cast<double>(window.height)) / 2.0;
    view_.MoveWindow(static_cast<float>(left), static_cast<float>(top));

    UpdateDisplay();
}

void SampleWindow::Unload(std::int16_t& /*cancel*/) {
    if (!state_.Library) {
        return;
    }
    // Nothing can be done about a failing close while the window goes away.
    static_cast<void>(state_.Library->Close());
    state_.Library.reset();
}

void SampleWindow::OpenButtonClick() {
    if (!state_.Library) {
        return;
    }
    const Text symbolsFile = CompleteSymbolsFileName(
        TrimSpaces(view_.GetText(TextBox::SymbolsFileValue)), view_.ProgramFolder());
    if (state_.Library->LoadSymbols(symbolsFile) != kSuccess) {
        ReportLibraryError();
        UpdateDisplay();
        return;
    }

    const Text resourceId = TrimSpaces(view_.GetText(TextBox::ResourceIDValue));
    if (state_.Library->OpenResource(resourceId) != kSuccess) {
        ReportLibraryError();
        UpdateDisplay();
        return;
    }

    state_.PollStep = 0;
    view_.SetTimerEnabled(true);
    UpdateDisplay();
}

void SampleWindow::CloseButtonClick() {
    if (!state_.Library) {
        return;
    }
    if (state_.Library->Close() != kSuccess) {
        ReportLibraryError();
    }
    state_.PollStep = 0;
    view_.SetTimerEnabled(false);
    UpdateDisplay();
}

void SampleWindow::ResetAllButtonClick() {}

void SampleWindow::UpdateTimerTimer() {}

}  // namespace zal::logic
