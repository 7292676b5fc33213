/*
 * Checks how resource identifiers are normalised, how a registry turns an identifier into a
 * target, and how a library instance reports the result. The tests climb in three layers: the
 * identifier parser alone, then a ResourceRegistry fed by factories, entries and TOML files
 * written to a temporary folder, then an AccessLibrary opened on such files. Small helpers build
 * the entries and file texts, and many expectations rest on their exact layout, such as the line
 * numbers in problem texts. Order matters throughout, because sources given earlier take
 * precedence over later ones.
 */
#include "access_library/registry/ResourceRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "access_library/targets/simulated/SimulatedTarget.h"
#include "access_library/targets/simulated/TestProject.h"
#include "access_library/text/Errors.h"
#include "test_support/MessageCheck.h"

namespace zal::access {
namespace {

using testing::Narrow;

// Each pair holds an input and its canonical form: upper case within braces. The first and last
// inputs are already canonical and must come back unchanged; the last also shows that an
// identifier of nothing but zeros is accepted like the others.
TEST(CanonicalResourceIdTest, AcceptsHexDigitsOfEitherCaseAndGivesUpperCase) {
    const std::pair<Text, Text> cases[] = {
        {L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}", L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"},
        {L"{6c053b0a-9cfe-4fa6-ad1a-63df03c979cb}", L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"},
        {L"{6c053B0a-9CfE-4fA6-Ad1A-63dF03c979Cb}", L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"},
        {L"{00000000-0000-0000-0000-000000000000}", L"{00000000-0000-0000-0000-000000000000}"},
    };
    for (const auto& [input, canonical] : cases) {
        const std::optional<Text> result = CanonicalResourceId(input);
        // This has to be an ASSERT, since the next line dereferences the optional and an empty one
        // must end the test first.
        ASSERT_TRUE(result) << Narrow(input);
        EXPECT_EQ(*result, canonical);
    }
}

TEST(CanonicalResourceIdTest, RejectsEveryOtherText) {
    // Most of these differ from a valid identifier in one place, so each pins one rule of the
    // parser. The full-width digit is split into two literals because a hex escape takes in every
    // hex digit after it: written as one, the B would become part of the escape. The last text
    // starts with a complete valid identifier, so matching a prefix is not enough to be accepted.
    const Text malformed[] = {
        L"",
        L"{}",
        L"6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB",      // no braces
        L"(6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB)",    // other brackets
        L"[6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB]",    // other brackets
        L"{{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}",   // opening brace twice
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}}",   // closing brace twice
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB",     // no closing brace
        L" {6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}",   // leading space
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB} ",   // trailing space
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979C B}",   // inner space
        L"{6C053B0A-9CFE-4FA6-AD1A 63DF03C979CB}",    // space for a dash
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB} x",  // more after a space
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}x",   // trailing garbage
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CG}",    // not a hexadecimal digit
        L"{6C053B0A9-CFE-4FA6-AD1A-63DF03C979CB}",    // dash in the wrong place
        L"{6C053B0A-9CFE-4FA6-AD1A_63DF03C979CB}",    // underscore for a dash
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CBA}",   // one digit too many
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979C}",     // one digit too few
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979\xFF10"
        L"B}",  // a full-width digit
        Text(1000, L'A'),
        Text(5000, L'{'),
        Text(L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}") + Text(10000, L'x'),
    };
    for (const Text& id : malformed) {
        // Only the first 60 characters go into the failure message, because some of the texts run
        // to thousands. Taking substr from position 0 is valid for the empty text too.
        EXPECT_FALSE(CanonicalResourceId(id)) << Narrow(id.substr(0, 60));
    }
}

