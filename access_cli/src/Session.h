#pragma once

// What the verbs share: the global options, the library instance with its symbols and resource,
// the item calls, and how results and failures are written.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "access_cli/Tool.h"
#include "access_library/Factory.h"
#include "access_library/ReadMany.h"
#include "access_library/items/Item.h"
#include "library_interface/AccessLibrary.h"

namespace zal::cli {

// The tool's items are the library's.
using access::items::Assignment;
using access::items::Item;
using access::items::ItemKind;
using access::items::ItemText;
using access::items::ParseAssignment;
using access::items::ParseItem;

enum class Format { Plain, Json };

// The options given before (or after) the verb.
struct GlobalOptions {
    std::vector<std::string> resourceFiles;  // --resources, in order; empty for the search path
    std::string resource;                    // --resource; empty for the default
    bool resourceGiven = false;
    std::string symbols = "TEST_ZOLVACCESSLIBRARY01.SYM";
    bool symbolsGiven = false;
    Format format = Format::Plain;
    // The device of --modbus, --rtu, --rtu-tcp or --tls with --unit, --identity, --timeout and the line's
    // settings.
    std::optional<access::ResourceEntry> modbus;
    // The frame trace: --trace (a line per frame on stderr) and --pcap FILE (a capture).
    bool trace = false;
    std::optional<std::string> pcap;
};

// The resource a run opens: --resource, else the ad-hoc device of --modbus, --rtu, --rtu-tcp or --tls,
// else the built-in
// simulated target.
Text ResourceId(const GlobalOptions& options);

// The identifier of the device --modbus, --rtu, --rtu-tcp or --tls names when no --resource is given.
inline constexpr const wchar_t* kAdHocResourceId = L"{5A4C5400-AD0C-4000-8000-000000000001}";

// The symbols file name passed to the library: as given when it is absolute or found from the
// working folder, else completed with the program's folder as the window completes it.
Text SymbolsFileName(const std::string& given, const std::string& programFolder);

// Library texts for the terminal and JSON: UTF-8, with any value that is no character replaced.
std::string Utf8(const Text& text);
// A value as plain output shows it on a terminal: every character that would garble the terminal
// (controls, escape sequences, bidirectional and other invisible format characters, as
// text::GarblesMessages says) as "?". JSON output gives values exactly.
std::string ForTerminal(std::string_view utf8);
// A command-line text for the library; nothing when it is not valid UTF-8.
std::optional<Text> FromCommandLine(const std::string& text);

// One library call's outcome.
struct Failure {
    ErrorCode code = 0;
    std::string text;  // LastErrorText
};
// "IndexOutOfBounds (13): ReadArrayElement Pieces[9]: index 9 out of bounds 1..8".
std::string Describe(const Failure& failure);

// A library instance with the run's symbols loaded and its resource open.
class Session {
public:
    Session() = default;

    // Makes the instance, loads the symbols and opens the resource. On failure writes the error and
    // returns kExitSymbolsFailed or kExitResourceFailed in `exit`.
    static std::unique_ptr<Session> Open(const GlobalOptions& options, ToolIo& io, int& exit);

    AccessLibrary& library() { return *library_; }
    const Text& resource() const { return resource_; }

    // One read of the item: the value into `value` (an element) or `range` (a range). Returns 0 or
    // the error code.
    ErrorCode Read(const Item& item, Text& value, Variant& range);
    // One write of the values (one, or one per element of a range).
    ErrorCode Write(const Item& item, const std::vector<Text>& values);
    Failure LastFailure(ErrorCode code);

private:
    // The run's frame trace, which the library's clients share; none without --trace and --pcap.
    std::shared_ptr<::zal::modbus::TraceSink> trace_;
    std::unique_ptr<AccessLibrary> library_;
    Text resource_;
};

// The library instance for the run's options (resource files and ad-hoc resources).
std::unique_ptr<AccessLibrary> MakeLibrary(access::LibraryOptions options);

// Writes a failure of the run as a whole (symbols, resource, library) to stderr, and with
// --format json also as the one document on stdout.
void ReportRunFailure(const GlobalOptions& options, ToolIo& io, const char* stage,
                      const Failure& failure);

// "zolv-access: <what>: <Name> (<code>): <text>" on stderr; a reply that failed the engine's
// checks also points to --trace (unless the run has it), which shows the frames.
void ReportItemFailure(const GlobalOptions& options, ToolIo& io, const std::string& item,
                       const Failure& failure);

// A JSON result of one item: {"item":…,"ok":false,"code":…,"error":…,"text":…}.
nlohmann::ordered_json FailureJson(const std::string& item, const Failure& failure);

// Writes rows of cells as columns, two spaces apart, each cell padded to its column's width (the
// last cell of a row is not padded).
void PrintTable(ToolIo& io, const std::vector<std::vector<std::string>>& rows,
                const std::string& indent = "");

// Writes the JSON document on its own line.
void PrintJson(ToolIo& io, const nlohmann::ordered_json& document);

// The verbs. Each returns the exit code.
int RunList(const GlobalOptions& options, ToolIo& io);
int RunInfo(const GlobalOptions& options, ToolIo& io);
// read and poll read their items together (access_library/ReadMany.h), with `reads`.
int RunRead(const GlobalOptions& options, const std::vector<std::string>& items,
            const access::ReadManyOptions& reads, ToolIo& io);
int RunWrite(const GlobalOptions& options, const std::vector<std::string>& assignments,
             char separator, ToolIo& io);

struct PollOptions {
    std::optional<std::int64_t> count;  // cycles
    std::optional<double> durationSeconds;
    double intervalMs = 1.0;
    std::optional<std::string> csv;     // --csv FILE, "-" for standard output
    std::optional<std::string> report;  // --report FILE
    access::ReadManyOptions reads;      // --no-merge, --max-gap
};
int RunPoll(const GlobalOptions& options, const PollOptions& poll,
            const std::vector<std::string>& items, ToolIo& io);

// Parses the items of read and poll into `items`, then opens the session. On a bad item writes the
// usage error, on a failure to open what Session::Open writes; then nothing, with the exit code.
std::unique_ptr<Session> OpenForItems(const GlobalOptions& options,
                                      const std::vector<std::string>& texts, ToolIo& io,
                                      std::vector<Item>& items, int& exit);
// Writes "zolv-access: <message>" and returns kExitUsage.
int UsageError(ToolIo& io, const std::string& message);

}  // namespace zal::cli
