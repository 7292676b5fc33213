/*
 * Keeps a map from resource identifiers to target factories, together with a listing of where the
 * entries came from. Identifiers are brought to one upper-case form before they become keys, so a
 * lookup is a plain map search. WithBuiltIns sets up the clock, the hooks and the built-in test
 * resource; AddResources then checks entries and files against what is already registered, and the
 * first claim to an identifier wins. A target is built only when Acquire first asks for it, and
 * the registry goes on owning it.
 */
#include "access_library/registry/ResourceRegistry.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "ResourceText.h"
#include "access_library/targets/modbus/ModbusTarget.h"
#include "access_library/targets/simulated/SimulatedTarget.h"
#include "access_library/targets/simulated/TestProject.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"

namespace zal::access {

// Upper-cases the hex digits in a copy, so spellings that differ only in case give the same key.
// Nothing is trimmed or repaired: a missing brace, a space or a misplaced dash gives nullopt.
std::optional<Text> CanonicalResourceId(std::wstring_view id) {
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the positions of the dashes and braces.
    constexpr std::size_t kLength = 38;
    if (id.size() != kLength || id.front() != L'{' || id.back() != L'}') {
        return std::nullopt;
    }
    Text canonical(id);
    for (std::size_t i = 1; i + 1 < kLength; ++i) {
        wchar_t& c = canonical[i];
        // Index 0 is the opening brace, so groups of 8, 4, 4, 4 and 12 digits put the first dash
        // at 1 + 8 = 9 and the last digit at 36.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != L'-') {
                return std::nullopt;
            }
        } else if (c >= L'a' && c <= L'f') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (!(text::IsAsciiDigit(c) || (c >= L'A' && c <= L'F'))) {
            return std::nullopt;
        }
    }
    return canonical;
}

namespace {

// The project every simulated target runs.
constexpr const char* kTestProjectName = "TEST_ZOLVACCESSLIBRARY01";

// At most this many files and problems are named in a search summary.
constexpr std::size_t kMaxSummaryItems = 6;

// Where an entry came from, for the start of its problem.
std::string Origin(const ResourceEntry& entry) {
    if (entry.file.empty()) {
        return "the resources given to the library: ";
    }
    return resources::ShowFile(entry.file) + ":" + std::to_string(entry.line) + ": ";
}

std::string ShowId(const Text& id) {
    return text::ToUtf8(text::Quoted(id)).value_or("\"?\"");
}

}  // namespace

// The clock and hooks must be in place before FactoryFor runs, because each factory copies them
// when it is made.
ResourceRegistry ResourceRegistry::WithBuiltIns(Clock clock, modbus::EngineHooks hooks) {
    ResourceRegistry registry;
    registry.clock_ = std::move(clock);
    registry.hooks_ = std::move(hooks);
    ResourceEntry builtIn;
    builtIn.id = kTestTargetResourceId;
    builtIn.target = TargetKind::Simulated;
    builtIn.project = kTestProjectName;
    builtIn.description = "The test project on the simulated target built into the library";
    registry.Register(builtIn.id, registry.FactoryFor(builtIn));
    // Register stores the flag as false, so it is set afterwards. It keys by the canonical form
    // while at() uses the identifier as it stands, so a constant in any other form would throw
    // here.
    registry.entries_.at(builtIn.id).builtIn = true;
    registry.listing_.entries.push_back(std::move(builtIn));
    return registry;
}

ResourceRegistry::TargetFactory ResourceRegistry::FactoryFor(const ResourceEntry& entry) const {
    if (entry.target == TargetKind::Simulated) {
        return [clock = clock_]() -> std::unique_ptr<Target> {
            return std::make_unique<SimulatedTarget>(TestProject(), clock);
        };
    }
    // The entry is captured by value, so the factory stays valid after the caller's entry has been
    // moved into the listing.
    return [entry, clock = clock_, hooks = hooks_]() -> std::unique_ptr<Target> {
        return MakeModbusTarget(entry, clock, hooks);
    };
}

