#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "modbus/Client.h"
#include "test_support/ServerProcess.h"

// What the stream tests share: deadlines, the peers that are not ours, and a process whose new
// descriptors are numbered above 1024.
namespace zal::modbus::testing {

inline Deadline In(std::chrono::milliseconds ms) {
    return SteadyClock::now() + ms;
}
inline Deadline Later() {
    return In(std::chrono::seconds(10));
}

// The values modbus_peer_server serves.
inline std::uint16_t PeerHoldingRegister(std::uint16_t address) {
    return static_cast<std::uint16_t>(0x1000 + address);
}
inline std::uint16_t PeerInputRegister(std::uint16_t address) {
    return static_cast<std::uint16_t>(0x8000 + address);
}

// pymodbus's peer holds Pieces of the test project at HR 102..109.
inline const std::vector<std::uint16_t> kPymodbusPieces{10, 20, 30, 40, 50, 60, 70, 0xFFB0};

inline bool HavePymodbus() {
    return std::system(ZAL_SYSTEM_PYTHON " -c 'import pymodbus' 2>/dev/null") == 0;
}

// The name of a case on a loopback address: "IPv4" or "IPv6".
inline std::string AddressFamily(const ::testing::TestParamInfo<const char*>& address) {
    return std::string(address.param) == "::1" ? "IPv6" : "IPv4";
}

// The libmodbus peer with these arguments, started and ready, or nothing with the reason.
inline std::unique_ptr<test_support::ServerProcess> StartPeer(std::vector<std::string> arguments,
                                                              bool port, std::string& error) {
    auto peer =
        std::make_unique<test_support::ServerProcess>(ZAL_MODBUS_PEER_SERVER, std::move(arguments));
    peer->PassPort(port);
    if (!peer->Start()) {
        error = peer->Error();
        return nullptr;
    }
    return peer;
}

// Holds descriptors until the lowest free one is above 1024, after raising the soft limit on
// open files if it must and may; Ok() is false when it cannot.
class HighDescriptors {
public:
    HighDescriptors() {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
            old_ = limit;
            limit.rlim_cur = 1200;
            raised_ = setrlimit(RLIMIT_NOFILE, &limit) == 0;
        }
        for (;;) {
            const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) {
                break;
            }
            held_.push_back(fd);
            if (fd > 1030) {
                ok_ = true;
                break;
            }
        }
    }
    ~HighDescriptors() {
        for (int fd : held_) {
            ::close(fd);
        }
        if (raised_) {
            setrlimit(RLIMIT_NOFILE, &old_);
        }
    }
    HighDescriptors(const HighDescriptors&) = delete;
    HighDescriptors& operator=(const HighDescriptors&) = delete;
    bool Ok() const { return ok_; }

private:
    std::vector<int> held_;
    rlimit old_{};
    bool raised_ = false;
    bool ok_ = false;
};

}  // namespace zal::modbus::testing
