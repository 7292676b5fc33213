#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "access_library/targets/ResourceEntry.h"
#include "access_library/targets/Target.h"
#include "modbus/Status.h"

namespace zal::modbus {
class TraceSink;
}  // namespace zal::modbus

// The layer under a Modbus target: one connection (or one unit's share of a serial line), one
// request at a time, carried out by the Modbus engine (::zal::modbus::Client). The target decides
// when to connect, how long each wait may last and what a failure means; the transport only
// carries it out, so tests can put a scripted one in its place.
namespace zal::access::modbus {

// What the engine says about an open or an exchange (see modbus/README.md).
using Status = ::zal::modbus::Status;
using Reason = ::zal::modbus::Reason;

// The function codes the target uses.
enum class Function : std::uint8_t {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteCoils = 15,
    WriteHoldingRegisters = 16,
};

struct Request {
    Function function = Function::ReadHoldingRegisters;
    std::uint16_t address = 0;
    std::uint16_t count = 0;  // registers or bits
};

class Transport {
public:
    virtual ~Transport() = default;

    // Connects (or opens the serial line), waiting at most `wait`; Ok at once when still
    // connected. Else the engine's failure: Timeout, ConnectFailed (with the errno), OpenFailed,
    // InUse, Cancelled.
    virtual Status Connect(std::chrono::microseconds wait) = 0;
    // Drops the connection (nothing when there is none); a unit of a shared serial line lets go
    // of its share, and the line closes with the last one.
    virtual void Disconnect() = 0;
    // Whether the connection is there (after a failure: whether it survived it).
    virtual bool IsOpen() const = 0;
    // Sends `request` and waits at most `wait` (at least 1 ms) for its reply. Reads fill
    // `registers` (register functions) or `bits` (bit functions, one byte per bit) with
    // request.count values; writes send them. The engine's outcome: Ok, Exception,
    // GatewayException, or the failure.
    virtual Status Transact(const Request& request, std::span<std::uint16_t> registers,
                            std::span<std::uint8_t> bits, std::chrono::microseconds wait) = 0;
    // Whether the last Transact's request went out (so a write that then failed may have been
    // carried out).
    virtual bool RequestSent() const = 0;
    // Whether the last failed connect got past TCP and failed in the TLS handshake (a TLS
    // resource), so that the engine's text says all there is to say.
    virtual bool FailedInTls() const { return false; }

    // The same in steps that never hold the caller up, for a reconnect and a probe request in
    // the background of later calls (a transport without them says false to Steps, and the link
    // then reconnects only inside a call). StartConnect: Ok, Pending or the failure;
    // ContinueConnect waits at most `wait` (zero: it only looks). StartProbe sends `request`
    // (Pending once it is out) with `timeout` as the exchange's own deadline; ContinueProbe
    // waits at most `wait` for the reply: Pending, Ok, Exception or the failure (at the
    // exchange's deadline a timeout, the connection then closed).
    virtual bool Steps() const { return false; }
    virtual Status StartConnect() { return Status::Failure(Reason::NotOpen, "no steps"); }
    virtual Status ContinueConnect(std::chrono::microseconds /*wait*/) { return StartConnect(); }
    virtual Status StartProbe(const Request& /*request*/, std::chrono::microseconds /*timeout*/) {
        return StartConnect();
    }
    virtual Status ContinueProbe(std::chrono::microseconds /*wait*/) { return StartConnect(); }
};

// What the library hands every engine client it makes: a frame trace sink (none when empty) and
// a wake-up descriptor (-1: none) whose readability ends every wait with Reason::Cancelled.
struct EngineHooks {
    std::shared_ptr<::zal::modbus::TraceSink> trace;
    int wakeDescriptor = -1;
};

// The transport of a Modbus resource: TCP (MBAP) for modbus-tcp, RTU frames over TCP for
// modbus-rtu-tcp, MBAP over TLS for modbus-tls, and for modbus-rtu a unit's share of its serial
// line: resources naming one device path in a process share one open port, and their requests take
// turns, each waiting for the line only within its own budget. An address that is no literal, or a
// line whose settings differ from those another resource opened it with, fails at Connect with the
// reason.
std::unique_ptr<Transport> MakeTransport(const ResourceEntry& entry, const EngineHooks& hooks);

// "127.0.0.1:1502", "[::1]:1502" for Modbus TCP; "/dev/ttyUSB0 unit 5", "127.0.0.1:502 unit 5"
// for RTU, whose units share one line: how the texts name the resource's device.
std::string PeerText(const ResourceEntry& entry);

// The Modbus target of `entry` over `transport` (see ModbusTarget.h); `clock` gives the time for
// the call deadlines and the backoff (empty for std::chrono::steady_clock).
std::unique_ptr<Target> MakeModbusTarget(const ResourceEntry& entry, Clock clock,
                                         std::unique_ptr<Transport> transport);

}  // namespace zal::access::modbus
