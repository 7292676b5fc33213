// The client's exchange on a scripted stream: in steps, broadcasts, a line that echoes, the
// transaction ids, and what the trace sink sees.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modbus/Client.h"
#include "modbus/Crc16.h"
#include "test_support/ScriptedStream.h"

namespace zal::modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::ScriptedStream;

// Appends the CRC low byte first, the order RTU puts on the wire: the first cast keeps the low
// eight bits, the shift gives the high ones. A CRC of 0xCDC5 is appended as C5, CD.
Bytes WithCrc(Bytes body) {
    const std::uint16_t crc = Crc16(body);
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

// A deadline computed afresh at each call, far enough ahead that a scripted reply is not cut off
// by it.
Deadline Later() {
    return SteadyClock::now() + std::chrono::seconds(10);
}

// Encodes as the PDU 3, 0, 100, 0, 2. Two registers make four data bytes, so a fitting MBAP reply
// has 13 bytes and an RTU reply 9.
const Request kRead = *Request::Read(Function::ReadHoldingRegisters, 100, 2);

// An owning copy of one trace event, so that a test can look at it after the exchange has ended.
// The order of the fields matters, since OnTrace fills them by position.
struct Recorded {
    Direction direction;
    std::uint8_t unit;
    std::uint16_t transaction;
    Bytes bytes;
    Bytes request;
    std::int64_t waitUs;
    Reason failure;  // Ok when the event had none
    std::string peer;
};

class RecordingSink : public TraceSink {
public:
    // Flattens the failure pointer into a plain reason, with Ok standing for null, so no pointer
    // from the event is kept.
    void OnTrace(const TraceEvent& e) noexcept override {
        events.push_back({e.direction, e.unit, e.transaction, Bytes(e.bytes.begin(), e.bytes.end()),
                          Bytes(e.request.begin(), e.request.end()), e.waitUs,
                          e.failure != nullptr ? e.failure->reason : Reason::Ok,
                          std::string(e.peer)});
        EXPECT_GT(e.timeNs, 0);
    }
    std::vector<Recorded> events;
};

// A client on a scripted stream. The client owns the stream; the test keeps a plain pointer to
// feed it and to read what was written.
struct Fixture {
    explicit Fixture(Framing framing) {
        auto owned = std::make_unique<ScriptedStream>("peer:1502");
        // The pointer has to be taken before the move, which leaves `owned` null.
        stream = owned.get();
        client = std::make_unique<Client>(std::move(owned), framing);
    }
    // Valid only as long as the client keeps its stream.
    ScriptedStream* stream;
    std::unique_ptr<Client> client;
};

TEST(ClientTest, AnExchangeInStepsIsPendingUntilItsReplyOrItsDeadline) {
    Fixture f(Framing::Mbap);
    const Deadline deadline = Later();
    ASSERT_EQ(f.client->Start(kRead, 1, deadline).reason, Reason::Pending);
    EXPECT_TRUE(f.client->Busy());
    EXPECT_TRUE(f.client->RequestSent());
    // Nothing yet: a look (until now) leaves it going on.
    EXPECT_EQ(f.client->Continue(SteadyClock::now()).reason, Reason::Pending);
    // A second start is refused while one is going on, and must not disturb it: the reply below
    // still completes the first.
    EXPECT_EQ(f.client->Start(kRead, 1, deadline).reason, Reason::BadRequest);
    // The length 7 counts unit, function, byte count and four data bytes, so the frame has 6 + 7 =
    // 13 bytes. These nine stop just before the data.
    f.stream->incoming.push_back({0, 1, 0, 0, 0, 7, 1, 3, 4});
    EXPECT_EQ(f.client->Continue(SteadyClock::now()).reason, Reason::Pending);
    f.stream->incoming.push_back({0, 1, 0, 2});
    const Status s = f.client->Continue(SteadyClock::now());
    ASSERT_TRUE(s.Ok()) << s.text;
    std::uint16_t values[2];
    f.client->Registers(values);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_FALSE(f.client->Busy());
    // With no exchange going on, there is nothing to continue.
    EXPECT_EQ(f.client->Continue(SteadyClock::now()).reason, Reason::BadRequest);

    // The deadline itself ends the exchange: timed out, the stream discarded.
    ASSERT_EQ(f.client->Start(kRead, 1, SteadyClock::now()).reason, Reason::Pending);
    // The time given here only limits this look. The exchange's own deadline, already reached at
    // Start, is the one that ends it.
    const Status late = f.client->Continue(Later());
    EXPECT_EQ(late.reason, Reason::Timeout);
    // Finding the text at position 0 makes this a prefix check, leaving the rest of the message
    // open.
    EXPECT_EQ(late.text.rfind("peer:1502 did not answer within", 0), 0u) << late.text;
    EXPECT_FALSE(f.client->IsOpen());
    EXPECT_EQ(f.client->Start(kRead, 1, Later()).reason, Reason::NotOpen);
}

TEST(ClientTest, TransactionIdsCountUpAndSkipZero) {
    Fixture f(Framing::Mbap);
    // Copies the id out of each request, so the reply matches whatever id the client chose.
    f.stream->onWrite = [&](std::span<const std::uint8_t> frame) {
        f.stream->incoming.push_back({frame[0], frame[1], 0, 0, 0, 7, 1, 3, 4, 0, 0, 0, 0});
    };
    std::vector<std::uint16_t> ids;
    // Ids 1 to 65535 use up indexes 0 to 65534. Index 65535 would be 0 in a plain 16-bit count but
    // must be 1, and one more round shows that counting goes on from there.
    for (int i = 0; i < 65537; ++i) {
        ASSERT_TRUE(f.client->Transact(kRead, 1, Later()).Ok());
        const Bytes& sent = f.stream->written.back();
        ids.push_back(static_cast<std::uint16_t>(sent[0] << 8 | sent[1]));
    }
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[65534], 65535);
    EXPECT_EQ(ids[65535], 1);
    EXPECT_EQ(ids[65536], 2);
}

