#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <modbus.h>

#include "modbus/Framing.h"

// libmodbus builds every reply of the simulator, framed as Modbus TCP or RTU (with libmodbus's
// own CRC): it "sends" through one end of a socketpair and the simulator takes the bytes from the
// other end, so that it can send, delay, cut or corrupt them as it likes. Client sockets and the
// serial line never pass through libmodbus.
namespace zal::sim {

class ReplyBuilder {
public:
    // Replies in frames of `framing`. Nothing, with the reason, when the context or the
    // socketpair cannot be made.
    static std::unique_ptr<ReplyBuilder> Make(modbus::Framing framing, std::string& reason);
    static std::unique_ptr<ReplyBuilder> Make(std::string& reason) {
        return Make(modbus::Framing::Mbap, reason);
    }
    ~ReplyBuilder();
    ReplyBuilder(const ReplyBuilder&) = delete;
    ReplyBuilder& operator=(const ReplyBuilder&) = delete;

    // The reply libmodbus gives to `frame` (a complete request frame whose PDU passed
    // CheckRequest) from `mapping`; a write request changes the mapping. Empty when libmodbus
    // gives none (an RTU broadcast).
    std::vector<std::uint8_t> Reply(std::span<const std::uint8_t> frame, modbus_mapping_t* mapping);
    // The exception reply `code` to `frame`.
    std::vector<std::uint8_t> Exception(std::span<const std::uint8_t> frame, std::uint8_t code);

private:
    ReplyBuilder() = default;
    // Copies the frame into a buffer of the largest frame's size, so that libmodbus never reads
    // past it, and takes back what libmodbus sent.
    std::vector<std::uint8_t> Take();

    modbus_t* context_ = nullptr;
    int libmodbusEnd_ = -1;
    int ourEnd_ = -1;
};

}  // namespace zal::sim
