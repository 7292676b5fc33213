/*
 * Turns each trace event into one line of text: time since the start, direction mark, peer, what
 * the frame says and its bytes in hex. TraceLine splits the event's bytes and its request by
 * framing, then lets the direction decide whether they are read as a request, as a reply or as a
 * failure. The helpers all append to the same string, so the order of calls is the order in the
 * line. TextTrace keeps the start time and hands finished lines to a TraceFile, which decides when
 * they reach the descriptor.
 */
#include "modbus/trace/TextTrace.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "TraceFile.h"
#include "modbus/Pdu.h"

namespace zal::modbus::trace {
namespace {

// How many values a line shows of a read or write before it says "…"; the hex has them all.
constexpr std::size_t kMaxRegistersShown = 16;
constexpr std::size_t kMaxBitsShown = 64;

// TraceLine subtracts this from event.timeNs, so both have to count nanoseconds on the same clock.
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

void Number(std::string& out, std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void Hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // With no bytes the size below would come to one less than at, which cuts a character off out
    // or, when out is empty, wraps to a huge size.
    if (bytes.empty()) {
        return;
    }
    const std::size_t at = out.size();
    // Two digits a byte and a space between bytes: 01 0a takes 3 * 2 - 1 = 5 characters. The loop
    // must fill exactly these.
    out.resize(at + 3 * bytes.size() - 1);
    char* p = out.data() + at;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            *p++ = ' ';
        }
        *p++ = kDigits[bytes[i] >> 4];
        *p++ = kDigits[bytes[i] & 15];
    }
}

// "12.004271": seconds with microseconds.
void Seconds(std::string& out, std::int64_t ns) {
    // ns must not be negative, or the digits below would come out as other characters; TraceLine
    // clamps it to 0.
    Number(out, ns / 1000000000);
    char micros[7];
    // Cut, not rounded: 12004271999 ns leaves 4271 µs after the 12 seconds. Filling six places
    // from the right keeps the leading zeros, giving 12.004271.
    std::int64_t us = ns % 1000000000 / 1000;
    for (int i = 5; i >= 0; --i, us /= 10) {
        micros[i] = static_cast<char>('0' + us % 10);
    }
    micros[6] = 0;
    out += '.';
    out += micros;
}

// A frame taken apart as far as it goes: its unit, transaction id and PDU.
struct Frame {
    bool valid = false;
    std::uint8_t unit = 0;
    std::uint16_t transaction = 0;
    // A view into the event's bytes, not a copy, so a Frame must not outlive them.
    std::span<const std::uint8_t> pdu;
};

// Checks the length only, not the checksum or the header's length field. Bytes that are too short
// give valid = false and an empty pdu.
Frame Split(Framing framing, std::span<const std::uint8_t> bytes) {
    Frame f;
    if (framing == Framing::Mbap) {
        // Strictly longer than the header, so that a valid frame has at least the function byte in
        // its PDU.
        if (bytes.size() > kMbapHeaderSize) {
            f.valid = true;
            f.transaction = Word(bytes, 0);
            f.unit = bytes[6];
            f.pdu = bytes.subspan(kMbapHeaderSize);
        }
    } else if (bytes.size() >= kMinRtuFrameSize) {
        f.valid = true;
        f.unit = bytes[0];
        // Drops the unit byte in front and the two CRC bytes at the end: 8 bytes leave a PDU of 5.
        f.pdu = bytes.subspan(1, bytes.size() - 3);
    }
    return f;
}

void Registers(std::string& out, const std::uint16_t* values, std::size_t count) {
    for (std::size_t i = 0; i < count && i < kMaxRegistersShown; ++i) {
        out += ' ';
        Number(out, values[i]);
    }
    if (count > kMaxRegistersShown) {
        out += " …";
    }
}

// Takes one array element per bit, not packed bytes, and runs the digits together after a single
// space.
void Bits(std::string& out, const std::uint8_t* bits, std::size_t count) {
    out += ' ';
    for (std::size_t i = 0; i < count && i < kMaxBitsShown; ++i) {
        out += bits[i] != 0 ? '1' : '0';
    }
    if (count > kMaxBitsShown) {
        out += " …";
    }
}

