/*
 * Turns the codes of checks and reasons and the errno values of the system into short texts that
 * fit inside a message. The names are string literals, so callers must not free them and may keep
 * the pointers.
 */
#include "modbus/Status.h"

#include <cstring>

namespace zal::modbus {

const char* CheckName(Check check) {
    // There is no default, so a compiler can warn when an enumerator has no name here. The return
    // after the switch serves values outside the enumeration.
    switch (check) {
        case Check::None:
            return "";
        case Check::TransactionId:
            return "transaction id";
        case Check::ProtocolId:
            return "protocol id";
        case Check::Length:
            return "length";
        case Check::Unit:
            return "unit";
        case Check::Function:
            return "function";
        case Check::ExceptionCode:
            return "exception code";
        case Check::ByteCount:
            return "byte count";
        case Check::WriteEcho:
            return "write echo";
        case Check::Crc:
            return "CRC";
        case Check::FrameLength:
            return "frame length";
        case Check::StrayBytes:
            return "stray bytes";
        case Check::Echo:
            return "line echo";
    }
    return "";
}

const char* ReasonName(Reason reason) {
    switch (reason) {
        case Reason::Ok:
            return "ok";
        case Reason::Pending:
            return "pending";
        case Reason::Timeout:
            return "timeout";
        case Reason::Cancelled:
            return "cancelled";
        case Reason::ConnectFailed:
            return "connect failed";
        case Reason::OpenFailed:
            return "open failed";
        case Reason::InUse:
            return "in use";
        case Reason::Closed:
            return "closed";
        case Reason::IoError:
            return "i/o error";
        case Reason::NotOpen:
            return "not open";
        case Reason::BadRequest:
            return "bad request";
        case Reason::BadReply:
            return "bad reply";
        case Reason::Exception:
            return "exception";
        case Reason::GatewayException:
            return "gateway exception";
    }
    return "";
}

// `error` must be saved straight after the failed call, before another call can overwrite errno.
std::string ErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r, which returns the text (in `buffer` or a static one).
    std::string text = strerror_r(error, buffer, sizeof buffer);
    // Lowers the first letter when the second is past 'Z', as a small letter is. "RFS specific
    // error" begins with two capitals and stays as it is.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z')) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');  // "connection refused" inside a sentence
    }
    return text;
}

}  // namespace zal::modbus
