/*
 * Runs the simulator as one poll loop over TCP, TLS or a pseudo-terminal line. Listen opens the
 * endpoint; Run then waits for signals, control commands, connections and client data. Received
 * bytes gather in each client's buffer, Receive cuts them into frames, Serve decides on an answer
 * and Queue stores it with the time it is due, which is how delayed and split replies work without
 * sleeping; Send writes what is due. Closed clients are marked gone and removed at the end of a
 * round. BlockSignals must come before Run.
 */
#include "target_simulator/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "access_library/text/AsciiText.h"
#include "modbus/Crc16.h"

namespace zal::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The reply with the one field garbage=WHAT puts wrong. An RTU reply gets the CRC that fits
// what was put wrong (but for garbage=crc), so that the fault is the one field and not the CRC.
void Corrupt(std::vector<std::uint8_t>& reply, GarbageKind what, modbus::Framing framing,
             std::mt19937_64& random) {
    const bool rtu = framing == modbus::Framing::Rtu;
    // The unit is the last byte of the MBAP header but the first byte of an RTU frame; the
    // function code follows it in both.
    const std::size_t unit = rtu ? 0 : modbus::kMbapHeaderSize - 1;
    const std::size_t function = unit + 1;
    // Wraps for an RTU reply under two bytes, but the check below returns before the value is
    // used.
    const std::size_t end = rtu ? reply.size() - 2 : reply.size();  // the PDU's end
    // At least one byte must follow the function code, and in RTU the CRC as well: an RTU reply
    // needs 1 + 2 + 2 = 5 bytes, which an exception reply just has.
    if (reply.size() < function + 2 + (rtu ? 2 : 0)) {
        return;
    }
    switch (what) {
        case GarbageKind::Tid: {
            // The sum is cut to 16 bits, so 0xFFFF becomes 0.
            const auto tid = static_cast<std::uint16_t>(((reply[0] << 8) | reply[1]) + 1);
            reply[0] = static_cast<std::uint8_t>(tid >> 8);
            reply[1] = static_cast<std::uint8_t>(tid);
            break;
        }
        case GarbageKind::Protocol:
            reply[2] = 0;
            reply[3] = 1;
            break;
        case GarbageKind::Unit:
            reply[unit] = static_cast<std::uint8_t>(reply[unit] + 1);
            break;
        case GarbageKind::Function: {
            // Another function code, keeping the exception bit.
            const std::uint8_t code = reply[function] & 0x7F;
            // Stays within 1 to 127 and differs from the code given: 3 becomes 4, 127 becomes 1,
            // and an exception reply 0x83 becomes 0x84.
            reply[function] =
                static_cast<std::uint8_t>((reply[function] & 0x80) | (code % 0x7F + 1));
            break;
        }
        case GarbageKind::Count:
            // Reads carry a byte count behind the function: one less than the data, so that a
            // client reads a whole reply of the wrong size rather than wait for a missing byte
            // (RTU, framed by that count: one data byte less). Writes echo the quantity (or
            // value) in their last two bytes, exception replies end with the code.
            if (reply[function] >= 1 && reply[function] <= 4) {
                reply[function + 1] = static_cast<std::uint8_t>(reply[function + 1] - 1);
                // Example: 01 03 02 and two data bytes, then the CRC, is 7 bytes long with end at
                // 5. Byte 4 goes, and the count of 1 fits the one data byte left.
                if (rtu && end > function + 2) {
                    reply.erase(reply.begin() + static_cast<long>(end) - 1);
                }
            } else {
                reply[end - 1] = static_cast<std::uint8_t>(reply[end - 1] + 1);
            }
            break;
        case GarbageKind::Random:
            // Header and CRC are overwritten as well, and the return skips the new CRC, which
            // would make an RTU frame valid again.
            for (std::uint8_t& byte : reply) {
                byte = static_cast<std::uint8_t>(random());
            }
            return;
        case GarbageKind::Crc:
            // Inverting a byte is sure to change it, so the CRC cannot fit by chance.
            reply[reply.size() - 2] = static_cast<std::uint8_t>(~reply[reply.size() - 2]);
            return;
    }
    if (rtu) {
        // Measured again, since the Count case may have taken a byte out. The CRC goes out low
        // byte first, unlike the other 16-bit fields.
        const std::size_t body = reply.size() - 2;
        const std::uint16_t crc = modbus::Crc16(std::span(reply).first(body));
        reply[body] = static_cast<std::uint8_t>(crc);
        reply[body + 1] = static_cast<std::uint8_t>(crc >> 8);
    }
}

// Returns a listening socket that the caller has to close, or -1 with the reason. It is
// non-blocking, which lets Accept call accept4 until nothing is waiting.
int MakeListener(const modbus::SocketAddress& address, std::string& reason) {
    const auto family = reinterpret_cast<const sockaddr*>(&address.storage)->sa_family;
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // A simulator restarted on the same port binds although the old connections linger.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
        listen(fd, 128) != 0) {
        // The text is made before close, which may change errno.
        reason = "cannot listen on " + address.text + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// The port a socket is bound to.
std::uint16_t BoundPort(int fd) {
    // Asked of the kernel, because with port 0 the kernel picks a free port at bind.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

// The client at the other end of a connection, as texts name it: "127.0.0.1:40312",
// "[::1]:40312".
std::string PeerText(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    std::array<char, INET6_ADDRSTRLEN> host{};
    // Fails if the client has already gone again; the text is for messages, so a general name will
    // do.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return "a client";
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        inet_ntop(AF_INET6, &v6.sin6_addr, host.data(), host.size());
        return "[" + std::string(host.data()) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &v4.sin_addr, host.data(), host.size());
    return std::string(host.data()) + ":" + std::to_string(ntohs(v4.sin_port));
}

// The bytes of a queued reply: as they are, or cut after `keep` bytes.
std::vector<std::uint8_t> FirstBytes(const std::vector<std::uint8_t>& bytes, std::size_t keep) {
    // A keep beyond the end gives the whole reply: 20 of 9 bytes are 9.
    return std::vector<std::uint8_t>(
        bytes.begin(), bytes.begin() + static_cast<long>(std::min(keep, bytes.size())));
}

}  // namespace

