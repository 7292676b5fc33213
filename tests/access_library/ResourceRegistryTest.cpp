/*
 * Checks how resource identifiers are brought to one form and how a registry starts and keeps
 * targets under them. An identifier in braces is turned to upper case or refused, so registering
 * and looking up may differ in case. A factory is stored at registration and runs at the first
 * Acquire; the target it makes is kept, while a failed start is tried again. CountingTarget
 * supplies factories and counts their runs, which shows when a start was really attempted.
 */
#include "access_library/ResourceRegistry.h"

#include <gtest/gtest.h>

#include "access_library/SimulatedTarget.h"
#include "access_library/TestProject.h"

namespace zal::access {
namespace {

std::string Narrow(const std::wstring& s) {
    return std::string(s.begin(), s.end());
}

TEST(CanonicalResourceIdTest, AcceptsHexDigitsOfEitherCaseAndGivesUpperCase) {
    const std::pair<Text, Text> cases[] = {
        {L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}", L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"},
        {L"{6c053b0a-9cfe-4fa6-ad1a-63df03c979cb}", L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"},
        {L"{6c053B0a-9CfE-4fA6-Ad1A-63dF03c979Cb}", L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"},
        {L"{00000000-0000-0000-0000-000000000000}", L"{00000000-0000-0000-0000-000000000000}"},
    };
    for (const auto& [input, canonical] : cases) {
        const std::optional<Text> result = CanonicalResourceId(input);
        ASSERT_TRUE(result) << Narrow(input);
        EXPECT_EQ(*result, canonical);
    }
}

// Nothing is trimmed or repaired: one space before or after is enough to refuse. The full-width
// digit is written as two literals because a \x escape takes all hexadecimal digits that follow
// and would swallow the B.
TEST(CanonicalResourceIdTest, RejectsEveryOtherText) {
    const Text malformed[] = {
        L"",
        L"{}",
        L"6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB",     // no braces
        L"(6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB)",   // other brackets
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB",    // no closing brace
        L" {6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}",  // leading space
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB} ",  // trailing space
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979C B}",  // inner space
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}x",  // trailing garbage
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CG}",   // not a hexadecimal digit
        L"{6C053B0A9-CFE-4FA6-AD1A-63DF03C979CB}",   // dash in the wrong place
        L"{6C053B0A-9CFE-4FA6-AD1A_63DF03C979CB}",   // underscore for a dash
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CBA}",  // one digit too many
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979C}",    // one digit too few
        L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979\xFF10"
        L"B}",  // a full-width digit
        Text(1000, L'A'),
    };
    for (const Text& id : malformed) {
        EXPECT_FALSE(CanonicalResourceId(id)) << Narrow(id.substr(0, 60));
    }
}

class CountingTarget {
public:
    // The factory holds a pointer to this object, so a CountingTarget must outlive the registry's
    // use of it; the tests declare it first.
    ResourceRegistry::TargetFactory Factory(bool succeeds = true) {
        return [this, succeeds]() -> std::unique_ptr<Target> {
            // Counts attempts, not successes: a run that then returns null is included.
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
    EXPECT_EQ(counting.made, 0);
    const Text id = L"{11111111-2222-3333-4444-555555555555}";
    Target* first = registry.Acquire(id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registry.Acquire(id), first);
    EXPECT_EQ(counting.made, 1);
}

TEST(ResourceRegistryTest, RefusesMalformedAndDuplicateIdentifiers) {
    CountingTarget counting;
    ResourceRegistry registry;
    EXPECT_FALSE(registry.Register(L"not an id", counting.Factory()));
    EXPECT_TRUE(registry.Register(L"{aaaaaaaa-2222-3333-4444-555555555555}", counting.Factory()));
    // Differs from the identifier before only in case, so it is a duplicate.
    EXPECT_FALSE(registry.Register(L"{AAAAAAAA-2222-3333-4444-555555555555}", counting.Factory()));
    // Well formed and not yet taken, so only the null factory can be the reason to refuse it. The
    // last check shows that no entry was left behind.
    EXPECT_FALSE(registry.Register(L"{BBBBBBBB-2222-3333-4444-555555555555}", nullptr));
    EXPECT_TRUE(registry.Contains(L"{AAAAAAAA-2222-3333-4444-555555555555}"));
    EXPECT_FALSE(registry.Contains(L"{BBBBBBBB-2222-3333-4444-555555555555}"));
}

TEST(ResourceRegistryTest, UnknownResourcesAndTargetsThatCannotStartGiveNoTarget) {
    CountingTarget counting;
    ResourceRegistry registry;
    const Text failing = L"{CCCCCCCC-2222-3333-4444-555555555555}";
    ASSERT_TRUE(registry.Register(failing, counting.Factory(false)));
    EXPECT_EQ(registry.Acquire(L"{DDDDDDDD-2222-3333-4444-555555555555}"), nullptr);
    EXPECT_EQ(registry.Acquire(failing), nullptr);
    // A target that could not start is tried again at the next use.
    EXPECT_EQ(registry.Acquire(failing), nullptr);
    // Two, not three: the unknown identifier has no factory to run, and the failing one ran once
    // for each of its two calls.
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
    // Both registries are still alive here, so different addresses do mean different objects.
    EXPECT_NE(other.Acquire(kTestTargetResourceId), target);
}

}  // namespace
}  // namespace zal::access
