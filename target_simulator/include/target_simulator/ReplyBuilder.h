#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <modbus.h>

// libmodbus builds every reply of the simulator: it "sends" through one end of a socketpair and
// the simulator takes the bytes from the other end, so that it can send, delay, cut or corrupt
// them as it likes. Client sockets never pass through libmodbus.
namespace zal::sim {

class ReplyBuilder {
public:
    // Nothing, with the reason, when the context or the socketpair cannot be made.
    static std::unique_ptr<ReplyBuilder> Make(std::string& reason);
    ~ReplyBuilder();
    ReplyBuilder(const ReplyBuilder&) = delete;
    ReplyBuilder& operator=(const ReplyBuilder&) = delete;

    // The reply libmodbus gives to `frame` (a complete request that passed CheckRequest) from
    // `mapping`; a write request changes the mapping. Empty when libmodbus gives none.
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
