/*
 * Builds, parses and checks the PDUs of the four reads and four writes in kFunctions. A client
 * makes a Request through Read or one of the write builders, judges the answer with CheckReplyPdu
 * and then unpacks it with ReplyRegisters or ReplyBits. A server goes the other way, from
 * Request::Parse to WrittenRegisters or WrittenBits. ReplyPduSize and RequestPduSize tell the RTU
 * framer how long a PDU will be from its first bytes. The unpacking functions trust their input's
 * size, so the checks have to come first.
 */
#include "modbus/Pdu.h"

#include <algorithm>
#include <cstring>

namespace zal::modbus {
namespace {

// `bits` selects packed coils or 16-bit registers, and with them the data size and the quantity
// limit; `write` selects the layout of request and reply.
struct FunctionInfo {
    Function function;
    bool bits;
    bool write;
    const char* name;
};

// Support for a function is decided by this table. ReplyPduSize and RequestPduSize also name
// function codes of their own, so a new entry must fit the layouts there: a supported code they
// don't single out is taken to have 5 bytes.
constexpr FunctionInfo kFunctions[] = {
    {Function::ReadCoils, true, false, "read CO"},
    {Function::ReadDiscreteInputs, true, false, "read DI"},
    {Function::ReadHoldingRegisters, false, false, "read HR"},
    {Function::ReadInputRegisters, false, false, "read IR"},
    {Function::WriteSingleCoil, true, true, "write CO"},
    {Function::WriteSingleRegister, false, true, "write HR"},
    {Function::WriteMultipleCoils, true, true, "write CO"},
    {Function::WriteMultipleRegisters, false, true, "write HR"},
};

const FunctionInfo* Info(std::uint8_t code) {
    for (const FunctionInfo& f : kFunctions) {
        if (static_cast<std::uint8_t>(f.function) == code) {
            return &f;
        }
    }
    return nullptr;
}

// Bytes of data for `count` registers or bits.
std::size_t DataBytes(bool bits, std::uint16_t count) {
    // Bits are packed eight to a byte and rounded up: 10 bits need (10 + 7) / 8 = 2 bytes, while
    // 10 registers need 20.
    return bits ? (count + 7u) / 8u : 2u * count;
}

// `why` may be null when the caller does not want the reason.
void Say(std::string* why, const std::string& text) {
    if (why != nullptr) {
        *why = text;
    }
}

// Refuses a quantity outside 1..max or a range past 65535.
bool CheckRange(std::uint16_t address, std::size_t count, std::uint16_t max, const char* what,
                std::string* why) {
    // The count arrives as size_t, so an oversized span is refused at its real size; cut to 16
    // bits first, 65537 items would pass as 1.
    if (count < 1 || count > max) {
        Say(why, std::to_string(count) + " " + what + " (1 to " + std::to_string(max) +
                     " in one request)");
        return false;
    }
    // The sum may reach 65536, because the last item sits at address + count - 1: one register at
    // 65535 is accepted, two are not.
    if (address + count > 65536u) {
        Say(why, std::to_string(count) + " " + what + " from address " + std::to_string(address) +
                     " run past address 65535");
        return false;
    }
    return true;
}

std::string Hex2(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[value >> 4] + kDigits[value & 15];
}

}  // namespace

const char* ExceptionName(std::uint8_t code) {
    // Indexed by exception code. Codes 0 and 9 have no name and hold null; they and codes from 12
    // up come out as "not defined".
    static constexpr const char* kNames[] = {
        nullptr,
        "illegal function",
        "illegal data address",
        "illegal data value",
        "server device failure",
        "acknowledge",
        "server device busy",
        "negative acknowledge",
        "memory parity error",
        nullptr,
        "gateway path unavailable",
        "gateway target device failed to respond",
    };
    const char* name = code < std::size(kNames) ? kNames[code] : nullptr;
    return name != nullptr ? name : "not defined";
}

bool IsSupported(std::uint8_t function) {
    return Info(function) != nullptr;
}

// An unsupported function gives false here and in IsWriteFunction, so false alone does not prove a
// register function or a read.
bool IsBitFunction(Function function) {
    const FunctionInfo* info = Info(static_cast<std::uint8_t>(function));
    return info != nullptr && info->bits;
}

bool IsWriteFunction(Function function) {
    const FunctionInfo* info = Info(static_cast<std::uint8_t>(function));
    return info != nullptr && info->write;
}

const char* FunctionName(Function function) {
    const FunctionInfo* info = Info(static_cast<std::uint8_t>(function));
    return info != nullptr ? info->name : "function";
}

std::optional<Request> Request::Read(Function function, std::uint16_t address, std::uint16_t count,
                                     std::string* why) {
    const FunctionInfo* info = Info(static_cast<std::uint8_t>(function));
    // Write functions are refused as well as unknown ones, so a request built here is a read.
    if (info == nullptr || info->write) {
        Say(why, "function " + std::to_string(static_cast<int>(function)) + " does not read");
        return std::nullopt;
    }
    if (!CheckRange(address, count, info->bits ? kMaxReadBits : kMaxReadRegisters,
                    info->bits ? "bits" : "registers", why)) {
        return std::nullopt;
    }
    return Head(function, address, count, count);
}

// Fills the five bytes that all the supported requests begin with. `word` is what goes on the wire
// behind the address and `count` is how many items are meant: they are equal for reads and
// multiple writes, but a single write sends its value there and counts 1. Reading 2 holding
// registers from address 16 gives 03 00 10 00 02.
Request Request::Head(Function function, std::uint16_t address, std::uint16_t count,
                      std::uint16_t word) {
    Request r;
    r.function_ = function;
    r.address_ = address;
    r.count_ = count;
    r.pdu_[0] = static_cast<std::uint8_t>(function);
    PutWord(r.pdu_, 1, address);
    PutWord(r.pdu_, 3, word);
    r.size_ = 5;
    return r;
}

Request Request::WriteSingleCoil(std::uint16_t address, bool on) {
    // On is 0xFF00 and off is 0x0000; Parse refuses other values for a single coil.
    return Head(Function::WriteSingleCoil, address, 1, on ? 0xFF00 : 0x0000);
}

// Cannot fail, unlike the multiple writes: each 16-bit value is allowed, and one register fits at
// each address.
Request Request::WriteSingleRegister(std::uint16_t address, std::uint16_t value) {
    return Head(Function::WriteSingleRegister, address, 1, value);
}

// Takes one byte per coil, where nonzero means on, and packs them into the PDU.
std::optional<Request> Request::WriteCoils(std::uint16_t address,
                                           std::span<const std::uint8_t> bits, std::string* why) {
    if (!CheckRange(address, bits.size(), kMaxWriteBits, "bits", why)) {
        return std::nullopt;
    }
    // CheckRange has limited the size, so the cast loses nothing.
    const auto count = static_cast<std::uint16_t>(bits.size());
    Request r = Head(Function::WriteMultipleCoils, address, count, count);
    const std::size_t bytes = DataBytes(true, r.count_);
    r.pdu_[5] = static_cast<std::uint8_t>(bytes);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] != 0) {
            // The lowest address goes into the lowest bit. Coil 10 of the list lands in byte 6 +
            // 10 / 8 = 7 as bit 2. The OR only sets bits, so the data bytes must start out as
            // zero.
            r.pdu_[6 + i / 8] = static_cast<std::uint8_t>(r.pdu_[6 + i / 8] | (1u << (i % 8)));
        }
    }
    r.size_ = static_cast<std::uint8_t>(6 + bytes);
    return r;
}

