/*
 * Checks TrimSpaces against a table of texts: only plain spaces go, and only from the two ends, so
 * tabs, line breaks, no-break spaces and whatever lies between them stay.
 */
#include "sample_logic/SymbolsFileName.h"

#include <gtest/gtest.h>

namespace zal::logic {
namespace {

TEST(TrimSpacesTest, RemovesLeadingAndTrailingSpacesOnly) {
    const struct {
        Text text;
        Text trimmed;
    } cases[] = {
        {L"", L""},
        {L"   ", L""},
        {L"a", L"a"},
        {L"  a b  ", L"a b"},
        {L"\ta\t", L"\ta\t"},
        {L" \t a \t ", L"\t a \t"},
        {L"\u00A0a\u00A0", L"\u00A0a\u00A0"},  // no-break spaces are no spaces
        {L" \n ", L"\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimSpaces(c.text), c.trimmed) << "text \"" << c.text << "\"";
    }
}

}  // namespace
}  // namespace zal::logic
