/*
 * Brings up the access library for one run of the tool and holds the helpers for reporting its
 * results. Session::Open sets up tracing, creates the library, loads the symbols and opens the
 * resource, in that order; the first step that fails sets `exit`, reports the reason and returns
 * null. OpenForItems puts the parsing of the items in front of that. Messages for people go to
 * io.err, while tables and JSON documents go to io.out, so that output can be piped on its own.
 */
#include "Session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "access_library/items/ItemCall.h"
#include "access_library/targets/simulated/TestProject.h"
#include "access_library/text/Errors.h"
#include "access_library/text/TextConvert.h"
#include "modbus/trace/PcapTrace.h"
#include "modbus/trace/TextTrace.h"
#include "modbus/trace/TraceTee.h"
#include "sample_logic/SymbolsFileName.h"

namespace zal::cli {
namespace {

// The characters of a UTF-8 text, which is what a terminal gives it in columns for the texts the
// tool writes (no wide or combining characters are expected in names and values).
std::size_t DisplayWidth(const std::string& text) {
    // Counts the bytes that start a character by skipping UTF-8 continuation bytes, which have the
    // form 10xxxxxx. "é" is two bytes, 0xC3 0xA9, and counts as one.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    }));
}

// The sink of --trace and --pcap: one line per frame on stderr, times from now, and the capture.
// Nothing without either; nothing with `exit` set when the capture cannot be opened.
std::shared_ptr<::zal::modbus::TraceSink> RunTrace(const GlobalOptions& options, ToolIo& io,
                                                   int& exit) {
    namespace trace = ::zal::modbus::trace;
    auto tee = std::make_shared<trace::TraceTee>();
    if (options.trace) {
        tee->Add(std::make_shared<trace::TextTrace>(stderr));
    }
    if (options.pcap) {
        std::string error;
        std::shared_ptr<trace::PcapTrace> pcap = trace::OpenPcapTrace(*options.pcap, error);
        if (pcap == nullptr) {
            // Said as --csv and --report say it, with the name quoted as every name.
            if (const std::string prefix = "cannot open " + *options.pcap + " for the trace: ";
                error.starts_with(prefix)) {
                // Keeps only the reason behind the prefix, so the name is not told twice. An error
                // that starts otherwise is printed as it came.
                error = "cannot be opened for writing: " + error.substr(prefix.size());
            }
            io.err << "zolv-access: --pcap " << access::text::QuotedUtf8(*options.pcap, 260) << ": "
                   << error << '\n';
            exit = kExitAccessFailed;
            return nullptr;
        }
        tee->Add(std::move(pcap));
    }
    // Null also stands for "no trace wanted", so a caller has to look at `exit` to tell that from
    // a failure.
    return tee->Empty() ? nullptr : tee;
}

// Whether a failure is a reply that failed the engine's checks (a CRC, unit, byte count, ...).
bool IsBadReply(const Failure& failure) {
    // The code alone covers other failures too, so the wording decides. These phrases have to
    // match the text of the engine: if that changes, the hint about --trace silently disappears.
    return failure.code == access::ToCode(access::Error::TargetUnavailable) &&
           (failure.text.find("does not fit the request") != std::string::npos ||
            failure.text.find("echoed something else than the request") != std::string::npos);
}

// What the line of a failure adds for one that the frames explain: where to see them.
std::string TraceHint(const GlobalOptions& options, const Failure& failure) {
    return !options.trace && IsBadReply(failure) ? " (run with --trace to see the frames)" : "";
}

}  // namespace

Text ResourceId(const GlobalOptions& options) {
    // A given resource wins even together with options.modbus; Session::Open then registers the ad
    // hoc entry under that id.
    if (options.resourceGiven) {
        return access::text::FromUtf8(options.resource);
    }
    return options.modbus ? Text(kAdHocResourceId) : Text(access::kTestTargetResourceId);
}

Text SymbolsFileName(const std::string& given, const std::string& programFolder) {
    const Text wide = access::text::FromUtf8(given);
    // The library reads "\" as "/", so the working folder is asked about the same path.
    std::string path = given;
    std::replace(path.begin(), path.end(), '\\', '/');
    struct stat status {};
    // Only a relative name that is missing from the working folder is completed with the program
    // folder. An empty or absolute name, a file that exists, and a failure other than ENOENT (such
    // as a folder that may not be searched) leave the name as given, so the library reports on the
    // name the user typed. errno is read last because it means something only after stat() has
    // failed.
    if (path.empty() || path.front() == '/' || ::stat(path.c_str(), &status) == 0 ||
        errno != ENOENT) {
        return wide;
    }
    return logic::CompleteSymbolsFileName(wide, access::text::FromUtf8(programFolder));
}

std::string Utf8(const Text& text) {
    return access::text::ToUtf8Replacing(text);
}

std::string ForTerminal(std::string_view utf8) {
    std::string shown;
    shown.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const std::optional<access::text::DecodedChar> c = access::text::DecodeUtf8At(utf8, at);
        if (!c || access::text::GarblesMessages(c->code)) {
            shown += '?';
            // A character that decodes but would garble the output is skipped whole and leaves one
            // "?". Where nothing decodes, the step is a single byte, so the loop always moves on
            // and picks up again at the next valid character.
            at += c ? c->length : 1;
            continue;
        }
        shown.append(utf8.substr(at, c->length));
        at += c->length;
    }
    return shown;
}