// Directly given entries come before those of files, and files count in the order named, which
// decides who wins an identifier. A rejected entry costs only itself: its problem is recorded with
// its source and the others go on. An exception while gathering leaves the registry as it was.
void ResourceRegistry::AddResources(const std::vector<ResourceEntry>& given,
                                    const std::vector<std::string>& files) {
    // Everything is gathered aside and then spliced in, which allocates nothing.
    ResourceListing listing = listing_;
    std::map<Text, Entry> added;
    const auto add = [&](ResourceEntry entry, std::vector<std::string>& problems) {
        const std::optional<Text> id = CanonicalResourceId(entry.id);
        if (!id) {
            problems.push_back(Origin(entry) + ShowId(entry.id) + " is not a resource identifier");
            return;
        }
        entry.id = *id;
        const bool simulatedTestProject =
            entry.target == TargetKind::Simulated && entry.project == kTestProjectName;
        const auto known = entries_.find(entry.id);
        // Built-in identifiers are handled before the general duplicate check, because redefining
        // one is a problem to report, while repeating another is only shadowed.
        if (known != entries_.end() && known->second.builtIn) {
            if (!simulatedTestProject) {
                problems.push_back(Origin(entry) + "resource " + ShowId(entry.id) +
                                   " is built into the library and cannot be redefined; an entry "
                                   "for it may only say target = \"simulated\" and project = \"" +
                                   kTestProjectName + "\"");
                return;
            }
            const auto builtIn =
                std::find_if(listing.entries.begin(), listing.entries.end(),
                             [&](const ResourceEntry& listed) { return listed.id == entry.id; });
            // An empty file means that no file has claimed the built-in entry yet. The first
            // matching entry from a file lends it file, line and any description; a later one is
            // shadowed. Only the listing changes, not the factory.
            if (builtIn != listing.entries.end() && builtIn->file.empty()) {
                builtIn->file = entry.file;
                builtIn->line = entry.line;
                if (!entry.description.empty()) {
                    builtIn->description = entry.description;
                }
            } else {
                listing.shadowed.push_back(std::move(entry));
            }
            return;
        }
        if (entry.target == TargetKind::Simulated && !simulatedTestProject) {
            problems.push_back(Origin(entry) + "resource " + ShowId(entry.id) +
                               ": a simulated target runs only project " + kTestProjectName +
                               "; say project = \"" + kTestProjectName + "\"");
            return;
        }
        // Both maps are searched because entries accepted during this call reach entries_ only at
        // the end.
        if (known != entries_.end() || added.count(entry.id) != 0) {
            listing.shadowed.push_back(std::move(entry));
            return;
        }
        // This has to precede the push_back, which moves the entry away.
        added.try_emplace(entry.id, Entry{FactoryFor(entry), nullptr, false});
        listing.entries.push_back(std::move(entry));
    };

    if (!given.empty()) {
        ResourceSource source;
        source.found = true;
        for (const ResourceEntry& entry : given) {
            add(entry, source.problems);
        }
        listing.sources.push_back(std::move(source));
    }
    // A file named again, under whatever name, counts once, where it was named first.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const std::string& file : files) {
        ResourceFileResult read = LoadResourceFile(file);
        // A file without an identity is never taken for a repeat. A repeated one is dropped whole,
        // so its entries are not listed as shadowed by themselves.
        if (read.identity && !seen.insert(*read.identity).second) {
            continue;
        }
        ResourceSource source{file, read.found, std::move(read.problems)};
        for (ResourceEntry& entry : read.entries) {
            add(std::move(entry), source.problems);
        }
        listing.sources.push_back(std::move(source));
    }
    // No key in added exists in entries_, so every node moves across. Merging leaves existing
    // nodes in place, so targets already acquired stay valid.
    entries_.merge(added);
    listing_ = std::move(listing);
}

// A source with problems contributes those instead of its file name, so one file with three
// problems takes three of the places.
std::string ResourceRegistry::SearchSummary() const {
    std::vector<std::string> items;
    bool searched = false;
    for (const ResourceSource& source : listing_.sources) {
        searched = searched || !source.file.empty();
        if (!source.problems.empty()) {
            items.insert(items.end(), source.problems.begin(), source.problems.end());
        } else if (!source.file.empty()) {
            items.push_back(resources::ShowFile(source.file) +
                            (source.found ? "" : " (not found)"));
        }
    }
    if (!searched && items.empty()) {
        return "no resource file was searched";
    }
    std::string summary = "searched ";
    for (std::size_t i = 0; i < items.size() && i < kMaxSummaryItems; ++i) {
        summary += (i == 0 ? "" : "; ") + items[i];
    }
    // With 8 items, six are named and the text ends in "; and 2 more".
    if (items.size() > kMaxSummaryItems) {
        summary += "; and " + std::to_string(items.size() - kMaxSummaryItems) + " more";
    }
    return summary;
}

// Returns false for a malformed identifier, an empty factory or an identifier already taken, whose
// first factory then stays. The listing is not touched.
bool ResourceRegistry::Register(std::wstring_view id, TargetFactory factory) {
    std::optional<Text> canonical = CanonicalResourceId(id);
    if (!canonical || !factory) {
        return false;
    }
    return entries_.try_emplace(std::move(*canonical), Entry{std::move(factory), nullptr, false})
        .second;
}

bool ResourceRegistry::Contains(const Text& canonicalId) const {
    return entries_.count(canonicalId) != 0;
}

// The identifier must already be canonical; a lower-case spelling is not found. The returned
// pointer is borrowed from the registry.
Target* ResourceRegistry::Acquire(const Text& canonicalId) {
    const auto it = entries_.find(canonicalId);
    if (it == entries_.end()) {
        return nullptr;
    }
    // Later calls return this same target. If the factory yields null, nothing is remembered and
    // the next call tries again.
    if (!it->second.target) {
        it->second.target = it->second.factory();
    }
    return it->second.target.get();
}

}  // namespace zal::access