// "read HR 100 ×2", "write HR 122 = 777", "write CO 0 ×3 = 101".
void Head(std::string& out, const Request& r) {
    out += FunctionName(r.function());
    out += ' ';
    Number(out, r.Address());
    // A single write always covers one value, so its count is left out.
    const bool single =
        r.function() == Function::WriteSingleCoil || r.function() == Function::WriteSingleRegister;
    if (!single) {
        out += " ×";
        Number(out, r.Count());
    }
}

void Written(std::string& out, const Request& r) {
    out += " =";
    if (r.IsBits()) {
        // Left uninitialised: only the first Count() elements are filled and read. Count() must
        // not exceed the array, which is sized for reads because Modbus allows more values in a
        // read than in a write.
        std::array<std::uint8_t, kMaxReadBits> bits;
        r.WrittenBits(std::span(bits).first(r.Count()));
        Bits(out, bits.data(), r.Count());
    } else {
        std::array<std::uint16_t, kMaxReadRegisters> values;
        r.WrittenRegisters(std::span(values).first(r.Count()));
        Registers(out, values.data(), r.Count());
    }
}

// What a request says.
void RequestSummary(std::string& out, std::span<const std::uint8_t> pdu) {
    const ParsedRequest parsed = Request::Parse(pdu);
    if (!parsed.request) {
        out += "request the engine does not know";
        return;
    }
    Head(out, *parsed.request);
    if (parsed.request->IsWrite()) {
        Written(out, *parsed.request);
    }
}

// What a reply says, read against its request.
void ReplySummary(std::string& out, std::span<const std::uint8_t> pdu,
                  std::span<const std::uint8_t> requestPdu, const Status* failure) {
    // Tested before the fit, so an exception is named even when its request is unknown: 83 02
    // gives "exception 2" and its name. A lone flagged byte goes on to the fit check.
    if (pdu.size() >= 2 && (pdu[0] & kExceptionFlag) != 0) {
        out += "exception ";
        Number(out, pdu[1]);
        out += ' ';
        out += ExceptionName(pdu[1]);
        return;
    }
    const ParsedRequest parsed = Request::Parse(requestPdu);
    // The values are read only from a reply that fits its request (checked again here, so that
    // no event can make the line read past its bytes).
    const Status fits = failure != nullptr ? *failure
                        : parsed.request   ? CheckReplyPdu(*parsed.request, pdu)
                                           : Status::Failure(Reason::BadReply, {});
    // The second test matters when the event brings a status that is Ok() but its request does not
    // parse; r below would then refer to nothing.
    if (!fits.Ok() || !parsed.request) {
        out += "reply that does not fit (";
        out += fits.check == Check::None ? ReasonName(fits.reason) : CheckName(fits.check);
        out += ')';
        return;
    }
    const Request& r = *parsed.request;
    // Address and count come from the request, since a read reply carries only the values.
    Head(out, r);
    if (r.IsWrite()) {
        // The reply to a single write echoes the value, so it is shown again; a multiple write's
        // reply has only address and count, and the line just says done.
        if (r.function() == Function::WriteSingleCoil ||
            r.function() == Function::WriteSingleRegister) {
            Written(out, r);
        }
        out += " done";
    } else if (r.IsBits()) {
        std::array<std::uint8_t, kMaxReadBits> bits;
        ReplyBits(pdu, std::span(bits).first(r.Count()));
        out += " =";
        Bits(out, bits.data(), r.Count());
    } else {
        std::array<std::uint16_t, kMaxReadRegisters> values;
        ReplyRegisters(pdu, std::span(values).first(r.Count()));
        out += " =";
        Registers(out, values.data(), r.Count());
    }
}

// " tid 7 unit 1 fc 3 " of a frame (no tid on RTU).
void Addressing(std::string& out, Framing framing, const Frame& f) {
    if (framing == Framing::Mbap) {
        out += " tid ";
        Number(out, f.transaction);
    }
    out += " unit ";
    Number(out, f.unit);
    out += " fc ";
    // Clearing the exception flag shows the function that was asked for: 0x83 prints 3. An empty
    // PDU prints 0.
    Number(out, f.pdu.empty() ? 0 : f.pdu[0] & ~kExceptionFlag);
    out += ' ';
}

