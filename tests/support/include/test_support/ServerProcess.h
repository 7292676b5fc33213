#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zal::test_support {

// A server process the test starts itself: its standard input is a pipe (end of file tells it to
// quit), its standard output is read until it prints "ready 127.0.0.1 PORT". It is always stopped
// by its own process id, never by name.
class ServerProcess {
public:
    ServerProcess(std::string program, std::vector<std::string> arguments)
        : program_(std::move(program)), arguments_(std::move(arguments)) {}
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { Stop(); }

    // Starts it (on `port`, 0 for any) and waits up to 5 s for it to be ready; false otherwise.
    bool Start(std::uint16_t port = 0) {
        Stop();
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args = {program_};
        args.insert(args.end(), arguments_.begin(), arguments_.end());
        args.push_back("--port");
        args.push_back(std::to_string(port));
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int spawned =
            ::posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (spawned != 0) {
            pid_ = -1;
            return false;
        }
        return WaitReady();
    }

    // SIGKILL, as a crash would end it; the port stays known for a restart.
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);  // a paused one quits on end of input only once it runs
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        ClosePipes();
    }

    // SIGSTOP and SIGCONT: a hung device whose kernel still accepts connections and data.
    void Pause() { Signal(SIGSTOP); }
    void Resume() { Signal(SIGCONT); }

    // Closes its standard input and waits up to 2 s for it to quit, then kills it.
    void Stop() {
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        if (pid_ > 0) {
            for (int i = 0; i < 200; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        Kill();
    }

    std::uint16_t Port() const { return port_; }
    // The arguments the next Start passes (before --port).
    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

private:
    bool WaitReady() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char c = 0;
            if (::read(stdout_, &c, 1) != 1) {
                return false;
            }
            if (c != '\n') {
                line += c;
                continue;
            }
            const std::string prefix = "ready 127.0.0.1 ";
            if (line.rfind(prefix, 0) == 0) {
                port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
                return true;
            }
            line.clear();
        }
        return false;
    }

    void Signal(int signal) {
        if (pid_ > 0) {
            ::kill(pid_, signal);
        }
    }

    void ClosePipes() {
        for (int* fd : {&stdin_, &stdout_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    std::string program_;
    std::vector<std::string> arguments_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace zal::test_support
