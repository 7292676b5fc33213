// The verbs list, info, read and write.

#include <algorithm>
#include <utility>

#include "Session.h"
#include "access_library/registry/ResourceFile.h"
#include "access_library/registry/ResourceRegistry.h"
#include "access_library/symbols/SymbolsFile.h"
#include "access_library/targets/modbus/ModbusTransport.h"
#include "access_library/targets/simulated/TestProject.h"
#include "access_library/text/Errors.h"
#include "access_library/text/TextConvert.h"
#include "sample_logic/DisplayText.h"

namespace zal::cli {
namespace {

using json = nlohmann::ordered_json;

// A value as read or written: the element's text, or a range's texts.
json ValueJson(const Item& item, const Text& value, const Variant& range) {
    // `range` is looked at for a range item alone; for the other kinds the value text is the whole
    // answer, so the caller may pass any `range` with them. A range gives an array even when it
    // has one element: Pieces[3..3] gives ["7"], where Pieces[3] gives "7".
    if (item.kind != ItemKind::ArrayRange) {
        return Utf8(value);
    }
    json elements = json::array();
    for (const Variant& element : range.Elements()) {
        elements.push_back(Utf8(element.TextValue()));
    }
    return elements;
}

// Takes what ValueJson or RunWrite made: a string, or an array of strings. Each element goes
// through ForTerminal on its own, and the separators are added outside it: ["1","2","3"] becomes
// "1, 2, 3". An empty array gives an empty text.
std::string PlainValue(const json& value) {
    if (value.is_string()) {
        return ForTerminal(value.get<std::string>());
    }
    std::string joined;
    for (const json& element : value) {
        joined += (joined.empty() ? "" : ", ") + ForTerminal(element.get<std::string>());
    }
    return joined;
}

// Runs `call` for each item; a success adds its value to the results (and prints `prefix` ITEM =
// VALUE), a failure is reported. Returns the exit code.
template <typename Call>
int ForEachItem(const GlobalOptions& options, Session& session, ToolIo& io, std::size_t count,
                const char* prefix, Call&& call,
                const std::vector<access::ItemReading>* readings = nullptr) {
    // The contract of `call`: it returns 0 for success, and it must set the name in either case,
    // because a failure is reported under that name. The value it sets is used on success only.
    // The results keep the order of the items, failures included.
    json results = json::array();
    bool failed = false;
    // A failure does not end the loop. With three items of which the second fails, the results
    // hold three entries, the third item is still tried, and the exit code is kExitAccessFailed.
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        json value;
        if (const ErrorCode code = call(i, name, value)) {
            // Without `readings`, the session is asked for its last failure here, before the next
            // item's call can replace it. With `readings`, all calls were over before the loop
            // began, so the session's last failure could belong to another item.
            failed = true;
            // Items read together carry their own error texts.
            const Failure failure = readings != nullptr
                                        ? Failure{code, Utf8((*readings)[i].errorText)}
                                        : session.LastFailure(code);
            ReportItemFailure(options, io, name, failure);
            results.push_back(FailureJson(name, failure));
            continue;
        }
        // Plain output appears item by item, while JSON is held back until the loop has ended, so
        // that it forms one document. This print has to come before the value is moved into the
        // results below.
        if (options.format == Format::Plain) {
            io.out << prefix << name << " = " << PlainValue(value) << '\n';
        }
        results.push_back({{"item", name}, {"ok", true}, {"value", std::move(value)}});
    }
    if (options.format == Format::Json) {
        PrintJson(io, {{"resource", Utf8(session.resource())}, {"results", std::move(results)}});
    }
    return failed ? kExitAccessFailed : kExitOk;
}

// The eight checksums in the window's order, with the window's captions.
struct ChecksumRow {
    // The caption labels the row in the plain table; the JSON output uses the two keys below in
    // its place.
    const char* caption;
    const char* side;  // "project" or "target", for JSON
    const char* which;
    // A pointer to a member function, so that one loop in RunInfo can call each getter on the
    // session's library.
    std::int32_t (AccessLibrary::*property)();
};
// Both outputs of RunInfo follow this order: the table takes its rows from it, and ordered_json
// keeps keys in the order they are inserted.
constexpr ChecksumRow kChecksumRows[] = {
    {"Project Checksum Code", "project", "code", &AccessLibrary::ProjectChecksumCode},
    {"Project Checksum Configuration", "project", "configuration",
     &AccessLibrary::ProjectChecksumConfiguration},
    {"Project Checksum Sources", "project", "sources", &AccessLibrary::ProjectChecksumSources},
    {"Project Checksum Symbols", "project", "symbols", &AccessLibrary::ProjectChecksumSymbols},
    {"Target Checksum Code", "target", "code", &AccessLibrary::TargetChecksumCode},
    {"Target Checksum Configuration", "target", "configuration",
     &AccessLibrary::TargetChecksumConfiguration},
    {"Target Checksum Sources", "target", "sources", &AccessLibrary::TargetChecksumSources},
    {"Target Checksum Symbols", "target", "symbols", &AccessLibrary::TargetChecksumSymbols},
};

// The symbols file as the library reads it, for what the library does not tell: the project name
// and the declared variables.
std::optional<access::Project> ReadProject(const GlobalOptions& options, ToolIo& io) {
    access::SymbolsFileResult loaded =
        access::LoadSymbolsFile(SymbolsFileName(options.symbols, io.programFolder));
    // The failure is reported here, so a caller that gets nothing back has only to return its exit
    // code.
    if (!loaded.project) {
        ReportRunFailure(options, io, "symbols",
                         {access::ToCode(loaded.error), Utf8(loaded.message)});
        return std::nullopt;
    }
    // The project is a member of a local object, which a plain return would copy; hence the
    // explicit move.
    return std::move(loaded.project);
}

// The item that reaches a declared variable: the variable, the parameter, or an array's first
// element.
Item ProbeItem(const access::VariableDecl& decl) {
    Item item;
    // For "OS.par01" the dot is at 2, which gives the name "OS" and the parameter "par01". Without
    // a dot, find gives npos, and substr(0, npos) is the whole name.
    const std::size_t dot = decl.name.find('.');
    item.name = access::text::Widen(decl.name.substr(0, dot));
    switch (decl.kind) {
        case access::VariableKind::Scalar:
            break;
        case access::VariableKind::Parameter:
            item.kind = ItemKind::Parameter;
            item.parameter = access::text::Widen(decl.name.substr(dot + 1));
            break;
        case access::VariableKind::Array1:
        case access::VariableKind::Array2:
            // A position reaches an element of either array shape, so a two-dimensional array
            // needs no second index: Position is probed as "Position@1".
            item.kind = ItemKind::IndexedElement;
            item.first = 1;
            break;
    }
    return item;
}

json LocationJson(const access::VariableDecl& decl) {
    // A variable declared without a location gives null, which the plain table of RunList shows as
    // "-".
    if (!decl.location) {
        return nullptr;
    }
    std::string text = std::string(access::RegisterAreaName(decl.location->area)) + " " +
                       std::to_string(decl.location->address);
    // The word order is named only where it differs from ABCD, so a location without one means
    // ABCD.
    if (decl.location->order != access::WordOrder::ABCD) {
        text += std::string(" ") + access::WordOrderName(decl.location->order);
    }
    return text;
}

// A resource as list shows it. The file text comes from the library's listing, which shows file
// names as its messages do.
json EntryJson(const access::ResourceEntry& entry) {
    const bool simulated = entry.target == access::TargetKind::Simulated;
    // Stays null for a simulated target, which has no device address to show.
    json address = nullptr;
    if (!simulated) {
        // "127.0.0.1:1502 unit 1", "[::1]:1502 unit 1", "/dev/ttyUSB0 unit 5".
        const bool mbap = entry.target == access::TargetKind::ModbusTcp ||
                          entry.target == access::TargetKind::ModbusTls;
        // The unit is added for the TCP and TLS targets only. For the other networked targets the
        // text of PeerText is used as it is.
        address = access::modbus::PeerText(entry) +
                  (mbap ? " unit " + std::to_string(entry.unit) : std::string());
    }
    std::string source = entry.file.empty() ? std::string("command line")
                                            : entry.file + ":" + std::to_string(entry.line);
    if (entry.file.empty() && simulated) {
        source = "built in";
    }
    return {{"id", Utf8(entry.id)},
            {"target", access::TargetName(entry.target)},
            {"address", std::move(address)},
            {"project", entry.project},
            {"description", entry.description},
            {"identity",
             entry.identityAt ? json("IR " + std::to_string(*entry.identityAt)) : json("none")},
            {"source", std::move(source)}};
}

}  // namespace