// A negative wait means there is none to show; zero is printed.
void Wait(std::string& out, std::int64_t waitUs) {
    if (waitUs >= 0) {
        out += " in ";
        Number(out, waitUs);
        out += " µs";
    }
}

}  // namespace

std::string TraceLine(const TraceEvent& event, std::int64_t startNs) {
    std::string out;
    out.reserve(128 + 3 * event.bytes.size());
    // An event timed before the trace started shows as 0.000000.
    Seconds(out, std::max<std::int64_t>(event.timeNs - startNs, 0));
    switch (event.direction) {
        case Direction::Sent:
            out += " > ";
            break;
        case Direction::Received:
        case Direction::Discarded:
            out += " < ";
            break;
        case Direction::Failed:
            out += " ! ";
            break;
    }
    out += event.peer;
    const Frame frame = Split(event.framing, event.bytes);
    const Frame request = Split(event.framing, event.request);
    switch (event.direction) {
        case Direction::Sent:
            if (!frame.valid) {
                out += " frame too short to read";
                break;
            }
            Addressing(out, event.framing, frame);
            RequestSummary(out, frame.pdu);
            break;
        case Direction::Received:
            if (!frame.valid) {
                out += " bytes that form no frame";
            } else {
                Addressing(out, event.framing, frame);
                ReplySummary(out, frame.pdu, request.pdu, event.failure);
            }
            Wait(out, event.waitUs);
            break;
        case Direction::Discarded:
            out += " dropped ";
            Number(out, static_cast<std::int64_t>(event.bytes.size()));
            out += " bytes that came unasked";
            break;
        case Direction::Failed:
            // The request gives the address here, as a failure may have no reply bytes. Addressing
            // ends in a space, which the other branch adds itself.
            if (request.valid) {
                Addressing(out, event.framing, request);
            } else {
                out += ' ';
            }
            if (event.failure != nullptr) {
                out += ReasonName(event.failure->reason);
                if (!event.failure->text.empty()) {
                    out += ": ";
                    out += event.failure->text;
                }
            } else {
                out += "failed";
            }
            Wait(out, event.waitUs);
            break;
    }
    if (!event.bytes.empty()) {
        out += " | ";
        Hex(out, event.bytes);
    }
    return out;
}

TextTrace::TextTrace(int fd)
    : TextTrace(std::make_unique<TraceFile>(fd, false, TraceFile::Mode::Immediate)) {}

// Trace lines go straight to the descriptor, past the stream's buffer, so what the stream already
// holds is written first to keep its place.
TextTrace::TextTrace(std::FILE* file) : TextTrace((std::fflush(file), ::fileno(file))) {}

TextTrace::TextTrace(std::unique_ptr<TraceFile> file) : file_(std::move(file)), startNs_(NowNs()) {}

// Deleting the TraceFile needs its complete type, which is known here; its destructor writes out
// what is still buffered.
TextTrace::~TextTrace() = default;

void TextTrace::OnTrace(const TraceEvent& event) noexcept {
    try {
        std::string line = TraceLine(event, startNs_);
        // Added before the append, so a line and its end go in together and no other thread's line
        // can come between them.
        line += '\n';
        file_->Append(std::string_view(line));
    } catch (...) {
        // Out of memory: the line is lost, the client goes on.
    }
}

// Writes on the calling thread, after waiting for any write the writer thread has under way.
void TextTrace::Flush() noexcept {
    file_->Flush();
}

std::string TextTrace::Error() const {
    return file_->Error();
}

std::unique_ptr<TextTrace> OpenTextTrace(const std::string& path, std::string& error) {
    std::unique_ptr<TraceFile> file = TraceFile::Open(path, true, error);
    if (!file) {
        return nullptr;
    }
    try {
        // A unique_ptr owns the file throughout, so the descriptor is closed if this allocation
        // fails.
        return std::unique_ptr<TextTrace>(new TextTrace(std::move(file)));
    } catch (const std::bad_alloc&) {
        error = "cannot start the trace " + path + ": out of memory";
        return nullptr;
    }
}

}  // namespace zal::modbus::trace