// Carries out one request on one device and returns the reply's bytes. A non-zero exception from
// the caller goes out as it is and the device is left untouched; otherwise the device's own checks
// decide.
std::vector<std::uint8_t> ReplyTo(std::span<const std::uint8_t> frame, const RequestCheck& check,
                                  ServedProject& project, ReplyBuilder& builder,
                                  std::uint8_t exception, Unowned unowned) {
    if (exception == 0) {
        exception = DeviceException(check, project, unowned);
    }
    if (exception != 0) {
        return builder.Exception(frame, exception);
    }
    // The order matters: libmodbus reads from and writes to the mapping, so the target's present
    // values go in before it runs, and a write's new values are taken out after it.
    project.Refresh(*check.range);
    std::vector<std::uint8_t> reply = builder.Reply(frame, project.Mapping());
    if (check.range->write) {
        project.Store(*check.range);
    }
    return reply;
}

// The exception the device itself would answer with, or 0 if it carries the request out. When it
// returns 0, check.range is set, which ReplyTo and Serve rely on when they dereference it.
std::uint8_t DeviceException(const RequestCheck& check, const ServedProject& project,
                             Unowned unowned) {
    if (!check.range) {
        return check.exception;
    }
    // Reads of addresses without an owner can be allowed, and then return the zeros that libmodbus
    // puts into a new mapping. A write to such an address is refused in either mode.
    const bool zeros = unowned == Unowned::Zero && !check.range->write;
    return zeros || project.Covered(*check.range) ? std::uint8_t{0} : kIllegalDataAddress;
}

std::string StatsText(const ServerStats& stats, std::size_t clients) {
    // Appended piece by piece: GCC 12 at -O3 takes a literal added to a temporary string for an
    // overlapping copy (-Wrestrict), a false positive.
    std::string text;
    // Takes the name with its own leading blank and equals sign, so two calls can make one entry:
    // function 3 served 12 times becomes " fc3=12".
    const auto field = [&text](const char* name, auto value) {
        text += name;
        text += std::to_string(value);
    };
    field("accepted=", stats.accepted);
    field(" refused=", stats.refused);
    field(" requests=", stats.requests);
    field(" replies=", stats.replies);
    field(" faults=", stats.faults);
    field(" clients=", clients);
    field(" dropped=", stats.dropped);
    for (const auto& [function, count] : stats.functions) {
        field(" fc", function);
        field("=", count);
    }
    text += " ranges=";
    // Empty before the first range and a comma from then on, so the list has no comma at its start
    // or end.
    const char* separator = "";
    for (const ServerStats::Range& range : stats.ranges) {
        text += separator;
        text += access::RegisterAreaName(range.area);
        field(":", range.first);
        field("-", range.last);
        separator = ",";
    }
    if (stats.moreRanges) {
        text += ",...";
    }
    if (stats.ranges.empty()) {
        text += "none";
    }
    return text;
}

// To be called before Run: a signalfd gets a signal only while it is blocked, and an unblocked
// SIGTERM would end the process without any cleanup.
void BlockSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed stdout must not end the simulator
}

// Turns the text of an address into one to bind to, and refuses multicast and broadcast addresses
// here, where the message can say what is wrong with them.
std::optional<modbus::SocketAddress> BindAddress(const std::string& bind, std::uint16_t port,
                                                 std::string& reason) {
    auto address = modbus::NumericAddress(bind, port, reason);
    if (!address) {
        return std::nullopt;
    }
    const auto family = reinterpret_cast<const sockaddr*>(&address->storage)->sa_family;
    const char* kind = nullptr;
    if (family == AF_INET) {
        // In host byte order, so that the top four bits are the start of the first number: 224 to
        // 239 all give 0xE, the multicast range.
        const std::uint32_t v4 =
            ntohl(reinterpret_cast<const sockaddr_in*>(&address->storage)->sin_addr.s_addr);
        kind = v4 == INADDR_BROADCAST ? "a broadcast address"
               : (v4 >> 28) == 0xE    ? "a multicast address"
                                      : nullptr;
    } else {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&address->storage)->sin6_addr;
        // An IPv4 address can come wrapped in IPv6, as in ::ffff:224.0.0.1. Its four numbers are
        // then bytes 12 to 15, and the same two tests apply to them.
        const bool mappedMulticast = IN6_IS_ADDR_V4MAPPED(&v6) && (v6.s6_addr[12] >> 4) == 0xE;
        const bool mappedBroadcast = IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 0xFF &&
                                     v6.s6_addr[13] == 0xFF && v6.s6_addr[14] == 0xFF &&
                                     v6.s6_addr[15] == 0xFF;
        kind = IN6_IS_ADDR_MULTICAST(&v6) || mappedMulticast ? "a multicast address"
               : mappedBroadcast                             ? "a broadcast address"
                                                             : nullptr;
    }
    if (kind != nullptr) {
        reason = bind + " is " + kind +
                 ", on which no server can take connections; give an address of this machine "
                 "(127.0.0.1 or ::1 for loopback)";
        return std::nullopt;
    }
    return address;
}

