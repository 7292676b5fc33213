#include "access_library/ModbusTarget.h"

namespace zal::access {

// Placeholder until the networked target lands: no Modbus resource can be started yet, so opening
// one reports TargetUnavailable.
std::unique_ptr<Target> MakeModbusTarget(const ResourceEntry& /*entry*/, Clock /*clock*/) {
    return nullptr;
}

}  // namespace zal::access
