// How the library drives a target through the hooks a networked target needs: Attach before every
// binding, Open and Close around the session, locations compared at binding, read-only variables,
// and the target's own reason for a variable it does not have.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LibraryFixture.h"
#include "access_library/RegistryFactory.h"
#include "access_library/registry/ResourceRegistry.h"

namespace zal::access::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const wchar_t* kScripted = L"{11111111-2222-3333-4444-555555555555}";

// What the scripted target was asked, in order: "attach N" (N variables), "open", "close",
// "find NAME" (one per binding) , "read NAME", "write NAME".
using Journal = std::vector<std::string>;

// A target whose variables, open result and reasons the test sets. When `fromSymbols` is set it
// reports the attached symbols' variables, as a Modbus device without a directory does.
struct Script {
    // Shared with the test through the script's shared_ptr, so entries stay readable after the
    // target is gone. Tests clear it between steps to see just the calls that follow.
    Journal journal;
    std::vector<TargetVariable> variables;
    // Chooses the table for both Find and NameOf: the attached symbols when true, `variables` when
    // false.
    bool fromSymbols = false;
    Error openResult = Error::Success;
    std::wstring openReason;
    std::wstring notFoundReason;
};

// Each hook journals itself before it answers, so a refused open still leaves its "open" entry.
// The script is read afresh at each call, which lets a test change results and reasons while the
// target is in use.
class ScriptedTarget final : public Target {
public:
    explicit ScriptedTarget(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    const std::string& ProjectName() const override { return name_; }
    // The same numbers as the CHECKSUM lines Load writes, so symbols and target agree. None is 0,
    // which lets a test tell these from the 0 reported when nothing is open.
    Checksums ProjectChecksums() const override { return {1, 2, 3, 4}; }
    // A const method can still journal, because constness stops at the shared_ptr and does not
    // reach the Script behind it. Names are compared exactly, letter case included; nullopt tells
    // the library that the target lacks the variable.
    std::optional<TargetVariable> Find(std::string_view name) const override {
        script_->journal.push_back("find " + std::string(name));
        const std::vector<TargetVariable>& table =
            script_->fromSymbols ? attached_ : script_->variables;
        for (const TargetVariable& v : table) {
            if (v.declaration.name == name) {
                return v;
            }
        }
        return std::nullopt;
    }
    // Fills as many elements as the caller's span holds, each with a 32-bit 7 to suit the DINT
    // variables these tests read. It does not fail, so an error seen by a test comes from the
    // library's own checks.
    Error Read(VariableHandle handle, std::size_t, std::span<Value> out, std::wstring&) override {
        script_->journal.push_back("read " + NameOf(handle));
        for (Value& v : out) {
            v = std::int32_t{7};
        }
        return Error::Success;
    }
    // The values are dropped: a later Read still gives 7. The journal entry is the sole trace of a
    // write that got through.
    Error Write(VariableHandle handle, std::size_t, std::span<const Value>,
                std::wstring&) override {
        script_->journal.push_back("write " + NameOf(handle));
        return Error::Success;
    }
    Error Open(std::wstring& reason) override {
        script_->journal.push_back("open");
        reason = script_->openReason;
        return script_->openResult;
    }
    void Close() override { script_->journal.push_back("close"); }
    // Runs whether or not `fromSymbols` is set; without it the table is built but not consulted.
    void Attach(const Project& symbols) override {
        script_->journal.push_back("attach " + std::to_string(symbols.variables.size()));
        // Starting from an empty table forgets the earlier symbols and restarts the handles at
        // 1000.
        attached_.clear();
        for (const VariableDecl& decl : symbols.variables) {
            // Handles follow the order of declaration: the first symbol gets 1000, the second
            // 1001. That keeps them apart from the 1, 2 and 3 the tests script by hand. The final
            // true marks the variable as writable.
            attached_.push_back({static_cast<VariableHandle>(1000 + attached_.size()), decl, true});
        }
    }
    std::wstring NotFoundReason(std::string_view) const override { return script_->notFoundReason; }

private:
    // Looks in the same table as Find, so a handle given out by one is understood by the other.
    std::string NameOf(VariableHandle handle) const {
        const std::vector<TargetVariable>& table =
            script_->fromSymbols ? attached_ : script_->variables;
        {
            for (const TargetVariable& v : table) {
                if (v.handle == handle) {
                    return v.declaration.name;
                }
            }
        }
        // A handle that is not in the current table shows up in the journal as "?" and makes the
        // expected entry fail to match.
        return "?";
    }

    std::shared_ptr<Script> script_;
    std::string name_ = "SCRIPTED";
    std::vector<TargetVariable> attached_;
};

// Without `at` the declaration carries no location, and the library then has nothing to compare
// with the symbols' AT clause.
VariableDecl Dint(const std::string& name, std::optional<RegisterLocation> at = std::nullopt) {
    VariableDecl d;
    d.name = name;
    d.kind = VariableKind::Scalar;
    d.type = {ElementType::Dint, 0};
    d.location = at;
    return d;
}

class LibraryTargetHooksTest : public ::testing::Test {
protected:
    // Must stay declared before `lib`: members are initialised in order of declaration, and the
    // initialiser of `lib` passes this pointer on.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    TempDir dir;
    std::unique_ptr<AccessLibrary> lib = MakeLibrary(script);

