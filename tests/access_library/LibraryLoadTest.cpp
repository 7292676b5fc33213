#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "LibraryFixture.h"
#include "access_library/symbols/SymbolsParser.h"
#include "test_support/MessageCheck.h"

namespace zal::access::testing {
namespace {

using ::testing::HasSubstr;

// Another project: other checksums, some variables the test target lacks, some declared with
// another type or other bounds than the target has.
const std::string kOtherProject =
    "SYMBOLS 1\n"
    "PROJECT OTHER_PROJECT\n"
    "CHECKSUM CODE 11111111\n"
    "CHECKSUM CONFIGURATION 22222222\n"
    "CHECKSUM SOURCES 33333333\n"
    "CHECKSUM SYMBOLS 44444444\n"
    "VAR Seconds : DINT\n"
    "VAR Pieces : ARRAY[1..8] OF DINT\n"
    "VAR Position : ARRAY[0..1] OF LREAL\n"
    "VAR Extra : INT\n"
    "VAR Offset : ARRAY[1..2, 1..2] OF INT\n"
    "PARAM OS.par02 : DINT\n";

class LibraryLoadTest : public LibraryFixture {
protected:
    TempDir dir;
    Text other = dir.Write("other.sym", kOtherProject).wstring();
};

TEST_F(LibraryLoadTest, AnotherProjectsSymbolsOpenWithTheirOwnChecksumsAndMismatchesFail) {
    ASSERT_EQ(lib->LoadSymbols(other), kSuccess) << Narrow(lib->LastErrorText());
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(lib->ProjectChecksumCode(), 0x11111111);
    EXPECT_EQ(lib->ProjectChecksumConfiguration(), 0x22222222);
    EXPECT_EQ(lib->ProjectChecksumSources(), 0x33333333);
    EXPECT_EQ(lib->ProjectChecksumSymbols(), 0x44444444);
    EXPECT_EQ(lib->TargetChecksumCode(), static_cast<std::int32_t>(0x9E3779B9u));
    EXPECT_EQ(lib->TargetChecksumSymbols(), 0x5A17C0DE);

    // What both projects declare alike still works.
    EXPECT_EQ(ReadOk({Op::Variable, L"Seconds", L""}), L"0");
    EXPECT_EQ(ReadOk({Op::MatrixElement, L"Offset", L"", 2, 2}), L"22");

    struct Case {
        Element element;
        Error error;
        Text text;  // after the operation's name
    };
    const Case cases[] = {
        {{Op::Variable, L"Extra", L""},
         Error::NotOnTarget,
         L" Extra: Extra is not on the target; the target runs project TEST_ZOLVACCESSLIBRARY01, "
         L"which has no such variable"},
        {{Op::Parameter, L"OS", L"par02"},
         Error::NotOnTarget,
         L" OS.par02: OS.par02 is not on the target; the target runs project "
         L"TEST_ZOLVACCESSLIBRARY01, which has no such variable"},
        {{Op::ArrayElement, L"Pieces", L"", 1},
         Error::TypeMismatch,
         L" Pieces[1]: Pieces is declared ARRAY[1..8] OF DINT in the symbols, but is "
         L"ARRAY[1..8] OF INT on the target"},
        {{Op::ArrayElement, L"Position", L"", 0},
         Error::TypeMismatch,
         L" Position[0]: Position is declared ARRAY[0..1] OF LREAL in the symbols, but is "
         L"ARRAY[1..2] OF LREAL on the target"},
        // The loaded symbols decide which names exist at all.
        {{Op::Parameter, L"OS", L"par01"},
         Error::UnknownName,
         L" OS.par01: the symbols of project OTHER_PROJECT declare no parameter par01 of OS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        ExpectReadAndWriteFail(c.element, c.error, c.text);
    }
    Variant values;
    ErrorCode error = 0;
    lib->ReadArrayRange(L"Pieces", 1, 8, values, error);
    EXPECT_EQ(error, ToCode(Error::TypeMismatch));
    EXPECT_TRUE(values.IsEmpty());

    // The target itself is untouched: with the right symbols it shows its initial values.
    ASSERT_EQ(lib->Close(), kSuccess);
    OpenTestProject();
    EXPECT_EQ(Snapshot(), InitialValues());
}

TEST_F(LibraryLoadTest, LoadingSymbolsWhileOpenRebindsAtOnce) {
    OpenTestProject();
    ASSERT_EQ(lib->LoadSymbols(other), kSuccess);
    EXPECT_EQ(lib->IsOpen(), kTrue16);
    EXPECT_EQ(lib->ProjectChecksumCode(), 0x11111111);
    Text value;
    ErrorCode error = 0;
    lib->ReadVariable(L"Extra", value, error);
    EXPECT_EQ(error, ToCode(Error::NotOnTarget));

    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    EXPECT_EQ(lib->ProjectChecksumCode(), static_cast<std::int32_t>(0x9E3779B9u));
    EXPECT_EQ(Snapshot(), InitialValues());
}

// Lookups in a project of many names: each is found in any case, as a variable or as a parameter
// of its owner, and texts that differ by a character, a length or the place of the full stop are
// not. A found name fails with NotOnTarget (the test target lacks it), an unknown one with
// UnknownName.
TEST_F(LibraryLoadTest, ManyNamesAreFoundInAnyCaseAndNearMissesAreNot) {
    std::string symbols =
        "SYMBOLS 1\nPROJECT MANY\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
        "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n";
    std::vector<Text> variables;
    std::vector<std::pair<Text, Text>> parameters;
    // Names end in "_" or "x", so none is another with a character more or less.
    for (int i = 0; i < 2000; ++i) {
        const std::string name =
            "Var_" + std::to_string(i) + "_" + std::string(static_cast<std::size_t>(i % 7), 'x');
        symbols += "VAR " + name + " : INT\n";
        variables.push_back(Text(name.begin(), name.end()));
        const std::string owner = "Owner" + std::to_string(i % 50);
        const std::string parameter = "p" + std::to_string(i);
        symbols += "PARAM " + owner + "." + parameter + " : DINT\n";
        parameters.emplace_back(Text(owner.begin(), owner.end()),
                                Text(parameter.begin(), parameter.end()));
    }
    ASSERT_EQ(lib->LoadSymbols(dir.Write("many.sym", symbols).wstring()), kSuccess)
        << Narrow(lib->LastErrorText());
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);

    const auto upper = [](Text t) {
        for (wchar_t& c : t) {
            c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        }
        return t;
    };
    Text value;
    ErrorCode error = 0;
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const Text& name = variables[i];
        SCOPED_TRACE(Narrow(name));
        for (const Text& asked : {name, upper(name)}) {
            lib->ReadVariable(asked, value, error);
            ASSERT_EQ(error, ToCode(Error::NotOnTarget)) << Narrow(lib->LastErrorText());
        }
        for (const Text& missed : {name + L"x", name.substr(0, name.size() - 1),
                                   name.substr(0, 4) + L"#" + name.substr(5), L"_" + name}) {
            lib->ReadVariable(missed, value, error);
            ASSERT_EQ(error, ToCode(Error::UnknownName)) << Narrow(missed);
        }
        const auto& [owner, parameter] = parameters[i];
        lib->ReadParameter(upper(owner), parameter, value, error);
        ASSERT_EQ(error, ToCode(Error::NotOnTarget)) << Narrow(lib->LastErrorText());
        // The parameter's full name is a name too, but only ReadParameter reads it.
        lib->ReadVariable(owner + L"." + upper(parameter), value, error);
        ASSERT_EQ(error, ToCode(Error::WrongKind)) << Narrow(lib->LastErrorText());
        const std::pair<Text, Text> misses[] = {
            {owner + L"." + parameter.substr(0, 1), parameter.substr(1)},
            {owner.substr(0, owner.size() - 1), owner.substr(owner.size() - 1) + L"." + parameter},
            {owner + L"x", parameter},
            {owner, parameter + L"x"},
            {owner, L""},
        };
        for (const auto& [missedOwner, missedParameter] : misses) {
            lib->ReadParameter(missedOwner, missedParameter, value, error);
            ASSERT_EQ(error, ToCode(Error::UnknownName))
                << Narrow(missedOwner) << " " << Narrow(missedParameter);
        }
    }
}

// A failed load of each kind (the contents, the size, the name, the file) fails with its code and
// text and leaves the symbols loaded before it in force, closed or open. What each kind covers in
// full is the symbols file's and the parser's to show.
TEST_F(LibraryLoadTest, AFailedLoadKeepsTheSymbolsLoadedBefore) {
    const std::string head =
        "SYMBOLS 1\nPROJECT X\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
        "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\n";
    // 100 MB that take no room on the disk.
    const std::filesystem::path huge = dir.Write("huge.sym", head);
    std::filesystem::resize_file(huge, 100'000'000);
    const Text base = dir.path().wstring();
    const Text locked = dir.Write("locked.sym", head + "VAR A : INT\n").wstring();
    std::filesystem::permissions(locked, std::filesystem::perms::none);

    struct Case {
        Text name;
        Error error;
        std::string text;  // part of the error text
    };
    const Case cases[] = {
        {dir.Write("bad.sym", "SYMBOLS 1\nPROJECT X\nVAR : INT\n").wstring(), Error::ParseError,
         "bad.sym\":3: expected a variable name after VAR, found ':'"},
        {huge.wstring(), Error::FileTooLarge, "huge.sym\": the file is larger than 16777216 bytes"},
        {base + L"/missing.sym", Error::FileNotFound, "missing.sym\": no such file"},
        {L"", Error::FileNotFound, "cannot load symbols: no file name was given"},
        {base, Error::FileUnreadable, "it is a directory, not a file"},
        {locked, Error::FileUnreadable, "locked.sym\": permission denied"},
    };
    // Root reads every file, with or without permission.
    const auto applies = [&](const Case& c) { return c.name != locked || ::geteuid() != 0; };

    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    for (const Case& c : cases) {
        if (!applies(c)) {
            continue;
        }
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lib->LoadSymbols(c.name), ToCode(c.error));
        EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr(c.text));
        EXPECT_LT(lib->LastErrorText().size(), 500u);
    }
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);
    for (const Case& c : cases) {
        if (!applies(c)) {
            continue;
        }
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lib->LoadSymbols(c.name), ToCode(c.error));
        EXPECT_EQ(lib->IsOpen(), kTrue16);
        EXPECT_EQ(lib->ProjectChecksumCode(), static_cast<std::int32_t>(0x9E3779B9u));
    }
    EXPECT_EQ(Snapshot(), InitialValues());
}

