#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test_support/ServerProcess.h"

namespace zal::test_support {

// The target simulator zolv-target-sim (or a server that behaves alike) as a server process of a
// test, with --exit-after 300 before the test's own arguments, so that it ends even if the test
// cannot end it.
class SimulatorProcess : public ServerProcess {
public:
    // The executable the build made.
    explicit SimulatorProcess(std::vector<std::string> arguments = {});
    // Another server that takes the same switches and prints the same ready line (a peer in
    // Python, say): `command` is its program and the arguments that come first.
    SimulatorProcess(std::vector<std::string> command, std::vector<std::string> arguments);
};

// Whether the system's Python has pymodbus (Debian python3-pymodbus), which the peer needs.
bool HavePymodbus();
// pymodbus as a device (tests/peers/pymodbus_server.py) with `arguments`: over TCP, with its RTU
// framer, or on a serial line (--serial DEVICE, then without --port: PassPort(false)).
std::unique_ptr<SimulatorProcess> PymodbusPeer(std::vector<std::string> arguments);

}  // namespace zal::test_support
