/*
 * Runs the simulated target against a small project built in memory and a clock the test moves by
 * hand, so no test waits for real time. SmallProject supplies variables that each provoke one
 * rule, and ReadAll follows the path a client takes: find a name, then read by the handle it
 * returns. The last test uses no target at all; it compares the shipped symbols file with the
 * project compiled into the library.
 */
#include "access_library/targets/simulated/SimulatedTarget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "TestSupport.h"
#include "access_library/symbols/SymbolsParser.h"
#include "access_library/targets/simulated/TestProject.h"

namespace zal::access {
namespace {

using namespace std::chrono_literals;

VariableDecl Decl(std::string name, VariableKind kind, TypeDecl type,
                  std::array<Dimension, 2> dims = {}) {
    VariableDecl d;
    d.name = std::move(name);
    d.kind = kind;
    d.type = type;
    d.dims = dims;
    return d;
}

// Each entry holds a declaration, its initial values and a flag that asks for counting seconds.
// Flags has three elements but two initial values, and Ticks sets the flag on an INT, where it has
// no effect.
SimulatedProject SmallProject() {
    SimulatedProject p;
    p.name = "SMALL";
    p.checksums = {1, 2, 3, 4};
    p.variables = {
        {Decl("Flags", VariableKind::Array1, {ElementType::Bool, 0}, {Dimension{0, 2}}),
         {true, std::int16_t{5}},  // the second initial value has the wrong type
         false},
        {Decl("Name", VariableKind::Scalar, {ElementType::String, 10}),
         {std::wstring(L"abc")},
         false},
        {Decl("Ticks", VariableKind::Scalar, {ElementType::Int, 0}), {}, true},  // no DINT
        {Decl("Up", VariableKind::Parameter, {ElementType::Dint, 0}), {std::int32_t{7}}, true},
    };
    // The index is the position of Up in the list above, so an entry inserted before it would
    // change which variable is renamed. The dotted name shows that such a variable is found by its
    // full name and not by "Clock".
    p.variables[3].declaration.name = "Clock.up";
    return p;
}

// The name has to exist on the target. The buffer is sized from the declaration, so the read from
// ordinal 0 covers the variable exactly.
std::vector<Value> ReadAll(Target& target, const std::string& name) {
    const auto found = target.Find(name);
    EXPECT_TRUE(found) << name;
    std::vector<Value> values(static_cast<std::size_t>(found->declaration.ElementCount()));
    std::wstring reason;
    EXPECT_EQ(target.Read(found->handle, 0, values, reason), Error::Success);
    return values;
}

// The names are looked up in another case than they were declared in, and are still found. In
// Flags, element 1 falls back to false because its initial value is an INT, element 2 because it
// has none.
TEST(SimulatedTargetTest, StartsWithTheGivenValuesAndDefaultsForTheRest) {
    testing::FakeClock clock;
    SimulatedTarget target(SmallProject(), clock.AsClock());
    EXPECT_EQ(ReadAll(target, "Flags"), (std::vector<Value>{true, false, false}));
    EXPECT_EQ(ReadAll(target, "name"), (std::vector<Value>{std::wstring(L"abc")}));
    EXPECT_EQ(ReadAll(target, "TICKS"), (std::vector<Value>{std::int16_t{0}}));
    EXPECT_EQ(ReadAll(target, "clock.UP"), (std::vector<Value>{std::int32_t{7}}));
    EXPECT_FALSE(target.Find("Clock"));
    EXPECT_FALSE(target.Find("Missing"));
}

TEST(SimulatedTargetTest, OnlyDintValuesCountSeconds) {
    testing::FakeClock clock;
    SimulatedTarget target(SmallProject(), clock.AsClock());
    // The counter adds the elapsed seconds to its initial value: 7 + 3 = 10.
    clock.Advance(3s);
    EXPECT_EQ(ReadAll(target, "Ticks"), (std::vector<Value>{std::int16_t{0}}));
    EXPECT_EQ(ReadAll(target, "Clock.up"), (std::vector<Value>{std::int32_t{10}}));
}

TEST(SimulatedTargetTest, RefusesOrdinalsOutsideTheVariableAndValuesOfAnotherType) {
    testing::FakeClock clock;
    SimulatedTarget target(SmallProject(), clock.AsClock());
    const VariableHandle flags = target.Find("Flags")->handle;
    std::wstring reason;
    std::vector<Value> two(2);
    // Two elements from ordinal 2 are ordinals 2 and 3, and the last valid one is 2. The message
    // counts from 1, hence "3 to 4".
    EXPECT_EQ(target.Read(flags, 2, two, reason), Error::IndexOutOfBounds);
    EXPECT_EQ(reason, L"elements 3 to 4 lie outside the 3 elements of Flags on the target");
    // Asking for no elements doesn't excuse a start beyond the end: the ordinal is checked even
    // for an empty span.
    EXPECT_EQ(target.Read(flags, 4, std::span<Value>(two.data(), 0), reason),
              Error::IndexOutOfBounds);
    EXPECT_EQ(target.Read(99, 0, two, reason), Error::NotOnTarget);

    // The first value is valid and differs from the stored true, so a write that stopped halfway
    // would show in the next read.
    const std::vector<Value> mixed = {false, std::int32_t{1}};
    EXPECT_EQ(target.Write(flags, 0, mixed, reason), Error::TypeMismatch);
    // Nothing was written, not even the element before the wrong one.
    EXPECT_EQ(ReadAll(target, "Flags"), (std::vector<Value>{true, false, false}));

    const std::vector<Value> good = {true, true};
    EXPECT_EQ(target.Write(flags, 1, good, reason), Error::Success);
    // Element 0 was true from the start; the write began at ordinal 1 and changed the other two.
    EXPECT_EQ(ReadAll(target, "Flags"), (std::vector<Value>{true, true, true}));
}

// The shipped symbols file describes exactly the project deployed on the built-in target.
TEST(SimulatedTargetTest, ShippedSymbolsFileMatchesTheDeployedTestProject) {
    const std::string text = test_support::ReadWholeFile(ZAL_TEST_SYMBOLS_FILE);
    const SymbolsParseResult parsed = ParseSymbols(text, "shipped");
    // An assertion, because everything below dereferences the parsed project.
    ASSERT_TRUE(parsed.project) << parsed.error.message;
    const SimulatedProject deployed = TestProject();
    EXPECT_EQ(parsed.project->name, deployed.name);
    EXPECT_EQ(parsed.project->checksums, deployed.checksums);
    // The loop indexes both lists by the same i, so the sizes must agree before it starts. The
    // order of the variables has to match as well.
    ASSERT_EQ(parsed.project->variables.size(), deployed.variables.size());
    for (std::size_t i = 0; i < deployed.variables.size(); ++i) {
        const VariableDecl& a = parsed.project->variables[i];
        const VariableDecl& b = deployed.variables[i].declaration;
        EXPECT_EQ(a.name, b.name);
        EXPECT_TRUE(a.SameShape(b)) << a.ShapeText() << " vs " << b.ShapeText();
    }
    // Top bits set in some, so that the window shows them with eight digits.
    EXPECT_GE(deployed.checksums.code, 0x80000000u);
    EXPECT_GE(deployed.checksums.sources, 0x80000000u);
}

}  // namespace
}  // namespace zal::access
