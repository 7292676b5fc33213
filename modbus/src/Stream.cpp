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
        Close();
        s = Status::Failure(Reason::Timeout, "cannot connect to " + Peer() + " within " +
                                                 detail::Milliseconds(deadline - start));
    }
    return s;
}

}  // namespace zal::modbus
