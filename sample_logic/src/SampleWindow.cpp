#include "sample_logic/SampleWindow.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sample_logic/DisplayText.h"
#include "sample_logic/SymbolsFileName.h"

namespace zal::logic {

namespace {

// What every value field shows while no resource is open.
const Text kPlaceholder = L"*";
const Text kOn = L"ON";
const Text kOff = L"OFF";

// The names of the polled variables and the texts that Reset All writes, built once so that no
// call of the polling cycle or of Reset All builds a text of its own.
const Text kSeconds = L"Seconds";
const Text kPieces = L"Pieces";
const Text kPosition = L"Position";
const Text kOffset = L"Offset";
const Text kOS = L"OS";
const Text kPar01 = L"par01";
const Text kZero = L"0";
const std::array<Text, 8> kPiecesResetTexts = {L"1000", L"2000", L"3000", L"4000",
                                               L"5000", L"6000", L"7000", L"8000"};
// The caption of a value that could not be read.
const Text kUnreadable = kNoTextForm;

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

// The polled arrays have as many elements as the label arrays that show them.
constexpr int kPiecesCount = ElementCount(ValueLabelArray::PiecesValue);
constexpr int kPositionCount = ElementCount(ValueLabelArray::PositionValue);
constexpr int kOffsetCount = ElementCount(ValueLabelArray::OffsetValue);

// The steps of the polling cycle: step 0 reads Seconds, then one step for each element of Pieces
// (one for all of them in range mode), Position and Offset, then the last reads OS.par01 and shows
// the mean time. These are the first steps of each part.
constexpr std::int32_t kPiecesStep = 1;
constexpr std::int32_t kPositionStep = kPiecesStep + kPiecesCount;
constexpr std::int32_t kOffsetStep = kPositionStep + kPositionCount;
constexpr std::int32_t kParameterStep = kOffsetStep + kOffsetCount;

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
                         state_.UsingArrayRangeMode ? kOn : kOff);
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
    const Text typedName = TrimSpaces(view_.GetText(TextBox::SymbolsFileValue));
    const Text symbolsFile = CompleteSymbolsFileName(typedName, view_.ProgramFolder());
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

void SampleWindow::ResetAllButtonClick() {
    if (!state_.Library) {
        return;
    }
    AccessLibrary& library = *state_.Library;
    // One flag takes the outcome of every write; failed writes are not reported.
    ErrorCode error = kSuccess;

    library.WriteVariable(kSeconds, kZero, error);
    if (!state_.UsingArrayRangeMode) {
        for (std::int32_t i = 1; i <= kPiecesCount; ++i) {
            library.WriteArrayElement(kPieces, i,
                                      kPiecesResetTexts[static_cast<std::size_t>(i - 1)], error);
        }
    } else {
        std::vector<Variant> pieces;
        pieces.reserve(kPiecesCount);
        for (const Text& text : kPiecesResetTexts) {
            pieces.push_back(Variant::FromText(text));
        }
        state_.RangeValues = Variant::FromArray(1, std::move(pieces));
        library.WriteArrayRange(kPieces, 1, kPiecesCount, state_.RangeValues, error);
    }
    for (std::int32_t i = 1; i <= kPositionCount; ++i) {
        library.WriteIndexedElement(kPosition, i, kZero, error);
    }
    for (std::int32_t first = 1; first <= 2; ++first) {
        for (std::int32_t second = 1; second <= 2; ++second) {
            library.WriteMatrixElement(kOffset, first, second, kZero, error);
        }
    }
    library.WriteParameter(kOS, kPar01, kZero, error);

    // The next tick starts a new cycle that reads the written values back.
    state_.PollStep = 0;
}

void SampleWindow::UpdateTimerTimer() {
    if (!state_.Library) {
        return;
    }
    const std::int32_t step = state_.PollStep;
    if (step == 0) {
        PollSeconds();
    } else if (step >= kPiecesStep && step < kPositionStep) {
        if (state_.UsingArrayRangeMode) {
            PollPiecesRange();
        } else {
            PollPiecesElement(step);
        }
    } else if (step >= kPositionStep && step < kOffsetStep) {
        PollPosition(step);
    } else if (step >= kOffsetStep && step < kParameterStep) {
        PollOffset(step);
    } else if (step == kParameterStep) {
        PollParameterAndMeanTime();
    }
    // Any other step value is no step of the cycle: nothing happens.
}

const Text& SampleWindow::ReadResult(ErrorCode error) const {
    return error == kSuccess ? state_.ReadBuffer : kUnreadable;
}

void SampleWindow::PollSeconds() {
    state_.CycleStart = ticks_.Now();
    state_.PollStep = kPiecesStep;
    ErrorCode error = kSuccess;
    state_.Library->ReadVariable(kSeconds, state_.ReadBuffer, error);
    view_.SetCaption(ValueLabel::SecondsValue, ReadResult(error));

    // The mode holds for the whole cycle; it alternates with the tick count every ten seconds or
    // so.
    const std::uint32_t now = ticks_.Now();
    state_.UsingArrayRangeMode = now % kModePeriod > kElementModeRemainder;
    UpdateDisplay();
}

void SampleWindow::PollPiecesElement(std::int32_t step) {
    state_.PollStep = step + 1;
    ErrorCode error = kSuccess;
    const std::int32_t element = step - kPiecesStep;  // zero-based; Pieces counts from 1
    state_.Library->ReadArrayElement(kPieces, element + 1, state_.ReadBuffer, error);
    view_.SetCaption(ValueLabelArray::PiecesValue, element, ReadResult(error));
}

void SampleWindow::PollPiecesRange() {
    state_.PollStep = kPositionStep;
    ErrorCode error = kSuccess;
    state_.Library->ReadArrayRange(kPieces, 1, kPiecesCount, state_.RangeValues, error);
    for (std::int32_t i = 1; i <= kPiecesCount; ++i) {
        // A library that reports success without filling element i shows it as unreadable.
        const Variant* element = error == kSuccess ? state_.RangeValues.Element(i) : nullptr;
        if (element == nullptr) {
            view_.SetCaption(ValueLabelArray::PiecesValue, i - 1, kUnreadable);
        } else if (element->IsText()) {
            // The usual case, shown without a copy.
            view_.SetCaption(ValueLabelArray::PiecesValue, i - 1, element->TextValue());
        } else {
            view_.SetCaption(ValueLabelArray::PiecesValue, i - 1,
                             VariantToText(*element, decimalSeparator_));
        }
    }
}

void SampleWindow::PollPosition(std::int32_t step) {
    state_.PollStep = step + 1;
    ErrorCode error = kSuccess;
    const std::int32_t element = step - kPositionStep;  // zero-based; positions count from 1
    state_.Library->ReadIndexedElement(kPosition, element + 1, state_.ReadBuffer, error);
    view_.SetCaption(ValueLabelArray::PositionValue, element, ReadResult(error));
}

void SampleWindow::PollOffset(std::int32_t step) {
    // Row by row: (1, 1), (1, 2), (2, 1), (2, 2).
    const std::int32_t n = step - kOffsetStep + 1;
    state_.PollStep = step + 1;
    const std::int32_t first = (n - 1) / 2 + 1;
    const std::int32_t second = n / first;
    ErrorCode error = kSuccess;
    state_.Library->ReadMatrixElement(kOffset, first, second, state_.ReadBuffer, error);
    view_.SetCaption(ValueLabelArray::OffsetValue, n - 1, ReadResult(error));
}

void SampleWindow::PollParameterAndMeanTime() {
    ErrorCode error = kSuccess;
    state_.Library->ReadParameter(kOS, kPar01, state_.ReadBuffer, error);
    view_.SetCaption(ValueLabel::OSpar01Value, ReadResult(error));

    // Unsigned subtraction gives the true length of a cycle during which the count wrapped.
    state_.CycleStart = ticks_.Now() - state_.CycleStart;
    const double mean =
        static_cast<double>(state_.CycleStart) / static_cast<double>(state_.PollStep);
    view_.SetCaption(ValueLabel::MeanTimeValue,
                     NumberToText(RoundToHundredths(mean), decimalSeparator_) + L" mS");
    state_.PollStep = 0;
}

}  // namespace zal::logic
