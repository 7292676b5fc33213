/*
 * Runs LoadSymbolsFile against real files, folders, a device and a named pipe, and checks both
 * ways it can end: a parsed project, or an error code with a message that is compared as text.
 * Several tests write the valid text kSmall through TempDir::Write and then vary one thing, such
 * as the spelling of the name, the permissions, the size or an extra line. A test that needs files
 * of its own builds its own TempDir, so tests share only constant text and do not depend on each
 * other's order.
 */
#include "access_library/symbols/SymbolsFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "LibraryFixture.h"
#include "access_library/symbols/SymbolsParser.h"

namespace zal::access::testing {
namespace {

using ::testing::HasSubstr;

const std::string kSmall =
    "SYMBOLS 1\nPROJECT SMALL\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\n"
    "CHECKSUM SOURCES 3\nCHECKSUM SYMBOLS 4\nVAR A : INT\n";

// Gives the same path with each forward slash turned into a backslash, so a test can name one file
// in both styles.
Text Backslashed(const std::filesystem::path& path) {
    Text text = path.wstring();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return text;
}

TEST(SymbolsFileTest, LoadsTheShippedFile) {
    const SymbolsFileResult result = LoadSymbolsFile(ShippedSymbolsFile());
    // Stops the test on failure, because the lines below dereference the project.
    ASSERT_TRUE(result.project) << Narrow(result.message);
    EXPECT_EQ(result.error, Error::Success);
    EXPECT_EQ(result.project->name, "TEST_ZOLVACCESSLIBRARY01");
    EXPECT_EQ(result.project->variables.size(), 5u);
}

TEST(SymbolsFileTest, BackslashesAndSlashesBothSeparateFolders) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "sub");
    const std::filesystem::path file = dir.Write("sub/small.sym", kSmall);
    Text mixed = dir.path().wstring() + L"\\sub/small.sym";
    // Up from sub and from the folder itself, and back down by the folder's name.
    const Text upAndDown = Backslashed(dir.path()) + L"\\sub\\..\\..\\" +
                           dir.path().filename().wstring() + L"\\sub\\small.sym";
    // Each spelling must reach the one small.sym written above, so a failure prints the spelling
    // that was not understood.
    for (const Text& name : {file.wstring(), Backslashed(file), mixed, upAndDown}) {
        const SymbolsFileResult result = LoadSymbolsFile(name);
        EXPECT_TRUE(result.project) << Narrow(name) << ": " << Narrow(result.message);
    }
}

TEST(SymbolsFileTest, ReadsNamesWithCharactersBeyondAscii) {
    TempDir dir;
    dir.Write("caf\xC3\xA9.sym", kSmall);
    // On disk the name is UTF-8, where the accented letter takes the two bytes C3 A9; in the wide
    // name it is the single character E9. The load succeeds only if the name is encoded as UTF-8
    // before the file is opened.
    const SymbolsFileResult result = LoadSymbolsFile(dir.path().wstring() + L"/caf\x00e9.sym");
    EXPECT_TRUE(result.project) << Narrow(result.message);
}

TEST(SymbolsFileTest, NamesThatReachNoFileFailClearly) {
    TempDir dir;
    // This file exists, which gives two cases below their point. "missing/../small.sym" must still
    // fail, since the folder it passes through does not exist; cancelling "missing/.." in the text
    // alone would find the file. "small.sym/x.sym" uses a file as if it were a folder.
    const std::filesystem::path file = dir.Write("small.sym", kSmall);
    const Text base = dir.path().wstring();
    std::filesystem::create_directories(dir.path() / "sub");
    struct Case {
        Text name;
        Error error;
        Text why;
    };
    // The name with a NUL is built with an explicit length of 3, because a plain literal would end
    // at the NUL and leave just "a". 0xD800 is half of a surrogate pair and no character by
    // itself. /dev/zero delivers bytes without end, so it has to be refused for its kind and not
    // by reading it through.
    const Case cases[] = {
        {base + L"/missing.sym", Error::FileNotFound, L"no such file"},
        {base + L"/missing/../small.sym", Error::FileNotFound, L"no such file"},
        {base + L"\\missing\\x.sym", Error::FileNotFound, L"no such file"},
        {file.wstring() + L"/x.sym", Error::FileNotFound, L"no such file"},
        {base, Error::FileUnreadable, L"it is a directory, not a file"},
        {Backslashed(dir.path()) + L"\\", Error::FileUnreadable, L"it is a directory, not a file"},
        {base + L"/sub/", Error::FileUnreadable, L"it is a directory, not a file"},
        {base + L"/sub/..", Error::FileUnreadable, L"it is a directory, not a file"},
        {L"/dev/zero", Error::FileUnreadable,
         L"it is not a regular file (a device, pipe or socket)"},
        {base + L"/" + Text(5000, L'x'), Error::FileNotFound, L"the name is too long"},
        {Text(10000, L'x'), Error::FileNotFound, L"the name is too long"},
        // Too long in all, though each folder's name is short.
        {base + L"/" + Text(10000 / 3, L'.') + L"/../x", Error::FileNotFound,
         L"the name is too long"},
        {Text(L"a\0b", 3), Error::FileNotFound, L"the name contains a NUL character"},
        {Text(1, static_cast<wchar_t>(0xD800)), Error::FileNotFound,
         L"the name holds characters that are not valid Unicode"},
    };
    for (const Case& c : cases) {
        // Some names run to 10000 characters, so the trace shows at most the first 80.
        SCOPED_TRACE(Narrow(c.name.substr(0, 80)));
        const SymbolsFileResult result = LoadSymbolsFile(c.name);
        EXPECT_FALSE(result.project);
        EXPECT_EQ(result.error, c.error);
        EXPECT_THAT(Narrow(result.message), HasSubstr("cannot load symbols file \""));
        EXPECT_THAT(Narrow(result.message), ::testing::EndsWith(": " + Narrow(c.why)));
        // With names of up to 10000 characters this bound holds only if the message shortens the
        // name.
        EXPECT_LT(result.message.size(), 400u);
    }
    // Pins the whole text once, for a short name that appears quoted and uncut.
    EXPECT_EQ(LoadSymbolsFile(base + L"/missing.sym").message,
              L"cannot load symbols file \"" + base + L"/missing.sym\": no such file");
}