std::optional<Request> Request::WriteRegisters(std::uint16_t address,
                                               std::span<const std::uint16_t> values,
                                               std::string* why) {
    if (!CheckRange(address, values.size(), kMaxWriteRegisters, "registers", why)) {
        return std::nullopt;
    }
    const auto count = static_cast<std::uint16_t>(values.size());
    Request r = Head(Function::WriteMultipleRegisters, address, count, count);
    // The byte count has a single byte on the wire, which the limit on registers ensures is
    // enough. Two registers give a byte count of 4 and a PDU of 10.
    r.pdu_[5] = static_cast<std::uint8_t>(2 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        PutWord(r.pdu_, 6 + 2 * i, values[i]);
    }
    r.size_ = static_cast<std::uint8_t>(6 + 2 * values.size());
    return r;
}

// Returns the request with code 0, or no request and the exception code a server should answer
// with. The order of the checks decides the code: an unknown function is reported before a bad
// size, and an address past the end only for a request that is otherwise well formed.
ParsedRequest Request::Parse(std::span<const std::uint8_t> pdu) {
    const auto refuse = [](std::uint8_t code) { return ParsedRequest{std::nullopt, code}; };
    // The empty case must be caught before pdu[0] is read, and the upper limit protects the copy
    // into pdu_ at the end.
    if (pdu.empty() || pdu.size() > kMaxPduSize) {
        return refuse(kIllegalDataValue);
    }
    const FunctionInfo* info = Info(pdu[0]);
    if (info == nullptr) {
        return refuse(kIllegalFunction);
    }
    // Every supported request has the address and a quantity (or value) behind the function.
    if (pdu.size() < 5) {
        return refuse(kIllegalDataValue);
    }
    Request r;
    r.function_ = info->function;
    r.address_ = Word(pdu, 1);
    const bool single =
        r.function_ == Function::WriteSingleCoil || r.function_ == Function::WriteSingleRegister;
    std::size_t expected = 5;
    if (single) {
        const std::uint16_t value = Word(pdu, 3);
        // For a single write this word is the value, not a quantity. A register takes any value, a
        // coil just these two.
        if (r.function_ == Function::WriteSingleCoil && value != 0x0000 && value != 0xFF00) {
            return refuse(kIllegalDataValue);
        }
        r.count_ = 1;
    } else {
        r.count_ = Word(pdu, 3);
        // The limit depends on both flags, since writes allow fewer items than reads: their data
        // shares the request PDU with the longer header.
        const std::uint16_t max = info->write ? (info->bits ? kMaxWriteBits : kMaxWriteRegisters)
                                              : (info->bits ? kMaxReadBits : kMaxReadRegisters);
        if (r.count_ < 1 || r.count_ > max) {
            return refuse(kIllegalDataValue);
        }
        if (info->write) {
            // Function, address, quantity, byte count, then exactly the bytes the quantity needs.
            const std::size_t bytes = DataBytes(info->bits, r.count_);
            // The size is tested first so that pdu[5] exists. The byte count must agree with the
            // quantity: 10 coils need exactly 2.
            if (pdu.size() < 6 || pdu[5] != bytes) {
                return refuse(kIllegalDataValue);
            }
            expected = 6 + bytes;
        }
    }
    // Surplus bytes are refused just like missing ones, so the stored PDU has exactly the size its
    // fields call for.
    if (pdu.size() != expected) {
        return refuse(kIllegalDataValue);
    }
    // Added in 32 bits: 65535 + 1 gives 65536 and passes, and a larger sum is seen instead of
    // wrapping to a small number.
    if (std::uint32_t{r.address_} + r.count_ > 65536u) {
        return refuse(kIllegalDataAddress);
    }
    // The request keeps its own copy, so the caller's receive buffer can be reused.
    std::memcpy(r.pdu_.data(), pdu.data(), pdu.size());
    r.size_ = static_cast<std::uint8_t>(pdu.size());
    return ParsedRequest{r, 0};
}

