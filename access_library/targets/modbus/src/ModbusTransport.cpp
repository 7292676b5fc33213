// The transports of the Modbus target over the Modbus engine: a client of its own for a TCP
// resource (MBAP, or RTU frames through a gateway), and for a serial line a share of the one
// client that every resource naming the line in this process uses, taking turns.

#include "access_library/targets/modbus/ModbusTransport.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "modbus/Client.h"
#include "modbus/Pdu.h"
#include "modbus/SerialStream.h"
#include "modbus/TcpStream.h"
#include "modbus/TlsStream.h"

namespace zal::access::modbus {
namespace {

namespace engine = ::zal::modbus;
using std::chrono::microseconds;

engine::Deadline DeadlineIn(microseconds wait) {
    return engine::SteadyClock::now() + wait;
}

void Apply(engine::Client& client, const EngineHooks& hooks) {
    client.SetTrace(hooks.trace.get());
    client.SetWakeDescriptor(hooks.wakeDescriptor);
}

std::optional<engine::Request> EngineRequest(const Request& r,
                                             std::span<const std::uint16_t> registers,
                                             std::span<const std::uint8_t> bits, std::string& why) {
    switch (r.function) {
        case Function::ReadCoils:
            return engine::Request::Read(engine::Function::ReadCoils, r.address, r.count, &why);
        case Function::ReadDiscreteInputs:
            return engine::Request::Read(engine::Function::ReadDiscreteInputs, r.address, r.count,
                                         &why);
        case Function::ReadHoldingRegisters:
            return engine::Request::Read(engine::Function::ReadHoldingRegisters, r.address, r.count,
                                         &why);
        case Function::ReadInputRegisters:
            return engine::Request::Read(engine::Function::ReadInputRegisters, r.address, r.count,
                                         &why);
        case Function::WriteCoils:
            return engine::Request::WriteCoils(r.address, bits.first(r.count), &why);
        case Function::WriteHoldingRegisters:
            return engine::Request::WriteRegisters(r.address, registers.first(r.count), &why);
    }
    why = "an unknown function";
    return std::nullopt;
}

// One request on `client` to `unit` by `deadline`; a read's values into `registers` or `bits`.
Status Exchange(engine::Client& client, std::uint8_t unit, const Request& r,
                std::span<std::uint16_t> registers, std::span<std::uint8_t> bits,
                engine::Deadline deadline) {
    std::string why;
    const std::optional<engine::Request> request = EngineRequest(r, registers, bits, why);
    if (!request) {
        return Status::Failure(Reason::BadRequest, "the request cannot be made: " + why);
    }
    Status s = client.Transact(*request, unit, deadline);
    if (s.Ok() && !request->IsWrite()) {
        if (request->IsBits()) {
            client.Bits(bits.first(r.count));
        } else {
            client.Registers(registers.first(r.count));
        }
    }
    return s;
}

engine::TlsSettings TlsOf(const ResourceEntry& entry) {
    engine::TlsSettings s;
    s.caFile = entry.caFile;
    s.certFile = entry.certFile;
    s.keyFile = entry.keyFile;
    s.serverName = entry.serverName;
    return s;
}

// A TCP resource: Modbus TCP, RTU frames through a serial gateway, or Modbus/TCP Security (MBAP
// over TLS). A TLS resource keeps its stream, and with it the TLS session, for its lifetime, so
// that a reconnect resumes the session when the server allows it.
class TcpTransport final : public Transport {
public:
    TcpTransport(const ResourceEntry& entry, engine::Framing framing, EngineHooks hooks)
        : unit_(entry.unit), hooks_(std::move(hooks)) {
        std::optional<engine::SocketAddress> address =
            engine::NumericAddress(entry.host, entry.port, reason_);
        if (!address) {
            return;
        }
        std::unique_ptr<engine::Stream> stream;
        if (entry.target == TargetKind::ModbusTls) {
            auto tls = std::make_unique<engine::TlsStream>(std::move(*address), TlsOf(entry));
            tls_ = tls.get();
            stream = std::move(tls);
        } else {
            stream = std::make_unique<engine::TcpStream>(std::move(*address));
        }
        client_ = std::make_unique<engine::Client>(std::move(stream), framing);
    }

    bool FailedInTls() const override { return tls_ != nullptr && tls_->ReachedTls(); }

    Status Connect(microseconds wait) override {
        if (!client_) {
            return Status::Failure(Reason::ConnectFailed, reason_);
        }
        if (client_->IsOpen()) {
            return {};
        }
        Apply(*client_, hooks_);
        return client_->Open(DeadlineIn(wait));
    }