// Without a list of units the first project answers for every unit, so there must be one. With a
// list, units_ and projects_ run in parallel: the unit at index i belongs to the project at index
// i. Null means that no device has this unit.
ServedProject* ServedUnits::Find(std::uint8_t unit) const {
    if (units_.empty()) {
        return projects_.front();
    }
    for (std::size_t i = 0; i < units_.size(); ++i) {
        if (units_[i] == unit) {
            return projects_[i];
        }
    }
    return nullptr;
}

// The transport is read from options_, as the parameter has been moved from by then; options_
// therefore has to be declared before framing_. The builder and the fault engine are held by
// reference and must outlive the server.
Server::Server(ServerOptions options, ServedUnits units, ReplyBuilder& builder, FaultEngine& faults)
    : options_(std::move(options)),
      framing_(FramingOf(options_.transport)),
      units_(std::move(units)),
      builder_(builder),
      faults_(faults) {}

Server::~Server() {
    for (auto& client : clients_) {
        if (!client->tls) {
            close(client->fd);  // a TLS connection closes its own
        }
    }
    for (int fd : {listener_, lineSlave_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (linked_) {
        // Unless another simulator has taken the link over meanwhile.
        std::array<char, 4096> target{};
        // readlink adds no terminating zero, so the text is built from the length it returns.
        const ssize_t n = readlink(options_.lineLink.c_str(), target.data(), target.size() - 1);
        if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == linePath_) {
            unlink(options_.lineLink.c_str());
        }
    }
}

// Puts a symbolic link with a fixed name on the pseudo-terminal, whose own name can change from
// run to run. linked_ is set on success, and the destructor removes the link only then.
bool Server::LinkLine(std::string& reason) {
    const std::string& link = options_.lineLink;
    struct stat info {};
    // lstat looks at the link itself and not at what it points to, so a link left dangling by an
    // earlier run can still be replaced, while a real file is left alone.
    if (lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        reason = "--rtu-link " + link +
                 " exists and is no symbolic link: give a path that is free or a link";
        return false;
    }
    // A new link beside it, renamed over the old one: a client never finds the path missing
    // while a restarted simulator replaces the link of the one before.
    const std::string fresh = link + ".new" + std::to_string(getpid());
    // A process with the same number may have left one behind, and symlink fails if the name
    // exists.
    unlink(fresh.c_str());
    if (symlink(linePath_.c_str(), fresh.c_str()) != 0 ||
        rename(fresh.c_str(), link.c_str()) != 0) {
        reason =
            "--rtu-link " + link + ": cannot link it to " + linePath_ + ": " + std::strerror(errno);
        unlink(fresh.c_str());
        return false;
    }
    linked_ = true;
    return true;
}

// Makes a pseudo-terminal pair and enters its master side as a client, so that the loop reads,
// queues and writes for the line as it does for a connection.
bool Server::OpenLine(std::string& reason) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
        reason = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) {
            close(master);
        }
        return false;
    }
    // Copied, because ptsname returns a buffer that its next call overwrites.
    linePath_ = ptsname(master);
    // The simulator holds the other side open too, so that the line stays up while clients come
    // and go, and puts it in raw mode until a client sets it up its way.
    lineSlave_ = open(linePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    if (lineSlave_ < 0 || tcgetattr(lineSlave_, &raw) != 0) {
        reason = "cannot open " + linePath_ + ": " + std::strerror(errno);
        close(master);
        return false;
    }
    // Without raw mode the terminal would echo bytes, translate line ends and act on control
    // characters, all of which would damage binary frames.
    cfmakeraw(&raw);
    tcsetattr(lineSlave_, TCSANOW, &raw);
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    auto line = std::make_unique<Client>();
    line->fd = master;
    line->line = true;
    line->heard = Clock::now();
    // From here the client list holds the master, and the destructor closes it, also if LinkLine
    // fails.
    clients_.push_back(std::move(line));
    return options_.lineLink.empty() || LinkLine(reason);
}

// Opens the endpoint. Called at the start and again by the clear command after a refuse fault has
// closed the listener.
bool Server::Listen(std::string& reason) {
    if (options_.transport == Transport::RtuLine) {
        return OpenLine(reason);
    }
    // Once bound, the same port is used again, even if the options asked for port 0; clients that
    // know the port can then come back after a clear.
    const auto address = BindAddress(options_.bind, port_ != 0 ? port_ : options_.port, reason);
    if (!address) {
        return false;
    }
    const int fd = MakeListener(*address, reason);
    if (fd < 0) {
        return false;
    }
    port_ = BoundPort(fd);
    // The address without its port: "127.0.0.1", "::1".
    address_ = address->text.substr(0, address->text.rfind(':'));
    // An IPv6 text such as "[::1]:502" has left "[::1]" here, and the brackets go as well.
    if (!address_.empty() && address_.front() == '[') {
        address_ = address_.substr(1, address_.size() - 2);
    }
    listener_ = fd;
    return true;
}

// Tells whoever started the simulator where to connect, with the port that was really bound.
// Useful only after Listen.
std::string Server::ReadyLine() const {
    switch (options_.transport) {
        case Transport::RtuLine:
            return "ready rtu " + linePath_;
        case Transport::RtuTcp:
            return "ready rtu-tcp " + address_ + " " + std::to_string(port_);
        case Transport::Tcp:
            if (options_.tls != nullptr) {
                return "ready tls " + address_ + " " + std::to_string(port_);
            }
            break;
    }
    return "ready " + address_ + " " + std::to_string(port_);
}

