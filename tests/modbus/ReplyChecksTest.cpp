// Every check the client makes of a reply, each failing alone, in both framings: through the
// pure scan of the bytes and through a client on a scripted stream, the reply cut at every
// position. A reply that fails a check closes the stream; an exception keeps it.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/Client.h"
#include "modbus/Crc16.h"
#include "modbus/Framing.h"
#include "test_support/CaseName.h"
#include "test_support/ScriptedStream.h"

namespace zal::modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::ScriptedStream;

// The unit that the requests go to. Replies in the table that carry unit 2 are there to fail the
// unit check.
constexpr std::uint8_t kUnit = 1;

// An RTU frame of these bytes with the CRC that fits them.
Bytes WithCrc(Bytes body) {
    // The CRC is taken before anything is appended, so it covers the body alone. It then goes out
    // low byte first: {1, 6, 0, 1, 0, 3} gets 0x98, 0x0B behind it.
    const std::uint16_t crc = Crc16(body);
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

// The calls that return an optional are dereferenced at once, which holds only while address and
// quantity stay within the limits. Two registers make the good reply's byte count 4.
const Request kReadHr = *Request::Read(Function::ReadHoldingRegisters, 100, 2);
// Ten coils take two bytes, which leaves six bits of the second byte without a meaning.
const Request kReadCoils = *Request::Read(Function::ReadCoils, 0, 10);
const Request kWriteOne = Request::WriteSingleRegister(1, 3);
const Request kWriteCoil = Request::WriteSingleCoil(7, true);
const std::uint16_t kTwo[] = {10, 11};
// The reply to this write repeats the address and the quantity, {16, 0, 100, 0, 2}, and not the
// values 10 and 11.
const Request kWriteTwo = *Request::WriteRegisters(100, kTwo);

// One reply and what must come of it. The defaults suit a good reply, so a row names a check only
// for BadReply and a code only for an exception.
struct Case {
    const char* what;
    Framing framing;
    // Points to one of the constants above, which last as long as the program, so a copy of the
    // case stays valid.
    const Request* request;
    Bytes reply;  // the bytes the peer sends
    // Timeout stands for a reply that is right as far as it goes but ends too early: no check
    // fails, the rest just doesn't come.
    Reason reason;
    Check check = Check::None;
    std::uint8_t exception = 0;
};

// The client's first transaction id is 1.
const Case kCases[] = {
    // MBAP, a read of HR 100..101.
    {"mbap ok", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 10, 0, 11}, Reason::Ok},
    {"mbap transaction id", Framing::Mbap, &kReadHr, {0, 2, 0, 0, 0, 7, 1, 3, 4, 0, 10, 0, 11},
     Reason::BadReply, Check::TransactionId},
    {"mbap protocol id", Framing::Mbap, &kReadHr, {0, 1, 0, 1, 0, 7, 1, 3, 4, 0, 10, 0, 11},
     Reason::BadReply, Check::ProtocolId},
    {"mbap length 0", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 0, 1, 3, 4, 0, 10, 0, 11},
     Reason::BadReply, Check::Length},
    {"mbap length 255", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 255, 1, 3, 4, 0, 10, 0, 11},
     Reason::BadReply, Check::Length},
    {"mbap length not the PDU's + 1", Framing::Mbap, &kReadHr,
     {0, 1, 0, 0, 0, 8, 1, 3, 4, 0, 10, 0, 11, 0}, Reason::BadReply, Check::Length},
    {"mbap unit", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 7, 2, 3, 4, 0, 10, 0, 11},
     Reason::BadReply, Check::Unit},
    {"mbap function", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 7, 1, 4, 4, 0, 10, 0, 11},
     Reason::BadReply, Check::Function},
    {"mbap byte count", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 6, 1, 3, 3, 0, 10, 0},
     Reason::BadReply, Check::ByteCount},
    {"mbap exception code 0", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 3, 1, 0x83, 0},
     Reason::BadReply, Check::ExceptionCode},
    {"mbap exception of two bytes", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 4, 1, 0x83, 2, 2},
     Reason::BadReply, Check::ExceptionCode},
    {"mbap stray byte", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 10, 0, 11, 0},
     Reason::BadReply, Check::StrayBytes},
    {"mbap exception 2", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 3, 1, 0x83, 2},
     Reason::Exception, Check::None, 2},
    {"mbap exception 4", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 3, 1, 0x83, 4},
     Reason::Exception, Check::None, 4},
    {"mbap exception 10", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 3, 1, 0x83, 10},
     Reason::GatewayException, Check::None, 10},
    {"mbap exception 11", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 3, 1, 0x83, 11},
     Reason::GatewayException, Check::None, 11},
    {"mbap cut short", Framing::Mbap, &kReadHr, {0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 10},
     Reason::Timeout},
    {"mbap coils, unused bits set", Framing::Mbap, &kReadCoils,
     {0, 1, 0, 0, 0, 5, 1, 1, 2, 0xFF, 0xFF}, Reason::Ok},
    {"mbap coils byte count", Framing::Mbap, &kReadCoils, {0, 1, 0, 0, 0, 4, 1, 1, 1, 0xFF},
     Reason::BadReply, Check::ByteCount},
    {"mbap write one", Framing::Mbap, &kWriteOne, {0, 1, 0, 0, 0, 6, 1, 6, 0, 1, 0, 3},
     Reason::Ok},
    {"mbap write one, other value", Framing::Mbap, &kWriteOne,
     {0, 1, 0, 0, 0, 6, 1, 6, 0, 1, 0, 4}, Reason::BadReply, Check::WriteEcho},
    {"mbap write one, other address", Framing::Mbap, &kWriteOne,
     {0, 1, 0, 0, 0, 6, 1, 6, 0, 2, 0, 3}, Reason::BadReply, Check::WriteEcho},
    {"mbap write coil, other value", Framing::Mbap, &kWriteCoil,
     {0, 1, 0, 0, 0, 6, 1, 5, 0, 7, 0, 0}, Reason::BadReply, Check::WriteEcho},
    {"mbap write two", Framing::Mbap, &kWriteTwo, {0, 1, 0, 0, 0, 6, 1, 16, 0, 100, 0, 2},
     Reason::Ok},
    {"mbap write two, other quantity", Framing::Mbap, &kWriteTwo,
     {0, 1, 0, 0, 0, 6, 1, 16, 0, 100, 0, 1}, Reason::BadReply, Check::WriteEcho},
    {"mbap write two, a byte short", Framing::Mbap, &kWriteTwo,
     {0, 1, 0, 0, 0, 5, 1, 16, 0, 100, 0}, Reason::BadReply, Check::Length},

    // RTU, the same read.
    {"rtu ok", Framing::Rtu, &kReadHr, WithCrc({1, 3, 4, 0, 10, 0, 11}), Reason::Ok},
    {"rtu crc", Framing::Rtu, &kReadHr, {1, 3, 4, 0, 10, 0, 11, 0x12, 0x34}, Reason::BadReply,
     Check::Crc},
    {"rtu unit", Framing::Rtu, &kReadHr, WithCrc({2, 3, 4, 0, 10, 0, 11}), Reason::BadReply,
     Check::Unit},
    {"rtu crc before unit", Framing::Rtu, &kReadHr, {2, 3, 4, 0, 10, 0, 11, 0x12, 0x34},
     Reason::BadReply, Check::Crc},
    {"rtu function", Framing::Rtu, &kReadHr, WithCrc({1, 4, 4, 0, 10, 0, 11}), Reason::BadReply,
     Check::Function},
    {"rtu function no reply has", Framing::Rtu, &kReadHr, WithCrc({1, 7, 0}), Reason::BadReply,
     Check::Function},
    {"rtu byte count", Framing::Rtu, &kReadHr, WithCrc({1, 3, 3, 0, 10, 0}), Reason::BadReply,
     Check::ByteCount},
    {"rtu longer than its byte count", Framing::Rtu, &kReadHr,
     WithCrc({1, 3, 4, 0, 10, 0, 11, 0}), Reason::BadReply, Check::Crc},
    {"rtu byte count past a frame's end", Framing::Rtu, &kReadHr, {1, 3, 252}, Reason::BadReply,
     Check::FrameLength},
    {"rtu exception code 0", Framing::Rtu, &kReadHr, WithCrc({1, 0x83, 0}), Reason::BadReply,
     Check::ExceptionCode},
    {"rtu stray byte", Framing::Rtu, &kReadHr, [] {
         // The zero goes behind a finished frame, so the CRC still fits and only the extra byte is
         // wrong. In the row for a frame longer than its byte count, the zero is inside the body
         // instead: byte count 4 ends the frame after 3 + 4 + 2 = 9 bytes, the CRC is then looked
         // for one byte too early, and the CRC check fails.
         Bytes b = WithCrc({1, 3, 4, 0, 10, 0, 11});
         b.push_back(0);
         return b;
     }(),
     Reason::BadReply, Check::StrayBytes},
    {"rtu exception 3", Framing::Rtu, &kReadHr, WithCrc({1, 0x83, 3}), Reason::Exception,
     Check::None, 3},
    {"rtu exception 11", Framing::Rtu, &kReadHr, WithCrc({1, 0x83, 11}),
     Reason::GatewayException, Check::None, 11},
    {"rtu write one, other value", Framing::Rtu, &kWriteOne, WithCrc({1, 6, 0, 1, 0, 4}),
     Reason::BadReply, Check::WriteEcho},
    {"rtu write two", Framing::Rtu, &kWriteTwo, WithCrc({1, 16, 0, 100, 0, 2}), Reason::Ok},
};

