/*
 * Trims and completes file names purely as text, without consulting the file system.
 */
#include "sample_logic/SymbolsFileName.h"

namespace zal::logic {

Text TrimSpaces(const Text& text) {
    const auto first = text.find_first_not_of(L' ');
    if (first == Text::npos) {
        return Text();
    }
    const auto last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

Text CompleteSymbolsFileName(const Text& name, const Text& programFolder) {
    // The length test must come first: compare at position 1 throws on an empty name.
    if (name.size() < 3 || name.compare(1, 2, L":\\") == 0 || name.front() == L'/') {
        return name;
    }
    return programFolder + L"\\" + name;
}

}  // namespace zal::logic
