// Feeds arbitrary bytes to the RTU framer as a stream cut anywhere: the first byte sets the size
// of the pieces the stream arrives in, the second which side frames it (even: a server taking
// requests, odd: a client taking replies). Every frame found is 4..256 bytes long, framing the
// bytes so far at once gives the same answer as framing them as they came, a server's request of
// a supported function is as long as its function says, and no undecided stretch ever grows
// past the longest frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "modbus/Framing.h"
#include "modbus/Pdu.h"

namespace {

using namespace zal::modbus;

FrameScan Find(bool replies, std::span<const std::uint8_t> pending) {
    return replies ? RtuFramer::FindReply(pending) : RtuFramer::FindRequest(pending);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = data[0] == 0 ? 1 : data[0];
    const bool replies = (data[1] & 1) != 0;
    const std::span<const std::uint8_t> stream(data + 2, size - 2);
    std::vector<std::uint8_t> pending;
    std::size_t framed = 0;  // bytes of the stream taken as frames or dropped
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const auto next = stream.subspan(at, std::min(piece, stream.size() - at));
        pending.insert(pending.end(), next.begin(), next.end());
        for (;;) {
            const FrameScan scan = Find(replies, pending);
            if (scan.status == FrameStatus::NeedMore) {
                break;
            }
            if (scan.status == FrameStatus::Bad) {
                // A reader drops what it cannot frame and starts again after a silence.
                if (scan.failure.reason != Reason::BadReply || scan.failure.text.empty()) {
                    std::abort();
                }
                framed += pending.size();
                pending.clear();
                break;
            }
            if (scan.size < kMinRtuFrameSize || scan.size > kMaxRtuFrameSize ||
                scan.size > pending.size()) {
                std::abort();
            }
            // The frame is found by a prefix of itself alone, wherever the stream was cut.
            const auto frame = std::span<const std::uint8_t>(pending).first(scan.size);
            const FrameScan alone = Find(replies, frame);
            if (alone.status != FrameStatus::Complete || alone.size != scan.size) {
                std::abort();
            }
            if (!replies && IsSupported(frame[1])) {
                const auto pduSize = RequestPduSize(frame.subspan(1));
                if (!pduSize || *pduSize + 3 != scan.size) {
                    std::abort();
                }
            } else if (!replies && !RtuFramer::CrcFits(frame)) {
                std::abort();  // a frame of unknown layout ends where its CRC fits
            }
            framed += scan.size;
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(scan.size));
        }
        if (pending.size() >= kMaxRtuFrameSize) {
            std::abort();
        }
    }
    if (framed + pending.size() != stream.size()) {
        std::abort();
    }
    return 0;
}