std::size_t Request::ReplySize() const {
    // The size of a successful reply; an exception reply has 2 bytes instead. Writes answer with
    // 5, a read of 10 coils with 2 + 2 = 4, and a read of 3 registers with 2 + 6 = 8.
    return IsWrite() ? 5 : 2 + DataBytes(IsBits(), count_);
}

// Meant for register writes; the function is not checked. For a single write `out` must have room
// for one value, while a multiple write stops at the shorter of the quantity and `out`.
void Request::WrittenRegisters(std::span<std::uint16_t> out) const {
    if (function_ == Function::WriteSingleRegister) {
        out[0] = Word(Pdu(), 3);
        return;
    }
    for (std::size_t i = 0; i < count_ && i < out.size(); ++i) {
        out[i] = Word(Pdu(), 6 + 2 * i);
    }
}

void Request::WrittenBits(std::span<std::uint8_t> out) const {
    if (function_ == Function::WriteSingleCoil) {
        // The high byte is enough, as the builder and Parse let only 0xFF00 and 0x0000 into a
        // single coil write.
        out[0] = pdu_[3] == 0xFF ? 1 : 0;
        return;
    }
    for (std::size_t i = 0; i < count_ && i < out.size(); ++i) {
        // Undoes the packing of WriteCoils, giving 1 or 0 per coil: coil 10 is bit 2 of byte 7.
        out[i] = static_cast<std::uint8_t>((pdu_[6 + i / 8] >> (i % 8)) & 1u);
    }
}

// Three results must be kept apart: a size, 0 when more bytes are needed to tell, and nullopt when
// the function has no known reply layout.
std::optional<std::size_t> ReplyPduSize(std::span<const std::uint8_t> start) {
    if (start.empty()) {
        return 0;
    }
    const std::uint8_t function = start[0];
    // Tested first, because a flagged code is not in the function table. The size holds for
    // whatever function the flag is on; whether it is the one asked for is left to CheckReplyPdu.
    if ((function & kExceptionFlag) != 0) {
        return 2;  // the function with the flag and one exception code
    }
    if (function >= 1 && function <= 4) {
        if (start.size() < 2) {
            return 0;
        }
        // The function and count bytes plus the data: 03 04 announces a PDU of 6. The count is
        // taken as it came, so the result can reach 257 and the caller has to limit it.
        return 2u + start[1];
    }
    if (IsSupported(function)) {
        return 5;  // the writes echo address and value or quantity
    }
    return std::nullopt;
}

