#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library_interface/AccessLibrary.h"
#include "sample_logic/TickSource.h"
#include "sample_logic/View.h"
#include "test_support/TestText.h"

namespace zal::logic::testing {

// Every toolkit operation, library call and clock reading of a test, in the order made, as text:
// "caption SecondsValue *", "enable OpenButton 1", "ReadArrayElement Pieces 3", "tick", ...
using Log = std::vector<std::wstring>;

// The control names of logic::ControlName and logic::ElementName, as texts of the log.
Text Name(ValueLabel label);
Text Name(ValueLabelArray array, int index);
Text Name(Button button);
Text Name(TextBox textBox);

// A view that records what the logic does to it and answers with what the test set.
class FakeView final : public View {
public:
    explicit FakeView(Log& log) : log_(log) {}

    Text resourceIdText = test_support::kDefaultResourceId;
    Text symbolsFileText = L"TEST_ZOLVACCESSLIBRARY01.SYM";
    Text programFolder = L"/opt/sample";
    SizeTwips screen{19200.0F, 10800.0F};
    SizeTwips window{5760.0F, 9000.0F};

    // What the window shows now: captions by label name, and the moves made.
    std::map<Text, Text> captions;
    std::vector<std::pair<float, float>> moves;

    void SetCaption(ValueLabel label, const Text& caption) override;
    void SetCaption(ValueLabelArray array, int index, const Text& caption) override;
    void SetEnabled(Button button, bool enabled) override;
    void SetEnabled(TextBox textBox, bool enabled) override;
    void SetBackColour(TextBox textBox, SystemColour colour) override;
    Text GetText(TextBox textBox) override;
    void SetTimerEnabled(bool enabled) override;
    void ShowMessage(const Text& text) override;
    SizeTwips ScreenSize() override;
    SizeTwips WindowOuterSize() override;
    void MoveWindow(float left, float top) override;
    Text ProgramFolder() override;

private:
    Log& log_;
};

struct ReadResult {
    Text value;
    ErrorCode flag = kSuccess;
};

// What the scripted library answers, and what it was handed. It outlives the instances the
// window creates, so a test can look at it after the window released its instance.
struct LibraryScript {
    Bool16 isOpen = kFalse16;
    // A successful OpenResource makes IsOpen report -1, a successful Close 0.
    bool openAndCloseChangeIsOpen = true;
    std::array<std::int32_t, 8> checksums{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    ErrorCode loadSymbolsResult = kSuccess;
    ErrorCode openResourceResult = kSuccess;
    ErrorCode closeResult = kSuccess;
    Text lastErrorText = L"the last error";

    // Single reads by call, e.g. "ReadArrayElement Pieces 3"; a call not listed gives the call's
    // arguments as its value ("Pieces 3") with flag 0.
    std::map<std::wstring, ReadResult> reads;
    Variant rangeResult;
    ErrorCode rangeFlag = kSuccess;
    ErrorCode writeFlag = kSuccess;

    int created = 0;
    // The value of RangeValues handed to each range read, the arrays handed to each range write,
    // and the error flag as each write received it.
    std::vector<Variant> rangeReadInputs;
    std::vector<Variant> rangeWrites;
    std::vector<ErrorCode> writeFlagsIn;
};

class FakeAccessLibrary final : public AccessLibrary {
public:
    FakeAccessLibrary(LibraryScript& script, Log& log) : script_(script), log_(log) {}
    ~FakeAccessLibrary() override;

    // A factory that creates instances on this script and log.
    static AccessLibraryFactory Factory(LibraryScript& script, Log& log);

    Bool16 IsOpen() override;
    ErrorCode LoadSymbols(const Text& fileName) override;
    std::int32_t ProjectChecksumCode() override { return Checksum(L"ProjectChecksumCode", 0); }
    std::int32_t ProjectChecksumConfiguration() override {
        return Checksum(L"ProjectChecksumConfiguration", 1);
    }
    std::int32_t ProjectChecksumSources() override {
        return Checksum(L"ProjectChecksumSources", 2);
    }
    std::int32_t ProjectChecksumSymbols() override {
        return Checksum(L"ProjectChecksumSymbols", 3);
    }
    std::int32_t TargetChecksumCode() override { return Checksum(L"TargetChecksumCode", 4); }
    std::int32_t TargetChecksumConfiguration() override {
        return Checksum(L"TargetChecksumConfiguration", 5);
    }
    std::int32_t TargetChecksumSources() override { return Checksum(L"TargetChecksumSources", 6); }
    std::int32_t TargetChecksumSymbols() override { return Checksum(L"TargetChecksumSymbols", 7); }
    ErrorCode OpenResource(const Text& resourceId) override;
    ErrorCode Close() override;

    void ReadVariable(const Text& name, Text& value, ErrorCode& error) override;
    void ReadArrayElement(const Text& name, std::int32_t index, Text& value,
                          ErrorCode& error) override;
    void ReadIndexedElement(const Text& name, std::int32_t index, Text& value,
                            ErrorCode& error) override;
    void ReadMatrixElement(const Text& name, std::int32_t first, std::int32_t second, Text& value,
                           ErrorCode& error) override;
    void ReadParameter(const Text& owner, const Text& parameter, Text& value,
                       ErrorCode& error) override;

    void WriteVariable(const Text& name, const Text& value, ErrorCode& error) override;
    void WriteArrayElement(const Text& name, std::int32_t index, const Text& value,
                           ErrorCode& error) override;
    void WriteIndexedElement(const Text& name, std::int32_t index, const Text& value,
                             ErrorCode& error) override;
    void WriteMatrixElement(const Text& name, std::int32_t first, std::int32_t second,
                            const Text& value, ErrorCode& error) override;
    void WriteParameter(const Text& owner, const Text& parameter, const Text& value,
                        ErrorCode& error) override;

    Text LastErrorText() override;

    void ReadArrayRange(const Text& name, std::int32_t first, std::int32_t last, Variant& values,
                        ErrorCode& error) override;
    void WriteArrayRange(const Text& name, std::int32_t first, std::int32_t last, Variant values,
                         ErrorCode& error) override;

private:
    std::int32_t Checksum(const wchar_t* name, std::size_t row);
    void Read(const std::wstring& operation, const std::wstring& arguments, Text& value,
              ErrorCode& error);
    void Write(const std::wstring& call, ErrorCode& error);

    LibraryScript& script_;
    Log& log_;
};

// A clock the test sets: each reading takes the next scripted count, or repeats the last one.
class FakeTickSource final : public TickSource {
public:
    explicit FakeTickSource(Log& log) : log_(log) {}

    std::deque<std::uint32_t> next;
    std::uint32_t now = 0;

    std::uint32_t Now() override;

private:
    Log& log_;
};

}  // namespace zal::logic::testing
