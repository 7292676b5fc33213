/*
 * Builds the log entries that tests expect when the window refreshes its display, with one text
 * for each call on the library or the view, in call order. Both displays begin with the IsOpen
 * query, whose answer decides between them, and go on with the buttons, the text boxes and the
 * captions. Concat joins such lists into the expectation for a longer action. The texts must match
 * the logged ones exactly, so a change to the order of the refresh or to the wording of the log
 * has to be repeated here.
 */
#include "WindowFixture.h"

namespace zal::logic::testing {

Log ClosedDisplay() {
    // After IsOpen the library is not asked for anything more: all 26 captions become "*".
    return {
        L"IsOpen",
        L"enable CloseButton 0",
        L"enable OpenButton 1",
        L"enable ResetAllButton 0",
        L"enable ResourceIDValue 1",
        L"colour ResourceIDValue WindowBackground",
        L"enable SymbolsFileValue 1",
        L"colour SymbolsFileValue WindowBackground",
        L"caption ProjectChecksumCodeValue *",
        L"caption ProjectChecksumConfigurationValue *",
        L"caption ProjectChecksumSourcesValue *",
        L"caption ProjectChecksumSymbolsValue *",
        L"caption TargetChecksumCodeValue *",
        L"caption TargetChecksumConfigurationValue *",
        L"caption TargetChecksumSourcesValue *",
        L"caption TargetChecksumSymbolsValue *",
        L"caption SecondsValue *",
        L"caption PiecesValue(0) *",
        L"caption PiecesValue(1) *",
        L"caption PiecesValue(2) *",
        L"caption PiecesValue(3) *",
        L"caption PiecesValue(4) *",
        L"caption PiecesValue(5) *",
        L"caption PiecesValue(6) *",
        L"caption PiecesValue(7) *",
        L"caption PositionValue(0) *",
        L"caption PositionValue(1) *",
        L"caption OffsetValue(0) *",
        L"caption OffsetValue(1) *",
        L"caption OffsetValue(2) *",
        L"caption OffsetValue(3) *",
        L"caption OSpar01Value *",
        L"caption UsingArrayRangeModeValue *",
        L"caption MeanTimeValue *",
    };
}

Log OpenDisplay(const std::array<Text, 8>& checksums, const Text& mode) {
    // Elements 0 to 3 of checksums belong to the project and 4 to 7 to the target. Each query
    // comes directly before its caption. Polled values and the mean time have no entry, since
    // opening does not set them.
    return {
        L"IsOpen",
        L"enable CloseButton 1",
        L"enable OpenButton 0",
        L"enable ResetAllButton 1",
        L"enable ResourceIDValue 0",
        L"colour ResourceIDValue ButtonFace",
        L"enable SymbolsFileValue 0",
        L"colour SymbolsFileValue ButtonFace",
        L"ProjectChecksumCode",
        L"caption ProjectChecksumCodeValue " + checksums[0],
        L"ProjectChecksumConfiguration",
        L"caption ProjectChecksumConfigurationValue " + checksums[1],
        L"ProjectChecksumSources",
        L"caption ProjectChecksumSourcesValue " + checksums[2],
        L"ProjectChecksumSymbols",
        L"caption ProjectChecksumSymbolsValue " + checksums[3],
        L"TargetChecksumCode",
        L"caption TargetChecksumCodeValue " + checksums[4],
        L"TargetChecksumConfiguration",
        L"caption TargetChecksumConfigurationValue " + checksums[5],
        L"TargetChecksumSources",
        L"caption TargetChecksumSourcesValue " + checksums[6],
        L"TargetChecksumSymbols",
        L"caption TargetChecksumSymbolsValue " + checksums[7],
        L"caption UsingArrayRangeModeValue " + mode,
    };
}

Log OpenDisplay(const Text& mode) {
    // Eight different texts, so that two checksums shown in each other's place would be noticed.
    return OpenDisplay({L"11", L"22", L"33", L"44", L"55", L"66", L"77", L"88"}, mode);
}

Log Concat(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace zal::logic::testing
