#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zal::test_support {

// A server a test starts itself as a child process on loopback: `command` (its program and the
// arguments that come first), then "--port N", then `arguments`; its standard input and output are
// pipes. It is ready once it prints its ready line: "ready 127.0.0.1 PORT" or "ready ::1 PORT",
// "ready rtu-tcp ADDRESS PORT" for RTU frames over TCP, "ready tls ADDRESS PORT" for Modbus/TCP
// Security, "ready rtu DEVICE" for a serial line (a
// pseudo-terminal). It is only ever signalled by its own process id, and it always ends: the
// destructor closes its standard input (on which it ends), waits up to 10 s and then kills it.
class ServerProcess {
public:
    ServerProcess(std::vector<std::string> command, std::vector<std::string> arguments);
    ServerProcess(std::string program, std::vector<std::string> arguments)
        : ServerProcess(std::vector<std::string>{std::move(program)}, std::move(arguments)) {}
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts it on `port` (0: a free one), after ending one that still runs, and waits up to 30 s
    // for its ready line. False, with Error() saying why (and what it printed), otherwise.
    bool Start(std::uint16_t port = 0);
    // A new one on the same port with the same arguments, after killing this one if it runs. As
    // Start.
    bool Restart();
    // The arguments the next start passes (after --port).
    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // Whether a start passes "--port N" (not for a server on a serial line).
    void PassPort(bool pass) { passPort_ = pass; }

    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    // The address of the ready line ("127.0.0.1", "::1"); empty for a serial line.
    const std::string& Address() const { return address_; }
    // The device of "ready rtu DEVICE"; empty otherwise.
    const std::string& Device() const { return device_; }
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }

    // Sends one control line and gives the answer ("ok ..." or "error ..."), or "" when none came
    // within 30 s (with Error() saying why).
    std::string Send(const std::string& line);

    // SIGSTOP and SIGCONT: a hung device whose kernel still accepts connections and data.
    void Pause();
    void Resume();
    // SIGKILL, as a crash would end it, and waits for it to end; the port stays known for a
    // restart.
    void Kill();

    // Closes its standard input and waits up to `limit` for it to end; its exit status, or -1
    // when it did not end in time (it is killed then) or ended by a signal.
    int Finish(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    bool Spawn(std::uint16_t port);
    // Takes the ready line apart; false for another line.
    bool Ready(const std::string& line);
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
    std::string address_;
    std::string device_;
    bool passPort_ = true;
    bool paused_ = false;
};

}  // namespace zal::test_support