    void Disconnect() override {
        if (client_) {
            client_->Close();
        }
    }

    bool IsOpen() const override { return client_ && client_->IsOpen(); }

    Status Transact(const Request& request, std::span<std::uint16_t> registers,
                    std::span<std::uint8_t> bits, microseconds wait) override {
        sent_ = false;
        if (!client_) {
            return Status::Failure(Reason::NotOpen, reason_);
        }
        Apply(*client_, hooks_);
        Status s = Exchange(*client_, unit_, request, registers, bits, DeadlineIn(wait));
        sent_ = client_->RequestSent();
        if (!sent_ && (s.reason == Reason::Timeout || s.reason == Reason::Cancelled)) {
            // Part of the frame may have gone out: nothing may follow it on this connection.
            client_->Close();
        }
        return s;
    }

    bool RequestSent() const override { return sent_; }

    bool Steps() const override { return client_ != nullptr; }

    Status StartConnect() override {
        if (!client_) {
            return Status::Failure(Reason::ConnectFailed, reason_);
        }
        Apply(*client_, hooks_);
        client_->Close();
        return client_->StartOpen();
    }

    Status ContinueConnect(microseconds wait) override {
        return client_->ContinueOpen(DeadlineIn(wait));
    }

    Status StartProbe(const Request& request, microseconds timeout) override {
        std::string why;
        const std::optional<engine::Request> probe = EngineRequest(request, {}, {}, why);
        if (!probe) {
            return Status::Failure(Reason::BadRequest, "the probe cannot be made: " + why);
        }
        Apply(*client_, hooks_);
        return client_->Start(*probe, unit_, DeadlineIn(timeout));
    }

    Status ContinueProbe(microseconds wait) override { return client_->Continue(DeadlineIn(wait)); }

private:
    std::uint8_t unit_;
    EngineHooks hooks_;
    std::string reason_;  // why there is no client: the host is no address literal
    std::unique_ptr<engine::Client> client_;
    engine::TlsStream* tls_ = nullptr;  // the client's stream, for a TLS resource
    bool sent_ = false;
};

// One serial line of this process: its client, the settings it was opened with, and the turn
// its users take.
struct SerialLine {
    SerialLine(const engine::SerialSettings& lineSettings, std::string openedBy)
        : client(std::make_unique<engine::SerialStream>(lineSettings), engine::Framing::Rtu),
          settings(lineSettings),
          opener(std::move(openedBy)) {}

    std::timed_mutex turn;
    engine::Client client;
    engine::SerialSettings settings;
    std::string opener;  // the resource that made it, for the text refusing other settings
};

// The serial lines in use in this process, by device (the path with its links resolved). A line
// lives as long as a resource holds it.
class SerialLines {
public:
    static std::shared_ptr<SerialLine> Share(const engine::SerialSettings& settings,
                                             const std::string& resource, std::string& reason) {
        static std::mutex mutex;
        static std::map<std::string, std::weak_ptr<SerialLine>> lines;
        const std::string key = Key(settings.device);
        const std::lock_guard<std::mutex> lock(mutex);
        std::weak_ptr<SerialLine>& slot = lines[key];
        if (std::shared_ptr<SerialLine> line = slot.lock()) {
            if (engine::SettingsText(line->settings) != engine::SettingsText(settings) ||
                line->settings.echo != settings.echo) {
                reason = settings.device + " is open in this process for resource " + line->opener +
                         " with " + Describe(line->settings) + "; resource " + resource +
                         " asks for " + Describe(settings) +
                         ": the resources on one serial line must give it the same settings";
                return nullptr;
            }
            return line;
        }
        auto line = std::make_shared<SerialLine>(settings, resource);
        slot = line;
        return line;
    }

private:
    static std::string Key(const std::string& device) {
        char resolved[PATH_MAX];
        if (::realpath(device.c_str(), resolved) != nullptr) {
            return resolved;
        }
        return device;
    }
    static std::string Describe(const engine::SerialSettings& settings) {
        return engine::SettingsText(settings) + (settings.echo ? " with echo" : "");
    }
};

engine::SerialSettings LineSettings(const ResourceEntry& entry) {
    engine::SerialSettings s;
    s.device = entry.device;
    s.baud = entry.baud;
    switch (entry.parity) {
        case LineParity::None:
            s.parity = engine::Parity::None;
            break;
        case LineParity::Even:
            s.parity = engine::Parity::Even;
            break;
        case LineParity::Odd:
            s.parity = engine::Parity::Odd;
            break;
    }
    s.dataBits = entry.dataBits;
    s.stopBits = entry.stopBits;
    s.echo = entry.echo;
    return s;
}

// One unit's share of a serial line. It holds the line while connected; requests wait for their
// turn on it by their own deadline.
class SerialTransport final : public Transport {
public:
    SerialTransport(const ResourceEntry& entry, EngineHooks hooks)
        : settings_(LineSettings(entry)),
          resource_(ResourceName(entry)),
          unit_(entry.unit),
          hooks_(std::move(hooks)) {}

