/*
 * Builds server processes for the simulator program and for a Python script, adding an exit option
 * to the arguments of both; starting and stopping them is left to the base class.
 */
#include "test_support/SimulatorProcess.h"

#include <cstdlib>
#include <utility>

namespace zal::test_support {
namespace {

std::vector<std::string> EndingOnItsOwn(std::vector<std::string> arguments) {
    // Goes before the caller's arguments: {"--quiet"} becomes --exit-after 300 --quiet.
    arguments.insert(arguments.begin(), {"--exit-after", "300"});
    return arguments;
}

}  // namespace

SimulatorProcess::SimulatorProcess(std::vector<std::string> arguments)
    : ServerProcess(std::vector<std::string>{ZAL_TARGET_SIM},
                    EndingOnItsOwn(std::move(arguments))) {}

SimulatorProcess::SimulatorProcess(std::vector<std::string> command,
                                   std::vector<std::string> arguments)
    : ServerProcess(std::move(command), EndingOnItsOwn(std::move(arguments))) {}

bool HavePymodbus() {
    // A missing interpreter also gives a nonzero status, so it counts as no pymodbus.
    return std::system(ZAL_SYSTEM_PYTHON " -c 'import pymodbus' 2>/dev/null") == 0;
}

std::unique_ptr<SimulatorProcess> PymodbusPeer(std::vector<std::string> arguments) {
    return std::make_unique<SimulatorProcess>(
        std::vector<std::string>{ZAL_SYSTEM_PYTHON, ZAL_PYMODBUS_SERVER}, std::move(arguments));
}

}  // namespace zal::test_support
