#include "ModbusLink.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "access_library/text/TextConvert.h"
#include "modbus/Pdu.h"

namespace zal::access::modbus {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr microseconds kLeastWait = milliseconds(1);
// The longest pause between two attempts in the background (backoff_ms when that is shorter).
constexpr milliseconds kProbeSpacing{100};

// True for the exceptions by which a device says that it did not carry the request out: an
// unknown function, address or value, busy, refused, or a gateway that did not reach it. Any
// other (a server device failure, an acknowledge of a request that goes on, the rest) leaves
// open whether a write was carried out.
bool RulesOutTheWrite(int exception) {
    switch (exception) {
        case 1:
        case 2:
        case 3:
        case 6:
        case 7:
        case 10:
        case 11:
            return true;
        default:
            break;
    }
    return false;
}

std::wstring Milliseconds(microseconds waited) {
    const auto ms = std::max<std::int64_t>(1, (waited.count() + 500) / 1000);
    return std::to_wstring(ms) + L" ms";
}

// "Modbus exception 11 (gateway target device failed to respond)".
std::wstring ExceptionText(std::uint8_t code) {
    return L"Modbus exception " + std::to_wstring(code) + L" (" +
           text::Widen(::zal::modbus::ExceptionName(code)) + L")";
}

// The short text of a system error the link knows; empty for the others.
std::wstring ErrnoText(int error) {
    switch (error) {
        case ECONNREFUSED:
            return L"connection refused";
        case ECONNRESET:
            return L"connection closed or reset";
        case EPIPE:
        case EBADF:
            return L"connection closed";
        case ENETUNREACH:
            return L"network unreachable";
        case EHOSTUNREACH:
            return L"host unreachable";
        case EMFILE:
        case ENFILE:
            return L"the process has too many open files for the Modbus link";
        default:
            break;
    }
    return {};
}

const char* AreaOf(Function function) {
    switch (function) {
        case Function::ReadCoils:
        case Function::WriteCoils:
            return "CO";
        case Function::ReadDiscreteInputs:
            return "DI";
        case Function::ReadInputRegisters:
            return "IR";
        case Function::ReadHoldingRegisters:
        case Function::WriteHoldingRegisters:
            break;
    }
    return "HR";
}

// "HR 100..101", or "HR 100" for one register or bit.
std::wstring Span(const Request& request) {
    std::wstring out =
        text::Widen(AreaOf(request.function)) + L" " + std::to_wstring(request.address);
    if (request.count > 1) {
        out += L".." + std::to_wstring(request.address + request.count - 1);
    }
    return out;
}

// The text of one whole-tenth-of-a-second wait, rounded up: "0.8 s".
std::wstring Seconds(milliseconds left) {
    const auto tenths = std::max<std::int64_t>(1, (left.count() + 99) / 100);
    return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" s";
}

}  // namespace

Link::Link(LinkSettings settings, std::unique_ptr<Transport> transport, Clock clock)
    : settings_(std::move(settings)), transport_(std::move(transport)), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return std::chrono::steady_clock::now(); };
    }
}

std::wstring Link::Why(const Status& status, microseconds waited) const {
    switch (status.reason) {
        case Reason::Timeout:
            // EBUSY: the serial line carried other resources' requests until the deadline.
            return status.error == EBUSY ? text::Widen(status.text)
                                         : L"no answer within " + Milliseconds(waited);
        case Reason::ConnectFailed:
        case Reason::Closed:
        case Reason::IoError:
            if (std::wstring known = ErrnoText(status.error); !known.empty()) {
                return known;
            }
            if (status.reason == Reason::Closed) {
                return settings_.serial ? L"the line hung up" : L"connection closed";
            }
            break;
        case Reason::GatewayException:
            return L"the gateway answered " + ExceptionText(status.exception);
        case Reason::BadReply:
            return L"a reply that does not fit the request (" +
                   text::Widen(::zal::modbus::CheckName(status.check)) + L")";
        case Reason::Cancelled:
            return kInterrupted;
        case Reason::NotOpen:
            return L"not connected";
        default:
            break;
    }
    return text::Widen(status.text);
}

bool Link::TlsFailure(const Status& status) const {
    return settings_.tls && !status.text.empty() &&
           (status.reason == Reason::ConnectFailed || status.reason == Reason::Timeout) &&
           transport_->FailedInTls();
}

std::wstring Link::ConnectWhy(const Status& status, microseconds waited) const {
    return TlsFailure(status) ? text::Widen(status.text) : Why(status, waited);
}