    Status Connect(microseconds wait) override {
        const engine::Deadline deadline = DeadlineIn(wait);
        if (!line_) {
            std::string reason;
            line_ = SerialLines::Share(settings_, resource_, reason);
            if (!line_) {
                return Status::Failure(Reason::OpenFailed, reason);
            }
        }
        std::unique_lock<std::timed_mutex> turn(line_->turn, deadline);
        if (!turn.owns_lock()) {
            return Busy();
        }
        if (line_->client.IsOpen()) {
            return {};
        }
        Apply(line_->client, hooks_);
        Status s = line_->client.Open(deadline);
        if (!s.Ok()) {
            turn.unlock();
            line_.reset();
        }
        return s;
    }

    void Disconnect() override {
        // The last share closes the line (its client goes with it); a unit in the middle of an
        // exchange holds a share of its own.
        line_.reset();
    }

    bool IsOpen() const override { return line_ && line_->client.IsOpen(); }

    Status Transact(const Request& request, std::span<std::uint16_t> registers,
                    std::span<std::uint8_t> bits, microseconds wait) override {
        sent_ = false;
        if (!line_) {
            return Status::Failure(Reason::NotOpen, settings_.device + " is not open");
        }
        const engine::Deadline deadline = DeadlineIn(wait);
        std::unique_lock<std::timed_mutex> turn(line_->turn, deadline);
        if (!turn.owns_lock()) {
            return Busy();
        }
        if (!line_->client.IsOpen()) {
            // Another unit found the line hung up; this one opens it again at its reconnect.
            return Status::Failure(Reason::Closed, "the line " + settings_.device + " hung up");
        }
        Apply(line_->client, hooks_);
        Status s = Exchange(line_->client, unit_, request, registers, bits, deadline);
        sent_ = line_->client.RequestSent();
        return s;
    }

    bool RequestSent() const override { return sent_; }

private:
    static std::string ResourceName(const ResourceEntry& entry) {
        std::string id;
        for (const wchar_t c : entry.id) {
            id += c < 0x80 ? static_cast<char>(c) : '?';
        }
        return id.empty() ? "(unnamed)" : id;
    }

    // EBUSY tells the link that the line, not the device, kept the call waiting.
    Status Busy() const {
        return Status::Failure(Reason::Timeout,
                               "the call's time ran out while " + settings_.device +
                                   " carried a request of another resource",
                               EBUSY);
    }

    engine::SerialSettings settings_;
    std::string resource_;
    std::uint8_t unit_;
    EngineHooks hooks_;
    std::shared_ptr<SerialLine> line_;
    bool sent_ = false;
};

}  // namespace

std::unique_ptr<Transport> MakeTransport(const ResourceEntry& entry, const EngineHooks& hooks) {
    switch (entry.target) {
        case TargetKind::ModbusRtu:
            return std::make_unique<SerialTransport>(entry, hooks);
        case TargetKind::ModbusRtuTcp:
            return std::make_unique<TcpTransport>(entry, engine::Framing::Rtu, hooks);
        case TargetKind::ModbusTcp:
        case TargetKind::ModbusTls:
        case TargetKind::Simulated:
            break;
    }
    return std::make_unique<TcpTransport>(entry, engine::Framing::Mbap, hooks);
}

std::string PeerText(const ResourceEntry& entry) {
    if (entry.target == TargetKind::ModbusRtu) {
        return entry.device + " unit " + std::to_string(entry.unit);
    }
    std::string host = entry.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const bool v6 = host.find(':') != std::string::npos;
    std::string peer = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(entry.port);
    if (entry.target == TargetKind::ModbusRtuTcp) {
        peer += " unit " + std::to_string(entry.unit);
    }
    return peer;
}

}  // namespace zal::access::modbus