void Server::Answer(const std::string& answer) {
    const std::string line = Printable(answer);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe is buffered in blocks; without the flush the other side would wait
    // for an answer that is still in here.
    std::fflush(stdout);
}

// Carries out one control line and returns its answer, which starts with "ok" or "error". Quit is
// reported through the flag, so that the caller can still print the answer before the loop ends.
std::string Server::Control(std::string_view line, bool& quit) {
    std::string error;
    const auto command = ParseControlLine(line, error);
    if (!command) {
        return "error " + error;
    }
    switch (command->kind) {
        case ControlKind::Fault:
            if (!FaultFits(command->fault, framing_, error)) {
                return "error " + error;
            }
            faults_.Add(command->fault);
            // With the listener closed the kernel itself refuses new connections. Those already
            // open go on being served.
            if (command->fault.kind == FaultKind::Refuse && listener_ >= 0) {
                close(listener_);
                listener_ = -1;
            }
            return "ok fault " + command->fault.text;
        case ControlKind::Clear: {
            // Asked before Clear, which ends the hold and would make the answer false.
            const bool lineWasHeld = LineHeld();
            faults_.Clear();
            const auto now = Clock::now();
            for (auto& client : clients_) {
                client->heard = now;  // a hang does not count as the clients' silence
                client->partialSince = now;
                if (client->line && lineWasHeld) {
                    DiscardLineInput(*client);
                }
            }
            // The listener is missing if a refuse fault closed it. The faults stay cleared even if
            // the port cannot be opened again.
            if (options_.transport != Transport::RtuLine && listener_ < 0 && !Listen(error)) {
                return "error clear: the faults are cleared, but " + error;
            }
            return "ok clear";
        }
        case ControlKind::Stats:
            return "ok " + StatsText(stats_, clients_.size());
        case ControlKind::StatsReset: {
            // The text is made before the counters are emptied, so the answer still holds the last
            // values.
            const std::string answer = "ok " + StatsText(stats_, clients_.size());
            stats_ = ServerStats{};
            return answer;
        }
        case ControlKind::Set:
            // Every unit's device alike.
            for (ServedProject* project : units_.All()) {
                if (!project->Poke(command->area, command->address, command->value, error)) {
                    return "error " + error;
                }
            }
            return std::string("ok set ") + access::RegisterAreaName(command->area) + " " +
                   std::to_string(command->address) + " " +
                   access::text::HexText(command->value, 4);
        case ControlKind::Checksum:
            for (ServedProject* project : units_.All()) {
                if (!project->SetChecksum(command->checksum, command->checksumValue, error)) {
                    return "error " + error;
                }
            }
            return std::string("ok checksum ") + ChecksumKindName(command->checksum) + " " +
                   access::text::HexText(command->checksumValue, 8);
        case ControlKind::Quit:
            quit = true;
            return "ok quit";
        case ControlKind::Help:
            return std::string("ok ") + kControlHelp;
    }
    return "error";
}

// Reads standard input once per round and runs each line that is complete. A line cut by the end
// of a read waits in controlBuffer_ for the rest.
void Server::ReadControl(bool& stop) {
    std::array<char, 4096> buffer{};
    const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        stop = true;  // the end of standard input: whoever started us has gone
        return;
    }
    if (n < 0) {
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[static_cast<std::size_t>(i)];
        if (c != '\n') {
            if (controlBuffer_.size() < kMaxControlLine) {
                controlBuffer_.push_back(c);
            } else {
                // The rest of a line that is too long is skipped up to its newline and gets one
                // error, instead of being taken for a command of its own.
                discardingLine_ = true;
            }
            continue;
        }
        if (discardingLine_) {
            Answer("error the line is longer than " + std::to_string(kMaxControlLine) +
                   " characters");
        } else {
            bool quit = false;
            Answer(Control(controlBuffer_, quit));
            // Lines behind a quit in the same read are still carried out and answered; the loop
            // ends after this round.
            stop = stop || quit;
        }
        controlBuffer_.clear();
        discardingLine_ = false;
    }
}

void Server::Accept(Clock::time_point now) {
    // A bounded number per round, so a flood of connections cannot starve the clients.
    for (int i = 0; i < 64; ++i) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory, the connection stays in the queue and poll would
            // report the listener again at once. The pause of 100 ms keeps the loop from spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptPausedUntil_ = now + std::chrono::milliseconds(100);
            }
            return;
        }
        if (clients_.size() >= options_.maxClients) {
            ++stats_.refused;
            // Accepted and closed, so that a client over the limit learns of it at once rather
            // than waiting in the listen queue.
            close(fd);
            continue;
        }
        const int on = 1;
        // Small pieces must leave when they are written; otherwise the kernel could hold back and
        // join the bytes of a split or trickled reply.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->heard = now;
        if (options_.tls != nullptr) {
            client->tls =
                std::make_unique<modbus::TlsServerStream>(*options_.tls, fd, PeerText(fd));
            client->handshaking = true;
        }
        // The list holds pointers, so a reference to a client stays good when the list grows.
        clients_.push_back(std::move(client));
        ++stats_.accepted;
        if (clients_.back()->tls) {
            Handshake(*clients_.back(), now);  // the first step: it waits for the client's hello
        }
    }
}

