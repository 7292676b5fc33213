#include "test_support/SimulatorProcess.h"

#include <utility>

namespace zal::test_support {
namespace {

std::vector<std::string> EndingOnItsOwn(std::vector<std::string> arguments) {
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

}  // namespace zal::test_support