// Supplies target factories and counts how often they are called, which lets the tests tell a kept
// target from one made anew.
class CountingTarget {
public:
    // The returned function captures this object by pointer, so the object must outlive every call
    // of it. The tests declare it before the registry, and locals are destroyed in reverse order.
    // With succeeds false the function yields null, standing for a target that cannot start.
    ResourceRegistry::TargetFactory Factory(bool succeeds = true) {
        return [this, succeeds]() -> std::unique_ptr<Target> {
            // Counted before the success check, so failed starts count as well; the test of
            // failing targets relies on that.
            ++made;
            if (!succeeds) {
                return nullptr;
            }
            return std::make_unique<SimulatedTarget>(TestProject(), Clock());
        };
    }
    int made = 0;
};

TEST(ResourceRegistryTest, StartsATargetOnFirstUseAndKeepsIt) {
    CountingTarget counting;
    ResourceRegistry registry;
    ASSERT_TRUE(registry.Register(L"{11111111-2222-3333-4444-555555555555}", counting.Factory()));
    // Registering alone must not run the factory; the count moves to 1 at the first Acquire and
    // stays there at the second, which returns the same pointer.
    EXPECT_EQ(counting.made, 0);
    const Text id = L"{11111111-2222-3333-4444-555555555555}";
    Target* first = registry.Acquire(id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registry.Acquire(id), first);
    EXPECT_EQ(counting.made, 1);
}

// Covers the three reasons for Register to return false: a malformed identifier, one that is
// already taken, and an empty factory.
TEST(ResourceRegistryTest, RefusesMalformedAndDuplicateIdentifiers) {
    CountingTarget counting;
    ResourceRegistry registry;
    EXPECT_FALSE(registry.Register(L"not an id", counting.Factory()));
    EXPECT_TRUE(registry.Register(L"{aaaaaaaa-2222-3333-4444-555555555555}", counting.Factory()));
    // The same identifier as the line before in the other case. Refusing it shows that the
    // registry compares canonical forms, not the text as given.
    EXPECT_FALSE(registry.Register(L"{AAAAAAAA-2222-3333-4444-555555555555}", counting.Factory()));
    // The identifier is well formed and unused, so the null factory is the only reason to refuse.
    // The Contains check below confirms that a refused registration leaves no entry behind.
    EXPECT_FALSE(registry.Register(L"{BBBBBBBB-2222-3333-4444-555555555555}", nullptr));
    EXPECT_TRUE(registry.Contains(L"{AAAAAAAA-2222-3333-4444-555555555555}"));
    EXPECT_FALSE(registry.Contains(L"{BBBBBBBB-2222-3333-4444-555555555555}"));
}

TEST(ResourceRegistryTest, UnknownResourcesAndTargetsThatCannotStartGiveNoTarget) {
    CountingTarget counting;
    ResourceRegistry registry;
    const Text failing = L"{CCCCCCCC-2222-3333-4444-555555555555}";
    ASSERT_TRUE(registry.Register(failing, counting.Factory(false)));
    // An identifier nobody registered gives null without running the factory of another resource,
    // which is why the count at the end is 2 and not 3.
    EXPECT_EQ(registry.Acquire(L"{DDDDDDDD-2222-3333-4444-555555555555}"), nullptr);
    EXPECT_EQ(registry.Acquire(failing), nullptr);
    // A target that could not start is tried again at the next use.
    EXPECT_EQ(registry.Acquire(failing), nullptr);
    EXPECT_EQ(counting.made, 2);
}

TEST(ResourceRegistryTest, BuiltInsOfferTheTestProjectTarget) {
    ResourceRegistry registry = ResourceRegistry::WithBuiltIns(Clock());
    Target* target = registry.Acquire(kTestTargetResourceId);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->ProjectName(), "TEST_ZOLVACCESSLIBRARY01");
    EXPECT_TRUE(target->Find("Pieces"));
    // Two registries hold two separate targets.
    ResourceRegistry other = ResourceRegistry::WithBuiltIns(Clock());
    // The first registry is still alive here, so differing pointers mean two objects and not an
    // address used again.
    EXPECT_NE(other.Acquire(kTestTargetResourceId), target);
}

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