    // Static, so that it can also build a second library around another script. The factory lambda
    // holds its own shared_ptr copy, so a target made later still writes to the script the test
    // looks at.
    static std::unique_ptr<AccessLibrary> MakeLibrary(const std::shared_ptr<Script>& script) {
        ResourceRegistry registry;
        // EXPECT_TRUE rather than ASSERT_TRUE, because the ASSERT macros return without a value
        // and cannot be used in a function that returns something.
        EXPECT_TRUE(registry.Register(kScripted, [script]() -> std::unique_ptr<Target> {
            return std::make_unique<ScriptedTarget>(script);
        }));
        return CreateAccessLibrary(std::move(registry));
    }

    // Loads symbols declaring `lines` (each "VAR ..." or "PARAM ...").
    ErrorCode Load(const std::string& lines) {
        // The adjacent literals join into one header before `lines` is added, so the caller's
        // declarations follow the checksums. Callers end each declaration with a line break
        // themselves.
        const auto file = dir.Write("hooks.sym",
                                    "SYMBOLS 1\nPROJECT HOOKS\nCHECKSUM CODE 1\n"
                                    "CHECKSUM CONFIGURATION 2\nCHECKSUM SOURCES 3\n"
                                    "CHECKSUM SYMBOLS 4\n" +
                                        lines);
        return lib->LoadSymbols(Wide(file));
    }

    // A failing ASSERT leaves this helper only; the calling test goes on and shows its own
    // failures after it.
    void OpenOk() {
        ASSERT_EQ(lib->OpenResource(kScripted), kSuccess) << Narrow(lib->LastErrorText());
    }

