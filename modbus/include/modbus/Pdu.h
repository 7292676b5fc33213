#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "modbus/Status.h"

// Modbus PDUs: function codes, limits, exception codes, requests as a client builds them and a
// server takes them apart, and the checks of a reply against its request.
namespace zal::modbus {

enum class Function : std::uint8_t {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16,
};

// The most one request may carry, as the Modbus application protocol sets them.
inline constexpr std::uint16_t kMaxReadRegisters = 125;
inline constexpr std::uint16_t kMaxReadBits = 2000;
inline constexpr std::uint16_t kMaxWriteRegisters = 123;
inline constexpr std::uint16_t kMaxWriteBits = 1968;
// A PDU is at most 253 bytes: function code and data.
inline constexpr std::size_t kMaxPduSize = 253;
// Set in the function code of an exception reply.
inline constexpr std::uint8_t kExceptionFlag = 0x80;

// Exception codes.
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;
inline constexpr std::uint8_t kServerDeviceFailure = 0x04;
inline constexpr std::uint8_t kAcknowledge = 0x05;
inline constexpr std::uint8_t kServerDeviceBusy = 0x06;
inline constexpr std::uint8_t kNegativeAcknowledge = 0x07;
inline constexpr std::uint8_t kMemoryParityError = 0x08;
inline constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
inline constexpr std::uint8_t kGatewayTargetFailed = 0x0B;

// "illegal data address" for 2, "gateway target device failed to respond" for 11, and so on;
// "not defined" for a code without a name.
const char* ExceptionName(std::uint8_t code);
// 0x0A and 0x0B: a gateway answered for a device that it could not reach.
inline bool IsGatewayException(std::uint8_t code) {
    return code == kGatewayPathUnavailable || code == kGatewayTargetFailed;
}

// True for 1, 2, 3, 4, 5, 6, 15 and 16.
bool IsSupported(std::uint8_t function);
// Coils and discrete inputs (1, 2, 5, 15).
bool IsBitFunction(Function function);
bool IsWriteFunction(Function function);
// "read HR", "write coil", ... as a trace line names a function.
const char* FunctionName(Function function);

struct ParsedRequest;

// One request of a supported function, with its PDU. Building checks the limits, so a Request
// always fits a frame.
class Request {
public:
    // A read of `count` registers (3, 4) or bits (1, 2) from `address`. Nothing, with the reason
    // in `why`, for a count outside 1..125 (registers) or 1..2000 (bits), a range past address
    // 65535 or a function that does not read.
    static std::optional<Request> Read(Function function, std::uint16_t address,
                                       std::uint16_t count, std::string* why = nullptr);
    static Request WriteSingleCoil(std::uint16_t address, bool on);
    static Request WriteSingleRegister(std::uint16_t address, std::uint16_t value);
    // Bits one byte each, any non-zero byte is on. 1..1968 bits.
    static std::optional<Request> WriteCoils(std::uint16_t address,
                                             std::span<const std::uint8_t> bits,
                                             std::string* why = nullptr);
    // 1..123 registers.
    static std::optional<Request> WriteRegisters(std::uint16_t address,
                                                 std::span<const std::uint16_t> values,
                                                 std::string* why = nullptr);

    // Server side: a request PDU as a client sent it. An unsupported function gets exception 1;
    // a PDU of the wrong length, a quantity out of range, a byte count that does not match or a
    // single coil value other than 0x0000/0xFF00 exception 3; a range past 65535 exception 2.
    static ParsedRequest Parse(std::span<const std::uint8_t> pdu);

    Function function() const { return function_; }
    std::uint16_t Address() const { return address_; }
    // Registers or bits; 1 for the single writes.
    std::uint16_t Count() const { return count_; }
    // The last address the request touches.
    std::uint16_t Last() const { return static_cast<std::uint16_t>(address_ + count_ - 1u); }
    bool IsWrite() const { return IsWriteFunction(function_); }
    bool IsBits() const { return IsBitFunction(function_); }
    std::span<const std::uint8_t> Pdu() const { return {pdu_.data(), size_}; }
    // The PDU size of the normal reply: a read's byte count and data, a write's echo.
    std::size_t ReplySize() const;
    // The data a write carries: registers (6, 16) or bits (5, 15), one value a bit.
    void WrittenRegisters(std::span<std::uint16_t> out) const;
    void WrittenBits(std::span<std::uint8_t> out) const;

private:
    Request() = default;
    // The function, address and count, and the PDU's first five bytes: function, address, `word`.
    static Request Head(Function function, std::uint16_t address, std::uint16_t count,
                        std::uint16_t word);

    std::array<std::uint8_t, kMaxPduSize> pdu_{};
    std::uint8_t size_ = 0;
    Function function_ = Function::ReadHoldingRegisters;
    std::uint16_t address_ = 0;
    std::uint16_t count_ = 0;
};

// A request PDU taken apart by a server: the request, or the exception that answers it.
struct ParsedRequest {
    std::optional<Request> request;
    std::uint8_t exception = 0;  // set when `request` is not
};

// The size of the reply PDU that begins with `start`, from its function code and byte count:
// 0 while more bytes are needed to tell, nothing for a function code no reply of a supported
// function has.
std::optional<std::size_t> ReplyPduSize(std::span<const std::uint8_t> start);
// The same for a request PDU, as a server frames an RTU request by its length: the supported
// functions and a few others of fixed layout; nothing for the rest.
std::optional<std::size_t> RequestPduSize(std::span<const std::uint8_t> start);

// Checks a complete reply PDU against its request: Ok; Exception or GatewayException with the
// code (exception code 0, or not exactly one code byte, is a bad reply); else BadReply naming
// the check: the function, the PDU's length, the byte count, a write's echo. Unused high bits of
// the last byte of a bit read are tolerated. The text says what was found and what was expected.
Status CheckReplyPdu(const Request& request, std::span<const std::uint8_t> pdu);

// The values of a read reply that passed CheckReplyPdu: `out` takes request.Count() registers,
// or bits one byte each (0 or 1).
void ReplyRegisters(std::span<const std::uint8_t> pdu, std::span<std::uint16_t> out);
void ReplyBits(std::span<const std::uint8_t> pdu, std::span<std::uint8_t> out);

// Big-endian 16-bit words as Modbus puts them on the wire.
inline std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}
inline void PutWord(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

}  // namespace zal::modbus