// Builds an entry as a caller would pass it in code. The project is empty unless given, and an
// entry for a simulated target without one is refused, so tests that need a working target must
// name the project.
ResourceEntry Entry(const wchar_t* id, TargetKind target, const char* project = "") {
    ResourceEntry entry;
    entry.id = id;
    entry.target = target;
    entry.host = "127.0.0.1";
    entry.project = project;
    return entry;
}

std::string SimulatedEntry(const char* id, const char* project = "TEST_ZOLVACCESSLIBRARY01") {
    return std::string("[[resource]]\nid = \"") + id + "\"\ntarget = \"simulated\"\nproject = \"" +
           project + "\"\n\n";
}

// Five lines like SimulatedEntry, so the two can be mixed in a file without changing where the
// next entry starts.
std::string ModbusEntry(const char* id) {
    return std::string("[[resource]]\nid = \"") + id +
           "\"\ntarget = \"modbus-tcp\"\nhost = \"127.0.0.1\"\n\n";
}

// Reduces entries to their identifiers in listing order, so one comparison checks both content and
// order.
std::vector<std::wstring> Ids(const std::vector<ResourceEntry>& entries) {
    std::vector<std::wstring> ids;
    for (const ResourceEntry& entry : entries) {
        ids.push_back(entry.id);
    }
    return ids;
}

// These are in canonical upper case because listings are compared with them directly. Several
// tests write the same identifiers in lower case and still expect these values back.
constexpr const wchar_t* kA = L"{AAAAAAAA-0000-0000-0000-000000000000}";
constexpr const wchar_t* kB = L"{BBBBBBBB-0000-0000-0000-000000000000}";
constexpr const wchar_t* kC = L"{CCCCCCCC-0000-0000-0000-000000000000}";

// The caller's resources come first, then the files in order; the first definition of an
// identifier wins and the later ones are kept as shadowed.
TEST(ResourceRegistryFilesTest, TheFirstDefinitionOfAnIdentifierWins) {
    TempDir dir;
    const std::string first =
        dir.Write("first.toml", ModbusEntry("{aaaaaaaa-0000-0000-0000-000000000000}") +
                                    ModbusEntry("{BBBBBBBB-0000-0000-0000-000000000000}"))
            .string();
    const std::string second =
        dir.Write("second.toml", SimulatedEntry("{BBBBBBBB-0000-0000-0000-000000000000}") +
                                     SimulatedEntry("{CCCCCCCC-0000-0000-0000-000000000000}"))
            .string();
    // Never written, so the path stays absent. The registry must record it as a source that was
    // not found, without a problem and without stopping before the second file.
    const std::string missing = (dir.path() / "missing.toml").string();

    ResourceRegistry registry = ResourceRegistry::WithBuiltIns(Clock());
    registry.AddResources({Entry(L"{aaaaaaaa-0000-0000-0000-000000000000}", TargetKind::Simulated,
                                 "TEST_ZOLVACCESSLIBRARY01")},
                          {first, missing, second});
    const ResourceListing& listing = registry.Listing();
    // The built-in resource leads, then A from the caller, B from the first file and C from the
    // second. The extra parentheses keep the preprocessor from splitting the braced list at its
    // commas.
    EXPECT_EQ(Ids(listing.entries), (std::vector<std::wstring>{kTestTargetResourceId, kA, kB, kC}));
    EXPECT_EQ(listing.entries[2].file, first);
    EXPECT_EQ(listing.entries[2].line, 6);
    // A is shadowed by the caller's entry and B by the first file's, so the two losers come from
    // different files, as the next checks confirm.
    EXPECT_EQ(Ids(listing.shadowed), (std::vector<std::wstring>{kA, kB}));
    EXPECT_EQ(listing.shadowed[0].file, first);
    EXPECT_EQ(listing.shadowed[1].file, second);
    // One source for the caller's list plus one for each of the three paths, the absent one
    // included.
    ASSERT_EQ(listing.sources.size(), 4u);
    EXPECT_EQ(listing.sources[0].file, "");
    EXPECT_EQ(listing.sources[1].file, first);
    EXPECT_FALSE(listing.sources[2].found);
    for (const ResourceSource& source : listing.sources) {
        // The streamed front() is evaluated only when the expectation fails, which is when the
        // list has an element to show.
        EXPECT_TRUE(source.problems.empty()) << source.problems.front();
    }

    // A is the caller's simulated target, not the first file's Modbus device.
    const Target* a = registry.Acquire(kA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ProjectName(), "TEST_ZOLVACCESSLIBRARY01");
    ASSERT_NE(registry.Acquire(kC), nullptr);
    // Both entries name the same project, yet each resource gets a target of its own.
    EXPECT_NE(registry.Acquire(kC), a);
    EXPECT_TRUE(registry.Contains(kB));
}

