/*
 * Blocks on one or two descriptors with ppoll and turns the outcome into a WaitResult. The checks
 * run in a fixed order: a failed call, then the wake-up descriptor, then the timeout, then the
 * descriptor itself. A separate helper prints a duration for messages.
 */
#include "Wait.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace zal::modbus::detail {

WaitResult WaitFor(int fd, short events, int wakeFd, Deadline until) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        // Worked out anew on each pass, so that a signal which interrupts the wait does not
        // lengthen it.
        const auto left = until - SteadyClock::now();
        const auto ns = left.count() <= 0
                            ? 0
                            : std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<std::time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        const int ready = ::ppoll(fds, count, &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {Woken::Failed, 0, errno};
        }
        if (count == 2 && (fds[1].revents & POLLNVAL) != 0) {
            return {Woken::Failed, 0, EBADF};  // the wake-up descriptor was closed
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            return {Woken::Cancelled, 0, 0};
        }
        if (ready == 0) {
            return {Woken::Timeout, 0, 0};
        }
        if (fds[0].revents != 0) {
            return {Woken::Ready, fds[0].revents, 0};
        }
    }
}

std::string Milliseconds(SteadyClock::duration duration) {
    const double ms = std::chrono::duration<double, std::milli>(duration).count();
    char text[32];
    // Whole values and those from 10 up are printed without a decimal: 12.4 gives "12 ms", 3 gives
    // "3 ms", 1.5 keeps its "1.5 ms".
    if (ms >= 10 || ms == static_cast<double>(static_cast<long long>(ms))) {
        std::snprintf(text, sizeof text, "%.0f ms", ms);
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", ms);
    }
    return text;
}

}  // namespace zal::modbus::detail
