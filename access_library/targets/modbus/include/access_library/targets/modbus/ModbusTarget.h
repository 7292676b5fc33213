#pragma once

#include <memory>

#include "access_library/targets/ResourceEntry.h"
#include "access_library/targets/Target.h"
#include "access_library/targets/modbus/ModbusTransport.h"

namespace zal::access {

// A target reached over Modbus (TCP, RTU on a serial line, RTU through a gateway) as a resource
// entry describes it. It connects at Open, within the entry's open timeout, and each later call
// waits at most the entry's timeout; `clock` times the backoff between reconnects (empty for
// std::chrono::steady_clock). Every engine client it makes gets `hooks` (trace sink, wake-up
// descriptor).
std::unique_ptr<Target> MakeModbusTarget(const ResourceEntry& entry, Clock clock,
                                         const modbus::EngineHooks& hooks = {});

}  // namespace zal::access