// An entry for the built-in identifier is refused unless it agrees with what is built in. Five
// entries in the file and three from the caller cover a wrong target kind, a wrong project,
// agreement, a repeated agreement, a malformed identifier, and other identifiers with a project
// that simulated targets do not run.
TEST(ResourceRegistryFilesTest, TheBuiltInResourceCannotBeRedefined) {
    TempDir dir;
    const std::string builtIn = "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}";
    const std::string file =
        dir.Write("r.toml",
                  ModbusEntry("{6c053b0a-9cfe-4fa6-ad1a-63df03c979cb}") +       // line 1
                      SimulatedEntry(builtIn.c_str(), "OTHER_PROJECT") +        // line 6
                      SimulatedEntry(builtIn.c_str()) +                         // line 11
                      SimulatedEntry(builtIn.c_str()) +                         // line 16
                      SimulatedEntry("{AAAAAAAA-0000-0000-0000-000000000000}",  // line 21
                                     "OTHER_PROJECT"))
            .string();
    ResourceRegistry registry = ResourceRegistry::WithBuiltIns(Clock());
    registry.AddResources(
        {Entry(L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}", TargetKind::ModbusTcp),
         Entry(L"{not an id}", TargetKind::Simulated), Entry(kB, TargetKind::Simulated)},
        {file});
    const ResourceListing& listing = registry.Listing();
    ASSERT_EQ(listing.sources.size(), 2u);
    const std::string refusal =
        "resource \"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}\" is built into the library and cannot "
        "be redefined; an entry for it may only say target = \"simulated\" and project = "
        "\"TEST_ZOLVACCESSLIBRARY01\"";
    const std::string onlyTestProject =
        ": a simulated target runs only project TEST_ZOLVACCESSLIBRARY01; say project = "
        "\"TEST_ZOLVACCESSLIBRARY01\"";
    // The caller's entries have no file position, so their problems start with a fixed phrase
    // where those of a file start with its path and line. ElementsAre also fixes the order, which
    // is that of the entries.
    EXPECT_THAT(listing.sources[0].problems,
                ElementsAre("the resources given to the library: " + refusal,
                            "the resources given to the library: \"{not an id}\" is not a "
                            "resource identifier",
                            "the resources given to the library: resource "
                            "\"{BBBBBBBB-0000-0000-0000-000000000000}\"" +
                                onlyTestProject));
    EXPECT_THAT(listing.sources[1].problems,
                ElementsAre(file + ":1: " + refusal, file + ":6: " + refusal,
                            file + ":21: resource \"{AAAAAAAA-0000-0000-0000-000000000000}\"" +
                                onlyTestProject));
    // The entry that says what the built-in resource is documents it; a second one is shadowed.
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].file, file);
    EXPECT_EQ(listing.entries[0].line, 11);
    EXPECT_EQ(Ids(listing.shadowed), std::vector<std::wstring>{kTestTargetResourceId});
    EXPECT_FALSE(registry.Contains(kA));
    EXPECT_FALSE(registry.Contains(kB));
    // After all the refused entries the built-in identifier must still lead to the simulated test
    // project.
    const Target* target = registry.Acquire(kTestTargetResourceId);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->Find("Pieces"));
}

