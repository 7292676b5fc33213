#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "target_simulator/Faults.h"
#include "target_simulator/ReplyBuilder.h"
#include "target_simulator/ServedProject.h"

// The simulator's server: one thread, poll() over the listener, the clients, standard input and
// the signals, non-blocking sockets, and per client a capped queue of timed output.
namespace zal::sim {

struct ServerOptions {
    std::string bind = "127.0.0.1";         // an IPv4 address
    std::uint16_t port = 1502;              // 0: a free port
    std::size_t maxClients = 8;             // more are accepted and closed at once
    std::uint32_t idleTimeoutSeconds = 60;  // a client silent this long is closed; 0: never
    std::optional<std::uint32_t> exitAfterSeconds;
    bool controlStdin = false;  // read control lines on stdin, and stop at its end
    bool quiet = false;         // no notes on stderr about dropped clients
};

// A client's output beyond this is not kept: the client is dropped.
inline constexpr std::size_t kMaxQueuedBytes = 64 * 1024;
// A control line longer than this is refused.
inline constexpr std::size_t kMaxControlLine = 4096;

struct ServerStats {
    std::uint64_t accepted = 0;  // connections served
    std::uint64_t refused = 0;   // connections closed at once, past --max-clients
    std::uint64_t requests = 0;  // complete requests received
    std::uint64_t replies = 0;   // replies queued, exception replies included
    std::uint64_t faults = 0;    // requests a fault hit
    std::uint64_t dropped = 0;   // clients closed for a bad frame, a full queue or silence
};

// The reply to a complete Modbus request that `check` (CheckRequest) has looked at: the exception
// `exception` when it is not 0 (a fault's); else the exception the check gives, exception 2 for
// addresses of no variable, or libmodbus's reply from the project's current values, a write
// carried out.
std::vector<std::uint8_t> ReplyTo(std::span<const std::uint8_t> frame, const RequestCheck& check,
                                  ServedProject& project, ReplyBuilder& builder,
                                  std::uint8_t exception = 0);

// Holds SIGTERM and SIGINT back for Server::Run to take, and ignores SIGPIPE. Called first
// thing, so that a signal sent as soon as the ready line is out cannot end the process early.
void BlockSignals();

class Server {
public:
    Server(ServerOptions options, ServedProject& project, ReplyBuilder& builder,
           FaultEngine& faults);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listener. Fails, with the reason, when the address cannot be bound.
    bool Listen(std::string& reason);
    // The port listened on (the one the system chose for port 0).
    std::uint16_t Port() const { return port_; }

    // Serves until SIGTERM or SIGINT, the end of standard input (with controlStdin), the control
    // line "quit" or exitAfterSeconds. Returns the process's exit status.
    int Run();

    // Carries out one control line and gives its answer ("ok ..." or "error ..."); `quit` is set
    // by the line "quit".
    std::string Control(std::string_view line, bool& quit);

    const ServerStats& Stats() const { return stats_; }

private:
    using Clock = std::chrono::steady_clock;
    enum class After { Nothing, Close, Reset };
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        Clock::time_point due;
        After after = After::Nothing;
    };
    struct Client {
        int fd = -1;
        std::vector<std::uint8_t> in;
        std::deque<Chunk> out;
        std::size_t sentOfHead = 0;
        std::size_t queued = 0;
        Clock::time_point heard;
        bool gone = false;
    };

    void Accept(Clock::time_point now);
    void Receive(Client& client, Clock::time_point now);
    void Serve(Client& client, std::span<const std::uint8_t> frame, Clock::time_point now);
    void Queue(Client& client, std::vector<std::uint8_t> bytes, Clock::time_point due,
               After after = After::Nothing);
    Clock::time_point QueueEnd(const Client& client, Clock::time_point now) const;
    void Send(Client& client, Clock::time_point now);
    void Drop(Client& client, const std::string& why);
    void CloseClient(Client& client, bool reset);
    void ReadControl(bool& stop);
    void Answer(const std::string& line);

    ServerOptions options_;
    ServedProject& project_;
    ReplyBuilder& builder_;
    FaultEngine& faults_;
    ServerStats stats_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    std::string controlBuffer_;
    bool discardingLine_ = false;
    Clock::time_point acceptPausedUntil_{};
};

}  // namespace zal::sim