// Uses the same three kinds of result as ReplyPduSize.
std::optional<std::size_t> RequestPduSize(std::span<const std::uint8_t> start) {
    if (start.empty()) {
        return 0;
    }
    const std::uint8_t function = start[0];
    // The multiple writes carry their byte count at index 5, so six bytes must be in first. A
    // count of 4 makes 10 bytes.
    if (function == 15 || function == 16) {
        if (start.size() < 6) {
            return 0;
        }
        return 6u + start[5];
    }
    if (IsSupported(function)) {
        return 5;
    }
    return std::nullopt;
}

// Ok means that the PDU answers this very request. A well-formed exception comes back as Exception
// or GatewayException with its code, and everything else as BadReply. Callers rely on the
// difference: Client keeps the connection after an exception but discards it after a BadReply.
Status CheckReplyPdu(const Request& request, std::span<const std::uint8_t> pdu) {
    const auto fc = static_cast<std::uint8_t>(request.function());
    if (pdu.empty()) {
        return Status::BadReply(Check::Length, "an empty PDU");
    }
    // The flag must sit on the function that was asked: for function 3 that is 0x83. An exception
    // to another function falls through to the function check below.
    if (pdu[0] == (fc | kExceptionFlag)) {
        if (pdu.size() != 2) {
            return Status::BadReply(Check::ExceptionCode,
                                    "an exception reply of " + std::to_string(pdu.size()) +
                                        " bytes (the function and one exception code expected)");
        }
        const std::uint8_t code = pdu[1];
        if (code == 0) {
            return Status::BadReply(Check::ExceptionCode, "an exception reply with code 0");
        }
        Status s = Status::Failure(
            IsGatewayException(code) ? Reason::GatewayException : Reason::Exception,
            "Modbus exception " + std::to_string(code) + " (" + ExceptionName(code) + ")");
        s.exception = code;
        return s;
    }
    if (pdu[0] != fc) {
        return Status::BadReply(
            Check::Function,
            "function code " + Hex2(pdu[0]) + " in the reply to function " + std::to_string(fc));
    }
    if (!request.IsWrite()) {
        if (pdu.size() < 2) {
            return Status::BadReply(Check::Length, "a read reply without its byte count");
        }
        // The two bytes taken off are the function and the byte count, so a read of 3 registers
        // expects 8 - 2 = 6.
        const std::size_t expected = request.ReplySize() - 2;
        if (pdu[1] != expected) {
            return Status::BadReply(Check::ByteCount,
                                    "byte count " + std::to_string(pdu[1]) + " for " +
                                        std::to_string(request.Count()) +
                                        (request.IsBits() ? " bits" : " registers") + " (" +
                                        std::to_string(expected) + " expected)");
        }
    }
    // A correct byte count does not prove that the data is there, so the real size is compared
    // too. The write comparison below and the unpacking functions depend on it.
    if (pdu.size() != request.ReplySize()) {
        return Status::BadReply(Check::Length, "a PDU of " + std::to_string(pdu.size()) +
                                                   " bytes where its function and byte count "
                                                   "make " +
                                                   std::to_string(request.ReplySize()));
    }
    // A write's reply repeats bytes 1 to 4 of the request, which are the address and the value or
    // quantity. A difference means that the device acted on something else or that the reply
    // belongs to another request.
    if (request.IsWrite() &&
        !std::equal(pdu.begin() + 1, pdu.begin() + 5, request.Pdu().begin() + 1)) {
        const bool single = request.function() == Function::WriteSingleCoil ||
                            request.function() == Function::WriteSingleRegister;
        const char* what = single ? "value" : "quantity";
        return Status::BadReply(Check::WriteEcho,
                                std::string("the write's reply echoes address ") +
                                    std::to_string(Word(pdu, 1)) + " and " + what + " " +
                                    std::to_string(Word(pdu, 3)) + ", the request had address " +
                                    std::to_string(request.Address()) + " and " + what + " " +
                                    std::to_string(Word(request.Pdu(), 3)));
    }
    return {};
}

// The PDU must have passed CheckReplyPdu, and `out` must not be longer than the quantity read,
// because its size alone drives the loop. Register 1 comes from bytes 4 and 5.
void ReplyRegisters(std::span<const std::uint8_t> pdu, std::span<std::uint16_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = Word(pdu, 2 + 2 * i);
    }
}

void ReplyBits(std::span<const std::uint8_t> pdu, std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Data starts behind the function and byte count, lowest bit first: bit 9 is bit 1 of byte
        // 3. Padding bits of the last byte are left out when `out` has the size of the quantity
        // asked for.
        out[i] = static_cast<std::uint8_t>((pdu[2 + i / 8] >> (i % 8)) & 1u);
    }
}

}  // namespace zal::modbus
