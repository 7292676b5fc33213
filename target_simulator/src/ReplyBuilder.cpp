/*
 * Has libmodbus build the replies and catches their bytes: its context writes to one end of a
 * local socket pair and Take reads them from the other. Make sets up the context and the pair;
 * Reply and Exception each hand over one request and empty the socket before they return, so
 * replies do not mix.
 */
#include "target_simulator/ReplyBuilder.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "target_simulator/Requests.h"

namespace zal::sim {
namespace {

// The request in a zero-filled buffer of full frame size, as libmodbus gets a bare pointer and may
// look at bytes behind a short frame. Longer frames are cut.
std::array<std::uint8_t, kMaxAduSize> Padded(std::span<const std::uint8_t> frame) {
    std::array<std::uint8_t, kMaxAduSize> buffer{};
    std::memcpy(buffer.data(), frame.data(), std::min(frame.size(), buffer.size()));
    return buffer;
}

}  // namespace

std::unique_ptr<ReplyBuilder> ReplyBuilder::Make(modbus::Framing framing, std::string& reason) {
    // Owned from here on, so the destructor frees the context if socketpair fails.
    std::unique_ptr<ReplyBuilder> builder(new ReplyBuilder());
    // The address or device only names the context's backend; nothing connects to it or opens
    // it.
    builder->context_ = framing == modbus::Framing::Mbap
                            ? modbus_new_tcp("127.0.0.1", 502)
                            : modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
    if (builder->context_ == nullptr) {
        reason = std::string("libmodbus: ") + modbus_strerror(errno);
        return nullptr;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        reason = std::string("socketpair: ") + std::strerror(errno);
        return nullptr;
    }
    builder->libmodbusEnd_ = fds[0];
    builder->ourEnd_ = fds[1];
    modbus_set_socket(builder->context_, builder->libmodbusEnd_);
    return builder;
}

ReplyBuilder::~ReplyBuilder() {
    if (context_ != nullptr) {
        modbus_free(context_);  // does not close the socket it was given
    }
    for (int fd : {libmodbusEnd_, ourEnd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Reads without blocking until the socket is empty; the result is empty if libmodbus wrote
// nothing.
std::vector<std::uint8_t> ReplyBuilder::Take() {
    std::vector<std::uint8_t> reply;
    std::array<std::uint8_t, 512> buffer{};
    for (;;) {
        const ssize_t n = recv(ourEnd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        reply.insert(reply.end(), buffer.begin(), buffer.begin() + n);
    }
    return reply;
}

std::vector<std::uint8_t> ReplyBuilder::Reply(std::span<const std::uint8_t> frame,
                                              modbus_mapping_t* mapping) {
    const auto request = Padded(frame);
    // The length is that of the frame, not of the padded buffer.
    modbus_reply(context_, request.data(), static_cast<int>(frame.size()), mapping);
    return Take();
}

std::vector<std::uint8_t> ReplyBuilder::Exception(std::span<const std::uint8_t> frame,
                                                  std::uint8_t code) {
    const auto request = Padded(frame);
    modbus_reply_exception(context_, request.data(), code);
    return Take();
}

}  // namespace zal::sim
