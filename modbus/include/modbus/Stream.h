#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "modbus/Status.h"
#include "modbus/Trace.h"

// A connected byte stream under a client: non-blocking, every wait by an absolute deadline with
// poll(), so any descriptor number works. Each wait also watches an optional wake-up descriptor:
// once it is readable the wait ends with Reason::Cancelled (the engine never reads it; whoever
// made it resets it).
namespace zal::modbus {

class Stream {
public:
    virtual ~Stream() = default;

    // "127.0.0.1:1502", "[::1]:1502", "/dev/ttyUSB0": how texts and traces name the peer.
    virtual const std::string& Peer() const = 0;
    virtual bool IsOpen() const = 0;
    // The stream's descriptor; -1 while closed.
    virtual int Descriptor() const = 0;

    // Starts opening: Ok once open, Pending while a connect goes on, else why it failed.
    virtual Status StartOpen() = 0;
    // Waits for an open in progress until `until`: Ok, Pending when `until` came first (with
    // `until` in the past it only looks), or why it failed (then the stream is closed).
    virtual Status ContinueOpen(Deadline until) = 0;
    // Opens by `deadline` (StartOpen, then ContinueOpen); Timeout, closed, when it comes first.
    Status Open(Deadline deadline);
    // The text of an open that took longer than `budget`, before it is closed: what was going on.
    virtual std::string OpenTimeoutText(SteadyClock::duration budget) const;
    virtual void Close() = 0;

    // Before a request: drops the bytes that arrived unasked (how many in `discarded`, the first
    // of them in `dropped`, as far as it holds them) and, on a serial line, waits until the line
    // has been silent for 3.5 character times, by `deadline`.
    virtual Status Prepare(Deadline deadline, std::span<std::uint8_t> dropped,
                           std::size_t& discarded) = 0;
    // Writes all of `bytes` by `deadline`.
    virtual Status Write(std::span<const std::uint8_t> bytes, Deadline deadline) = 0;
    // Waits until `until` for bytes and reads what is there into `into` (`got` > 0); Timeout
    // when `until` came first, Closed when the peer closed (the stream is closed then).
    virtual Status Read(std::span<std::uint8_t> into, std::size_t& got, Deadline until) = 0;
    // Reads what is there now, without waiting: how many bytes (0 for none, or at the end).
    virtual std::size_t ReadNow(std::span<std::uint8_t> into) = 0;
    // After an exchange that failed, so that a late reply cannot be taken for a later one: TCP
    // closes the connection; a serial line drops its input and waits for silence before the
    // next request.
    virtual void Discard() = 0;
    // True for a line (an RS-485 adapter) that gives back every byte sent.
    virtual bool Echoes() const { return false; }
    // The connection's addresses (TCP, once connected); nullptr otherwise.
    virtual const Endpoints* Addresses() const { return nullptr; }

    // The wake-up descriptor (-1: none), polled for readability in every wait.
    void SetWakeDescriptor(int fd) { wakeFd_ = fd; }
    int WakeDescriptor() const { return wakeFd_; }

protected:
    int wakeFd_ = -1;
};

}  // namespace zal::modbus
