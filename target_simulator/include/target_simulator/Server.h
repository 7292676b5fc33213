#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/TcpStream.h"
#include "modbus/TlsStream.h"
#include "target_simulator/Faults.h"
#include "target_simulator/ReplyBuilder.h"
#include "target_simulator/ServedProject.h"
#include "target_simulator/TlsRoles.h"

// The simulator's server: one thread, poll() over the listener, the clients (or the serial
// line), standard input and the signals, non-blocking descriptors, and per client a capped queue
// of timed output. Requests are framed with the Modbus engine's framers; libmodbus builds the
// replies.
namespace zal::sim {

enum class Transport {
    Tcp,     // Modbus TCP: MBAP frames on TCP connections
    RtuTcp,  // RTU frames with their CRC on TCP connections, as a serial gateway passes them
    RtuLine  // Modbus RTU on a pseudo-terminal the simulator opens itself
};

// The framing of a transport's frames.
inline modbus::Framing FramingOf(Transport transport) {
    return transport == Transport::Tcp ? modbus::Framing::Mbap : modbus::Framing::Rtu;
}

// What a read of addresses that no variable (nor the identity block) owns gets.
enum class Unowned {
    Exception,  // exception 2 (illegal data address), as many devices answer
    Zero        // zeros, as other devices answer; a write there still gets exception 2
};

struct ServerOptions {
    Transport transport = Transport::Tcp;
    std::string bind = "127.0.0.1";         // an IPv4 or IPv6 address (TCP transports)
    std::uint16_t port = 1502;              // 0: a free port
    std::size_t maxClients = 8;             // more are accepted and closed at once
    std::uint32_t idleTimeoutSeconds = 60;  // a client silent this long is closed; 0: never;
                                            // also the most a request may take to arrive whole
    std::optional<std::uint32_t> exitAfterSeconds;
    // A request to a unit not served gets exception 0x0B (gateway target device failed to
    // respond) instead of silence (TCP transports).
    bool gateway = false;
    Unowned unowned = Unowned::Exception;
    // A symbolic link made to the serial line's pseudo-terminal (RtuLine), so that a client finds
    // the line of a restarted simulator at the same path; removed at the end. Empty: none.
    std::string lineLink;
    // Modbus/TCP Security (Transport::Tcp only): MBAP inside TLS, a client certificate signed by
    // the context's CA required, and what each client may do by the role its certificate names.
    // Null: plain Modbus TCP.
    const modbus::TlsServerContext* tls = nullptr;
    TlsRoles roles;
    bool controlStdin = false;  // read control lines on stdin, and stop at its end
    bool quiet = false;         // no notes on stderr about dropped clients
};

// The address `bind` names, with `port`: an IPv4 or IPv6 literal (or localhost). Nothing, with
// the reason, for anything else, and for a broadcast or multicast address, on which no server
// can listen for its clients.
std::optional<modbus::SocketAddress> BindAddress(const std::string& bind, std::uint16_t port,
                                                 std::string& reason);

// The devices the simulator is: one answering every unit, or one for each unit given.
class ServedUnits {
public:
    // One device for every unit.
    explicit ServedUnits(ServedProject& any) : projects_{&any} {}
    // Unit units[i] is projects[i]; every other unit is not there.
    ServedUnits(std::vector<std::uint8_t> units, std::vector<ServedProject*> projects)
        : units_(std::move(units)), projects_(std::move(projects)) {}