TEST(SymbolsFileTest, AnEmptyNameNamesNoFile) {
    const SymbolsFileResult result = LoadSymbolsFile(L"");
    EXPECT_EQ(result.error, Error::FileNotFound);
    EXPECT_EQ(result.message, L"cannot load symbols: no file name was given");
}

TEST(SymbolsFileTest, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    TempDir dir;
    const std::filesystem::path pipe = dir.path() / "pipe.sym";
    // Opening a pipe for reading normally blocks until another process opens it for writing.
    // Nobody does so here, so a loader that opened it in that way would hang this test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const SymbolsFileResult result = LoadSymbolsFile(pipe.wstring());
    EXPECT_EQ(result.error, Error::FileUnreadable);
    EXPECT_THAT(Narrow(result.message), HasSubstr("it is not a regular file"));
}

TEST(SymbolsFileTest, AFileWithoutReadPermissionIsUnreadable) {
    // The superuser passes the permission bits, so the load would succeed and the expectations
    // below would fail.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files without read permission";
    }
    TempDir dir;
    const std::filesystem::path file = dir.Write("locked.sym", kSmall);
    std::filesystem::permissions(file, std::filesystem::perms::none);
    const SymbolsFileResult result = LoadSymbolsFile(file.wstring());
    EXPECT_EQ(result.error, Error::FileUnreadable);
    EXPECT_THAT(Narrow(result.message), HasSubstr("permission denied"));
}

TEST(SymbolsFileTest, SizeIsCappedAt16MiB) {
    TempDir dir;
    // Exactly at the limit: a valid file padded with one long comment line.
    std::string atLimit = kSmall + "#";
    // The '#' makes the padding a comment; without it the run of 'x' would be read as a statement.
    // The file ends up exactly 16777216 bytes long and has no final line break.
    atLimit.resize(kMaxSymbolsSize, 'x');
    const std::filesystem::path fits = dir.Write("fits.sym", atLimit);
    const SymbolsFileResult accepted = LoadSymbolsFile(fits.wstring());
    EXPECT_TRUE(accepted.project) << Narrow(accepted.message);

    // One byte more, as a sparse file so the test stays cheap.
    const std::filesystem::path large = dir.Write("large.sym", kSmall);
    // The bytes added by growing the file read as zeros. Getting FileTooLarge, and not a parse
    // error about a NUL byte, shows that the size is judged before the content.
    std::filesystem::resize_file(large, kMaxSymbolsSize + 1);
    const SymbolsFileResult refused = LoadSymbolsFile(large.wstring());
    EXPECT_FALSE(refused.project);
    EXPECT_EQ(refused.error, Error::FileTooLarge);
    EXPECT_THAT(Narrow(refused.message),
                HasSubstr("the file is larger than 16777216 bytes (16 MiB)"));
}

TEST(SymbolsFileTest, ParseErrorsNameTheFileAsGivenAndTheLine) {
    TempDir dir;
    const std::filesystem::path file = dir.Write("bad.sym", kSmall + "VAR B : WORD\n");
    // The loader has to convert the backslashes to open the file, yet the message must repeat the
    // name as the caller wrote it.
    const Text name = Backslashed(file);
    const SymbolsFileResult result = LoadSymbolsFile(name);
    EXPECT_FALSE(result.project);
    EXPECT_EQ(result.error, Error::ParseError);
    EXPECT_EQ(result.message,
              L"\"" + name +
                  L"\":8: unknown type 'WORD'; expected BOOL, INT, DINT, REAL, LREAL, STRING or "
                  L"ARRAY");
}

TEST(SymbolsFileTest, BinaryFilesAreRefusedAsNoSymbolsFile) {
    TempDir dir;
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        binary += static_cast<char>((i * 7919) % 256);
    }
    const std::filesystem::path file = dir.Write("binary.sym", binary);
    const SymbolsFileResult result = LoadSymbolsFile(file.wstring());
    EXPECT_EQ(result.error, Error::ParseError);
    EXPECT_THAT(Narrow(result.message), HasSubstr("binary.sym\":1: NUL byte at column 1"));
}

}  // namespace
}  // namespace zal::access::testing
