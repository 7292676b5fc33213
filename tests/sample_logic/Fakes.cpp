/*
 * Records what the window logic does to its view, access library and clock as lines in one shared
 * log, so a test can compare the order of calls across all three. Answers come from what the test
 * sets beforehand: members of the view, a LibraryScript and a queue of tick counts. Results and
 * recorded inputs of the library live in the script, because the window may destroy the instance
 * before the test looks at them. Single reads and the writes pass through Read and Write, which
 * log the call and fill in the flag. Log and script are held by reference and must outlive the
 * fakes.
 */
#include "Fakes.h"

namespace zal::logic::testing {

namespace {

std::wstring Flag(bool on) {
    return on ? L"1" : L"0";
}

std::wstring Number(std::int32_t n) {
    return std::to_wstring(n);
}

}  // namespace

namespace {

// The control names are ASCII.
Text Wide(std::string_view name) {
    return Text(name.begin(), name.end());
}

}  // namespace

Text Name(ValueLabel label) {
    return Wide(ControlName(label));
}

Text Name(ValueLabelArray array, int index) {
    return Wide(ElementName(array, index));
}

Text Name(Button button) {
    return Wide(ControlName(button));
}

Text Name(TextBox textBox) {
    return Wide(ControlName(textBox));
}

// --- FakeView ---

void FakeView::SetCaption(ValueLabel label, const Text& caption) {
    log_.push_back(L"caption " + Name(label) + L" " + caption);
    // Uses the same name as the log line, so a later caption replaces the earlier one here while
    // the log keeps both.
    captions[Name(label)] = caption;
}

void FakeView::SetCaption(ValueLabelArray array, int index, const Text& caption) {
    log_.push_back(L"caption " + Name(array, index) + L" " + caption);
    captions[Name(array, index)] = caption;
}

void FakeView::SetEnabled(Button button, bool enabled) {
    log_.push_back(L"enable " + Name(button) + L" " + Flag(enabled));
}

void FakeView::SetEnabled(TextBox textBox, bool enabled) {
    log_.push_back(L"enable " + Name(textBox) + L" " + Flag(enabled));
}

void FakeView::SetBackColour(TextBox textBox, SystemColour colour) {
    // A colour other than ButtonFace is logged as WindowBackground, whatever it is.
    log_.push_back(L"colour " + Name(textBox) + L" " +
                   (colour == SystemColour::ButtonFace ? L"ButtonFace" : L"WindowBackground"));
}

Text FakeView::GetText(TextBox textBox) {
    log_.push_back(L"text " + Name(textBox));
    // A text box other than ResourceIDValue answers with the symbols file text.
    return textBox == TextBox::ResourceIDValue ? resourceIdText : symbolsFileText;
}

void FakeView::SetTimerEnabled(bool enabled) {
    log_.push_back(L"timer " + Flag(enabled));
}

void FakeView::ShowMessage(const Text& text) {
    log_.push_back(L"message " + text);
}

SizeTwips FakeView::ScreenSize() {
    log_.push_back(L"screen size");
    return screen;
}

SizeTwips FakeView::WindowOuterSize() {
    log_.push_back(L"window size");
    return window;
}

// The log line carries no coordinates; a test finds them in moves and can compare them as numbers.
void FakeView::MoveWindow(float left, float top) {
    log_.push_back(L"move");
    moves.emplace_back(left, top);
}

Text FakeView::ProgramFolder() {
    log_.push_back(L"folder");
    return programFolder;
}

// --- FakeAccessLibrary ---

FakeAccessLibrary::~FakeAccessLibrary() {
    // Puts the release of the instance into the log, so a test can see that it came after Close.
    // The log must still exist at that moment.
    log_.push_back(L"~AccessLibrary");
}

// The returned function captures both arguments by reference, so they must outlive it and the
// instances it makes. script.created goes up with each call, which lets a test detect a second
// creation.
AccessLibraryFactory FakeAccessLibrary::Factory(LibraryScript& script, Log& log) {
    return [&script, &log]() -> std::unique_ptr<AccessLibrary> {
        ++script.created;
        return std::make_unique<FakeAccessLibrary>(script, log);
    };
}

Bool16 FakeAccessLibrary::IsOpen() {
    log_.push_back(L"IsOpen");
    return script_.isOpen;
}

ErrorCode FakeAccessLibrary::LoadSymbols(const Text& fileName) {
    log_.push_back(L"LoadSymbols " + fileName);
    return script_.loadSymbolsResult;
}

std::int32_t FakeAccessLibrary::Checksum(const wchar_t* name, std::size_t row) {
    log_.push_back(name);
    // at() throws for a row past the eight scripted checksums. Rows 0 to 3 serve the project, 4 to
    // 7 the target.
    return script_.checksums.at(row);
}

ErrorCode FakeAccessLibrary::OpenResource(const Text& resourceId) {
    log_.push_back(L"OpenResource " + resourceId);
    // A failed open leaves isOpen as it was. With openAndCloseChangeIsOpen off, the test alone
    // controls isOpen, even when the call succeeds.
    if (script_.openResourceResult == kSuccess && script_.openAndCloseChangeIsOpen) {
        script_.isOpen = kTrue16;
    }
    return script_.openResourceResult;
}

ErrorCode FakeAccessLibrary::Close() {
    log_.push_back(L"Close");
    if (script_.closeResult == kSuccess && script_.openAndCloseChangeIsOpen) {
        script_.isOpen = kFalse16;
    }
    return script_.closeResult;
}

void FakeAccessLibrary::Read(const std::wstring& operation, const std::wstring& arguments,
                             Text& value, ErrorCode& error) {
    // One string serves as log line and as key into reads: ReadArrayElement with arguments "Pieces
    // 3" looks up "ReadArrayElement Pieces 3". Without an entry the value is "Pieces 3" with
    // success, so a caption tells which read it came from.
    const std::wstring call = operation + L" " + arguments;
    log_.push_back(call);
    const auto scripted = script_.reads.find(call);
    if (scripted == script_.reads.end()) {
        value = arguments;
        error = kSuccess;
        return;
    }
    // A scripted failure still hands over its value, so a test can check that the caller ignores
    // it.
    value = scripted->second.value;
    error = scripted->second.flag;
}

void FakeAccessLibrary::ReadVariable(const Text& name, Text& value, ErrorCode& error) {
    Read(L"ReadVariable", name, value, error);
}

void FakeAccessLibrary::ReadArrayElement(const Text& name, std::int32_t index, Text& value,
                                         ErrorCode& error) {
    Read(L"ReadArrayElement", name + L" " + Number(index), value, error);
}

void FakeAccessLibrary::ReadIndexedElement(const Text& name, std::int32_t index, Text& value,
                                           ErrorCode& error) {
    Read(L"ReadIndexedElement", name + L" " + Number(index), value, error);
}

void FakeAccessLibrary::ReadMatrixElement(const Text& name, std::int32_t first, std::int32_t second,
                                          Text& value, ErrorCode& error) {
    Read(L"ReadMatrixElement", name + L" " + Number(first) + L" " + Number(second), value, error);
}

void FakeAccessLibrary::ReadParameter(const Text& owner, const Text& parameter, Text& value,
                                      ErrorCode& error) {
    Read(L"ReadParameter", owner + L" " + parameter, value, error);
}

void FakeAccessLibrary::Write(const std::wstring& call, ErrorCode& error) {
    log_.push_back(call);
    // The incoming flag must be saved before the next line overwrites it.
    script_.writeFlagsIn.push_back(error);
    error = script_.writeFlag;
}

void FakeAccessLibrary::WriteVariable(const Text& name, const Text& value, ErrorCode& error) {
    Write(L"WriteVariable " + name + L" " + value, error);
}

void FakeAccessLibrary::WriteArrayElement(const Text& name, std::int32_t index, const Text& value,
                                          ErrorCode& error) {
    Write(L"WriteArrayElement " + name + L" " + Number(index) + L" " + value, error);
}

void FakeAccessLibrary::WriteIndexedElement(const Text& name, std::int32_t index, const Text& value,
                                            ErrorCode& error) {
    Write(L"WriteIndexedElement " + name + L" " + Number(index) + L" " + value, error);
}

void FakeAccessLibrary::WriteMatrixElement(const Text& name, std::int32_t first,
                                           std::int32_t second, const Text& value,
                                           ErrorCode& error) {
    Write(
        L"WriteMatrixElement " + name + L" " + Number(first) + L" " + Number(second) + L" " + value,
        error);
}

void FakeAccessLibrary::WriteParameter(const Text& owner, const Text& parameter, const Text& value,
                                       ErrorCode& error) {
    Write(L"WriteParameter " + owner + L" " + parameter + L" " + value, error);
}

Text FakeAccessLibrary::LastErrorText() {
    log_.push_back(L"LastErrorText");
    return script_.lastErrorText;
}

void FakeAccessLibrary::ReadArrayRange(const Text& name, std::int32_t first, std::int32_t last,
                                       Variant& values, ErrorCode& error) {
    log_.push_back(L"ReadArrayRange " + name + L" " + Number(first) + L" " + Number(last));
    // The input is recorded before it is replaced. The result is assigned even when rangeFlag
    // reports a failure.
    script_.rangeReadInputs.push_back(values);
    values = script_.rangeResult;
    error = script_.rangeFlag;
}

void FakeAccessLibrary::WriteArrayRange(const Text& name, std::int32_t first, std::int32_t last,
                                        Variant values, ErrorCode& error) {
    // The log line names only the range, so the array itself is kept here.
    script_.rangeWrites.push_back(values);
    Write(L"WriteArrayRange " + name + L" " + Number(first) + L" " + Number(last), error);
}

// --- FakeTickSource ---

std::uint32_t FakeTickSource::Now() {
    log_.push_back(L"tick");
    // With next holding 1000 and 5000, successive readings give 1000, 5000, 5000: an empty queue
    // repeats now, which a test may also set directly.
    if (!next.empty()) {
        now = next.front();
        next.pop_front();
    }
    return now;
}

}  // namespace zal::logic::testing