// Takes the TLS handshake as far as it goes without waiting. It is called again when the socket is
// ready, until the client is either let in with its rights or refused.
void Server::Handshake(Client& client, Clock::time_point now) {
    // A deadline that has already passed makes this a try and not a wait; Pending means that more
    // is needed from the socket.
    const modbus::Status status = client.tls->Accept(now - Clock::duration(1));
    if (status.reason == modbus::Reason::Pending) {
        return;
    }
    client.handshaking = false;
    if (!status.Ok()) {
        if (!options_.quiet) {
            std::fprintf(stderr, "zolv-target-sim: TLS client refused: %s\n",
                         Printable(status.text).c_str());
        }
        // Kept open for a while, with its input dropped: closing a socket with unread input can
        // send a reset, and the client could lose the TLS alert that tells it why.
        client.refusedUntil = now + kTlsRefusedLinger;
        return;
    }
    const std::optional<std::string> role = client.tls->Role();
    // Settled once per connection; Serve checks each later request against these rights.
    client.rights = options_.roles.Of(role);
    if (!options_.quiet && !client.rights.read && !client.rights.write) {
        std::fprintf(stderr, "zolv-target-sim: a TLS client %s: every request gets exception 1\n",
                     role ? ("with the role " + Printable(*role) + ", which has no rights").c_str()
                          : "without a role in its certificate");
    }
}

