#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What an operation of the engine came to: success, or why it failed, as a reason to act on and
// a text for a person. Nothing in the engine throws or prints; every failure is one of these.
namespace zal::modbus {

using SteadyClock = std::chrono::steady_clock;
// Every wait of the engine ends by an absolute point on the monotonic clock.
using Deadline = SteadyClock::time_point;

enum class Reason : std::uint8_t {
    Ok = 0,
    Pending,           // a step that goes on: a connect in progress, a reply not yet complete
    Timeout,           // the deadline came first
    Cancelled,         // the wake-up descriptor became readable
    ConnectFailed,     // the connection could not be made (`error` holds the errno), or its TLS
                       // handshake failed
    OpenFailed,        // the serial device could not be opened or set up; TLS: our certificate,
                       // key or CA file cannot be used
    InUse,             // the serial device is held by another program
    Closed,            // the peer closed the connection, or the line hung up
    IoError,           // a read or write failed (`error` holds the errno)
    NotOpen,           // there is no open stream to send on
    BadRequest,        // the request was refused before anything was sent
    BadReply,          // a reply that does not fit the request (`check` says which check)
    Exception,         // the device answered with a Modbus exception (`exception`)
    GatewayException,  // exception 0x0A or 0x0B: a gateway answered, the device behind it did not
};

// The check a reply failed (Reason::BadReply).
enum class Check : std::uint8_t {
    None = 0,
    TransactionId,  // MBAP: the transaction id does not echo the request's
    ProtocolId,     // MBAP: the protocol id is not 0
    Length,         // MBAP: the length field is outside 2..254 or is not the PDU's length + 1
    Unit,           // the unit id does not echo the request's
    Function,       // the function is neither the request's nor it + 0x80
    ExceptionCode,  // an exception reply with code 0, or not exactly one code byte
    ByteCount,      // the byte count does not match the quantity asked for
    WriteEcho,      // a write reply does not echo the address and value or quantity
    Crc,            // RTU: the CRC does not match
    FrameLength,    // RTU: the frame cannot be as long as its function and byte count say
    StrayBytes,     // bytes beyond the reply's frame were waiting when it ended
    Echo,           // an echoing line gave back something else than the request
};

// "transaction id", "protocol id", ...; "" for Check::None.
const char* CheckName(Check check);
// "timeout", "cancelled", ...
const char* ReasonName(Reason reason);

struct Status {
    Reason reason = Reason::Ok;
    Check check = Check::None;
    int error = 0;               // the errno, where a system call failed
    std::uint8_t exception = 0;  // the exception code of Exception and GatewayException
    std::string text;            // what happened, for a person; empty on success

    bool Ok() const { return reason == Reason::Ok; }
    // The device or gateway answered (an exception); the link to it is fine.
    bool Answered() const {
        return reason == Reason::Exception || reason == Reason::GatewayException;
    }

    static Status Failure(Reason reason, std::string text, int error = 0) {
        Status s;
        s.reason = reason;
        s.error = error;
        s.text = std::move(text);
        return s;
    }
    static Status BadReply(Check check, std::string text) {
        Status s = Failure(Reason::BadReply, std::move(text));
        s.check = check;
        return s;
    }
};

// The system's text for an errno value ("Connection refused"), thread-safe.
std::string ErrorText(int error);

}  // namespace zal::modbus
