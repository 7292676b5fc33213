#pragma once

#include <poll.h>

#include <chrono>
#include <string>

#include "modbus/Status.h"

// The one wait of the engine's streams: poll() on a descriptor and the wake-up descriptor until
// an absolute deadline (ppoll, for a resolution finer than a millisecond).
namespace zal::modbus::detail {

enum class Woken { Ready, Timeout, Cancelled, Failed };

struct WaitResult {
    Woken woken = Woken::Ready;
    short revents = 0;  // Ready: the descriptor's events
    int error = 0;      // Failed: the errno of poll
};

// Waits until `fd` has one of `events` (or an error or hang-up), `wakeFd` (when >= 0) is
// readable, or `until` comes; with `until` in the past it only looks. A readable wake-up
// descriptor wins over a ready `fd`.
WaitResult WaitFor(int fd, short events, int wakeFd, Deadline until);

// Milliseconds as a text, "50 ms", "1.5 ms", for the texts of timeouts.
std::string Milliseconds(SteadyClock::duration duration);

// The text of a cancelled wait.
inline constexpr const char* kCancelledText = "cancelled";

}  // namespace zal::modbus::detail