std::optional<Text> FromCommandLine(const std::string& text) {
    // Refused here instead of converted, so a damaged argument cannot turn into a different name.
    if (access::text::InvalidUtf8At(text)) {
        return std::nullopt;
    }
    return access::text::FromUtf8(text);
}

std::string Describe(const Failure& failure) {
    return std::string(access::ErrorName(failure.code)) + " (" + std::to_string(failure.code) +
           "): " + failure.text;
}

std::unique_ptr<AccessLibrary> MakeLibrary(access::LibraryOptions options) {
    return access::CreateAccessLibrary(std::move(options));
}

std::unique_ptr<Session> Session::Open(const GlobalOptions& options, ToolIo& io, int& exit) {
    exit = kExitOk;
    auto session = std::make_unique<Session>();
    session->trace_ = RunTrace(options, io, exit);
    // The null trace of a run without tracing is fine; only `exit` tells that the capture could
    // not be opened.
    if (exit != kExitOk) {
        return nullptr;
    }
    access::LibraryOptions libraryOptions;
    libraryOptions.wakeDescriptor = io.wakeDescriptor;
    libraryOptions.trace = session->trace_;
    // Without files on the command line the field keeps what LibraryOptions starts with.
    if (!options.resourceFiles.empty()) {
        libraryOptions.resourceFiles = options.resourceFiles;
    }
    if (options.modbus) {
        // Copied because the options are const, and given the same id that OpenResource asks for
        // below.
        access::ResourceEntry entry = *options.modbus;
        entry.id = ResourceId(options);
        libraryOptions.resources.push_back(std::move(entry));
    }
    session->resource_ = ResourceId(options);
    session->library_ = MakeLibrary(std::move(libraryOptions));
    if (!session->library_) {
        ReportRunFailure(options, io, "library",
                         {access::ToCode(access::Error::OutOfMemory),
                          "the access library could not be created"});
        exit = kExitResourceFailed;
        return nullptr;
    }
    AccessLibrary& library = *session->library_;
    if (const ErrorCode code =
            library.LoadSymbols(SymbolsFileName(options.symbols, io.programFolder))) {
        // LastFailure copies the text out of the library, so it has to run before the return
        // destroys the session and the library with it.
        ReportRunFailure(options, io, "symbols", session->LastFailure(code));
        exit = kExitSymbolsFailed;
        return nullptr;
    }
    if (const ErrorCode code = library.OpenResource(session->resource_)) {
        ReportRunFailure(options, io, "resource", session->LastFailure(code));
        exit = kExitResourceFailed;
        return nullptr;
    }
    // A successful open may still have something to say: a trace file of the environment
    // (ZOLV_ACCESS_TRACE, ZOLV_ACCESS_PCAP) that could not be opened.
    if (const std::string warning = Utf8(library.LastErrorText()); !warning.empty()) {
        io.err << "zolv-access: warning: " << warning << '\n';
    }
    exit = kExitOk;
    return session;
}

