// Feeds arbitrary bytes to the simulator's request path as a client's stream, framed by the
// engine's MBAP framer: the first byte sets the size of the pieces the stream arrives in. Every
// frame found must be 8..260 bytes with its length field, every Modbus frame must get an answer
// (libmodbus's reply or an exception) of at most 260 bytes with the request's transaction id, and
// whatever is left unframed is less than a frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "access_library/targets/simulated/TestProject.h"
#include "target_simulator/ReplyBuilder.h"
#include "target_simulator/Requests.h"
#include "target_simulator/ServedProject.h"
#include "target_simulator/Server.h"
#include "target_simulator/Startup.h"

namespace {

using namespace zal;

struct Served {
    std::unique_ptr<sim::ServedProject> project;
    std::unique_ptr<sim::ReplyBuilder> builder;
};

Served& TheTestProject() {
    static Served served = [] {
        std::string reason;
        const auto layout = sim::ReadSymbolsFile(ZAL_TEST_SYMBOLS_FILE, reason);
        if (!layout) {
            std::abort();
        }
        const access::SimulatedProject values = access::TestProject();
        Served s{sim::ServedProject::Make(*layout, &values, {}, 0, reason),
                 sim::ReplyBuilder::Make(reason)};
        if (!s.project || !s.builder) {
            std::abort();
        }
        return s;
    }();
    return served;
}

void Serve(std::span<const std::uint8_t> frame) {
    if (frame.size() < modbus::kMbapHeaderSize + 1 || frame.size() > sim::kMaxAduSize ||
        frame.size() != 6u + static_cast<std::size_t>((frame[4] << 8) | frame[5])) {
        std::abort();
    }
    const auto request = sim::TakeApart(modbus::Framing::Mbap, frame);
    if (!request) {
        return;  // not Modbus: the server ignores it
    }
    Served& served = TheTestProject();
    const sim::RequestCheck check = sim::CheckRequest(request->pdu);
    if (!check.range && check.exception == 0) {
        std::abort();
    }
    const std::vector<std::uint8_t> reply =
        sim::ReplyTo(frame, check, *served.project, *served.builder);
    if (reply.size() < 9 || reply.size() > sim::kMaxAduSize || reply[0] != frame[0] ||
        reply[1] != frame[1]) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] == 0 ? 1 : data[0];
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    std::vector<std::uint8_t> pending;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const auto next = stream.subspan(at, std::min(piece, stream.size() - at));
        pending.insert(pending.end(), next.begin(), next.end());
        for (;;) {
            const modbus::FrameScan scan = modbus::MbapFramer::Find(pending);
            if (scan.status == modbus::FrameStatus::Bad) {
                return 0;  // the simulator drops the client here
            }
            if (scan.status == modbus::FrameStatus::NeedMore) {
                break;
            }
            Serve(std::span<const std::uint8_t>(pending).first(scan.size));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(scan.size));
        }
        if (pending.size() >= sim::kMaxAduSize) {
            std::abort();
        }
    }
    return 0;
}
