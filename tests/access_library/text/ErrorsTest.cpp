#include "access_library/text/Errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace zal::access {
namespace {

// The rows "| 13 | `IndexOutOfBounds` | ... |" of the error table in SEMANTICS.md, by code.
std::map<ErrorCode, std::string> DocumentedErrors() {
    std::ifstream in(ZAL_SEMANTICS_DOC);
    EXPECT_TRUE(in) << ZAL_SEMANTICS_DOC;
    const std::regex row(R"(^\| (\d+) \| `(\w+)` \| .+ \|$)");
    std::map<ErrorCode, std::string> rows;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "| Code | Name | When |") {
            inTable = true;
            continue;
        }
        if (inTable && line.empty()) {
            break;
        }
        std::smatch match;
        if (inTable && std::regex_match(line, match, row)) {
            EXPECT_TRUE(rows.emplace(std::stoi(match[1]), match[2]).second) << line;
        }
    }
    return rows;
}

// Every failure code the library sets is documented under its own name, and the table lists no
// code the library does not have.
TEST(ErrorsTest, TheDocumentedErrorTableIsTheErrorEnumeration) {
    std::map<ErrorCode, std::string> codes;
    for (ErrorCode code = 1; std::string(ErrorName(code)) != "Unknown"; ++code) {
        codes.emplace(code, ErrorName(code));
    }
    ASSERT_GE(codes.size(), static_cast<std::size_t>(ToCode(Error::ReadOnly)));
    EXPECT_EQ(DocumentedErrors(), codes);
}

}  // namespace
}  // namespace zal::access
