#include "ModbusLink.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "access_library/text/TextConvert.h"

namespace zal::access::modbus {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr microseconds kLeastWait = milliseconds(1);

bool IsException(int error) {
    return error > MODBUS_ENOBASE && error <= EMBXGTAR;
}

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

bool IsBadReply(int error) {
    return error == EMBBADDATA || error == EMBBADEXC || error == EMBUNKEXC || error == EMBBADCRC ||
           error == EMBBADSLAVE;
}

std::wstring Milliseconds(microseconds waited) {
    const auto ms = std::max<std::int64_t>(1, (waited.count() + 500) / 1000);
    return std::to_wstring(ms) + L" ms";
}

// Why a connect or request failed, short enough for the fail-fast text.
std::wstring Why(int error, microseconds waited) {
    switch (error) {
        case ETIMEDOUT:
            return L"no answer within " + Milliseconds(waited);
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
    if (IsBadReply(error)) {
        return L"a reply that does not fit the request";
    }
    return L"system error " + std::to_wstring(error);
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

const char* ExceptionName(int exception) {
    switch (exception) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "server device failure";
        case 5:
            return "acknowledge";
        case 6:
            return "server device busy";
        case 7:
            return "negative acknowledge";
        case 8:
            return "memory parity error";
        case 10:
            return "gateway path unavailable";
        case 11:
            return "gateway target device failed to respond";
        default:
            break;
    }
    return "not defined";
}

Link::Link(LinkSettings settings, std::unique_ptr<Transport> transport, Clock clock)
    : settings_(std::move(settings)), transport_(std::move(transport)), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return std::chrono::steady_clock::now(); };
    }
}

std::wstring Link::Unreachable(int error, microseconds waited) const {
    return L"the target " + text::Widen(settings_.peer) + L" cannot be reached (" +
           Why(error, waited) + L")";
}

Error Link::Open(TimePoint deadline, std::wstring& reason) {
    Close();
    const auto wait = duration_cast<microseconds>(deadline - Now());
    if (const int error = transport_->Connect(wait); error != 0) {
        transport_->Disconnect();
        reason = Unreachable(error, wait);
        return Error::TargetUnavailable;
    }
    state_ = State::Up;
    return Error::Success;
}

void Link::Close() {
    transport_->Disconnect();
    state_ = State::Closed;
    failures_ = 0;
    delay_ = milliseconds(0);
    why_.clear();
}

void Link::GoDown(std::wstring why) {
    transport_->Disconnect();
    ++failures_;
    delay_ = failures_ == 1 ? settings_.backoff : std::min(delay_ * 2, settings_.backoffMax);
    nextAttempt_ = Now() + delay_;
    why_ = std::move(why);
    state_ = State::Down;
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
    if (now < nextAttempt_) {
        reason = L"the target " + text::Widen(settings_.peer) + L" is not connected (" + why_ +
                 L", " + std::to_wstring(failures_) +
                 (failures_ == 1 ? L" attempt" : L" attempts") + L"); next attempt in " +
                 Seconds(duration_cast<milliseconds>(nextAttempt_ - now));
        return Error::TargetUnavailable;
    }
    const auto wait = duration_cast<microseconds>(deadline - now);
    if (const int error = transport_->Connect(wait); error != 0) {
        reason = Unreachable(error, wait);
        GoDown(Why(error, wait));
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
    const auto wait = duration_cast<microseconds>(deadline.at - Now());
    if (wait < kLeastWait) {
        reason = L"the " + std::wstring(deadline.budget) + L"'s " + Milliseconds(deadline.length) +
                 L" ran out before the request for " + Span(request) + L" could be sent to " +
                 peer + (write ? kNothingWritten : L"");
        return Error::TargetUnavailable;
    }
    const int error = transport_->Transact(request, registers, bits, wait);
    if (error == 0 || IsException(error)) {
        // The device answered: the link works.
        failures_ = 0;
        delay_ = milliseconds(0);
        if (error == 0) {
            return Error::Success;
        }
        const int exception = error - MODBUS_ENOBASE;
        reason = L"the target refused the request: Modbus exception " + std::to_wstring(exception) +
                 L" (" + text::Widen(ExceptionName(exception)) + L") for " + Span(request) +
                 (write && !RulesOutTheWrite(exception) ? kMaybeWritten : L"");
        return Error::TargetRefused;
    }
    if (error == EMBMDATA) {
        // libmodbus checks the size before it sends anything.
        reason = L"libmodbus refused the request for " + Span(request) + L" as too large" +
                 (write ? kNothingWritten : L"");
        return Error::Internal;
    }
    // The request may have reached the device, whatever became of the reply.
    const std::wstring maybe = write ? kMaybeWritten : L"";
    if (error == ETIMEDOUT) {
        reason = peer + L" did not answer within " + Milliseconds(wait) + maybe;
    } else if (IsBadReply(error)) {
        reason = peer + L" sent a reply that does not fit the request" + maybe;
    } else {
        reason = L"the connection to " + peer + L" was lost (" + Why(error, wait) + L")" + maybe;
    }
    GoDown(Why(error, wait));
    return Error::TargetUnavailable;
}

}  // namespace zal::access::modbus