class ReplyChecksTest : public ::testing::TestWithParam<Case> {};

// Finds a row by its text, comparing characters and not pointers. The first match wins, so the
// names have to differ. A name that is not in the table throws, which fails the test that asked
// instead of letting it run on some other row.
const Case& Named(std::string_view name) {
    for (const Case& c : kCases) {
        if (c.what == name) {
            return c;
        }
    }
    throw std::invalid_argument(std::string(name));
}

// The reply in two pieces, cut after `cut` bytes, to a client on a scripted stream.
Status Exchange(const Case& c, std::size_t cut, ScriptedStream*& stream,
                std::unique_ptr<Client>& client) {
    auto owned = std::make_unique<ScriptedStream>();
    // The plain pointer is taken before the client becomes the owner. It lets the caller look at
    // the stream afterwards, but only while the client exists.
    stream = owned.get();
    // The reply is queued when the request is written, so nothing is waiting before that. The case
    // is held by reference and has to outlive the client; the cut and the stream pointer are
    // copied.
    stream->onWrite = [&c, cut, stream](std::span<const std::uint8_t>) {
        // The cut is limited to the reply's size, as an iterator past the end would be undefined.
        // A 13-byte reply cut after 6 arrives as 6 and 7 bytes.
        const auto at = c.reply.begin() + static_cast<long>(std::min(cut, c.reply.size()));
        stream->incoming.emplace_back(c.reply.begin(), at);
        // A cut at the very end leaves no second piece, and no empty one is queued.
        if (at != c.reply.end()) {
            stream->incoming.emplace_back(at, c.reply.end());
        }
    };
    // A new client for each exchange starts its transaction ids again at 1, the id that the MBAP
    // replies in the table carry.
    client = std::make_unique<Client>(std::move(owned), c.framing);
    return client->Transact(*c.request, kUnit, SteadyClock::now() + std::chrono::seconds(10));
}

