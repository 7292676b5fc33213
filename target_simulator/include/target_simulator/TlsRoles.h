#pragma once

#include <map>
#include <optional>
#include <string>

#include "target_simulator/Requests.h"

// What each Modbus/TCP Security role may do on the simulator: a client's certificate names its
// role (the role extension), and --tls-roles gives each role its rights.
namespace zal::sim {

struct RoleRights {
    bool read = false;   // read coils, discrete inputs, holding and input registers
    bool write = false;  // write coils and holding registers
};

// The roles --tls-roles gives by default.
inline constexpr const char* kDefaultTlsRoles = "operator=rw,viewer=r";

class TlsRoles {
public:
    // "operator=rw,viewer=r": each role once, with r, w, rw or "-" (nothing; as a role that is
    // not named). Nothing, with the reason, for another text.
    static std::optional<TlsRoles> Parse(const std::string& text, std::string& error);

    // The rights of a client whose certificate names `role`; a client without a role, or with one
    // not named, has none.
    RoleRights Of(const std::optional<std::string>& role) const;
    // Whether rights `rights` allow the request `check` looked at. A request the simulator would
    // refuse anyway (an unknown function, a bad length) needs the right to read: a client
    // without rights learns nothing of the device.
    static bool Allows(const RoleRights& rights, const RequestCheck& check);

private:
    std::map<std::string, RoleRights> roles_;
};

}  // namespace zal::sim