TEST(ClientTest, AWriteToUnitZeroOfASerialLineIsABroadcastWithoutReply) {
    Fixture f(Framing::Rtu);
    // Nothing is scripted to come in, so success here means no reply was waited for.
    const Status s = f.client->Transact(Request::WriteSingleRegister(1, 2), 0, Later());
    EXPECT_TRUE(s.Ok()) << s.text;
    ASSERT_EQ(f.stream->written.size(), 1u);
    EXPECT_EQ(f.stream->written[0], WithCrc({0, 6, 0, 1, 0, 2}));
    const Status read = f.client->Transact(kRead, 0, Later());
    EXPECT_EQ(read.reason, Reason::BadRequest);
    EXPECT_EQ(f.stream->written.size(), 1u) << "nothing sent for a read from unit 0";
    // On Modbus TCP unit 0 is a unit like any other.
    Fixture tcp(Framing::Mbap);
    tcp.stream->onWrite = [&](std::span<const std::uint8_t>) {
        tcp.stream->incoming.push_back({0, 1, 0, 0, 0, 7, 0, 3, 4, 0, 0, 0, 0});
    };
    EXPECT_TRUE(tcp.client->Transact(kRead, 0, Later()).Ok());
}

TEST(ClientTest, AnEchoingLineGivesTheRequestBackFirst) {
    const Bytes request = WithCrc({1, 3, 0, 100, 0, 2});
    const Bytes reply = WithCrc({1, 3, 4, 0, 7, 0, 8});
    struct Case {
        std::vector<Bytes> chunks;
        Reason reason;
        Check check;
    };
    // Echo and reply in one chunk of 8 + 9 bytes: the client must split them at the request's
    // length.
    Bytes together = request;
    together.insert(together.end(), reply.begin(), reply.end());
    Bytes wrong = request;
    // Changes the low byte of the register address, so the echo differs from the request in its
    // fourth byte.
    wrong[3] = 101;
    // The fifth case has no echo: the reply agrees with the request in 1, 3 and differs at the
    // third byte, 4 against 0. In the last, the echo alone must not pass for a reply.
    const Case cases[] = {
        {{request, reply}, Reason::Ok, Check::None},
        {{together}, Reason::Ok, Check::None},
        {{Bytes(request.begin(), request.begin() + 3), Bytes(request.begin() + 3, request.end()),
          reply},
         Reason::Ok,
         Check::None},
        {{wrong, reply}, Reason::BadReply, Check::Echo},
        {{reply}, Reason::BadReply, Check::Echo},
        {{request}, Reason::Timeout, Check::None},
    };
    for (const Case& c : cases) {
        Fixture f(Framing::Rtu);
        f.stream->echoes = true;
        // The chunks are supplied on the write, not before it, because bytes already waiting when
        // a request starts are discarded.
        f.stream->onWrite = [&](std::span<const std::uint8_t>) {
            f.stream->incoming.assign(c.chunks.begin(), c.chunks.end());
        };
        const Status s = f.client->Transact(kRead, 1, Later());
        EXPECT_EQ(s.reason, c.reason) << s.text;
        EXPECT_EQ(s.check, c.check) << s.text;
        if (c.check == Check::Echo) {
            EXPECT_EQ(s.text,
                      "peer:1502: the line echoed something else than the request "
                      "(another master on the bus?)");
            EXPECT_FALSE(f.client->IsOpen());
        }
    }
    // A broadcast on an echoing line ends with the echo.
    Fixture f(Framing::Rtu);
    f.stream->echoes = true;
    f.stream->onWrite = [&](std::span<const std::uint8_t> frame) {
        f.stream->incoming.emplace_back(frame.begin(), frame.end());
    };
    EXPECT_TRUE(f.client->Transact(Request::WriteSingleRegister(1, 2), 0, Later()).Ok());
}