TEST_P(ReplyChecksTest, EachCheckFailsAloneWhereverTheReplyIsCut) {
    const Case& c = GetParam();
    // Starts at 1 so that the first piece is not empty; the last round delivers the reply whole.
    // Each round has its own stream and client, so a link closed in one has no effect on the next.
    for (std::size_t cut = 1; cut <= c.reply.size(); ++cut) {
        ScriptedStream* stream = nullptr;
        std::unique_ptr<Client> client;
        const Status s = Exchange(c, cut, stream, client);
        // Ends the test at the first cut with a wrong reason, since the expectations below would
        // only repeat that failure.
        ASSERT_EQ(s.reason, c.reason) << "cut after " << cut << ": " << s.text;
        EXPECT_EQ(s.check, c.check) << "cut after " << cut << ": " << s.text;
        EXPECT_EQ(s.exception, c.exception) << "cut after " << cut;
        // The link is kept when the device answered; anything else closes it.
        const bool kept = s.Ok() || s.Answered();
        // The count also shows that a failed exchange discards the stream once and not a second
        // time on the way out. This holds for the timeout as well as for the failed checks.
        EXPECT_EQ(stream->discards, kept ? 0 : 1) << "cut after " << cut;
        EXPECT_EQ(client->IsOpen(), kept) << "cut after " << cut;
        EXPECT_FALSE(client->Busy());
        if (!s.Ok()) {
            // Searching backwards from position 0 can match only there, so this asks whether the
            // text starts with the peer's name.
            EXPECT_EQ(s.text.rfind(stream->Peer(), 0), 0u) << s.text;
        }
        if (c.check != Check::None) {
            EXPECT_NE(s.text.find("does not fit the request"), std::string::npos) << s.text;
        }
    }
}