// Closes the connection but leaves the entry in clients_, since callers still hold references to
// it and Run goes by index. Run removes it at the end of the round.
void Server::CloseClient(Client& client, bool reset) {
    if (reset) {
        // Lingering for zero seconds makes close send a reset in place of an orderly end. It has
        // to be set before either kind of close below.
        const linger abort{1, 0};
        setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    if (client.tls) {
        client.tls.reset();  // close_notify unless reset, and the socket closed
    } else {
        close(client.fd);
    }
    client.fd = -1;
    client.gone = true;
}

// Gets rid of a misbehaving client. On a connection the client is gone afterwards, so callers
// check gone before they go on with it.
void Server::Drop(Client& client, const std::string& why) {
    if (client.line) {
        // The serial line stays; what it had pending goes.
        if (!options_.quiet) {
            std::fprintf(stderr, "zolv-target-sim: %s\n", why.c_str());
        }
        client.ForgetPending();
        return;
    }
    ++stats_.dropped;
    if (!options_.quiet) {
        std::fprintf(stderr, "zolv-target-sim: client dropped: %s\n", why.c_str());
    }
    CloseClient(client, false);
}

// The earliest time a new reply may leave, which keeps replies in order. If one is due in 500 ms
// and the next request comes after 100 ms, its reply is also due at the 500 ms mark.
Clock::time_point Server::QueueEnd(const Client& client, Clock::time_point now) const {
    return client.out.empty() ? now : std::max(now, client.out.back().due);
}

// Appends bytes to be sent at due and what to do after them. The bytes may be empty, which leaves
// just the close or reset. Too much waiting drops the client, so it may be gone when this returns.
void Server::Queue(Client& client, std::vector<std::uint8_t> bytes, Clock::time_point due,
                   After after) {
    if (client.line && after != After::Nothing) {
        after = After::Nothing;  // a serial line has no connection to close
    }
    // Send takes the same number off again once the chunk is out, so queued covers whole chunks,
    // even one that is partly sent.
    client.queued += bytes.size();
    client.out.push_back(Chunk{std::move(bytes), due, after});
    if (client.queued > kMaxQueuedBytes) {
        Drop(client, "more than " + std::to_string(kMaxQueuedBytes) +
                         " bytes of replies waiting (the client does not read)");
    }
}

void Server::Broadcast(std::span<const std::uint8_t> frame, const RequestCheck& check) {
    // Every device of the line carries out a write to unit 0, and none answers.
    if (!check.range || !check.range->write) {
        return;
    }
    for (ServedProject* project : units_.All()) {
        // A device without these addresses skips the write; there is nobody to send an exception
        // to.
        if (project->Covered(*check.range)) {
            // The reply is thrown away, and only the write to the project remains.
            ReplyTo(frame, check, *project, builder_);
        }
    }
}

// Decides what one whole frame gets. The order sets which rule wins: a frame that cannot be taken
// apart, then TLS rights, broadcast, unknown unit, faults, and last the device's own checks. Each
// early return before the fault engine is asked leaves its rules unused.
void Server::Serve(Client& client, std::span<const std::uint8_t> frame, Clock::time_point now) {
    ++stats_.requests;
    const std::optional<RequestFrame> request = TakeApart(framing_, frame);
    if (!request) {
        return;
    }
    // Counted by the code as it was sent, so functions that are then refused show up in the
    // statistics too.
    if (!request->pdu.empty()) {
        ++stats_.functions[request->pdu[0]];
    }
    const RequestCheck check = CheckRequest(request->pdu);
    if (client.tls && !TlsRoles::Allows(client.rights, check)) {
        // The access rules of Modbus/TCP Security: what the role may not do is an illegal
        // function, whatever faults there are.
        ++stats_.replies;
        Queue(client, builder_.Exception(frame, kIllegalFunction), QueueEnd(client, now));
        return;
    }
    // Unit 0 is a broadcast on a serial line. Under MBAP framing it is looked up like any other
    // unit.
    if (framing_ == modbus::Framing::Rtu && request->unit == modbus::kBroadcastUnit) {
        Broadcast(frame, check);
        return;
    }
    ServedProject* project = units_.Find(request->unit);
    if (project == nullptr) {
        // No device of that unit: silence on a line; a gateway says so.
        if (options_.gateway && !client.line) {
            ++stats_.replies;
            Queue(client, builder_.Exception(frame, kGatewayTargetFailed), QueueEnd(client, now));
        }
        return;
    }
    // Stays empty for a request that failed its checks, as there is no range then. The fault
    // engine is asked all the same.
    std::optional<RequestTarget> target;
    if (check.range) {
        target = RequestTarget{check.range->area, check.range->address, check.range->Last()};
    }
    const std::optional<FaultRule> fault = faults_.Next(target, request->unit);
    const bool refused = fault && fault->kind == FaultKind::Exception;
    // Counts what the device carried out, even if a fault then spoils or swallows the reply.
    if (!refused && DeviceException(check, *project, options_.unowned) == 0) {
        CountServed(*check.range);
    }
    // Runs before the fault is applied, so a write takes effect even when its reply is dropped or
    // garbled. With an exception fault the device is not touched.
    std::vector<std::uint8_t> reply = ReplyTo(
        frame, check, *project, builder_,
        refused ? static_cast<std::uint8_t>(fault->value) : std::uint8_t{0}, options_.unowned);
    if (reply.empty()) {
        return;
    }
    const Clock::time_point due = QueueEnd(client, now);
    if (!fault) {
        ++stats_.replies;
        Queue(client, std::move(reply), due);
        return;
    }
    ++stats_.faults;
    Inject(client, *fault, frame, std::move(reply), due, now);
}

// Remembers the distinct ranges served, up to a limit. A range already known adds nothing, even
// when the set is full; a new one then just sets the flag behind ",..." in the statistics.
void Server::CountServed(const RequestRange& range) {
    const ServerStats::Range served{range.area, range.address, range.Last()};
    if (stats_.ranges.size() < kMaxStatsRanges || stats_.ranges.contains(served)) {
        stats_.ranges.insert(served);
    } else {
        stats_.moreRanges = true;
    }
}

// Queues the reply in the way the fault asks for. The value means milliseconds for delay, trickle
// and split, and a number of bytes for truncate.
void Server::Inject(Client& client, const FaultRule& fault, std::span<const std::uint8_t> frame,
                    std::vector<std::uint8_t> reply, Clock::time_point due, Clock::time_point now) {
    const auto ms = std::chrono::milliseconds(fault.value);
    switch (fault.kind) {
        // The reply already carries the exception code that Serve handed to ReplyTo, so it is sent
        // as it is and counts as both a fault and a reply.
        case FaultKind::Exception:
            ++stats_.replies;
            Queue(client, std::move(reply), due);
            break;
        case FaultKind::Delay:
            // The delay runs from now but does not overtake: with 500 ms asked and earlier replies
            // due in 300 ms it leaves after 500 ms, with those due in 800 ms after 800 ms.
            Queue(client, std::move(reply), std::max(due, now + ms));
            break;
        case FaultKind::Drop:
            break;
        case FaultKind::Close:
        case FaultKind::Reset:
            // On a serial line: no reply.
            Queue(client, {}, due, fault.kind == FaultKind::Close ? After::Close : After::Reset);
            break;
        case FaultKind::Garbage:
            Corrupt(reply, fault.garbage, framing_, faults_.Random());
            Queue(client, std::move(reply), due);
            break;
        case FaultKind::Duplicate: {
            // Both copies in one write, so that they arrive together: the client has the second
            // in its socket before it sends its next request.
            std::vector<std::uint8_t> twice = reply;
            twice.insert(twice.end(), reply.begin(), reply.end());
            Queue(client, std::move(twice), due);
            break;
        }
        case FaultKind::Truncate:
        case FaultKind::TruncateClose:
            Queue(client, FirstBytes(reply, fault.value), due,
                  fault.kind == FaultKind::TruncateClose ? After::Close : After::Nothing);
            break;
        case FaultKind::Trickle:
            // Queue may drop the client when too much is waiting, which ends the loop early.
            for (std::size_t i = 0; i < reply.size() && !client.gone; ++i) {
                // Five bytes at 100 ms leave after 0, 100, 200, 300 and 400 ms, counted from due.
                Queue(client, {reply[i]}, due + ms * static_cast<int>(i));
            }
            break;
        case FaultKind::Split: {
            // Nine bytes are sent as 4 and then 5; a single byte gives an empty first part.
            const std::size_t half = reply.size() / 2;
            std::vector<std::uint8_t> rest(reply.begin() + static_cast<long>(half), reply.end());
            Queue(client, FirstBytes(reply, half), due);
            Queue(client, std::move(rest), due + ms);
            break;
        }
        case FaultKind::Echo: {
            // The line gives the request back, then the device's reply follows.
            std::vector<std::uint8_t> line(frame.begin(), frame.end());
            line.insert(line.end(), reply.begin(), reply.end());
            Queue(client, std::move(line), due);
            break;
        }
        case FaultKind::Hang:
        case FaultKind::Refuse:
            break;  // act on the whole server when they are given
    }
}

// Appends what has arrived to client.in and returns true if there is something new to scan. On
// false the client may have been closed, so look at gone.
bool Server::ReadInput(Client& client) {
    std::array<std::uint8_t, 4096> buffer{};
    if (client.tls && !client.refusedUntil) {
        // Everything TLS has for us now: records it has already decrypted make the socket no
        // more readable.
        bool got = false;
        for (;;) {
            std::size_t n = 0;
            const modbus::Status status =
                client.tls->Read(buffer, n, Clock::now() - Clock::duration(1));
            if (status.reason == modbus::Reason::Timeout) {
                return got;
            }
            if (status.reason == modbus::Reason::Closed && got) {
                // Its close came right behind its last request: that one is answered first.
                client.finished = true;
                return true;
            }
            if (!status.Ok()) {
                CloseClient(client, false);  // the client has gone, or its TLS broke
                return false;
            }
            client.in.insert(client.in.end(), buffer.begin(),
                             buffer.begin() + static_cast<std::ptrdiff_t>(n));
            got = true;
        }
    }
    const ssize_t n = client.line ? read(client.fd, buffer.data(), buffer.size())
                                  : recv(client.fd, buffer.data(), buffer.size(), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        if (!client.line) {
            CloseClient(client, false);  // the client has gone
        }
        return false;  // a line without a client on its other side: nothing to read for now
    }
    // The bytes of a refused client are read and forgotten, so that they do not keep the socket
    // readable.
    if (n < 0 || client.refusedUntil) {
        return false;  // a refused TLS client: what it sends is dropped
    }
    client.in.insert(client.in.end(), buffer.begin(), buffer.begin() + n);
    return true;
}

// Handles a readable client: finishes its handshake if need be, reads, and serves each whole frame
// in the buffer. Several requests may come in one read, or one request in several.
void Server::Receive(Client& client, Clock::time_point now) {
    if (client.handshaking) {
        Handshake(client, now);
        if (client.handshaking || client.refusedUntil) {
            return;
        }
        // Done: the client's first request may have come with the end of the handshake.
    }
    // Noted before reading: if bytes were already waiting, the unfinished request began earlier
    // and keeps its start time.
    const bool wasEmpty = client.in.empty();
    if (!ReadInput(client)) {
        return;
    }
    if (wasEmpty) {
        client.partialSince = now;
    }
    client.heard = now;
    std::size_t offset = 0;
    // Serving can close the client, for instance when its queue grows too long, and then the rest
    // of its input no longer counts.
    while (!client.gone) {
        const auto pending = std::span<const std::uint8_t>(client.in).subspan(offset);
        const modbus::FrameScan scan = framing_ == modbus::Framing::Mbap
                                           ? modbus::MbapFramer::Find(pending)
                                           : modbus::RtuFramer::FindRequest(pending);
        if (scan.status == modbus::FrameStatus::NeedMore) {
            break;
        }
        if (scan.status == modbus::FrameStatus::Bad) {
            // No frame starts like this: a connection is dropped, a line starts afresh.
            Drop(client, "a request that no frame can hold: " + scan.failure.text);
            return;
        }
        Serve(client, pending.first(scan.size), now);
        // Served frames are passed over here and erased once after the loop, which avoids moving
        // the rest for each frame.
        offset += scan.size;
        if (framing_ == modbus::Framing::Rtu &&
            !modbus::RtuFramer::CrcFits(pending.first(scan.size))) {
            // After a frame garbled in transit nothing behind it can be trusted.
            offset = client.in.size();
        }
    }
    if (client.gone) {
        return;
    }
    client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(offset));
    if (offset != 0) {
        client.partialSince = now;  // what is left began to arrive with this read
    }
}

