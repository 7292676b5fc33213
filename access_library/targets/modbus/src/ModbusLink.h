#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "access_library/targets/modbus/ModbusTransport.h"
#include "access_library/text/Errors.h"

namespace zal::access::modbus {

using TimePoint = std::chrono::steady_clock::time_point;

struct LinkSettings {
    std::string peer;     // "127.0.0.1:1502", "/dev/ttyUSB0 unit 5", for the texts
    bool serial = false;  // a serial line, whose loss is a hang-up
    // Modbus/TCP Security: the engine's texts of a failed handshake are kept whole, and exception
    // 1 is the device's access rules refusing our certificate's role.
    bool tls = false;
    std::chrono::milliseconds timeout{50};
    std::chrono::milliseconds backoff{100};
    std::chrono::milliseconds backoffMax{2000};
};

// When a call's waits end, and the budget that ends them, as a text names it once it ran out:
// "the call's 50 ms" (timeout_ms) or "the open's 500 ms" (open_timeout_ms).
struct Deadline {
    TimePoint at;
    const wchar_t* budget = L"call";
    std::chrono::milliseconds length{};
};

// The connection to one device and when it may be tried again. Every wait ends by a deadline the
// caller gives (one per library call, shared by a reconnect and the call's requests). After a
// timeout, a reply that does not fit or a lost connection the connection is closed, so a late
// reply can only reach a dead socket, and the link is down for a backoff that doubles with every
// failure in a row up to a cap; the first successful request ends the series. A gateway that
// answers for a device it could not reach (exception 10 or 11) keeps the connection, but that
// unit's link is down for the backoff as well. While down, calls fail at once, but on a transport
// that offers steps each of them gives a reconnect and a probe request in the background a look
// that does not wait, so the first call after the device answers again goes through, whatever
// the backoff says; a failure there only pauses the background for backoff_ms (100 ms at most).
// Once the backoff ran out, the next call reconnects within its own budget, as without steps. A
// call whose wait was woken (the wake-up descriptor) fails as interrupted and counts as no failure
// of the device.
class Link {
public:
    Link(LinkSettings settings, std::unique_ptr<Transport> transport, Clock clock);

    TimePoint Now() const { return clock_(); }
    std::chrono::milliseconds Timeout() const { return settings_.timeout; }
    const std::string& Peer() const { return settings_.peer; }

    // Connects by `deadline` whatever the backoff says (a user opens the resource). On failure
    // the link stays closed and `reason` says why.
    Error Open(TimePoint deadline, std::wstring& reason);
    // Drops the connection and forgets the failures.
    void Close();
    // The request a probe in the background sends while the link is down (one register or bit
    // the device has); HR 0 until set. Any answer of the device, an exception too, brings the
    // link up.
    void SetProbe(const Request& probe) { probe_ = probe; }

    // Makes the link ready for a call: at once when it is up; while it is down and the backoff
    // has not run out, fails at once (TargetUnavailable, saying why and when the next attempt
    // comes); else tries one reconnect by `deadline`. `reconnected` tells whether it connected
    // anew.
    Error Ready(TimePoint deadline, bool& reconnected, std::wstring& reason);

    // Sends one request and waits for its reply until `deadline`. With less than 1 ms left it
    // fails without sending, naming the budget that ran out. For a `write` every failure says what
    // became of it: one before the request left says kNothingWritten, one after it (no reply in
    // time, a reply that does not fit, the connection lost, an exception that does not rule the
    // write out) says kMaybeWritten. A Modbus exception keeps the link (TargetRefused).
    Error Send(const Deadline& deadline, const Request& request, std::span<std::uint16_t> registers,
               std::span<std::uint8_t> bits, bool write, std::wstring& reason);
    // The exception by which the device refused the last request Send sent (TargetRefused); 0
    // when the last Send ended otherwise.
    std::uint8_t LastException() const { return lastException_; }

private:
    enum class State { Closed, Up, Down };
    enum class Background { None, Connecting, Probing };

    // Starts a reconnect (or, on a connection that stayed, a probe) in the background.
    void BeginInBackground();
    // Looks at what goes on in the background without waiting (and sends the probe once
    // connected): Ok once the device answered, Pending, or why the attempt failed.
    Status AdvanceInBackground();

    // Starts or lengthens the backoff; closes the connection unless `keepConnection`.
    void GoDown(std::wstring why, bool keepConnection = false);
    // Why a connect failed, for the call's text.
    std::wstring Unreachable(const Status& status, std::chrono::microseconds waited) const;
    // The same, short, for the fail-fast text: "connection refused".
    std::wstring Why(const Status& status, std::chrono::microseconds waited) const;
    // Why a connect failed, for the fail-fast text: a failed TLS handshake's whole text.
    std::wstring ConnectWhy(const Status& status, std::chrono::microseconds waited) const;
    // Whether `status` is a TLS handshake's failure (or the server's verdict on our certificate
    // after it), whose engine text names the peer and says what to do.
    bool TlsFailure(const Status& status) const;

    LinkSettings settings_;
    std::unique_ptr<Transport> transport_;
    Clock clock_;
    State state_ = State::Closed;
    int failures_ = 0;  // failed attempts since the last success
    std::chrono::milliseconds delay_{0};
    TimePoint nextAttempt_{};
    std::wstring why_;  // the last failure, short: "connection refused"
    Background background_ = Background::None;
    TimePoint nextProbe_{};  // when the background may try again
    Request probe_{Function::ReadHoldingRegisters, 0, 1};
    std::uint8_t lastException_ = 0;
};

// The ends of a write's failure text: whether the device may have carried the write out.
inline constexpr const wchar_t* kNothingWritten = L"; nothing was written";
inline constexpr const wchar_t* kMaybeWritten =
    L"; the write may have been carried out: a read tells whether it was";

// What a TLS device's exception 1 (illegal function) means: Modbus/TCP Security servers answer a
// request the client's role may not make with it.
inline constexpr const wchar_t* kRoleRefused =
    L"the device's access rules refuse this request for the role in our certificate";

// The text of a call whose wait was woken by the wake-up descriptor.
inline constexpr const wchar_t* kInterrupted = L"the call was interrupted";

}  // namespace zal::access::modbus
