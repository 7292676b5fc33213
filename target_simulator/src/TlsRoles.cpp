/*
 * Turns the --tls-roles text into a table from role to rights and decides whether given rights
 * permit a request. Parse builds the table, Of looks up a client's role in it, and Allows weighs
 * the rights found against the checked request. A client without a role, or with one not in the
 * table, ends with no rights, so access exists only where the text grants it.
 */
#include "target_simulator/TlsRoles.h"

namespace zal::sim {

std::optional<TlsRoles> TlsRoles::Parse(const std::string& text, std::string& error) {
    TlsRoles roles;
    const auto fail = [&error, &text](const std::string& why) {
        error = "--tls-roles " + text + ": " + why +
                "; give ROLE=RIGHTS,... with RIGHTS r, w, rw or -, e.g. " + kDefaultTlsRoles;
        return std::nullopt;
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t equals = part.find('=');
        if (equals == std::string::npos || equals == 0) {
            return fail("'" + part + "' is no ROLE=RIGHTS");
        }
        const std::string role = part.substr(0, equals);
        const std::string rights = part.substr(equals + 1);
        RoleRights given;
        if (rights == "r") {
            given.read = true;
        } else if (rights == "w") {
            given.write = true;
        } else if (rights == "rw" || rights == "wr") {
            // Both orders are taken; "ops=" with nothing after the sign is an error, since no
            // rights are written "-".
            given = {true, true};
        } else if (rights != "-") {
            return fail("the rights of " + role + " are '" + rights + "'");
        }
        if (!roles.roles_.emplace(role, given).second) {
            return fail("the role " + role + " is named twice");
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return roles;
}

RoleRights TlsRoles::Of(const std::optional<std::string>& role) const {
    if (!role) {
        return {};
    }
    const auto found = roles_.find(*role);
    return found == roles_.end() ? RoleRights{} : found->second;
}

bool TlsRoles::Allows(const RoleRights& rights, const RequestCheck& check) {
    // A request without a range falls to the read branch, so it needs the read right.
    return check.range && check.range->write ? rights.write : rights.read;
}

}  // namespace zal::sim
