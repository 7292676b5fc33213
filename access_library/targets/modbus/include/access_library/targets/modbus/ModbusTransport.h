#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "access_library/targets/ResourceEntry.h"
#include "access_library/targets/Target.h"

// The socket layer under a Modbus target: one connection, one request at a time. The target
// decides when to connect, how long each wait may last and what a failure means; the transport
// only carries it out, so tests can put a scripted one in its place.
namespace zal::access::modbus {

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

    // Connects, waiting at most `wait`. 0 on success, else an errno value: ETIMEDOUT when the wait
    // ran out, EMFILE also for a descriptor too large for libmodbus, the connect's own otherwise.
    virtual int Connect(std::chrono::microseconds wait) = 0;
    // Drops the connection (nothing when there is none).
    virtual void Disconnect() = 0;
    // Drops whatever bytes arrived unasked, sends `request` and waits at most `wait` (at least
    // 1 ms) for its reply. Reads fill `registers` (register functions) or `bits` (bit functions,
    // one byte per bit) with request.count values; writes send them. 0 on success, else an errno
    // value, libmodbus's own (a Modbus exception, a reply that does not fit) included.
    virtual int Transact(const Request& request, std::span<std::uint16_t> registers,
                         std::span<std::uint8_t> bits, std::chrono::microseconds wait) = 0;
};

// Modbus TCP to an IPv4 address through libmodbus, with a connect of its own: a non-blocking
// socket, refused when its descriptor is at or above FD_SETSIZE (libmodbus's waits cannot take
// it), TCP_NODELAY, and a poll until the wait runs out. `host` is a numeric IPv4 address or
// "localhost"; no name is ever looked up. Nothing when libmodbus cannot make its context.
std::unique_ptr<Transport> MakeTcpTransport(const std::string& host, std::uint16_t port,
                                            std::uint8_t unit);

// The Modbus target of `entry` over `transport` (see ModbusTarget.h); `clock` gives the time for
// the call deadlines and the backoff (empty for std::chrono::steady_clock).
std::unique_ptr<Target> MakeModbusTarget(const ResourceEntry& entry, Clock clock,
                                         std::unique_ptr<Transport> transport);

}  // namespace zal::access::modbus