// Ends what has lasted too long: half requests on a line, refused TLS clients past their time, and
// silent or very slow connections.
void Server::Expire(Client& client, Clock::time_point now) {
    if (client.line) {
        if (!client.in.empty() && now - client.heard >= kLineSilence) {
            client.in.clear();  // a request that never came whole
        }
        if (now - client.heard >= kLineExclusiveUntil) {
            // A client may have left the terminal in exclusive mode. The simulator keeps it open,
            // so the mode would outlast that client and the next one could not open it. Repeating
            // the call changes nothing.
            ioctl(lineSlave_, TIOCNXCL);
        }
        return;
    }
    if (client.refusedUntil && now >= *client.refusedUntil) {
        CloseClient(client, false);
        return;
    }
    // Zero turns the idle limit off.
    if (options_.idleTimeoutSeconds == 0) {
        return;
    }
    const auto idle = std::chrono::seconds(options_.idleTimeoutSeconds);
    // Any byte renews heard, so this catches full silence; partialSince below is not renewed by
    // further bytes of the same request.
    if (now - client.heard >= idle) {
        Drop(client, "silent for " + std::to_string(options_.idleTimeoutSeconds) + " s");
    } else if (!client.in.empty() && now - client.partialSince >= idle) {
        // Trickling a byte at a time, a client could hold its place for ever.
        Drop(client,
             "a request not complete after " + std::to_string(options_.idleTimeoutSeconds) + " s");
    }
}

void Server::DiscardLineInput(Client& line) {
    // A device that was dead heard nothing of what the line carried meanwhile; answering it now
    // would put stale replies before the answer to the next request.
    std::array<std::uint8_t, 4096> buffer{};
    // The master is non-blocking, so read fails once nothing is left and the loop ends.
    while (read(line.fd, buffer.data(), buffer.size()) > 0) {
    }
    line.ForgetPending();
}

// True while the whole endpoint plays dead. A refuse fault on TCP does not count: it shuts out new
// connections, but the open ones are still served.
bool Server::LineHeld() const {
    // A refused line is a dead line: it reads and writes nothing, as under hang.
    return faults_.Hanging() || (options_.transport == Transport::RtuLine && faults_.Refusing());
}

