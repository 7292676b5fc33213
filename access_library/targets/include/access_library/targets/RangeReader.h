#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "access_library/symbols/Project.h"
#include "access_library/text/Errors.h"

// Raw reads of a range of registers or bits, for callers that read many variables of a device in
// few requests (the read plan). A target whose variables live on Modbus registers offers it
// beside its per-variable reads; it keeps its own policy (the link's backoff, the check after a
// reconnect) for these reads too.
namespace zal::access {

// One read request: `count` registers (HR, IR) or bits (CO, DI) of `unit` from `start` on.
struct RangeRequest {
    RegisterArea area = RegisterArea::HoldingRegisters;
    std::uint8_t unit = 1;
    std::uint16_t start = 0;
    std::uint16_t count = 0;

    friend bool operator==(const RangeRequest&, const RangeRequest&) = default;
};

// What became of one range read: the error (Success when every value came), and for a device that
// answered with a Modbus exception its code (2 for an illegal data address), else 0.
struct RangeResult {
    Error error = Error::Success;
    std::uint8_t exception = 0;

    friend bool operator==(const RangeResult&, const RangeResult&) = default;
};

// The Modbus exception by which a device says that it serves no such address.
inline constexpr std::uint8_t kIllegalDataAddress = 2;

class RangeReader {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~RangeReader() = default;

    // The unit the resource addresses.
    virtual std::uint8_t Unit() const = 0;
    // When one request made now must be answered: the resource's call timeout from now.
    virtual TimePoint RequestDeadline() const = 0;
    // Reads request.count registers into `registers` (register areas) or bits into `bits` (bit
    // areas, one byte of 0 or 1 each), whose size is request.count, waiting until `deadline` at
    // most. On failure the result says why and `reason` holds the text; the values are then
    // unspecified.
    virtual RangeResult ReadRange(const RangeRequest& request, std::span<std::uint16_t> registers,
                                  std::span<std::uint8_t> bits, TimePoint deadline,
                                  std::wstring& reason) = 0;
};

}  // namespace zal::access
