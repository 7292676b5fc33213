#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "modbus/Stream.h"

// Modbus RTU on a serial line: a terminal device in raw mode, opened exclusively, with the line's
// timing (the silence of 3.5 characters before each request) and, for RS-485 adapters that give
// back what they send, the echo read back and compared.
namespace zal::modbus {

enum class Parity : std::uint8_t { None, Even, Odd };

struct SerialSettings {
    std::string device;  // "/dev/ttyUSB0"
    std::uint32_t baud = 19200;
    Parity parity = Parity::Even;
    std::uint8_t dataBits = 8;  // 7 or 8
    std::uint8_t stopBits = 1;  // 1 or 2
    bool echo = false;          // the line gives back every byte sent
};

// Every rate the Linux termios interface offers, from 50 to 4,000,000 baud.
std::span<const std::uint32_t> BaudRates();
// "50, 75, 110, ..., 4000000".
std::string BaudRateList();
// "none", "even", "odd".
const char* ParityName(Parity parity);
// "19200 baud 8E1".
std::string SettingsText(const SerialSettings& settings);
// False, with the reason, for a rate not in BaudRates() (the text gives the list), data bits
// other than 7 or 8, stop bits other than 1 or 2. A rate is never replaced by another.
bool CheckSerialSettings(const SerialSettings& settings, std::string& reason);
// The bits of one character: start bit, data bits, parity bit, stop bits.
unsigned CharacterBits(const SerialSettings& settings);
// The silence before a frame: 3.5 character times, and a fixed 1750 µs above 19,200 baud.
std::chrono::microseconds SilenceInterval(const SerialSettings& settings);

class SerialStream final : public Stream {
public:
    explicit SerialStream(SerialSettings settings);
    ~SerialStream() override { Close(); }
    SerialStream(const SerialStream&) = delete;
    SerialStream& operator=(const SerialStream&) = delete;

    const SerialSettings& Settings() const { return settings_; }

    const std::string& Peer() const override { return settings_.device; }
    bool IsOpen() const override { return fd_ >= 0; }
    int Descriptor() const override { return fd_; }
    // Opens the device at once or fails at once: a path that is missing, a directory, a regular
    // file, a pipe or another non-terminal, a device held by another program (InUse: "... is in
    // use by another program"), a terminal that refuses the settings or does not keep them (a
    // pseudo-terminal gets only the rate and stop bits: it has no data bits and parity). Holds the
    // device exclusively (TIOCEXCL and flock) until Close.
    Status StartOpen() override;
    Status ContinueOpen(Deadline until) override;
    void Close() override;
    // Drops the input that arrived unasked, then waits until the line has been silent for
    // SilenceInterval (fails at once when the deadline comes before that).
    Status Prepare(Deadline deadline, std::span<std::uint8_t> dropped,
                   std::size_t& discarded) override;
    Status Write(std::span<const std::uint8_t> bytes, Deadline deadline) override;
    // Closed, the device closed, when the line hangs up (a pseudo-terminal's other end closed,
    // an adapter unplugged).
    Status Read(std::span<std::uint8_t> into, std::size_t& got, Deadline until) override;
    std::size_t ReadNow(std::span<std::uint8_t> into) override;
    // Drops the input; the next request waits for the silence afresh.
    void Discard() override;
    bool Echoes() const override { return settings_.echo; }

    // Waits until every byte written has left the port, by `deadline`.
    Status Drain(Deadline deadline);
    // Drops what was received and not read, and what waits to go out.
    void Flush();

private:
    Status OpenFailure(Reason reason, std::string text, int error = 0);
    Status HungUp();

    SerialSettings settings_;
    std::chrono::microseconds silence_;
    std::chrono::nanoseconds characterTime_;
    int fd_ = -1;
    // When the line was last busy: the last byte read, or when the last write has left.
    Deadline lastActivity_{};
};

}  // namespace zal::modbus