std::wstring Link::Unreachable(const Status& status, microseconds waited) const {
    const std::wstring peer = text::Widen(settings_.peer);
    if (TlsFailure(status)) {
        // The engine's text names the device, what went wrong and what to do.
        return text::Widen(status.text);
    }
    switch (status.reason) {
        case Reason::OpenFailed:
        case Reason::InUse:
            // The engine's text names the device and says what is wrong with it.
            return text::Widen(status.text);
        case Reason::Cancelled:
            return std::wstring(kInterrupted) + L" before " + peer + L" could be reached";
        default:
            break;
    }
    return L"the target " + peer + L" cannot be reached (" + Why(status, waited) + L")";
}

Error Link::Open(TimePoint deadline, std::wstring& reason) {
    Close();
    const auto wait = duration_cast<microseconds>(deadline - Now());
    if (const Status s = transport_->Connect(wait); !s.Ok()) {
        transport_->Disconnect();
        reason = Unreachable(s, wait);
        return Error::TargetUnavailable;
    }
    state_ = State::Up;
    return Error::Success;
}

void Link::Close() {
    transport_->Disconnect();
    background_ = Background::None;
    state_ = State::Closed;
    failures_ = 0;
    delay_ = milliseconds(0);
    why_.clear();
}

void Link::GoDown(std::wstring why, bool keepConnection) {
    if (!keepConnection) {
        transport_->Disconnect();
    }
    background_ = Background::None;
    ++failures_;
    delay_ = failures_ == 1 ? settings_.backoff : std::min(delay_ * 2, settings_.backoffMax);
    nextAttempt_ = Now() + delay_;
    // The background may try at once: it costs no call anything.
    nextProbe_ = Now();
    why_ = std::move(why);
    state_ = State::Down;
}

void Link::BeginInBackground() {
    if (transport_->IsOpen()) {
        // A gateway that could not reach the device keeps its connection, which a probe still
        // going on when the backoff runs out would cost: that unit waits for its backoff.
        nextProbe_ = TimePoint::max();
        return;
    }
    const Status s = transport_->StartConnect();
    background_ = s.Ok() || s.reason == Reason::Pending ? Background::Connecting : Background::None;
}

Status Link::AdvanceInBackground() {
    if (background_ == Background::Connecting) {
        Status s = transport_->ContinueConnect(microseconds::zero());
        if (!s.Ok()) {
            if (s.reason != Reason::Pending) {
                background_ = Background::None;
            }
            return s;
        }
        s = transport_->StartProbe(probe_, settings_.timeout);
        if (s.reason != Reason::Pending) {
            background_ = Background::None;
            return s.Ok() ? Status::Failure(Reason::BadRequest, "the probe got no reply") : s;
        }
        // Its reply is for a later call to find: the call that sent it fails at once, as every
        // call during the backoff whose look finds nothing.
        background_ = Background::Probing;
        return s;
    }
    if (background_ == Background::Probing) {
        Status s = transport_->ContinueProbe(microseconds::zero());
        if (s.reason == Reason::Pending) {
            return s;
        }
        background_ = Background::None;
        // Any answer of the device's own (a value or an exception) says that it is back.
        return s.Ok() || s.reason == Reason::Exception ? Status{} : s;
    }
    return Status::Failure(Reason::NotOpen, "nothing goes on in the background");
}

Error Link::Ready(TimePoint deadline, bool& reconnected, std::wstring& reason) {
    reconnected = false;
    switch (state_) {
        case State::Up:
            return Error::Success;
        case State::Closed:
            reason = L"the connection to " + text::Widen(settings_.peer) + L" is not open";
            return Error::Internal;
        case State::Down:
            break;
    }
    const TimePoint now = Now();
    const bool due = now >= nextAttempt_;
    // While down, a reconnect and a probe go on in the background of the calls, each call giving
    // them a look that does not wait; the call that finds the device answering goes through.
    if (background_ == Background::None && !due && transport_->Steps() && now >= nextProbe_) {
        BeginInBackground();
    }
    if (background_ != Background::None) {
        // A look that does not wait. Once the backoff ran out, an attempt still going on gives
        // way to a reconnect within the call's own budget.
        const Status s = AdvanceInBackground();
        if (s.Ok()) {
            state_ = State::Up;
            failures_ = 0;
            delay_ = milliseconds(0);
            reconnected = true;
            return Error::Success;
        }
        if (s.reason != Reason::Pending || due) {
            // A failure in the background costs no call anything; the next try after a short
            // pause, however far the backoff has grown.
            transport_->Disconnect();
            background_ = Background::None;
            nextProbe_ = now + std::min(settings_.backoff, kProbeSpacing);
        }
    }
    if (!due) {
        reason = L"the target " + text::Widen(settings_.peer) + L" is not connected (" + why_ +
                 L", " + std::to_wstring(failures_) +
                 (failures_ == 1 ? L" attempt" : L" attempts") + L"); next attempt in " +
                 Seconds(duration_cast<milliseconds>(nextAttempt_ - now));
        return Error::TargetUnavailable;
    }
    const auto wait = duration_cast<microseconds>(deadline - now);
    if (const Status s = transport_->Connect(wait); !s.Ok()) {
        reason = Unreachable(s, wait);
        if (s.reason == Reason::Cancelled) {
            // Not the device's failure: the next call tries again at once.
            transport_->Disconnect();
        } else {
            GoDown(ConnectWhy(s, wait));
        }
        return Error::TargetUnavailable;
    }
    state_ = State::Up;
    reconnected = true;
    return Error::Success;
}