ErrorCode Session::Read(const Item& item, Text& value, Variant& range) {
    return access::items::ReadItem(*library_, item, value, range);
}

ErrorCode Session::Write(const Item& item, const std::vector<Text>& values) {
    return access::items::WriteItem(*library_, item, values);
}

Failure Session::LastFailure(ErrorCode code) {
    // Reads the text the library holds at this moment, so call it right after the call that
    // failed.
    return {code, Utf8(library_->LastErrorText())};
}

void ReportRunFailure(const GlobalOptions& options, ToolIo& io, const char* stage,
                      const Failure& failure) {
    io.err << "zolv-access: " << Describe(failure) << TraceHint(options, failure) << '\n';
    // With JSON output a failed run still yields a document on io.out; `stage` names the step that
    // failed.
    if (options.format == Format::Json) {
        nlohmann::ordered_json document = {{"resource", Utf8(ResourceId(options))},
                                           {"ok", false},
                                           {"stage", stage},
                                           {"code", failure.code},
                                           {"error", access::ErrorName(failure.code)},
                                           {"text", failure.text}};
        PrintJson(io, document);
    }
}

void ReportItemFailure(const GlobalOptions& options, ToolIo& io, const std::string& item,
                       const Failure& failure) {
    io.err << "zolv-access: " << item << ": " << Describe(failure) << TraceHint(options, failure)
           << '\n';
}

nlohmann::ordered_json FailureJson(const std::string& item, const Failure& failure) {
    // Only builds the object; unlike ReportRunFailure, printing it is left to the caller.
    return {{"item", item},
            {"ok", false},
            {"code", failure.code},
            {"error", access::ErrorName(failure.code)},
            {"text", failure.text}};
}

void PrintTable(ToolIo& io, const std::vector<std::vector<std::string>>& rows,
                const std::string& indent) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length: the list grows to the longest one and never shrinks.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line = indent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Pads to the widest cell plus two spaces. With "ab" and "abcd" in a column, "ab"
                // gets 4 - 2 + 2 = 4 spaces and the next column starts at 6 in both rows. The
                // subtraction cannot wrap, as the first pass measured these same cells.
                line.append(widths[i] - DisplayWidth(row[i]) + 2, ' ');
            }
        }
        // An empty last cell leaves no padding behind.
        line.erase(line.find_last_not_of(' ') + 1);
        io.out << line << '\n';
    }
}

void PrintJson(ToolIo& io, const nlohmann::ordered_json& document) {
    // One line per document, with non-ASCII characters kept as they are. The `replace` handler
    // puts U+FFFD for invalid UTF-8, where the default would throw.
    io.out << document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
           << '\n';
    // Lets a reader at the other end of a pipe have each document as soon as it is complete.
    io.out.flush();
}

std::unique_ptr<Session> OpenForItems(const GlobalOptions& options,
                                      const std::vector<std::string>& texts, ToolIo& io,
                                      std::vector<Item>& items, int& exit) {
    items.reserve(texts.size());
    // All items are parsed before the session opens, so a mistyped one ends the run without
    // touching the resource. `items` then still holds those parsed before it.
    for (const std::string& text : texts) {
        std::string error;
        std::optional<Item> item = ParseItem(text, error);
        if (!item) {
            exit = UsageError(io, access::items::RefusedItem(text, error));
            return nullptr;
        }
        items.push_back(std::move(*item));
    }
    return Session::Open(options, io, exit);
}

int UsageError(ToolIo& io, const std::string& message) {
    io.err << "zolv-access: " << message << "\nRun 'zolv-access --help' for the usage.\n";
    // Returned so that a caller can report and set its exit code in one statement, as OpenForItems
    // does.
    return kExitUsage;
}

}  // namespace zal::cli