    // The device of `unit`; nullptr when none answers for it.
    ServedProject* Find(std::uint8_t unit) const;
    const std::vector<ServedProject*>& All() const { return projects_; }

private:
    std::vector<std::uint8_t> units_;  // empty: every unit
    std::vector<ServedProject*> projects_;
};

// The most units --units may name: each is a device of its own, with the whole address space.
inline constexpr std::size_t kMaxUnits = 32;

// A serial line of the simulator: after this long without a byte, the bytes that form no whole
// request are dropped (a pseudo-terminal has no line timing to go by).
inline constexpr std::chrono::milliseconds kLineSilence{50};
// After this long without a byte the line gives up the exclusive use (TIOCEXCL) a client took:
// on a pseudo-terminal that flag outlives the client that set it while the simulator keeps the
// line, so a client that was killed would otherwise lock every other user but root out for
// good. A client's flock, which ends with it, still keeps two clients of the line apart.
inline constexpr std::chrono::seconds kLineExclusiveUntil{1};

// A client's output beyond this is not kept: the client is dropped.
inline constexpr std::size_t kMaxQueuedBytes = 64 * 1024;
// A TLS client refused in the handshake is read from (and what it sends dropped) until it closes,
// at most this long, so that the alert that tells it why reaches it before the connection ends:
// closing with its bytes unread would reset the connection, and the reset can overtake the alert.
inline constexpr std::chrono::milliseconds kTlsRefusedLinger{500};
// A control line longer than this is refused.
inline constexpr std::size_t kMaxControlLine = 4096;

struct ServerStats {
    std::uint64_t accepted = 0;  // connections served
    std::uint64_t refused = 0;   // connections closed at once, past --max-clients
    std::uint64_t requests = 0;  // complete requests received
    std::uint64_t replies = 0;   // replies queued, exception replies included
    std::uint64_t faults = 0;    // requests a fault hit
    std::uint64_t dropped = 0;   // clients closed for a bad frame, a full queue or silence
    std::map<std::uint8_t, std::uint64_t> functions;  // complete requests by function code
    // The ranges of the requests the device carried out (reads and writes, a broadcast's aside;
    // a fault may still have lost the reply), each once; at most kMaxStatsRanges of them
    // (`moreRanges` says that there were others).
    struct Range {
        access::RegisterArea area;
        std::uint16_t first;
        std::uint16_t last;
        auto operator<=>(const Range&) const = default;
    };
    std::set<Range> ranges;
    bool moreRanges = false;
};

// The most distinct ranges the stats keep.
inline constexpr std::size_t kMaxStatsRanges = 64;

// The answer to the control line stats (without "ok "): "accepted=N refused=N requests=N
// replies=N faults=N clients=N dropped=N", then "fcF=N" for each function code F requested (in
// decimal, ascending), then "ranges=" with the distinct ranges served, "AREA:FIRST-LAST" each,
// comma-separated, by area (CO, DI, HR, IR) and address, "..." last when more than
// kMaxStatsRanges were served; "ranges=none" before any.
std::string StatsText(const ServerStats& stats, std::size_t clients);

// The reply to a complete Modbus request frame whose PDU `check` (CheckRequest) has looked at:
// the exception `exception` when it is not 0 (a fault's); else the exception the check gives,
// exception 2 for addresses of no variable (unless `unowned` serves them as 0 to a read), or
// libmodbus's reply from the project's current
// values, a write carried out.
std::vector<std::uint8_t> ReplyTo(std::span<const std::uint8_t> frame, const RequestCheck& check,
                                  ServedProject& project, ReplyBuilder& builder,
                                  std::uint8_t exception = 0, Unowned unowned = Unowned::Exception);
// The exception the device itself answers `check` with: the check's, or exception 2 for
// addresses of no variable (unless `unowned` serves them as 0 to a read); 0 when it serves it.
std::uint8_t DeviceException(const RequestCheck& check, const ServedProject& project,
                             Unowned unowned);

// Holds SIGTERM and SIGINT back for Server::Run to take, and ignores SIGPIPE. Called first
// thing, so that a signal sent as soon as the ready line is out cannot end the process early.
void BlockSignals();

class Server {
public:
    Server(ServerOptions options, ServedUnits units, ReplyBuilder& builder, FaultEngine& faults);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listener, or the pseudo-terminal of the serial line. Fails, with the reason,
    // when the address cannot be bound or the pseudo-terminal cannot be made.
    bool Listen(std::string& reason);
    // The port listened on (the one the system chose for port 0).
    std::uint16_t Port() const { return port_; }
    // The line the simulator prints once it serves: "ready 127.0.0.1 1502", "ready ::1 1502",
    // "ready rtu-tcp 127.0.0.1 1502", "ready tls 127.0.0.1 1802" (Modbus/TCP Security),
    // "ready rtu /dev/pts/3" (the path a client opens).
    std::string ReadyLine() const;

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
        bool line = false;  // the serial line: never closed, never dropped
        std::vector<std::uint8_t> in;
        std::deque<Chunk> out;
        std::size_t sentOfHead = 0;
        std::size_t queued = 0;
        Clock::time_point heard;
        Clock::time_point partialSince;  // when the bytes in `in` began to arrive
        bool gone = false;
        // Modbus/TCP Security: the connection, which owns `fd`; the handshake until it is done,
        // then what the role of the client's certificate allows.
        std::unique_ptr<modbus::TlsServerStream> tls;
        bool handshaking = false;
        std::optional<Clock::time_point>
            refusedUntil;  // refused in the handshake: read, then close
        RoleRights rights;
        bool finished = false;  // the client ended its TLS: closed once its replies are out

        // Drops what was received and what waits to be sent.
        void ForgetPending() {
            in.clear();
            out.clear();
            queued = 0;
            sentOfHead = 0;
        }
    };

    void Accept(Clock::time_point now);
    void Receive(Client& client, Clock::time_point now);
    // Reads what the client sent into its `in`; false when nothing came (or it has gone).
    bool ReadInput(Client& client);
    void Handshake(Client& client, Clock::time_point now);
    bool WriteOutput(Client& client, const std::uint8_t* from, std::size_t left);
    void Serve(Client& client, std::span<const std::uint8_t> frame, Clock::time_point now);
    void CountServed(const RequestRange& range);
    void Broadcast(std::span<const std::uint8_t> frame, const RequestCheck& check);
    void Inject(Client& client, const FaultRule& fault, std::span<const std::uint8_t> frame,
                std::vector<std::uint8_t> reply, Clock::time_point due, Clock::time_point now);
    bool OpenLine(std::string& reason);
    bool LinkLine(std::string& reason);
    bool LineHeld() const;
    void DiscardLineInput(Client& line);
    void Expire(Client& client, Clock::time_point now);
    void Queue(Client& client, std::vector<std::uint8_t> bytes, Clock::time_point due,
               After after = After::Nothing);
    Clock::time_point QueueEnd(const Client& client, Clock::time_point now) const;
    void Send(Client& client, Clock::time_point now);
    void Drop(Client& client, const std::string& why);
    void CloseClient(Client& client, bool reset);
    void ReadControl(bool& stop);
    void Answer(const std::string& answer);  // one line on standard output, as Printable shows it

    ServerOptions options_;
    modbus::Framing framing_;
    ServedUnits units_;
    ReplyBuilder& builder_;
    FaultEngine& faults_;
    ServerStats stats_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string address_;   // the address listened on, as the ready line gives it
    std::string linePath_;  // the serial line's pseudo-terminal
    int lineSlave_ = -1;    // held open, so that the line stays up between clients
    bool linked_ = false;   // options_.lineLink points to linePath_
    std::vector<std::unique_ptr<Client>> clients_;
    std::string controlBuffer_;
    bool discardingLine_ = false;
    Clock::time_point acceptPausedUntil_{};
};

}  // namespace zal::sim