// One file under other names counts once, under the name it was first given; another file of the
// same text is another file.
TEST(ResourceRegistryFilesTest, AFileNamedAgainUnderAnotherNameCountsOnce) {
    TempDir dir;
    const std::filesystem::path folder = dir.Folder("xd/zolv-access");
    const std::string text = SimulatedEntry("{AAAAAAAA-0000-0000-0000-000000000000}");
    const std::string file = dir.Write("xd/zolv-access/resources.toml", text).string();
    // Both symlink calls take the existing path first and the new link second. The file is written
    // beforehand because a hard link can only be made to a file that exists.
    std::filesystem::create_directory_symlink(dir.path() / "xd", dir.path() / "xdlink");
    std::filesystem::create_symlink(folder / "resources.toml", dir.path() / "filelink.toml");
    std::filesystem::create_hard_link(folder / "resources.toml", dir.path() / "hard.toml");
    const std::string xd = (dir.path() / "xd").string();
    // The first five names resolve to the same path once dots and links are followed. The hard
    // link does not: it is a second, equally real name, so recognising it takes a comparison of
    // the files themselves rather than of their resolved paths.
    const std::vector<std::string> sameFile = {
        xd + "//zolv-access/resources.toml",                          // a folder named with a "/"
        xd + "/./zolv-access/resources.toml",                         // "."
        xd + "/zolv-access/../zolv-access/resources.toml",            // ".."
        (dir.path() / "xdlink/zolv-access/resources.toml").string(),  // a linked folder
        (dir.path() / "filelink.toml").string(),                      // a linked file
        (dir.path() / "hard.toml").string(),                          // a hard link
    };
    for (const std::string& other : sameFile) {
        SCOPED_TRACE(other);
        ResourceRegistry registry = ResourceRegistry::WithBuiltIns(Clock());
        // The original name comes first and again last, with the variant between. One source must
        // remain, under the original name; an empty caller's list adds no source of its own.
        registry.AddResources({}, {file, other, file});
        const ResourceListing& listing = registry.Listing();
        ASSERT_EQ(listing.sources.size(), 1u);
        EXPECT_EQ(listing.sources[0].file, file);
        EXPECT_EQ(Ids(listing.entries), (std::vector<std::wstring>{kTestTargetResourceId, kA}));
        // Reading the file a second time would define A twice and leave the later one here, so an
        // empty list shows that the repeats were dropped before their entries counted.
        EXPECT_EQ(listing.shadowed.size(), 0u);
    }
    ResourceRegistry registry = ResourceRegistry::WithBuiltIns(Clock());
    const std::string copy = dir.Write("copy.toml", text).string();
    registry.AddResources({}, {file, copy});
    EXPECT_EQ(registry.Listing().sources.size(), 2u);
    // The copy is read as a source of its own, so its A meets the one already defined and is
    // shadowed.
    EXPECT_EQ(Ids(registry.Listing().shadowed), std::vector<std::wstring>{kA});
}

// Library instances that read the files given in their options.
class LibraryResourcesTest : public ::testing::Test {
protected:
    // Creates an instance with the given sources and loads the symbols. The paths need not exist
    // at this point. The symbol check is an EXPECT because an ASSERT returns without a value,
    // which a function returning a pointer does not allow.
    std::unique_ptr<AccessLibrary> Make(std::vector<std::string> files,
                                        std::vector<ResourceEntry> resources = {}) {
        LibraryOptions options;
        options.resourceFiles = std::move(files);
        options.resources = std::move(resources);
        std::unique_ptr<AccessLibrary> lib = CreateAccessLibrary(std::move(options));
        EXPECT_EQ(lib->LoadSymbols(testing::ShippedSymbolsFile()), kSuccess);
        return lib;
    }

    // The framework builds a new fixture object for each test, so every test starts with its own
    // folder.
    TempDir dir;
};