int RunRead(const GlobalOptions& options, const std::vector<std::string>& texts,
            const access::ReadManyOptions& reads, ToolIo& io) {
    std::vector<Item> parsed;
    int exit = kExitOk;
    // Without a session, `exit` already holds the code to return.
    const std::unique_ptr<Session> session = OpenForItems(options, texts, io, parsed, exit);
    if (!session) {
        return exit;
    }
    // Declared after the session, and so destroyed before it: the prepared list reads through the
    // session's library, which must outlive it.
    const std::unique_ptr<access::ItemReads> together =
        access::PrepareReadMany(session->library(), parsed, reads);
    if (!together) {
        ReportRunFailure(options, io, "library",
                         {ToCode(access::Error::OutOfMemory), "out of memory"});
        return kExitAccessFailed;
    }
    std::vector<access::ItemReading> readings;
    // All device reads happen here. The loop below only hands out the stored readings, where
    // readings[i] belongs to parsed[i].
    together->Read(readings);
    return ForEachItem(
        options, *session, io, parsed.size(), "",
        [&](std::size_t i, std::string& name, json& shown) {
            const Item& item = parsed[i];
            name = ItemText(item);
            if (readings[i].error == 0) {
                shown = ValueJson(item, readings[i].value, readings[i].range);
            }
            return readings[i].error;
        },
        &readings);
}

