/*
 * Joins the two steps of opening into one call with a deadline: StartOpen begins, ContinueOpen
 * waits, and an open still pending after that is closed and reported as a timeout.
 */
#include "modbus/Stream.h"

#include "Wait.h"

namespace zal::modbus {

Status Stream::Open(Deadline deadline) {
    const Deadline start = SteadyClock::now();
    Status s = StartOpen();
    if (s.reason == Reason::Pending) {
        s = ContinueOpen(deadline);
    }
    if (s.reason == Reason::Pending) {
        std::string text = OpenTimeoutText(deadline - start);
        Close();
        s = Status::Failure(Reason::Timeout, std::move(text));
    }
    return s;
}

std::string Stream::OpenTimeoutText(SteadyClock::duration budget) const {
    return "cannot connect to " + Peer() + " within " + detail::Milliseconds(budget);
}

}  // namespace zal::modbus