// Writes queued chunks in order, up to the first that is not due yet. If the socket is full it
// returns, and sentOfHead says where to go on next time.
void Server::Send(Client& client, Clock::time_point now) {
    while (!client.gone && !client.out.empty() && client.out.front().due <= now) {
        Chunk& head = client.out.front();
        while (client.sentOfHead < head.bytes.size()) {
            const std::uint8_t* from = head.bytes.data() + client.sentOfHead;
            const std::size_t left = head.bytes.size() - client.sentOfHead;
            if (client.tls) {
                // A reply is one record; the socket's buffer takes it at once unless the client
                // has stopped reading.
                if (!client.tls->Write(std::span(from, left), now + std::chrono::seconds(1)).Ok()) {
                    CloseClient(client, false);
                    return;
                }
                // Write either took all the bytes or failed, so there is no partial count as there
                // is below.
                client.sentOfHead += left;
                continue;
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error code. A terminal is
            // no socket, so the line needs plain write.
            const ssize_t n = client.line
                                  ? write(client.fd, from, left)
                                  : send(client.fd, from, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    if (client.line) {
                        Drop(client,
                             std::string("the line took no reply: ") + std::strerror(errno));
                    } else {
                        CloseClient(client, false);
                    }
                }
                return;  // the rest when the socket takes more
            }
            client.sentOfHead += static_cast<std::size_t>(n);
        }
        // Copied, because head refers into the queue and is gone after pop_front.
        const After after = head.after;
        client.queued -= head.bytes.size();
        client.out.pop_front();
        client.sentOfHead = 0;
        if (after != After::Nothing) {
            CloseClient(client, after == After::Reset);
        }
    }
}

// The main loop. Returns 0 after a quit, the end of standard input, a signal or the set running
// time, and 1 if signalfd or poll fails.
int Server::Run() {
    // SIGTERM and SIGINT, blocked since BlockSignals, arrive as readable data, so that the loop
    // ends cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    const int signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "zolv-target-sim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> exitAt;
    if (options_.exitAfterSeconds) {
        exitAt = start + std::chrono::seconds(*options_.exitAfterSeconds);
    }
    const auto idle = std::chrono::seconds(options_.idleTimeoutSeconds);
    const bool line = options_.transport == Transport::RtuLine;

    std::vector<pollfd> fds;
    bool stop = false;
    while (!stop) {
        Clock::time_point now = Clock::now();
        if (exitAt && now >= *exitAt) {
            break;
        }
        // The next moment something is due: a queued chunk, a client's idle limit, the end.
        Clock::time_point wake = now + std::chrono::seconds(1);
        if (exitAt) {
            wake = std::min(wake, *exitAt);
        }
        const bool hanging = LineHeld();
        // The positions are fixed: 0 signals, 1 standard input, 2 the listener, 3 + i client i. An
        // unused entry gets -1, which poll skips, so the later ones keep their places.
        fds.clear();
        fds.push_back({signalFd, POLLIN, 0});
        fds.push_back({options_.controlStdin ? STDIN_FILENO : -1, POLLIN, 0});
        const bool accepting = !hanging && listener_ >= 0 && now >= acceptPausedUntil_;
        fds.push_back({accepting ? listener_ : -1, POLLIN, 0});
        // Wakes up when the pause after a failed accept is over, as nothing else would tell the
        // loop to listen again.
        if (!accepting && listener_ >= 0 && !hanging) {
            wake = std::min(wake, acceptPausedUntil_);
        }
        for (const auto& client : clients_) {
            // A handshake can wait for reading or writing, so the TLS stream says which. A
            // finished client has ended its side and is waited on for output only.
            short events = client->handshaking ? client->tls->Wants()
                           : client->finished  ? 0
                                               : POLLIN;
            if (client->refusedUntil) {
                wake = std::min(wake, *client->refusedUntil);
            }
            if (!client->out.empty()) {
                // Asked for only when something is due. A socket can be written to most of the
                // time, and poll would return at once, round after round, until the chunk's time
                // came.
                if (client->out.front().due <= now) {
                    events |= POLLOUT;
                } else {
                    wake = std::min(wake, client->out.front().due);
                }
            }
            if (line) {
                if (!client->in.empty()) {
                    wake = std::min(wake, client->heard + kLineSilence);
                }
            } else if (options_.idleTimeoutSeconds != 0) {
                wake = std::min(wake, client->heard + idle);
                if (!client->in.empty()) {
                    wake = std::min(wake, client->partialSince + idle);
                }
            }
            // While held, clients are not polled at all; their unread bytes would otherwise wake
            // the loop without end.
            fds.push_back({hanging ? -1 : client->fd, events, 0});
        }
        // Rounded up, since rounding down would wake the loop just before the moment and make it
        // spin with a wait of 0. A time already past becomes 0, because poll takes a negative wait
        // as for ever.
        const auto waitMs =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration{}));
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(waitMs.count()));
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "zolv-target-sim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        // Read again, as poll may have slept and the due times and idle limits below compare with
        // the present.
        now = Clock::now();
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ReadControl(stop);
        }
        // Asked again, because the command just read may have started or ended a hang.
        if (LineHeld()) {
            continue;
        }
        const std::size_t known = clients_.size();  // those polled; Accept appends
        if (listener_ >= 0 && (fds[2].revents & POLLIN) != 0) {
            Accept(now);
        }
        for (std::size_t i = 0; i < known; ++i) {
            Client& client = *clients_[i];
            const short revents = fds[3 + i].revents;
            // Hang-ups and errors go to Receive too, where the failing read closes the client. A
            // handshake may also wait for POLLOUT, so anything reported moves it on.
            if (!client.gone && ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 ||
                                 (client.handshaking && revents != 0))) {
                Receive(client, now);
            }
            if (!client.gone) {
                // Tried whatever poll said about writing, so that a reply queued a moment ago
                // leaves in this round.
                Send(client, now);
            }
            // The client closed its side after its last request; now that the answers are out,
            // ours can close.
            if (!client.gone && client.finished && client.out.empty()) {
                CloseClient(client, false);
            }
            if (!client.gone) {
                Expire(client, now);
            }
        }
        // Done after the loop over the clients, whose index i has to match fds[3 + i] until then.
        std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->gone; });
    }
    close(signalFd);
    return 0;
}

}  // namespace zal::sim