// A file name with a line break, bidirectional controls or 3,700 characters shows in every
// message quoted, with '?' for each character that would garble it, and cut after 260 characters:
// in the errors found before the file is parsed and in the parse errors alike.
TEST_F(LibraryLoadTest, FileNamesInMessagesAreQuotedCutAndCannotGarbleThem) {
    const std::string bad = "SYMBOLS 1\nPROJECT X\nVAR : INT\n";
    const Text parseFault = L":3: expected a variable name after VAR, found ':'";
    const Text base = dir.path().wstring() + L"/";
    std::filesystem::path deep = dir.path();
    while (deep.native().size() < 3700) {
        deep /= std::string(200, 'd');
    }
    std::filesystem::create_directories(deep);
    const Text deepName = deep.wstring() + L"/bad.sym";
    dir.Write("line\nbreak.sym", bad);
    dir.Write(
        "\xE2\x80\xAE"
        "mys.sym",
        bad);  // U+202E RIGHT-TO-LEFT OVERRIDE
    std::ofstream(deep / "bad.sym", std::ios::binary) << bad;

    struct Case {
        Text name;
        Error error;
        Text text;  // the whole error text
    };
    const Case cases[] = {
        {base + L"line\nbreak.sym", Error::ParseError,
         L"\"" + base + L"line?break.sym\"" + parseFault},
        {base + L"\x202E"
                L"mys.sym",
         Error::ParseError, L"\"" + base + L"?mys.sym\"" + parseFault},
        {deepName, Error::ParseError, L"\"" + deepName.substr(0, 260) + L"...\"" + parseFault},
        {base + L"tab\there\x2066\x2069\x200E\x85.sym", Error::FileNotFound,
         L"cannot load symbols file \"" + base + L"tab?here????.sym\": no such file"},
        {deep.wstring() + L"/missing\n.sym", Error::FileNotFound,
         L"cannot load symbols file \"" + deep.wstring().substr(0, 260) + L"...\": no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text.substr(0, 300)));
        EXPECT_EQ(lib->LoadSymbols(c.name), ToCode(c.error));
        const Text text = lib->LastErrorText();
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(MessageFault(text), "");
    }
}

// A project at the limits, 1,000,000 declarations, loads and opens and its variables work; one
// declaration more is refused on its line and keeps the symbols loaded before. (How fast: see
// library_bench.)
TEST_F(LibraryLoadTest, AMillionDeclarationsLoadAndOneMoreIsRefusedOnItsLine) {
    std::string text =
        "SYMBOLS 1\nPROJECT HUGE\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
        "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\nVAR Seconds : DINT\nVAR Pieces : "
        "ARRAY[1..8] OF INT\n";
    // Line i declares the ith element, so the last is on line 999,999; the next would pass the
    // limit.
    text.reserve(kMaxSymbolsSize);
    for (int i = 9; i < 1'000'000; ++i) {
        text += i % 100 == 0 ? "PARAM o.p" + std::to_string(i) + ":DINT\n"
                             : "VAR v" + std::to_string(i) + (i % 7 == 0 ? ":BOOL\n" : ":INT\n");
    }
    ASSERT_LE(text.size() + 16, kMaxSymbolsSize);
    const Text accepted = dir.Write("million.sym", text).wstring();
    const Text refused = dir.Write("million-and-one.sym", text + "VAR last : REAL\n").wstring();

    ASSERT_EQ(lib->LoadSymbols(accepted), kSuccess) << Narrow(lib->LastErrorText());
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);
    EXPECT_EQ(ReadOk({Op::ArrayElement, L"pieces", L"", 8}), L"8");
    Text value;
    ErrorCode error = 0;
    lib->ReadVariable(L"V999999", value, error);
    EXPECT_EQ(error, ToCode(Error::NotOnTarget));
    EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr("v999999 is not on the target"));
    lib->ReadParameter(L"O", L"P999900", value, error);
    EXPECT_EQ(error, ToCode(Error::NotOnTarget));
    lib->ReadVariable(L"v1000000", value, error);
    EXPECT_EQ(error, ToCode(Error::UnknownName));

    EXPECT_EQ(lib->LoadSymbols(refused), ToCode(Error::ParseError));
    EXPECT_THAT(Narrow(lib->LastErrorText()),
                HasSubstr("million-and-one.sym\":1000000: too many elements: the project would "
                          "have more than 1000000"));
    lib->ReadVariable(L"v999999", value, error);
    EXPECT_EQ(error, ToCode(Error::NotOnTarget));
}

// A symbols file saved by an editor that writes a byte order mark and CR LF line ends.
TEST_F(LibraryLoadTest, AByteOrderMarkAndCrLfLinesLoadLikeThePlainFile) {
    std::ifstream shipped(ZAL_TEST_SYMBOLS_FILE, std::ios::binary);
    std::string crlf = "\xEF\xBB\xBF";
    for (std::string line; std::getline(shipped, line);) {
        crlf += line + "\r\n";
    }
    ASSERT_EQ(lib->LoadSymbols(dir.Write("windows.sym", crlf).wstring()), kSuccess)
        << Narrow(lib->LastErrorText());
    ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess);
    EXPECT_EQ(lib->ProjectChecksumSymbols(), 0x5A17C0DE);
    EXPECT_EQ(Snapshot(), InitialValues());
}

TEST_F(LibraryLoadTest, AFailedFirstLoadLeavesNoSymbols) {
    EXPECT_EQ(lib->LoadSymbols(dir.path().wstring() + L"/missing.sym"),
              ToCode(Error::FileNotFound));
    EXPECT_EQ(lib->OpenResource(kTestTargetResourceId), ToCode(Error::NoSymbols));
}

}  // namespace
}  // namespace zal::access::testing