TEST(ClientTest, TheTraceSeesEveryFrameAndEveryFailure) {
    Fixture f(Framing::Mbap);
    RecordingSink sink;
    f.client->SetTrace(&sink);
    // Two bytes arrived unasked before the request; then the reply.
    f.stream->incoming.push_back({0xEE, 0xEF});
    f.stream->onWrite = [&](std::span<const std::uint8_t>) {
        f.stream->incoming.push_back({0, 1, 0, 0, 0, 7, 9, 3, 4, 0, 5, 0, 6});
    };
    ASSERT_TRUE(f.client->Transact(kRead, 9, Later()).Ok());
    const Bytes request{0, 1, 0, 0, 0, 6, 9, 3, 0, 100, 0, 2};
    // In order: the stray bytes discarded, the request sent, the reply received.
    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[0].direction, Direction::Discarded);
    EXPECT_EQ(sink.events[0].bytes, (Bytes{0xEE, 0xEF}));
    EXPECT_EQ(sink.events[1].direction, Direction::Sent);
    EXPECT_EQ(sink.events[1].bytes, request);
    EXPECT_EQ(sink.events[1].unit, 9);
    EXPECT_EQ(sink.events[1].transaction, 1);
    EXPECT_EQ(sink.events[1].peer, "peer:1502");
    // A sent frame has no wait to report, marked by -1; a received one has zero or more.
    EXPECT_EQ(sink.events[1].waitUs, -1);
    EXPECT_EQ(sink.events[2].direction, Direction::Received);
    EXPECT_EQ(sink.events[2].bytes, (Bytes{0, 1, 0, 0, 0, 7, 9, 3, 4, 0, 5, 0, 6}));
    EXPECT_EQ(sink.events[2].request, request);
    EXPECT_GE(sink.events[2].waitUs, 0);
    EXPECT_EQ(sink.events[2].failure, Reason::Ok);

    // A reply that does not fit: received, then the failure; a timeout: only the failure.
    sink.events.clear();
    // The header promises 13 bytes but only 12 come, so the frame stays incomplete.
    f.stream->onWrite = [&](std::span<const std::uint8_t>) {
        f.stream->incoming.push_back({0, 2, 0, 0, 0, 7, 9, 3, 4, 0, 5, 0});
    };
    EXPECT_EQ(f.client->Transact(kRead, 9, Later()).reason, Reason::Timeout);
    // Sent, then Failed. There is no Received event, as no whole frame arrived.
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[1].direction, Direction::Failed);
    EXPECT_EQ(sink.events[1].failure, Reason::Timeout);
    EXPECT_EQ(sink.events[1].bytes.size(), 12u) << "what had arrived of the reply";
    EXPECT_EQ(sink.events[1].request.size(), 12u);

    sink.events.clear();
    // The timeout closed the stream, so it must be opened again. The ids carry on across that,
    // which is why the next reply has id 3.
    ASSERT_TRUE(f.client->Open(Later()).Ok());
    // A complete frame this time, with length 6 matching its contents, but its three data bytes
    // cannot hold the two registers asked for.
    f.stream->onWrite = [&](std::span<const std::uint8_t>) {
        f.stream->incoming.push_back({0, 3, 0, 0, 0, 6, 9, 3, 3, 0, 5, 0});
    };
    EXPECT_EQ(f.client->Transact(kRead, 9, Later()).check, Check::ByteCount);
    // The complete frame is reported as Received with the reason it was refused, and the failure
    // of the exchange follows as an event of its own.
    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[1].direction, Direction::Received);
    EXPECT_EQ(sink.events[1].failure, Reason::BadReply);
    EXPECT_EQ(sink.events[2].direction, Direction::Failed);
    EXPECT_EQ(sink.events[2].failure, Reason::BadReply);
}

}  // namespace
}  // namespace zal::modbus