Error Link::Send(const Deadline& deadline, const Request& request,
                 std::span<std::uint16_t> registers, std::span<std::uint8_t> bits, bool write,
                 std::wstring& reason) {
    const std::wstring peer = text::Widen(settings_.peer);
    lastException_ = 0;
    const auto wait = duration_cast<microseconds>(deadline.at - Now());
    if (wait < kLeastWait) {
        reason = L"the " + std::wstring(deadline.budget) + L"'s " + Milliseconds(deadline.length) +
                 L" ran out before the request for " + Span(request) + L" could be sent to " +
                 peer + (write ? kNothingWritten : L"");
        return Error::TargetUnavailable;
    }
    const Status s = transport_->Transact(request, registers, bits, wait);
    if (s.Ok() || s.reason == Reason::Exception) {
        // The device answered: the link works.
        failures_ = 0;
        delay_ = milliseconds(0);
        if (s.Ok()) {
            return Error::Success;
        }
        lastException_ = s.exception;
        reason = (settings_.tls && s.exception == 1 ? std::wstring(kRoleRefused) + L": "
                                                    : std::wstring(L"the target refused the "
                                                                   L"request: ")) +
                 ExceptionText(s.exception) + L" for " + Span(request) +
                 (write && !RulesOutTheWrite(s.exception) ? kMaybeWritten : L"");
        return Error::TargetRefused;
    }
    const bool sent = transport_->RequestSent();
    // What became of a write: the request may have reached the device once it left.
    const std::wstring outcome = !write ? L"" : sent ? kMaybeWritten : kNothingWritten;
    switch (s.reason) {
        case Reason::GatewayException:
            // The gateway works; the device behind it (this unit) did not answer.
            reason = L"the gateway " + peer + L" could not reach the device: " +
                     ExceptionText(s.exception) + L" for " + Span(request) +
                     (write && !RulesOutTheWrite(s.exception) ? kMaybeWritten : L"");
            GoDown(Why(s, wait), true);
            return Error::TargetUnavailable;
        case Reason::BadRequest:
            // Refused before anything was sent: a request the library should not have made.
            reason = L"the request for " + Span(request) + L" to " + peer + L" was refused (" +
                     text::Widen(s.text) + L")" + (write ? kNothingWritten : L"");
            return Error::Internal;
        case Reason::Cancelled:
            reason = std::wstring(kInterrupted) +
                     (sent ? L" before " + peer + L" answered"
                           : L" before the request for " + Span(request) + L" could be sent to " +
                                 peer) +
                     outcome;
            if (!transport_->IsOpen()) {
                // Not the device's failure: the next call reconnects at once.
                state_ = State::Down;
                nextAttempt_ = Now();
                why_ = kInterrupted;
            }
            return Error::TargetUnavailable;
        case Reason::Timeout:
            if (!sent) {
                // The line was not free (busy with another resource's request, or not silent)
                // by the deadline: nothing went out.
                reason = text::Widen(s.text) + outcome;
                if (!transport_->IsOpen()) {
                    GoDown(Why(s, wait));
                }
                return Error::TargetUnavailable;
            }
            reason = peer + L" did not answer within " + Milliseconds(wait) + outcome;
            break;
        case Reason::BadReply:
            // The engine's text names the check the reply failed.
            reason = text::Widen(s.text) + outcome;
            break;
        case Reason::ConnectFailed:
            if (TlsFailure(s)) {
                // TLS 1.3: the server's verdict on our certificate comes with the first exchange.
                reason = text::Widen(s.text) + outcome;
                GoDown(text::Widen(s.text));
                return Error::TargetUnavailable;
            }
            [[fallthrough]];
        default:
            reason = L"the connection to " + peer + L" was lost (" + Why(s, wait) + L")" + outcome;
            break;
    }
    GoDown(Why(s, wait));
    return Error::TargetUnavailable;
}

}  // namespace zal::access::modbus
