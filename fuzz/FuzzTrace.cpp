// Any trace event, as the input makes it, through the text line and the capture: the first byte
// chooses the framing, the direction, whether a failure comes with it and which of four clients
// sends it; the second where the request's bytes end and the event's bytes begin. A line must
// begin with its time and direction and end with exactly the event's bytes in hex, whatever the
// bytes are (a reply that does not fit its request is never read past its end), and the capture
// must take every event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "modbus/trace/PcapTrace.h"
#include "modbus/trace/TextTrace.h"

namespace {

using namespace zal::modbus;

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += i == 0 ? "" : " ";
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

trace::PcapTrace& Capture() {
    static const std::unique_ptr<trace::PcapTrace> capture = [] {
        std::string error;
        auto sink = trace::OpenPcapTrace("/dev/null", error);
        if (!sink) {
            std::abort();
        }
        return sink;
    }();
    return *capture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    static const Status kFailures[] = {
        Status::BadReply(Check::ByteCount, "byte count"),
        Status::Failure(Reason::Timeout, "did not answer"),
    };
    const std::span<const std::uint8_t> rest(data + 2, size - 2);
    const std::size_t split = std::min<std::size_t>(data[1], rest.size());
    TraceEvent event;
    event.timeNs = 1'000'000'000;
    event.framing = (data[0] & 1) != 0 ? Framing::Rtu : Framing::Mbap;
    event.direction = static_cast<Direction>((data[0] >> 1) & 3);
    event.failure = (data[0] & 8) != 0 ? &kFailures[(data[0] >> 4) & 1] : nullptr;
    event.source = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(1 + (data[0] >> 6)));
    event.peer = "fuzz:502";
    event.request = rest.first(split);
    event.bytes = rest.subspan(split);
    event.waitUs = 17;

    const std::string line = trace::TraceLine(event, event.timeNs);
    const char direction = event.direction == Direction::Sent     ? '>'
                           : event.direction == Direction::Failed ? '!'
                                                                  : '<';
    if (line.rfind(std::string("0.000000 ") + direction + " fuzz:502 ", 0) != 0) {
        std::abort();
    }
    if (!event.bytes.empty()) {
        const std::string tail = " | " + Hex(event.bytes);
        if (line.size() < tail.size() ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
            std::abort();
        }
    }
    Capture().OnTrace(event);
    return 0;
}
