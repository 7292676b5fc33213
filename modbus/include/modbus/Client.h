#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "modbus/Framing.h"
#include "modbus/Pdu.h"
#include "modbus/Status.h"
#include "modbus/Stream.h"
#include "modbus/Trace.h"

// A Modbus client on one stream: it sends one request and waits for its reply by one deadline,
// checks every byte of the reply (see ScanReply) and says why it failed when it did. One exchange
// at a time; the unit is given per request, so the units of one serial bus share one client.
namespace zal::modbus {

class Client {
public:
    Client(std::unique_ptr<Stream> stream, Framing framing);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Stream& GetStream() { return *stream_; }
    Framing GetFraming() const { return framing_; }
    const std::string& Peer() const { return stream_->Peer(); }
    bool IsOpen() const { return stream_->IsOpen(); }

    // The trace sink (nullptr: none), called for every frame and failure from now on.
    void SetTrace(TraceSink* sink) { trace_ = sink; }
    // The wake-up descriptor polled in every wait (see Stream); -1: none.
    void SetWakeDescriptor(int fd) { stream_->SetWakeDescriptor(fd); }

    // Opens the stream by `deadline`; a failure is traced.
    Status Open(Deadline deadline);
    // The same in steps, for a reconnect that must not hold its caller up: StartOpen, then
    // ContinueOpen as often as wanted (Pending until done; with `until` in the past it only
    // looks).
    Status StartOpen();
    Status ContinueOpen(Deadline until);
    // Closes the stream; an exchange in progress ends.
    void Close();

    // Sends `request` to `unit` and waits for its reply by `deadline`: Ok with the reply in
    // ReplyPdu(); Exception or GatewayException (the link is fine); else the failure: the stream
    // closed or emptied (see Stream::Discard) for a timeout, a reply that does not fit or a
    // cancel, so that nothing late can be taken for a later reply. On RTU a write to unit 0 is a
    // broadcast: Ok once sent, no reply waited for; a read to unit 0 is refused.
    Status Transact(const Request& request, std::uint8_t unit, Deadline deadline);

    // The same in steps: Start sends (Pending once the request is out, or the failure), then
    // Continue waits until `until` at the most, and returns Pending when `until` comes before
    // the reply and before the exchange's `deadline`. At the deadline the exchange times out.
    Status Start(const Request& request, std::uint8_t unit, Deadline deadline);
    Status Continue(Deadline until);
    // An exchange was started and has not ended.
    bool Busy() const { return busy_; }
    // Whether the last exchange's request went out (a write that then failed may have been
    // carried out).
    bool RequestSent() const { return sent_; }

    // The last reply's PDU (Ok or an exception), until the next exchange.
    std::span<const std::uint8_t> ReplyPdu() const { return reply_; }
    // The registers or bits of the last read's reply (out.size() at most the request's count).
    void Registers(std::span<std::uint16_t> out) const { ReplyRegisters(reply_, out); }
    void Bits(std::span<std::uint8_t> out) const { ReplyBits(reply_, out); }

private:
    Status Fail(Status status);
    Status Finish(Status status, std::size_t frameSize);
    void Trace(Direction direction, std::span<const std::uint8_t> bytes,
               const Status* failure) const;

    std::unique_ptr<Stream> stream_;
    Framing framing_;
    TraceSink* trace_ = nullptr;

    // The exchange going on.
    std::optional<Request> request_;
    std::uint8_t unit_ = 0;
    std::uint16_t transaction_ = 0;
    Deadline deadline_{};
    Deadline started_{};
    Deadline sentAt_{};
    bool busy_ = false;
    bool sent_ = false;
    std::size_t echoLeft_ = 0;  // bytes of the line's echo still to come

    std::array<std::uint8_t, kMaxMbapFrameSize> tx_{};
    std::size_t txSize_ = 0;
    // Room for a whole frame and what may arrive with it.
    std::array<std::uint8_t, 2 * kMaxMbapFrameSize> rx_{};
    std::size_t have_ = 0;
    std::span<const std::uint8_t> reply_;
};

}  // namespace zal::modbus