TEST_F(LibraryResourcesTest, AnUnknownIdentifierNamesTheFilesSearchedAndTheirProblems) {
    const std::string faulty =
        dir.Write("faulty.toml", "# line 1\n\n" +
                                     ModbusEntry("{BBBBBBBB-0000-0000-0000-000000000000}") +
                                     "[[resource]]\nid = \"{CCCCCCCC-0000-0000-0000-000000000000}\""
                                     "\nhots = \"127.0.0.1\"\n")
            .string();
    const std::string good =
        dir.Write("good.toml", SimulatedEntry("{DDDDDDDD-0000-0000-0000-000000000000}")).string();
    const std::string missing = (dir.path() / "missing.toml").string();
    std::unique_ptr<AccessLibrary> lib = Make({faulty, good, missing});
    EXPECT_EQ(lib->OpenResource(kA), ToCode(Error::UnknownResource));
    // Files appear in the order given, each in one of three forms: a faulty one as its path, line
    // and problem, a readable one as its bare path, and an absent one with "(not found)" after it.
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "OpenResource {AAAAAAAA-0000-0000-0000-000000000000}: no resource of this identifier "
              "is known (searched " +
                  faulty +
                  ":10: unknown key \"hots\"; a resource has id, target, host, port, device, "
                  "unit, identity, project, timeout_ms and the others RESOURCES_FORMAT.md lists; " +
                  good + "; " + missing + " (not found))");
    EXPECT_EQ(lib->IsOpen(), kFalse16);
    // The same instance can still open a resource of the good file: neither the faulty file before
    // it nor the absent one after it blocks the rest. The lower-case spelling is matched as well.
    EXPECT_EQ(lib->OpenResource(L"{dddddddd-0000-0000-0000-000000000000}"), kSuccess)
        << Narrow(lib->LastErrorText());
}

TEST_F(LibraryResourcesTest, TheTextOfAnUnknownIdentifierStaysShort) {
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        // Each file has one problem, an unknown key of 500 characters, which makes both the number
        // of problems and the length of each one excessive.
        files.push_back(dir.Write("f" + std::to_string(i) + ".toml",
                                  "[[resource]]\n" + std::string(500, 'k') + " = 1\n")
                            .string());
    }
    // The summary names six of the files and problems and counts the rest...
    ResourceRegistry registry = ResourceRegistry::WithBuiltIns(Clock());
    registry.AddResources({}, files);
    // 40 files less the six that are named leaves 34.
    EXPECT_THAT(registry.SearchSummary(), ::testing::EndsWith("; and 34 more"));
    // ...and the text that holds it is cut at 1,024 characters.
    std::unique_ptr<AccessLibrary> lib = Make(files);
    EXPECT_EQ(lib->OpenResource(kA), ToCode(Error::UnknownResource));
    const std::string text = Narrow(lib->LastErrorText());
    // Three keys of 500 characters would by themselves pass the 1,024 limit before the fourth file
    // is reached. Finding its name shows that a long key is shortened within its problem, not just
    // cut off with the whole text.
    EXPECT_THAT(text, HasSubstr(files[3]));
    EXPECT_EQ(text.size(), 1024u);
}

