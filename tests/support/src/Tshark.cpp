/*
 * Runs tshark through the shell, collects its output and splits it into lines; its error output
 * goes to a file beside the capture, which is read back only on failure.
 */
#include "test_support/Tshark.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zal::test_support {

::testing::AssertionResult Tshark(const std::string& file, const std::string& options,
                                  std::vector<std::string>& lines) {
    lines.clear();
    const std::string errors = file + ".tshark-errors";
    // `options` is not quoted, so the shell splits it into separate arguments.
    const std::string command = "tshark -n -r '" + file + "' " + options + " 2>'" + errors + "'";
    std::FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        return ::testing::AssertionFailure() << "cannot run " << command;
    }
    std::string text;
    char buffer[4096];
    // Reads to the end before pclose, so tshark never writes to a closed pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
        text.append(buffer, n);
    }
    const int status = ::pclose(out);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // `lines` is already filled here, so a failed run may still leave partial output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream said(errors);
        std::stringstream what;
        what << said.rdbuf();
        return ::testing::AssertionFailure()
               << command << " failed (" << status << "; tshark is in scripts/install-deps.sh "
               << "--tests): " << what.str();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zal::test_support