int RunWrite(const GlobalOptions& options, const std::vector<std::string>& texts, char separator,
             ToolIo& io) {
    // Every assignment is parsed and converted before the session is opened, so a mistake in the
    // last one ends the run with a usage error before anything is written.
    std::vector<std::pair<Item, std::vector<Text>>> writes;
    for (const std::string& text : texts) {
        std::string error;
        std::optional<Assignment> assignment = ParseAssignment(text, separator, error);
        if (!assignment) {
            return UsageError(io, "write " + access::text::QuotedUtf8(text) + ": " + error);
        }
        std::vector<Text> values;
        for (const std::string& value : assignment->values) {
            std::optional<Text> wide = FromCommandLine(value);
            if (!wide) {
                return UsageError(io, "write " + access::text::QuotedUtf8(text) +
                                          ": the value is not valid UTF-8 text");
            }
            values.push_back(std::move(*wide));
        }
        writes.emplace_back(std::move(assignment->item), std::move(values));
    }
    int exit = kExitOk;
    const std::unique_ptr<Session> session = Session::Open(options, io, exit);
    if (!session) {
        return exit;
    }
    // The writes are made one after the other in the order given. If the second of three fails,
    // the first stands and the third is still tried.
    return ForEachItem(options, *session, io, writes.size(), "wrote ",
                       [&](std::size_t i, std::string& name, json& shown) {
                           const auto& [item, values] = writes[i];
                           name = ItemText(item);
                           // What is shown is the text that was given, not a value read back from
                           // the device. It is set before the write; should the write fail,
                           // ForEachItem drops it.
                           if (item.kind == ItemKind::ArrayRange) {
                               shown = json::array();
                               for (const Text& value : values) {
                                   shown.push_back(Utf8(value));
                               }
                           } else {
                               // ParseAssignment gives exactly one value for an item that is not a
                               // range, so front() has an element to return.
                               shown = Utf8(values.front());
                           }
                           return session->Write(item, values);
                       });
}