    // Returns the code alone, since the value would be the target's fixed 7. The text of a failure
    // is still in LastErrorText afterwards.
    ErrorCode ReadSeconds() {
        Text value;
        ErrorCode error = -1;
        lib->ReadVariable(L"Seconds", value, error);
        return error;
    }
};

TEST_F(LibraryTargetHooksTest, OpenAttachesTheSymbolsThenOpensThenBindsAndCloseCloses) {
    // The target has Seconds but not Other, though the symbols declare both.
    script->variables = {{1, Dint("Seconds"), true}};
    ASSERT_EQ(Load("VAR Seconds : DINT\nVAR Other : DINT\n"), kSuccess);
    OpenOk();
    // Other is looked up and not found, yet the open succeeds: a missing variable becomes an error
    // when it is accessed, not when it is bound.
    EXPECT_THAT(script->journal, ElementsAre("attach 2", "open", "find Seconds", "find Other"));
    EXPECT_EQ(ReadSeconds(), kSuccess);
    EXPECT_EQ(lib->IsOpen(), kTrue16);

    script->journal.clear();
    ASSERT_EQ(lib->Close(), kSuccess);
    EXPECT_THAT(script->journal, ElementsAre("close"));
    EXPECT_EQ(ReadSeconds(), ToCode(Error::NotOpen));
}

TEST_F(LibraryTargetHooksTest, AFailedOpenGivesTheTargetsReasonAndLeavesNothingOpen) {
    script->variables = {{1, Dint("Seconds"), true}};
    script->openResult = Error::TargetUnavailable;
    script->openReason = L"the target 127.0.0.1:1502 cannot be reached (connection refused)";
    ASSERT_EQ(Load("VAR Seconds : DINT\n"), kSuccess);

    // The target's own error code comes through unchanged, and its reason follows the operation
    // and the identifier in the text.
    EXPECT_EQ(lib->OpenResource(kScripted), ToCode(Error::TargetUnavailable));
    // The first literal is made a std::wstring because two plain character pointers cannot be
    // joined with +.
    EXPECT_EQ(lib->LastErrorText(),
              std::wstring(L"OpenResource ") + kScripted +
                  L": the target 127.0.0.1:1502 cannot be reached (connection refused)");
    EXPECT_EQ(lib->IsOpen(), kFalse16);
    // Zero rather than the 1 that ProjectChecksums gives: the checksums of a target that failed to
    // open are not shown.
    EXPECT_EQ(lib->TargetChecksumCode(), 0);
    // Closed again at once, never bound.
    EXPECT_THAT(script->journal, ElementsAre("attach 1", "open", "close"));
    EXPECT_EQ(lib->Close(), ToCode(Error::NotOpen));

    // The failure does no lasting harm: the same library opens with the symbols it already has,
    // without another Load.
    script->openResult = Error::Success;
    OpenOk();
    EXPECT_EQ(ReadSeconds(), kSuccess);
}

TEST_F(LibraryTargetHooksTest, DestroyingTheLibraryClosesAnOpenTargetOnly) {
    script->variables = {{1, Dint("Seconds"), true}};
    ASSERT_EQ(Load("VAR Seconds : DINT\n"), kSuccess);
    OpenOk();
    script->journal.clear();
    // The journal can be read after this because the fixture holds the script too.
    lib.reset();
    EXPECT_THAT(script->journal, ElementsAre("close"));

    // A second library with its own script, so its journal cannot mix with the first. It was never
    // opened, so no hook may be called when it goes.
    auto other = std::make_shared<Script>();
    std::unique_ptr<AccessLibrary> closed = MakeLibrary(other);
    closed.reset();
    EXPECT_THAT(other->journal, ElementsAre());
}

// A target that takes its variables from the symbols learns each newly loaded set before it is
// bound, so a variable that only the new symbols declare is found.
TEST_F(LibraryTargetHooksTest, SymbolsLoadedWhileOpenAreAttachedBeforeTheyAreBound) {
    // Find now answers from what Attach stored. Were the binding done first, Later would be sought
    // in the old table, which holds just Seconds.
    script->fromSymbols = true;
    ASSERT_EQ(Load("VAR Seconds : DINT\n"), kSuccess);
    OpenOk();
    script->journal.clear();
    ASSERT_EQ(Load("VAR Seconds : DINT\nVAR Later : DINT\n"), kSuccess);
    // No "close" or "open" appears: the session goes on, and all variables are bound again,
    // Seconds included.
    EXPECT_THAT(script->journal, ElementsAre("attach 2", "find Seconds", "find Later"));

    Text value;
    ErrorCode error = -1;
    lib->ReadVariable(L"Later", value, error);
    EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    // Later is the second declaration, so it was bound to handle 1001, which NameOf turns back
    // into the name. A handle left over from the first load would not give this entry.
    EXPECT_EQ(script->journal.back(), "read Later");

    // A failed load attaches nothing: the target keeps the symbols in force.
    script->journal.clear();
    EXPECT_EQ(Load("VAR Seconds : NOTATYPE\n"), ToCode(Error::ParseError));
    EXPECT_THAT(script->journal, ElementsAre());
}

TEST_F(LibraryTargetHooksTest, NotOnTargetSaysWhatTheTargetGivesAsTheReason) {
    // The script's variable list is empty here, so Find fails for Seconds while the open itself
    // succeeds.
    ASSERT_EQ(Load("VAR Seconds : DINT\n"), kSuccess);
    OpenOk();
    EXPECT_EQ(ReadSeconds(), ToCode(Error::NotOnTarget));
    // With no reason from the target, the library uses its own sentence and takes the project name
    // from ProjectName.
    EXPECT_EQ(lib->LastErrorText(),
              L"ReadVariable Seconds: Seconds is not on the target; the target runs project "
              L"SCRIPTED, which has no such variable");

    // Set after the open, and still reported by the next read: the reason is not fixed at the time
    // of the open. It replaces the library's whole sentence; just the "ReadVariable Seconds: "
    // before it stays.
    script->notFoundReason =
        L"the symbols give Seconds no Modbus address (AT clause), and 127.0.0.1:1502 reports no "
        L"directory";
    EXPECT_EQ(ReadSeconds(), ToCode(Error::NotOnTarget));
    EXPECT_EQ(lib->LastErrorText(),
              L"ReadVariable Seconds: the symbols give Seconds no Modbus address (AT clause), and "
              L"127.0.0.1:1502 reports no directory");
}

// Locations are compared when both the symbols and the target give one; either side alone binds.
TEST_F(LibraryTargetHooksTest, LocationsAreComparedWhenBothSidesGiveOne) {
    const RegisterLocation hr120{RegisterArea::HoldingRegisters, 120, WordOrder::ABCD};
    const RegisterLocation hr100cdab{RegisterArea::HoldingRegisters, 100, WordOrder::CDAB};
    // The first three cases differ in one thing each: register number, word order, then area with
    // the same number 120. The other four bind, by equal locations or by one side giving none. A
    // declaration without ORDER counts as ABCD, and the texts name the order just when it is what
    // differs.
    struct Case {
        const char* declaration;
        std::optional<RegisterLocation> onTarget;
        const wchar_t* mismatch;  // nullptr: bound
    } cases[] = {
        {"VAR Seconds : DINT AT HR 100\n", hr120,
         L"ReadVariable Seconds: Seconds is declared at HR 100 in the symbols, but at HR 120 on "
         L"the target"},
        {"VAR Seconds : DINT AT HR 100\n", hr100cdab,
         L"ReadVariable Seconds: Seconds is declared at HR 100 ORDER ABCD in the symbols, but at "
         L"HR 100 ORDER CDAB on the target"},
        {"VAR Seconds : DINT AT IR 120\n", hr120,
         L"ReadVariable Seconds: Seconds is declared at IR 120 in the symbols, but at HR 120 on "
         L"the target"},
        {"VAR Seconds : DINT AT HR 120\n", hr120, nullptr},
        {"VAR Seconds : DINT AT HR 100 ORDER CDAB\n", hr100cdab, nullptr},
        {"VAR Seconds : DINT\n", hr120, nullptr},
        {"VAR Seconds : DINT AT HR 100\n", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        // Set before the open, since the target's variables are looked up when the library binds
        // them.
        script->variables = {{1, Dint("Seconds", c.onTarget), true}};
        ASSERT_EQ(Load(c.declaration), kSuccess) << Narrow(lib->LastErrorText());
        OpenOk();
        if (c.mismatch == nullptr) {
            EXPECT_EQ(ReadSeconds(), kSuccess) << Narrow(lib->LastErrorText());
        } else {
            // A differing location does not stop the load or the open. It is reported by the
            // access, with the same code as a differing type.
            EXPECT_EQ(ReadSeconds(), ToCode(Error::TypeMismatch));
            EXPECT_EQ(lib->LastErrorText(), c.mismatch);
        }
        // Needed before the next round, because opening while a resource is open is an error.
        ASSERT_EQ(lib->Close(), kSuccess);
    }
}

// A write to a variable the target lets clients only read fails with ReadOnly after the binding
// check and before the value is looked at; the target never sees it, and reads still work.
TEST_F(LibraryTargetHooksTest, WritesToReadOnlyVariablesFailBeforeTheValueIsChecked) {
    // Begins as a single DINT and is turned into ARRAY[1..4], the shape the symbols declare. The
    // symbols give no location, so the one set here is not compared and serves the error text.
    VariableDecl table = Dint("Table");
    table.kind = VariableKind::Array1;
    table.dims[0] = {1, 4};
    table.location = RegisterLocation{RegisterArea::InputRegisters, 10, WordOrder::ABCD};
    // INT on the target against DINT in the symbols, and read-only as well, to show which of the
    // two errors wins.
    VariableDecl shaped = Dint("Shaped");
    shaped.type = {ElementType::Int, 0};
    script->variables = {{1, Dint("Seconds"), false}, {2, table, false}, {3, shaped, false}};
    ASSERT_EQ(Load("VAR Seconds : DINT\nVAR Table : ARRAY[1..4] OF DINT\nVAR Shaped : DINT\n"),
              kSuccess);
    OpenOk();
    script->journal.clear();

    ErrorCode error = -1;
    // The text would be a bad value for a DINT. Getting ReadOnly instead shows that it was not
    // examined.
    lib->WriteVariable(L"Seconds", L"not a number", error);
    EXPECT_EQ(error, ToCode(Error::ReadOnly));
    EXPECT_EQ(lib->LastErrorText(),
              L"WriteVariable Seconds: Seconds is read-only: the target lets clients only read it");

    // The text names IR 10, where the array as a whole lives, not a register worked out for
    // element 2.
    lib->WriteArrayElement(L"Table", 2, L"5", error);
    EXPECT_EQ(error, ToCode(Error::ReadOnly));
    EXPECT_EQ(lib->LastErrorText(),
              L"WriteArrayElement Table[2]: Table is read-only: it lives in the target's input "
              L"registers (IR 10), which clients can only read");
    // An empty Variant holds no array to write, yet the answer is again ReadOnly.
    lib->WriteArrayRange(L"Table", 1, 4, Variant(), error);
    EXPECT_EQ(error, ToCode(Error::ReadOnly));
    EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr("WriteArrayRange Table[1..4]: Table is"));
    // Bounds and shape come first.
    lib->WriteArrayElement(L"Table", 9, L"5", error);
    // Index 9 lies outside 1..4, and that is reported although Table is read-only too.
    EXPECT_EQ(error, ToCode(Error::IndexOutOfBounds));
    lib->WriteVariable(L"Shaped", L"5", error);
    EXPECT_EQ(error, ToCode(Error::TypeMismatch));
    // Covers all five writes above: none reached the target, and none caused a new lookup.
    EXPECT_THAT(script->journal, ElementsAre());

    EXPECT_EQ(ReadSeconds(), kSuccess);
    EXPECT_THAT(script->journal, ElementsAre("read Seconds"));
}

}  // namespace
}  // namespace zal::access::testing
