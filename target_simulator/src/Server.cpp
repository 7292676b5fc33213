#include "target_simulator/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "access_library/text/AsciiText.h"

namespace zal::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The reply with the one field garbage=WHAT puts wrong.
void Corrupt(std::vector<std::uint8_t>& reply, GarbageKind what, std::mt19937_64& random) {
    if (reply.size() < kMbapHeaderSize + 2) {
        return;
    }
    switch (what) {
        case GarbageKind::Tid: {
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
            reply[6] = static_cast<std::uint8_t>(reply[6] + 1);
            break;
        case GarbageKind::Function: {
            // Another function code, keeping the exception bit.
            const std::uint8_t code = reply[7] & 0x7F;
            reply[7] = static_cast<std::uint8_t>((reply[7] & 0x80) | (code % 0x7F + 1));
            break;
        }
        case GarbageKind::Count:
            // Reads carry a byte count behind the function: one less than the data, so that a
            // client reads a whole reply of the wrong size rather than wait for a missing byte.
            // Writes echo the quantity (or value) in their last two bytes, exception replies end
            // with the code.
            if (reply[7] >= 1 && reply[7] <= 4) {
                reply[8] = static_cast<std::uint8_t>(reply[8] - 1);
            } else {
                reply.back() = static_cast<std::uint8_t>(reply.back() + 1);
            }
            break;
        case GarbageKind::Random:
            for (std::uint8_t& byte : reply) {
                byte = static_cast<std::uint8_t>(random());
            }
            break;
    }
}

int MakeListener(const std::string& bind, std::uint16_t port, std::string& reason) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, bind.c_str(), &address.sin_addr) != 1) {
        reason = "--bind " + bind + ": not an IPv4 address";
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // A simulator restarted on the same port binds although the old connections linger.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 128) != 0) {
        reason =
            "cannot listen on " + bind + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::vector<std::uint8_t> ReplyTo(std::span<const std::uint8_t> frame, const RequestCheck& check,
                                  ServedProject& project, ReplyBuilder& builder,
                                  std::uint8_t exception) {
    if (exception == 0) {
        exception = !check.range                     ? check.exception
                    : !project.Covered(*check.range) ? kIllegalDataAddress
                                                     : std::uint8_t{0};
    }
    if (exception != 0) {
        return builder.Exception(frame, exception);
    }
    project.Refresh(*check.range);
    std::vector<std::uint8_t> reply = builder.Reply(frame, project.Mapping());
    if (check.range->write) {
        project.Store(*check.range);
    }
    return reply;
}

void BlockSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed stdout must not end the simulator
}

Server::Server(ServerOptions options, ServedProject& project, ReplyBuilder& builder,
               FaultEngine& faults)
    : options_(std::move(options)), project_(project), builder_(builder), faults_(faults) {}

Server::~Server() {
    for (auto& client : clients_) {
        close(client->fd);
    }
    if (listener_ >= 0) {
        close(listener_);
    }
}