TEST_P(ReplyChecksTest, TheScanOfTheWholeReplyComesToTheSame) {
    const Case& c = GetParam();
    // The transaction id is 1, as for a new client. An RTU frame has no field for it, so it can
    // play no part in those cases.
    const Expectation expected{c.framing, 1, kUnit, c.request};
    const FrameScan scan = ScanReply(expected, c.reply);
    // The scan knows no time: what the client reports as a timeout is to the scan a frame that
    // needs more bytes. The row cut short has length 7, so 6 + 7 = 13 bytes are due and only 11
    // are there.
    if (c.reason == Reason::Timeout) {
        EXPECT_EQ(scan.status, FrameStatus::NeedMore);
        return;
    }
    ASSERT_NE(scan.status, FrameStatus::NeedMore);
    // These two lines serve good replies too: their rows expect Reason::Ok and Check::None in the
    // failure.
    EXPECT_EQ(scan.failure.reason, c.reason) << scan.failure.text;
    EXPECT_EQ(scan.failure.check, c.check) << scan.failure.text;
    // No prefix of the reply fails another check than the whole reply.
    for (std::size_t n = 0; n < c.reply.size(); ++n) {
        const FrameScan part = ScanReply(expected, std::span(c.reply).first(n));
        // A prefix may fail early, or be a whole good frame by itself: the first 13 bytes of the
        // MBAP row with a stray byte are a sound reply. Such a prefix has no failed check and is
        // passed over. One that does fail must name the same check, or the result would depend on
        // how the bytes arrive.
        if (part.status != FrameStatus::NeedMore && part.failure.check != Check::None) {
            EXPECT_EQ(part.failure.check, c.check) << n << " bytes: " << part.failure.text;
        }
    }
}

// Every row runs through both tests above, in pieces through a client and whole through the scan.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyChecksTest, ::testing::ValuesIn(kCases),
                         test_support::NameByWhat());

TEST(ReplyValuesTest, ReadRepliesDecodeAsTheyCame) {
    // Both rows hold the same two registers, so the values must come out alike although the data
    // starts at byte 9 in MBAP and at byte 3 in RTU.
    for (const Framing framing : {Framing::Mbap, Framing::Rtu}) {
        const Case& c = Named(framing == Framing::Mbap ? "mbap ok" : "rtu ok");
        ScriptedStream* stream = nullptr;
        std::unique_ptr<Client> client;
        ASSERT_TRUE(Exchange(c, c.reply.size(), stream, client).Ok());
        // Sized to the quantity of the request. Each value is two bytes, high byte first: 0, 10
        // gives 10.
        std::uint16_t registers[2] = {};
        client->Registers(registers);
        EXPECT_EQ(registers[0], 10);
        EXPECT_EQ(registers[1], 11);
        // What went out: the request framed as the framing says.
        ASSERT_EQ(stream->written.size(), 1u);
        // The PDU {3, 0, 100, 0, 2} is the same in both. MBAP puts seven bytes before it, with
        // length 6 for the unit and the five PDU bytes; RTU puts the unit before it and the CRC
        // behind it.
        const Bytes sent = framing == Framing::Mbap ? Bytes{0, 1, 0, 0, 0, 6, 1, 3, 0, 100, 0, 2}
                                                    : WithCrc({1, 3, 0, 100, 0, 2});
        EXPECT_EQ(stream->written[0], sent);
    }
    const Case& coils = Named("mbap coils, unused bits set");
    ScriptedStream* stream = nullptr;
    std::unique_ptr<Client> client;
    ASSERT_TRUE(Exchange(coils, coils.reply.size(), stream, client).Ok());
    // Sized to the ten coils asked for, not to the sixteen bits that came.
    std::uint8_t bits[10] = {};
    client->Bits(bits);
    // Each coil must come out as 1 and not as some other value that is not zero, which is why the
    // elements are compared with 1 exactly.
    EXPECT_EQ(Bytes(std::begin(bits), std::end(bits)), Bytes(10, 1));
}

}  // namespace
}  // namespace zal::modbus