// However many long file names the search names, the text ends at 1,024 characters, cut with
// "..."; a text that fits is left whole.
TEST_F(LibraryResourcesTest, TheTextOfAnUnknownIdentifierIsCutAt1024Characters) {
    // The cases vary the number of files and the length of their names separately: too long with a
    // remainder of 2 or 34 files to count, and short enough with no remainder. Six files is the
    // largest number that needs no "more" part.
    struct Case {
        int files;
        std::size_t nameLength;
        bool cut;
    } cases[] = {{8, 120, true}, {40, 120, true}, {2, 120, false}, {6, 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files");
        std::vector<std::string> files;
        // The expected text is built in full here, by the same rules as the message, and cut only
        // at the comparison.
        std::string whole =
            "OpenResource {AAAAAAAA-0000-0000-0000-000000000000}: no resource of "
            "this identifier is known (searched ";
        for (int i = 0; i < c.files; ++i) {
            files.push_back(
                (dir.path() / (std::string(c.nameLength, 'n') + std::to_string(i) + ".toml"))
                    .string());
            if (i < 6) {
                whole += (i == 0 ? "" : "; ") + files.back() + " (not found)";
            }
        }
        whole += (c.files > 6 ? "; and " + std::to_string(c.files - 6) + " more" : "") + ")";
        // The length depends on the path of the temporary folder, so the case itself is checked
        // first. With a folder path of d characters, eight files give 960 + 6d, over the limit
        // from d = 11, while six short names give 468 + 6d, which fits up to d = 92.
        ASSERT_EQ(whole.size() > 1024, c.cut) << "the case is what it says";
        std::unique_ptr<AccessLibrary> lib = Make(files);
        EXPECT_EQ(lib->OpenResource(kA), ToCode(Error::UnknownResource));
        const Text text = lib->LastErrorText();
        // 1,021 characters and the three dots make exactly 1,024, so the dots count towards the
        // limit.
        EXPECT_EQ(Narrow(text), c.cut ? whole.substr(0, 1021) + "..." : whole);
        EXPECT_EQ(testing::MessageFault(text), "");
    }
}

// The files are read at the first open, not when the instance is made, and only once.
TEST_F(LibraryResourcesTest, FilesAreReadOnceAtTheFirstOpen) {
    const std::filesystem::path file = dir.path() / "late.toml";
    // The file does not exist yet. Had the instance read it here, A would be unknown at the open
    // below.
    std::unique_ptr<AccessLibrary> lib = Make({file.string()});
    dir.Write("late.toml", SimulatedEntry("{AAAAAAAA-0000-0000-0000-000000000000}"));
    ASSERT_EQ(lib->OpenResource(kA), kSuccess) << Narrow(lib->LastErrorText());
    ASSERT_EQ(lib->Close(), kSuccess);
    // The file on disk now defines B and no longer A. B staying unknown and A still opening
    // together show that the instance works from what it read first.
    dir.Write("late.toml", SimulatedEntry("{BBBBBBBB-0000-0000-0000-000000000000}"));
    EXPECT_EQ(lib->OpenResource(kB), ToCode(Error::UnknownResource));
    EXPECT_EQ(lib->OpenResource(kA), kSuccess);
}

TEST_F(LibraryResourcesTest, TheCallersResourcesComeBeforeTheFiles) {
    const std::string file =
        dir.Write("r.toml", ModbusEntry("{AAAAAAAA-0000-0000-0000-000000000000}")).string();
    // Both sources define A, the file as a Modbus device and the caller as a simulated target.
    // Opening it with success and reading the expected checksum shows which definition was used.
    std::unique_ptr<AccessLibrary> lib =
        Make({file}, {Entry(kA, TargetKind::Simulated, "TEST_ZOLVACCESSLIBRARY01")});
    ASSERT_EQ(lib->OpenResource(kA), kSuccess) << Narrow(lib->LastErrorText());
    // The value is above the largest signed 32-bit number, so the cast turns it into the negative
    // number with the same bits, -1640531527, to match a signed result.
    EXPECT_EQ(lib->TargetChecksumCode(), static_cast<std::int32_t>(0x9E3779B9u));
}

// A Modbus resource of a file is opened through the networked target; nothing listens on port 1
// of the loopback address, so it cannot be reached.
TEST_F(LibraryResourcesTest, AModbusResourceThatCannotBeReachedIsUnavailable) {
    // The entry is spelled out because ModbusEntry sets neither a port nor a timeout.
    const std::string file = dir.Write("r.toml", std::string("[[resource]]\nid = \"") +
                                                     "{AAAAAAAA-0000-0000-0000-000000000000}" +
                                                     "\"\ntarget = \"modbus-tcp\"\nhost = "
                                                     "\"127.0.0.1\"\nport = 1\ntimeout_ms = 20\n")
                                 .string();
    std::unique_ptr<AccessLibrary> lib = Make({file});
    // The identifier is known, so the failure must be reported as an unavailable target and not as
    // an unknown resource, and the instance must not count as open afterwards.
    EXPECT_EQ(lib->OpenResource(kA), ToCode(Error::TargetUnavailable));
    EXPECT_EQ(lib->IsOpen(), kFalse16);
}

}  // namespace
}  // namespace zal::access
