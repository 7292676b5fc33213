/*
 * Runs Modbus exchanges over a Stream, one at a time, in MBAP or RTU framing. Start builds the
 * frame in tx_, lets the stream prepare and writes it; Continue gathers bytes in rx_ until
 * ScanReply finds a frame or a failure, and can be called again while it returns Pending. Transact
 * joins the two for a caller that wants to block. An exchange that got past Start's first checks
 * holds busy_ until Finish, Fail, Close or a completed broadcast clears it. The reply is handed
 * out as a view into rx_, so the next Start takes it away.
 */
#include "modbus/Client.h"

#include <algorithm>
#include <cstring>

#include "Wait.h"

namespace zal::modbus {
namespace {

std::int64_t Nanoseconds(Deadline t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

Client::Client(std::unique_ptr<Stream> stream, Framing framing)
    : stream_(std::move(stream)), framing_(framing) {}

// Callers test trace_ before coming here, because it is dereferenced without a check. The event
// points into the client's own buffers, so a sink that wants to keep bytes must copy them.
void Client::Trace(Direction direction, std::span<const std::uint8_t> bytes,
                   const Status* failure) const {
    TraceEvent event;
    const Deadline now = SteadyClock::now();
    event.timeNs = Nanoseconds(now);
    event.direction = direction;
    event.framing = framing_;
    event.peer = stream_->Peer();
    event.endpoints = stream_->Addresses();
    event.unit = unit_;
    event.transaction = transaction_;
    event.bytes = bytes;
    event.failure = failure;
    event.source = this;
    // A failure before the request went out has nothing being answered: the request stays empty
    // and waitUs stays -1.
    if (direction == Direction::Received || (direction == Direction::Failed && sent_)) {
        event.request = std::span<const std::uint8_t>(tx_).first(txSize_);
        event.waitUs = std::chrono::duration_cast<std::chrono::microseconds>(now - sentAt_).count();
    }
    trace_->OnTrace(event);
}

Status Client::Open(Deadline deadline) {
    Status s = stream_->Open(deadline);
    if (!s.Ok() && trace_ != nullptr) {
        // Cleared so that Trace does not attach the request of an earlier exchange to the failed
        // open.
        sent_ = false;
        Trace(Direction::Failed, {}, &s);
    }
    return s;
}

Status Client::StartOpen() {
    Status s = stream_->StartOpen();
    // Pending is the normal course of an open in steps, so it is not traced as a failure.
    if (!s.Ok() && s.reason != Reason::Pending && trace_ != nullptr) {
        sent_ = false;
        Trace(Direction::Failed, {}, &s);
    }
    return s;
}

Status Client::ContinueOpen(Deadline until) {
    Status s = stream_->ContinueOpen(until);
    if (!s.Ok() && s.reason != Reason::Pending && trace_ != nullptr) {
        sent_ = false;
        Trace(Direction::Failed, {}, &s);
    }
    return s;
}

void Client::Close() {
    // An exchange under way is abandoned; with busy_ left set, the next Start would be refused.
    busy_ = false;
    stream_->Close();
}

Status Client::Transact(const Request& request, std::uint8_t unit, Deadline deadline) {
    Status s = Start(request, unit, deadline);
    // Start returns Ok for a broadcast that nobody answers, and that result goes straight back.
    // Continue gets the same deadline that Start stored, so a timeout there is final and not
    // another Pending.
    return s.reason == Reason::Pending ? Continue(deadline) : s;
}

// Returns Pending once the request is out and bytes are due back, Ok for a broadcast without echo,
// and otherwise the failure. The refusals ahead of busy_ touch neither the stream nor the trace.
Status Client::Start(const Request& request, std::uint8_t unit, Deadline deadline) {
    started_ = SteadyClock::now();
    sent_ = false;
    reply_ = {};
    if (busy_) {
        return Status::Failure(Reason::BadRequest,
                               "an exchange with " + stream_->Peer() + " is still going on");
    }
    // Unit 0 is a broadcast on the serial line alone; over MBAP it is addressed like other units
    // and a reply is awaited.
    const bool broadcast = framing_ == Framing::Rtu && unit == kBroadcastUnit;
    if (broadcast && !request.IsWrite()) {
        return Status::Failure(Reason::BadRequest,
                               "a read cannot go to unit 0, the broadcast of a serial line");
    }
    if (!stream_->IsOpen()) {
        return Status::Failure(Reason::NotOpen, stream_->Peer() + " is not connected");
    }
    request_ = request;
    unit_ = unit;
    deadline_ = deadline;
    if (framing_ == Framing::Mbap) {
        // Neighbouring requests get different ids, so a late reply to the previous one is
        // recognised by ScanReply. After 0xFFFF comes 1, not 0.
        transaction_ = static_cast<std::uint16_t>(transaction_ == 0xFFFF ? 1 : transaction_ + 1);
        txSize_ = MbapFramer::Frame(transaction_, unit, request.Pdu(), tx_);
    } else {
        txSize_ = RtuFramer::Frame(unit, request.Pdu(), tx_);
    }
    busy_ = true;
    have_ = 0;

    std::size_t discarded = 0;
    // rx_ serves as scratch space for the dropped bytes. have_ stays 0, so they are not taken for
    // the start of the reply.
    Status s = stream_->Prepare(deadline, rx_, discarded);
    // The count is limited to the buffer's size before it becomes a span length, as first() must
    // not go past the end.
    if (discarded != 0 && trace_ != nullptr) {
        Trace(Direction::Discarded,
              std::span<const std::uint8_t>(rx_).first(std::min(discarded, rx_.size())), nullptr);
    }
    if (s.Ok()) {
        s = stream_->Write(std::span<const std::uint8_t>(tx_).first(txSize_), deadline);
    }
    if (!s.Ok()) {
        return Fail(std::move(s));
    }
    // Set only after the whole write succeeded: Fail discards the connection only for a request
    // that is out, and Trace reports the wait from it.
    sent_ = true;
    if (trace_ != nullptr) {
        sentAt_ = SteadyClock::now();
        Trace(Direction::Sent, std::span<const std::uint8_t>(tx_).first(txSize_), nullptr);
    }
    // On a line that hands back what is sent, Continue must first match and remove txSize_ bytes.
    // A broadcast there is finished by its echo instead of here.
    echoLeft_ = stream_->Echoes() ? txSize_ : 0;
    if (broadcast && echoLeft_ == 0) {
        busy_ = false;
        return {};
    }
    return Status::Failure(Reason::Pending, {});
}

Status Client::Fail(Status status) {
    busy_ = false;
    if (status.reason == Reason::BadReply) {
        status.text =
            status.check == Check::Echo
                ? stream_->Peer() + ": " + status.text
                : stream_->Peer() + " sent a reply that does not fit the request: " + status.text;
    }
    // After these outcomes the reply, or the rest of it, may still arrive. Dropping the connection
    // keeps it from being read as the answer to the next request, which matters most for RTU,
    // whose frames carry no transaction id.
    const bool unsettled = status.reason == Reason::Timeout || status.reason == Reason::Cancelled ||
                           status.reason == Reason::BadReply;
    if (unsettled && sent_ && stream_->IsOpen()) {
        stream_->Discard();
    }
    if (trace_ != nullptr) {
        Trace(Direction::Failed, std::span<const std::uint8_t>(rx_).first(have_), &status);
    }
    return status;
}

// Ends an exchange for which a frame was found. A frame that failed a check is traced twice, as
// Received here and as Failed in Fail; a Modbus exception is a valid answer, so the connection
// stays and reply_ is set.
Status Client::Finish(Status status, std::size_t frameSize) {
    if (trace_ != nullptr) {
        Trace(Direction::Received, std::span<const std::uint8_t>(rx_).first(frameSize),
              status.Ok() ? nullptr : &status);
    }
    if (status.reason == Reason::BadReply) {
        return Fail(std::move(status));
    }
    busy_ = false;
    // The PDU lies behind the 7 MBAP header bytes, or between the RTU unit byte and the two CRC
    // bytes. An RTU reply with one register has 7 bytes, so its PDU is bytes 1 to 4.
    const std::size_t pduAt = framing_ == Framing::Mbap ? kMbapHeaderSize : 1;
    const std::size_t pduEnd = framing_ == Framing::Mbap ? frameSize : frameSize - 2;
    reply_ = std::span<const std::uint8_t>(rx_).subspan(pduAt, pduEnd - pduAt);
    if (status.Answered()) {
        status.text = stream_->Peer() + " answered with " + status.text +
                      (status.reason == Reason::GatewayException
                           ? ": the gateway answered, the device behind it did not"
                           : "");
    }
    return status;
}

Status Client::Continue(Deadline until) {
    if (!busy_) {
        return Status::Failure(Reason::BadRequest,
                               "no exchange with " + stream_->Peer() + " is going on");
    }
    // A caller can wait in short slices but cannot stretch the deadline given to Start. have_ and
    // echoLeft_ carry the progress from one call to the next.
    until = std::min(until, deadline_);
    const Expectation expected{framing_, transaction_, unit_, &*request_};
    for (;;) {
        std::size_t got = 0;
        Status s = stream_->Read(std::span<std::uint8_t>(rx_).subspan(have_), got, until);
        if (s.reason == Reason::Timeout) {
            // Only the caller's slice has run out, so the exchange stays open and the next
            // Continue resumes it.
            if (until < deadline_) {
                return Status::Failure(Reason::Pending, {});
            }
            return Fail(
                Status::Failure(Reason::Timeout, stream_->Peer() + " did not answer within " +
                                                     detail::Milliseconds(deadline_ - started_)));
        }
        if (!s.Ok()) {
            return Fail(std::move(s));
        }
        have_ += got;
        if (echoLeft_ != 0) {
            // The line gives the request back first: it must be the request, byte for byte.
            const std::size_t n = std::min(echoLeft_, have_);
            // The echo can come in pieces. With a request of 8 bytes of which 3 have matched,
            // echoLeft_ is 5 and the comparison goes on at tx_[3].
            const std::size_t at = txSize_ - echoLeft_;
            if (std::memcmp(rx_.data(), tx_.data() + at, n) != 0) {
                return Fail(
                    Status::BadReply(Check::Echo,
                                     "the line echoed something else than the request (another "
                                     "master on the bus?)"));
            }
            // What follows the echo is the start of the reply and moves to the front, where
            // ScanReply expects the frame to begin. The ranges may overlap, hence memmove.
            std::memmove(rx_.data(), rx_.data() + n, have_ - n);
            have_ -= n;
            echoLeft_ -= n;
            if (echoLeft_ == 0 && framing_ == Framing::Rtu && unit_ == kBroadcastUnit) {
                busy_ = false;
                return {};
            }
            if (echoLeft_ != 0 || have_ == 0) {
                continue;
            }
        }
        FrameScan scan = ScanReply(expected, std::span<const std::uint8_t>(rx_).first(have_));
        if (scan.status == FrameStatus::NeedMore) {
            continue;
        }
        // No frame boundary is known here, so there is no Received event and Fail traces all the
        // bytes that arrived.
        if (scan.status == FrameStatus::Bad) {
            return Fail(std::move(scan.failure));
        }
        if (scan.failure.reason != Reason::BadReply) {
            // Nothing may be waiting behind the frame.
            const std::size_t stray = stream_->ReadNow(std::span<std::uint8_t>(rx_).subspan(have_));
            if (stray != 0) {
                have_ += stray;
                // scan.size still covers the frame alone, so Received shows the frame, while
                // Failed shows it with the stray bytes counted in have_.
                scan.failure = Status::BadReply(
                    Check::StrayBytes, std::to_string(stray) +
                                           " more bytes were waiting behind the reply's frame "
                                           "of " +
                                           std::to_string(scan.size));
            }
        }
        return Finish(std::move(scan.failure), scan.size);
    }
}

}  // namespace zal::modbus
