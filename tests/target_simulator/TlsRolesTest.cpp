// --tls-roles: the texts it takes, the ones it refuses, and the rights each request needs.

#include <gtest/gtest.h>

#include "target_simulator/TlsRoles.h"

namespace zal::sim {
namespace {

TEST(TlsRolesTest, GivesEachNamedRoleItsRightsAndOthersNone) {
    std::string error;
    const auto roles = TlsRoles::Parse("operator=rw,viewer=r,writer=w,guest=-", error);
    // Parse gives an empty optional on bad text; stopping here keeps the loop from dereferencing
    // it through roles->Of.
    ASSERT_TRUE(roles) << error;
    struct Case {
        std::optional<std::string> role;
        bool read;
        bool write;
    };
    // Role names match by exact case, so "Operator" gets nothing although "operator" has rw. A
    // role listed with "-", one not listed and a certificate without a role all end with both
    // rights false.
    for (const Case& c : {Case{"operator", true, true}, Case{"viewer", true, false},
                          Case{"writer", false, true}, Case{"guest", false, false},
                          Case{"Operator", false, false}, Case{std::nullopt, false, false}}) {
        SCOPED_TRACE(c.role.value_or("no role"));
        const RoleRights rights = roles->Of(c.role);
        EXPECT_EQ(rights.read, c.read);
        EXPECT_EQ(rights.write, c.write);
    }
}

// In order: empty text, no "=", no name, an unknown letter, an empty entry after the last comma, a
// name given twice, and a letter left over after "rw". The error must name the option.
TEST(TlsRolesTest, RefusesTextsThatNameNoRights) {
    for (const char* text :
         {"", "operator", "=rw", "operator=x", "operator=rw,", "a=r,a=w", "operator=rwx"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(TlsRoles::Parse(text, error));
        EXPECT_NE(error.find("--tls-roles"), std::string::npos) << error;
    }
}

TEST(TlsRolesTest, AWriteNeedsTheWriteRightAndEverythingElseTheReadRight) {
    // Bare PDUs, function code first, without unit id or checksum: 0x03 reads 2 registers from
    // 0x0064 = 100, 0x06 writes 2 to register 100.
    const std::uint8_t readHr[] = {0x03, 0x00, 0x64, 0x00, 0x02};
    const std::uint8_t writeHr[] = {0x06, 0x00, 0x64, 0x00, 0x02};
    const std::uint8_t writeCoil[] = {0x05, 0x00, 0x01, 0xFF, 0x00};
    const std::uint8_t unknown[] = {0x2B, 0x0E, 0x01, 0x00};
    const RoleRights readOnly{true, false};
    const RoleRights writeOnly{false, true};
    EXPECT_TRUE(TlsRoles::Allows(readOnly, CheckRequest(readHr)));
    EXPECT_FALSE(TlsRoles::Allows(readOnly, CheckRequest(writeHr)));
    EXPECT_FALSE(TlsRoles::Allows(readOnly, CheckRequest(writeCoil)));
    // Function 0x2B is not a write, so the read right alone decides: it passes here and fails for
    // writeOnly below.
    EXPECT_TRUE(TlsRoles::Allows(readOnly, CheckRequest(unknown)));
    EXPECT_FALSE(TlsRoles::Allows(writeOnly, CheckRequest(readHr)));
    EXPECT_TRUE(TlsRoles::Allows(writeOnly, CheckRequest(writeHr)));
    EXPECT_FALSE(TlsRoles::Allows(writeOnly, CheckRequest(unknown)));
    EXPECT_FALSE(TlsRoles::Allows(RoleRights{}, CheckRequest(readHr)));
}

}  // namespace
}  // namespace zal::sim