int RunInfo(const GlobalOptions& options, ToolIo& io) {
    int exit = kExitOk;
    const std::unique_ptr<Session> session = Session::Open(options, io, exit);
    if (!session) {
        return exit;
    }
    // Comes after the session is open, so when both the resource and the symbols file would fail,
    // the exit code is that of the session.
    const std::optional<access::Project> project = ReadProject(options, io);
    if (!project) {
        return kExitSymbolsFailed;
    }
    AccessLibrary& library = session->library();
    if (options.format == Format::Json) {
        // Both sides are created first, which puts "project" ahead of "target"; the loop then
        // fills in the keys "code", "configuration", "sources" and "symbols" under each.
        json checksums = {{"project", json::object()}, {"target", json::object()}};
        for (const ChecksumRow& row : kChecksumRows) {
            checksums[row.side][row.which] = Utf8(logic::ChecksumToHex((library.*row.property)()));
        }
        PrintJson(io, {{"resource", Utf8(session->resource())},
                       {"project", project->name},
                       {"checksums", std::move(checksums)}});
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows = {{"Resource", Utf8(session->resource())},
                                                  {"Project", project->name}};
    for (const ChecksumRow& row : kChecksumRows) {
        rows.push_back({row.caption, Utf8(logic::ChecksumToHex((library.*row.property)()))});
    }
    PrintTable(io, rows);
    return kExitOk;
}

int RunList(const GlobalOptions& options, ToolIo& io) {
    // The resources as a library instance of this run would know them: the built-in ones, the
    // device of --modbus, and those of the files searched.
    access::ResourceRegistry registry = access::ResourceRegistry::WithBuiltIns({});
    std::vector<access::ResourceEntry> given;
    if (options.modbus) {
        // A copy, since the options are const; only the copy gets the identifier that ResourceId
        // works out.
        given.push_back(*options.modbus);
        given.back().id = ResourceId(options);
    }
    // Left without a value, this asks for the default search path, whereas a list of files takes
    // the place of that path. An empty --resources list therefore must not be passed on as an
    // empty vector.
    std::optional<std::vector<std::string>> files;
    if (!options.resourceFiles.empty()) {
        files = options.resourceFiles;
    }
    registry.AddResources(given, access::ResourceSearchPath(files));
    const access::ResourceListing& listing = registry.Listing();

    json resources = json::array();
    for (const access::ResourceEntry& entry : listing.entries) {
        resources.push_back(EntryJson(entry));
    }
    json shadowed = json::array();
    for (const access::ResourceEntry& entry : listing.shadowed) {
        shadowed.push_back(EntryJson(entry));
    }
    // A file named by --resources that is missing, or any file with faults, makes the listing
    // incomplete: its problems go to stderr too, and the exit code says the resources could not
    // all be read.
    int exit = kExitOk;
    json sources = json::array();
    for (const access::ResourceSource& source : listing.sources) {
        if (source.file.empty()) {
            continue;
        }
        sources.push_back(
            {{"file", source.file}, {"found", source.found}, {"problems", source.problems}});
        // A file of the search path may well be absent, and is then just listed as not found. Only
        // a file the user named turns its absence into an error.
        const bool named = std::find(options.resourceFiles.begin(), options.resourceFiles.end(),
                                     source.file) != options.resourceFiles.end();
        if (!source.found && named) {
            io.err << "zolv-access: " << access::text::QuotedUtf8(source.file, 260)
                   << ": no such resource file\n";
            exit = kExitResourceFailed;
        }
        for (const std::string& problem : source.problems) {
            io.err << "zolv-access: " << problem << '\n';
            exit = kExitResourceFailed;
        }
    }
    // Copies, not moves: the plain output further down reads the same three arrays again.
    json document = {{"resources", resources}, {"shadowed", shadowed}, {"sources", sources}};

    // With --symbols: the declared variables; with a resource named too, whether each is on it.
    json variables = json::array();
    // Kept outside the block because the project is gone by the time the plain output prints its
    // heading.
    std::string projectName;
    if (options.symbolsGiven) {
        const std::optional<access::Project> project = ReadProject(options, io);
        if (!project) {
            return kExitSymbolsFailed;
        }
        projectName = project->name;
        std::unique_ptr<Session> session;
        // Without a chosen resource there is no session, and the variables are listed from the
        // symbols file alone, with no "binding".
        if (options.resourceGiven || options.modbus) {
            int opened = kExitOk;
            session = Session::Open(options, io, opened);
            // Returns before anything has gone to standard output, so a failed open leaves no
            // partial listing there.
            if (!session) {
                return opened;
            }
        }
        Text value;
        Variant range;
        for (const access::VariableDecl& decl : project->variables) {
            json variable = {
                {"name", decl.name}, {"shape", decl.ShapeText()}, {"location", LocationJson(decl)}};
            if (session) {
                // Only the error code counts; the value read is thrown away, and the two buffers
                // serve every variable in turn.
                const ErrorCode code = session->Read(ProbeItem(decl), value, range);
                variable["binding"] = code == 0 ? "Bound" : access::ErrorName(code);
                // The first kind of failure keeps the exit code: if a resource file already set
                // kExitResourceFailed, an unbound variable does not replace it.
                if (code != 0 && exit == kExitOk) {
                    exit = kExitAccessFailed;
                }
            }
            variables.push_back(std::move(variable));
        }
        document["project"] = projectName;
        document["variables"] = variables;
    }

    if (options.format == Format::Json) {
        PrintJson(io, document);
        return exit;
    }
    // The tables are built from the JSON values rather than from the registry's entries, so both
    // formats show the same facts. An empty list prints no heading.
    const auto printEntries = [&](const char* heading, const json& entries) {
        if (entries.empty()) {
            return;
        }
        io.out << heading << '\n';
        std::vector<std::vector<std::string>> rows;
        // The source names a file and the description comes from one: either may hold
        // characters that would garble the terminal.
        for (const json& r : entries) {
            rows.push_back({r["id"].get<std::string>(), r["target"].get<std::string>(),
                            r["address"].is_null() ? "-" : r["address"].get<std::string>(),
                            ForTerminal(r["source"].get<std::string>()),
                            ForTerminal(r["description"].get<std::string>())});
        }
        PrintTable(io, rows, "  ");
    };
    printEntries("Resources:", resources);
    printEntries("Shadowed by an earlier definition:", shadowed);
    if (!sources.empty()) {
        io.out << "Searched:\n";
        for (const json& source : sources) {
            io.out << "  " << ForTerminal(source["file"].get<std::string>())
                   << (source["found"].get<bool>() ? "" : " (not found)") << '\n';
            for (const json& problem : source["problems"]) {
                io.out << "    " << problem.get<std::string>() << '\n';
            }
        }
    }
    if (options.symbolsGiven) {
        io.out << "Variables of project " << projectName << ":\n";
        std::vector<std::vector<std::string>> rows;
        for (const json& v : variables) {
            std::vector<std::string> row = {
                v["name"].get<std::string>(), v["shape"].get<std::string>(),
                v["location"].is_null() ? std::string("-") : v["location"].get<std::string>()};
            // The session exists for all variables or for none, so the rows of one table have the
            // same number of columns: four with a binding, three without.
            if (v.contains("binding")) {
                row.push_back(v["binding"].get<std::string>());
            }
            rows.push_back(std::move(row));
        }
        PrintTable(io, rows, "  ");
    }
    return exit;
}

}  // namespace zal::cli
