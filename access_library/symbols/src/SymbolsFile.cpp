/*
 * Turns a file name into a parsed project, or into an error code and a message. The name is
 * checked and converted to UTF-8, the file is read whole up to the parser's size limit, and its
 * bytes go to ParseSymbols; the first stage that fails ends the load. A result holds either a
 * project with Error::Success or no project and a message.
 */
#include "access_library/symbols/SymbolsFile.h"

#include <string>

#include "access_library/symbols/SymbolsParser.h"
#include "access_library/text/FileReader.h"
#include "access_library/text/TextConvert.h"

namespace zal::access {
namespace {

SymbolsFileResult Failure(Error error, const Text& fileName, const std::wstring& why) {
    SymbolsFileResult result;
    result.error = error;
    result.message = L"cannot load symbols file " + text::QuotedFileName(fileName) + L": " + why;
    return result;
}

}  // namespace

SymbolsFileResult LoadSymbolsFile(const Text& fileName) {
    if (fileName.empty()) {
        SymbolsFileResult result;
        result.error = Error::FileNotFound;
        result.message = L"cannot load symbols: no file name was given";
        return result;
    }
    // A C-style file call ends a name at its first NUL and would open a different, shorter path.
    if (fileName.find(L'\0') != Text::npos) {
        return Failure(Error::FileNotFound, fileName, L"the name contains a NUL character");
    }
    const std::optional<std::string> utf8 = text::ToUtf8(fileName);
    if (!utf8) {
        return Failure(Error::FileNotFound, fileName,
                       L"the name holds characters that are not valid Unicode");
    }
    // Only this copy is changed, so that messages can still show the name as it was given.
    // Replacing single bytes cannot damage other characters, because UTF-8 never uses the byte of
    // '\' inside a longer sequence.
    std::string path = *utf8;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }

    files::ReadResult read = files::ReadRegularFile(path, kMaxSymbolsSize);
    switch (read.status) {
        case files::ReadStatus::Ok:
            break;
        case files::ReadStatus::NotFound:
        // A name too long to open is reported to the caller as a missing file; only the reason
        // text tells them apart.
        case files::ReadStatus::NameTooLong:
            return Failure(Error::FileNotFound, fileName, read.reason);
        case files::ReadStatus::TooLarge:
            return Failure(Error::FileTooLarge, fileName,
                           L"the file is larger than " + std::to_wstring(kMaxSymbolsSize) +
                               L" bytes (16 MiB), the most a symbols file may have");
        case files::ReadStatus::Denied:
        case files::ReadStatus::NotRegular:
        case files::ReadStatus::Failed:
            return Failure(Error::FileUnreadable, fileName, read.reason);
    }
    const std::string& content = read.content;

    SymbolsParseResult parsed = ParseSymbols(content, *utf8);
    SymbolsFileResult result;
    if (!parsed.project) {
        result.error = Error::ParseError;
        // Failure is not used here because the parser's message already begins with the quoted
        // file name and the line.
        result.message = text::FromUtf8(parsed.error.message);
        return result;
    }
    // The error keeps its default, Error::Success, and the message stays empty.
    result.project = std::move(parsed.project);
    return result;
}

}  // namespace zal::access
