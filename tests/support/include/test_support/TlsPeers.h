#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/TestFiles.h"
#include "test_support/TlsFiles.h"

extern char** environ;

// What the TLS tests (of the engine, the library and the tool) and the TLS benchmark share:
// certificates made with the openssl tool in a temporary folder (test_support/TlsFiles.h), and
// TLS peers that are not ours (socat, openssl s_server) started on loopback and stopped by their
// own process id.
namespace zal::test_support {

// A program that listens on a loopback port it chose itself (port 0) and says which in its output:
// socat -d -d ("listening on AF=2 127.0.0.1:PORT") or openssl s_server ("ACCEPT 127.0.0.1:PORT").
// Its output goes to a file, so that it never blocks on a pipe; its standard input is a pipe that
// stays open while it runs (s_server ends a connection at the end of its input). Stopped by its
// own process id: SIGTERM, and SIGKILL when it has not ended within 10 s.
class ListeningProcess {
public:
    ListeningProcess(std::vector<std::string> argv, const std::filesystem::path& log) : log_(log) {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        stdin_ = in[1];
        if (failed != 0) {
            pid_ = -1;
            error_ = argv[0] + " could not be started";
            return;
        }
        const std::regex ready(
            R"((listening on AF=\d+ |ACCEPT )(127\.0\.0\.1|\[[0-9a-f:]+\]):(\d+))");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            const std::string output = ReadWholeFile(log_);
            std::smatch match;
            if (std::regex_search(output, match, ready)) {
                port_ = static_cast<std::uint16_t>(std::stoi(match[3].str()));
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error_ =
            argv[0] + " did not say on which port it listens; it printed: " + ReadWholeFile(log_);
    }
    ~ListeningProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (stdin_ >= 0) {
            ::close(stdin_);
        }
    }
    ListeningProcess(const ListeningProcess&) = delete;
    ListeningProcess& operator=(const ListeningProcess&) = delete;

    bool Ok() const { return port_ != 0; }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    std::string Output() const { return ReadWholeFile(log_); }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};

// A loopback server of a test's own on a thread: it accepts one connection after another and
// hands each to `serve` (which gets the socket and a descriptor that becomes readable when the
// server is stopped). The listening socket is made before the constructor returns.
class SocketServer {
public:
    explicit SocketServer(std::function<void(int fd, int stop)> serve)
        : stop_(::eventfd(0, EFD_CLOEXEC)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, 8);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, serve = std::move(serve)] {
            for (;;) {
                pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
                    return;
                }
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    serve(fd, stop_);
                    ::close(fd);
                }
            }
        });
    }
    ~SocketServer() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(listen_);
        ::close(stop_);
    }
    std::uint16_t Port() const { return port_; }

private:
    int stop_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// socat as the TLS server in front of a plain Modbus TCP server on 127.0.0.1:`backend`: it
// requires a client certificate signed by the CA; `options` are more socat OpenSSL options
// (",max-version=TLS1.2"); `server` names its certificate; it listens on `port` (0: one it
// chooses).
inline std::unique_ptr<ListeningProcess> StartSocat(const TlsFiles& files, std::uint16_t backend,
                                                    const std::string& options = {},
                                                    const std::string& server = "server",
                                                    std::uint16_t port = 0) {
    static int count = 0;
    const std::string listen = "OPENSSL-LISTEN:" + std::to_string(port) +
                               ",bind=127.0.0.1,reuseaddr,fork,cert=" + files.Pem(server) +
                               ",key=" + files.Key(server) + ",cafile=" + files.Pem("ca") +
                               ",verify=1" + options;
    return std::make_unique<ListeningProcess>(
        std::vector<std::string>{"socat", "-d", "-d", listen,
                                 "TCP:127.0.0.1:" + std::to_string(backend)},
        files.Dir() /
            ("socat-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + ".log"));
}

// openssl s_server on `address` ("127.0.0.1", "[::1]") with these arguments after its own.
inline std::unique_ptr<ListeningProcess> StartOpensslServer(
    const TlsFiles& files, std::vector<std::string> arguments,
    const std::string& address = "127.0.0.1") {
    static int count = 0;
    std::vector<std::string> argv{"openssl", "s_server", "-accept", address + ":0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ListeningProcess>(
        std::move(argv), files.Dir() / ("s_server-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(count++) + ".log"));
}

}  // namespace zal::test_support
