#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zal::test_support {

// The target simulator zolv-target-sim (or a server that behaves alike) as a child process of a
// test: started with --port 0 (or the port of the one it replaces) and --exit-after 300, with pipes
// on its standard input and output. It is only ever signalled by its own process id, and it
// always ends: the destructor closes its standard input (on which it ends), waits up to 2 s and
// then kills it.
class SimulatorProcess {
public:
    // The executable the build made; `arguments` come after the ones above.
    explicit SimulatorProcess(std::vector<std::string> arguments = {});
    // Another server that takes the same switches and prints the same ready line (a peer in
    // Python, say): `command` is its program and the arguments that come first.
    SimulatorProcess(std::vector<std::string> command, std::vector<std::string> arguments);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts it and waits up to 5 s for its line "ready 127.0.0.1 PORT". False, with Error() saying
    // why (and what it printed), otherwise.
    bool Start();
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }

    // Sends one control line and gives the answer ("ok ..." or "error ..."), or "" when none came
    // within 5 s (with Error() saying why).
    std::string Send(const std::string& line);

    // SIGSTOP and SIGCONT: the kernel still accepts its connections, nothing answers them.
    void Pause();
    void Resume();
    // SIGKILL, and waits for it to end.
    void Kill();
    // A new simulator on the same port with the same arguments, after killing this one if it
    // runs. As Start.
    bool Restart();

    // Closes its standard input and waits up to `limit` for it to end; its exit status, or -1
    // when it did not end in time (it is killed then) or ended by a signal.
    int Finish(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    bool Spawn(const std::vector<std::string>& arguments);
    // The next line of its output within `limit`; false at its end or on timeout.
    bool ReadLine(std::string& line, std::chrono::milliseconds limit);
    int Reap(std::chrono::milliseconds limit);
    void CloseStdio();

    std::vector<std::string> command_;
    std::vector<std::string> arguments_;
    std::string error_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffered_;
    std::uint16_t port_ = 0;
    bool paused_ = false;
};

}  // namespace zal::test_support