bool Server::Listen(std::string& reason) {
    const int fd = MakeListener(options_.bind, port_ != 0 ? port_ : options_.port, reason);
    if (fd < 0) {
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    listener_ = fd;
    return true;
}

void Server::Answer(const std::string& answer) {
    const std::string line = Printable(answer);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Server::Control(std::string_view line, bool& quit) {
    std::string error;
    const auto command = ParseControlLine(line, error);
    if (!command) {
        return "error " + error;
    }
    switch (command->kind) {
        case ControlKind::Fault:
            faults_.Add(command->fault);
            if (command->fault.kind == FaultKind::Refuse && listener_ >= 0) {
                close(listener_);
                listener_ = -1;
            }
            return "ok fault " + command->fault.text;
        case ControlKind::Clear: {
            faults_.Clear();
            const auto now = Clock::now();
            for (auto& client : clients_) {
                client->heard = now;  // a hang does not count as the clients' silence
            }
            if (listener_ < 0 && !Listen(error)) {
                return "error clear: the faults are cleared, but " + error;
            }
            return "ok clear";
        }
        case ControlKind::Stats:
            return "ok accepted=" + std::to_string(stats_.accepted) +
                   " refused=" + std::to_string(stats_.refused) +
                   " requests=" + std::to_string(stats_.requests) +
                   " replies=" + std::to_string(stats_.replies) +
                   " faults=" + std::to_string(stats_.faults) +
                   " clients=" + std::to_string(clients_.size()) +
                   " dropped=" + std::to_string(stats_.dropped);
        case ControlKind::Set:
            if (!project_.Poke(command->area, command->address, command->value, error)) {
                return "error " + error;
            }
            return std::string("ok set ") + access::RegisterAreaName(command->area) + " " +
                   std::to_string(command->address) + " " +
                   access::text::HexText(command->value, 4);
        case ControlKind::Checksum:
            if (!project_.SetChecksum(command->checksum, command->checksumValue, error)) {
                return "error " + error;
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
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptPausedUntil_ = now + std::chrono::milliseconds(100);
            }
            return;
        }
        if (clients_.size() >= options_.maxClients) {
            ++stats_.refused;
            close(fd);
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->heard = now;
        clients_.push_back(std::move(client));
        ++stats_.accepted;
    }
}

void Server::CloseClient(Client& client, bool reset) {
    if (reset) {
        const linger abort{1, 0};
        setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(client.fd);
    client.fd = -1;
    client.gone = true;
}

void Server::Drop(Client& client, const std::string& why) {
    ++stats_.dropped;
    if (!options_.quiet) {
        std::fprintf(stderr, "zolv-target-sim: client dropped: %s\n", why.c_str());
    }
    CloseClient(client, false);
}

Clock::time_point Server::QueueEnd(const Client& client, Clock::time_point now) const {
    return client.out.empty() ? now : std::max(now, client.out.back().due);
}

void Server::Queue(Client& client, std::vector<std::uint8_t> bytes, Clock::time_point due,
                   After after) {
    client.queued += bytes.size();
    client.out.push_back(Chunk{std::move(bytes), due, after});
    if (client.queued > kMaxQueuedBytes) {
        Drop(client, "more than " + std::to_string(kMaxQueuedBytes) +
                         " bytes of replies waiting (the client does not read)");
    }
}

void Server::Serve(Client& client, std::span<const std::uint8_t> frame, Clock::time_point now) {
    ++stats_.requests;
    if (ProtocolId(frame) != 0) {
        return;  // not Modbus: a Modbus server ignores it
    }
    const RequestCheck check = CheckRequest(frame);
    std::optional<RequestTarget> target;
    if (check.range) {
        target = RequestTarget{check.range->area, check.range->address, check.range->Last()};
    }
    const std::optional<FaultRule> fault = faults_.Next(target);
    const bool refused = fault && fault->kind == FaultKind::Exception;
    std::vector<std::uint8_t> reply =
        ReplyTo(frame, check, project_, builder_,
                refused ? static_cast<std::uint8_t>(fault->value) : std::uint8_t{0});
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
    const auto ms = std::chrono::milliseconds(fault->value);
    switch (fault->kind) {
        case FaultKind::Exception:
            ++stats_.replies;
            Queue(client, std::move(reply), due);
            break;
        case FaultKind::Delay:
            Queue(client, std::move(reply), std::max(due, now + ms));
            break;
        case FaultKind::Drop:
            break;
        case FaultKind::Close:
            Queue(client, {}, due, After::Close);
            break;
        case FaultKind::Reset:
            Queue(client, {}, due, After::Reset);
            break;
        case FaultKind::Garbage:
            Corrupt(reply, fault->garbage, faults_.Random());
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
            reply.resize(std::min<std::size_t>(reply.size(), fault->value));
            Queue(client, std::move(reply), due,
                  fault->kind == FaultKind::TruncateClose ? After::Close : After::Nothing);
            break;
        case FaultKind::Trickle:
            for (std::size_t i = 0; i < reply.size() && !client.gone; ++i) {
                Queue(client, {reply[i]}, due + ms * static_cast<int>(i));
            }
            break;
        case FaultKind::Hang:
        case FaultKind::Refuse:
            break;  // act on the whole server when they are given
    }
}

void Server::Receive(Client& client, Clock::time_point now) {
    std::array<std::uint8_t, 4096> buffer{};
    const ssize_t n = recv(client.fd, buffer.data(), buffer.size(), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        CloseClient(client, false);  // the client has gone
        return;
    }
    if (n < 0) {
        return;
    }
    client.heard = now;
    client.in.insert(client.in.end(), buffer.begin(), buffer.begin() + n);
    std::size_t offset = 0;
    while (!client.gone) {
        const auto pending = std::span<const std::uint8_t>(client.in).subspan(offset);
        const FrameScan scan = ScanFrame(pending);
        if (scan.status == FrameStatus::NeedMore) {
            break;
        }
        if (scan.status == FrameStatus::BadLength) {
            Drop(client, "a request with the MBAP length " +
                             std::to_string((pending[4] << 8) | pending[5]) + " (2-254 allowed)");
            return;
        }
        Serve(client, pending.first(scan.size), now);
        offset += scan.size;
    }
    client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Server::Send(Client& client, Clock::time_point now) {
    while (!client.gone && !client.out.empty() && client.out.front().due <= now) {
        Chunk& head = client.out.front();
        while (client.sentOfHead < head.bytes.size()) {
            const ssize_t n =
                send(client.fd, head.bytes.data() + client.sentOfHead,
                     head.bytes.size() - client.sentOfHead, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    CloseClient(client, false);
                }
                return;  // the rest when the socket takes more
            }
            client.sentOfHead += static_cast<std::size_t>(n);
        }
        const After after = head.after;
        client.queued -= head.bytes.size();
        client.out.pop_front();
        client.sentOfHead = 0;
        if (after != After::Nothing) {
            CloseClient(client, after == After::Reset);
        }
    }
}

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
        const bool hanging = faults_.Hanging();
        fds.clear();
        fds.push_back({signalFd, POLLIN, 0});
        fds.push_back({options_.controlStdin ? STDIN_FILENO : -1, POLLIN, 0});
        const bool accepting = !hanging && listener_ >= 0 && now >= acceptPausedUntil_;
        fds.push_back({accepting ? listener_ : -1, POLLIN, 0});
        if (!accepting && listener_ >= 0 && !hanging) {
            wake = std::min(wake, acceptPausedUntil_);
        }
        for (const auto& client : clients_) {
            short events = POLLIN;
            if (!client->out.empty()) {
                if (client->out.front().due <= now) {
                    events |= POLLOUT;
                } else {
                    wake = std::min(wake, client->out.front().due);
                }
            }
            if (options_.idleTimeoutSeconds != 0) {
                wake = std::min(wake, client->heard + idle);
            }
            fds.push_back({hanging ? -1 : client->fd, events, 0});
        }
        const auto waitMs =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration{}));
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(waitMs.count()));
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "zolv-target-sim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        now = Clock::now();
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ReadControl(stop);
        }
        if (faults_.Hanging()) {
            continue;
        }
        const std::size_t known = clients_.size();  // those polled; Accept appends
        if (listener_ >= 0 && (fds[2].revents & POLLIN) != 0) {
            Accept(now);
        }
        for (std::size_t i = 0; i < known; ++i) {
            Client& client = *clients_[i];
            const short revents = fds[3 + i].revents;
            if (!client.gone && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                Receive(client, now);
            }
            if (!client.gone) {
                Send(client, now);
            }
            if (!client.gone && options_.idleTimeoutSeconds != 0 && now - client.heard >= idle) {
                Drop(client, "silent for " + std::to_string(options_.idleTimeoutSeconds) + " s");
            }
        }
        std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->gone; });
    }
    close(signalFd);
    return 0;
}

}  // namespace zal::sim
