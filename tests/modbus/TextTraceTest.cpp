// The text trace: the line of every kind of frame and failure, made by the client on a scripted
// peer, and one sink shared by clients on several threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixtures.h"
#include "modbus/Client.h"
#include "modbus/trace/TextTrace.h"
#include "test_support/ScriptedStream.h"
#include "test_support/TestFiles.h"

namespace zal::modbus {
namespace {

using test_support::ScriptedStream;
using testing::In;
using testing::Later;
using trace::TraceLine;
using Bytes = ScriptedStream::Bytes;

// Collects the lines, with the parts that vary from run to run replaced: the time by "T", a wait
// by "W".
class LineSink : public TraceSink {
public:
    // Passing the event's own time as the start of the trace makes the printed time zero, so
    // exactly nine characters, "0.000000 ", can be cut off and replaced by "T ". The wait cannot
    // be fixed that way and is replaced by pattern.
    void OnTrace(const TraceEvent& e) noexcept override {
        std::string line = TraceLine(e, e.timeNs);
        EXPECT_EQ(line.substr(0, 9), "0.000000 ") << line;
        line = "T " + line.substr(9);
        lines.push_back(std::regex_replace(line, std::regex(" in [0-9]+ µs"), " in W µs"));
    }
    // In order of arrival and without a lock: a LineSink here serves one client, on the test's own
    // thread.
    std::vector<std::string> lines;
};

// One exchange and all the lines it must leave, in order. A missing, extra or swapped line fails
// the case, since the whole vectors are compared.
struct LineCase {
    const char* what;
    Request request;
    Bytes reply;  // what the peer answers; empty: nothing
    std::vector<std::string> lines;
};

const Bytes kReadHead{0, 1, 0, 0, 0, 6, 1, 3, 0, 0x64, 0, 2};

TEST(TextTraceTest, EachFrameAndFailureHasItsLine) {
    // The start of a sent line (p) and of a received one (r). Both hold "tid 1", which is true
    // only for the first request of a client. Failure lines start with "T !" and are written out
    // in full.
    const std::string p = "T > 127.0.0.1:1502 tid 1 unit 1 fc ";
    const std::string r = "T < 127.0.0.1:1502 tid 1 unit 1 fc ";
    const std::uint16_t two[] = {1, 2};
    const std::uint8_t bits[] = {1, 0, 1};
    // Coils are printed lowest bit first: 0x49 is 01001001 in binary and gives 10010010, then 0x01
    // gives the last two of the ten, 10. Written coils 1, 0, 1 are packed the same way into 05. A
    // wrong byte count leaves two lines, the received frame and the failure, while a foreign
    // transaction id leaves only the failure, with the bytes in it. The timeout has no bytes to
    // show.
    const LineCase cases[] = {
        {"a read of registers",
         *Request::Read(Function::ReadHoldingRegisters, 100, 2),
         {0, 1, 0, 0, 0, 7, 1, 3, 4, 0x10, 0, 0x10, 1},
         {p + "3 read HR 100 ×2 | 00 01 00 00 00 06 01 03 00 64 00 02",
          r + "3 read HR 100 ×2 = 4096 4097 in W µs | 00 01 00 00 00 07 01 03 04 10 00 10 01"}},
        {"a read of coils",
         *Request::Read(Function::ReadCoils, 0, 10),
         {0, 1, 0, 0, 0, 5, 1, 1, 2, 0x49, 1},
         {p + "1 read CO 0 ×10 | 00 01 00 00 00 06 01 01 00 00 00 0a",
          r + "1 read CO 0 ×10 = 1001001010 in W µs | 00 01 00 00 00 05 01 01 02 49 01"}},
        {"a single register written",
         Request::WriteSingleRegister(122, 777),
         {0, 1, 0, 0, 0, 6, 1, 6, 0, 0x7A, 3, 9},
         {p + "6 write HR 122 = 777 | 00 01 00 00 00 06 01 06 00 7a 03 09",
          r + "6 write HR 122 = 777 done in W µs | 00 01 00 00 00 06 01 06 00 7a 03 09"}},
        {"registers written",
         *Request::WriteRegisters(10, two),
         {0, 1, 0, 0, 0, 6, 1, 0x10, 0, 10, 0, 2},
         {p + "16 write HR 10 ×2 = 1 2 | 00 01 00 00 00 0b 01 10 00 0a 00 02 04 00 01 00 02",
          r + "16 write HR 10 ×2 done in W µs | 00 01 00 00 00 06 01 10 00 0a 00 02"}},
        {"coils written",
         *Request::WriteCoils(0, bits),
         {0, 1, 0, 0, 0, 6, 1, 0x0F, 0, 0, 0, 3},
         {p + "15 write CO 0 ×3 = 101 | 00 01 00 00 00 08 01 0f 00 00 00 03 01 05",
          r + "15 write CO 0 ×3 done in W µs | 00 01 00 00 00 06 01 0f 00 00 00 03"}},
        {"an exception",
         *Request::Read(Function::ReadHoldingRegisters, 100, 2),
         {0, 1, 0, 0, 0, 3, 1, 0x83, 2},
         {p + "3 read HR 100 ×2 | 00 01 00 00 00 06 01 03 00 64 00 02",
          r + "3 exception 2 illegal data address in W µs | 00 01 00 00 00 03 01 83 02"}},
        {"a timeout",
         *Request::Read(Function::ReadHoldingRegisters, 100, 2),
         {},
         {p + "3 read HR 100 ×2 | 00 01 00 00 00 06 01 03 00 64 00 02",
          "T ! 127.0.0.1:1502 tid 1 unit 1 fc 3 timeout: 127.0.0.1:1502 did not answer within "
          "500 ms in W µs"}},
        {"a reply that does not fit",
         *Request::Read(Function::ReadHoldingRegisters, 100, 2),
         {0, 1, 0, 0, 0, 6, 1, 3, 3, 0, 5, 0},
         {p + "3 read HR 100 ×2 | 00 01 00 00 00 06 01 03 00 64 00 02",
          r + "3 reply that does not fit (byte count) in W µs | 00 01 00 00 00 06 01 03 03 00 05 "
              "00",
          "T ! 127.0.0.1:1502 tid 1 unit 1 fc 3 bad reply: 127.0.0.1:1502 sent a reply that does "
          "not fit the request: byte count 3 for 2 registers (4 expected) in W µs | 00 01 00 00 "
          "00 06 01 03 03 00 05 00"}},
        {"a reply to another transaction",
         *Request::Read(Function::ReadHoldingRegisters, 100, 2),
         {0, 9, 0, 0, 0, 7, 1, 3, 4, 0, 5, 0, 6},
         {p + "3 read HR 100 ×2 | 00 01 00 00 00 06 01 03 00 64 00 02",
          "T ! 127.0.0.1:1502 tid 1 unit 1 fc 3 bad reply: 127.0.0.1:1502 sent a reply that does "
          "not fit the request: transaction id 9 in the reply to 1 in W µs | 00 09 00 00 00 07 "
          "01 03 04 00 05 00 06"}},
    };
    // A new client and stream for each case start the transaction ids again at 1 and keep replies
    // left by one case out of the next.
    for (const LineCase& c : cases) {
        auto owned = std::make_unique<ScriptedStream>("127.0.0.1:1502");
        // Taken before the move: the client then owns the stream, but the object stays where it
        // is, so the reference remains good while the client lives.
        ScriptedStream& stream = *owned;
        Client client(std::move(owned), Framing::Mbap);
        LineSink sink;
        client.SetTrace(&sink);
        // The reply is queued only once the request is written. Queued earlier, it would count as
        // bytes that came unasked and be dropped, as the RTU test below shows.
        stream.onWrite = [&](std::span<const std::uint8_t>) {
            if (!c.reply.empty()) {
                stream.incoming.push_back(c.reply);
            }
        };
        // The status is not looked at, because several cases are meant to fail and the lines are
        // what is tested. The 500 ms also stand in the expected timeout text, so the two must
        // change together.
        client.Transact(c.request, 1, In(std::chrono::milliseconds(500)));
        EXPECT_EQ(sink.lines, c.lines) << c.what;
    }
}

TEST(TextTraceTest, RtuLinesHaveNoTransactionAndDroppedBytesAreShown) {
    auto owned = std::make_unique<ScriptedStream>("/tmp/zal-no-line-0");
    ScriptedStream& stream = *owned;
    Client client(std::move(owned), Framing::Rtu);
    LineSink sink;
    client.SetTrace(&sink);
    // Already waiting when the request starts, so the client drops these two bytes first and their
    // line comes before that of the request.
    stream.incoming.push_back({0xEE, 0xEF});
    stream.onWrite = [&](std::span<const std::uint8_t>) {
        // Function 3, two data bytes, value 0x002A, which is the 42 in the expected line.
        const std::uint8_t pdu[] = {3, 2, 0, 42};
        // Room for eight bytes, of which the frame takes seven: the unit, four of PDU and two of
        // CRC. The resize cuts the buffer to the length that Frame returns.
        Bytes frame(8);
        frame.resize(RtuFramer::Frame(7, pdu, frame));
        stream.incoming.push_back(frame);
    };
    ASSERT_TRUE(
        client.Transact(*Request::Read(Function::ReadHoldingRegisters, 100, 1), 7, Later()).Ok());
    const std::vector<std::string> expected{
        "T < /tmp/zal-no-line-0 dropped 2 bytes that came unasked | ee ef",
        "T > /tmp/zal-no-line-0 unit 7 fc 3 read HR 100 ×1 | 07 03 00 64 00 01 c5 b3",
        "T < /tmp/zal-no-line-0 unit 7 fc 3 read HR 100 ×1 = 42 in W µs | 07 03 02 00 2a b1 9b",
    };
    EXPECT_EQ(sink.lines, expected);
}

// The time since the trace began and the wait, as they are printed; a failure of an open.
TEST(TextTraceTest, TimesAndFailuresWithoutARequest) {
    const std::uint8_t request[] = {0, 7, 0, 0, 0, 6, 1, 3, 0, 0x64, 0, 2};
    const std::uint8_t reply[] = {0, 7, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2};
    // The direction is left at its default, which prints as ">".
    TraceEvent e;
    e.peer = "127.0.0.1:1502";
    // The trace is taken to begin at 5 s, so 4,213,999 ns have passed. They print as 0.004213: the
    // rest below a microsecond is cut off, not rounded up.
    e.timeNs = 5'000'000'000 + 4'213'999;
    e.bytes = request;
    EXPECT_EQ(TraceLine(e, 5'000'000'000),
              "0.004213 > 127.0.0.1:1502 tid 7 unit 1 fc 3 read HR 100 ×2 | 00 07 00 00 00 06 01 "
              "03 00 64 00 02");
    e.direction = Direction::Received;
    // Adds up to 12,004,271,999 ns since the start, printed as 12.004271, cut off again.
    e.timeNs += 12'000'058'000;
    e.bytes = reply;
    // A read reply holds only values, so "HR 100 ×2" has to come from the request kept beside it.
    e.request = request;
    e.waitUs = 58;
    EXPECT_EQ(TraceLine(e, 5'000'000'000),
              "12.004271 < 127.0.0.1:1502 tid 7 unit 1 fc 3 read HR 100 ×2 = 1 2 in 58 µs | 00 07 "
              "00 00 00 07 01 03 04 00 01 00 02");
    const Status refused = Status::Failure(
        Reason::ConnectFailed, "cannot connect to 127.0.0.1:1502: connection refused", 111);
    // With neither bytes nor a request there is no tid, unit or function to print, and no hex part
    // after a bar. The failure's text follows the peer directly.
    TraceEvent failed;
    failed.direction = Direction::Failed;
    failed.peer = "127.0.0.1:1502";
    failed.timeNs = 1'500'000;
    failed.failure = &refused;
    EXPECT_EQ(TraceLine(failed, 0),
              "0.001500 ! 127.0.0.1:1502 connect failed: cannot connect to 127.0.0.1:1502: "
              "connection refused");
}

// Clients on four threads share one sink writing to a file: every line arrives whole.
TEST(TextTraceTest, ASharedSinkWritesWholeLinesFromEveryThread) {
    test_support::TempDir dir;
    const std::string path = (dir.path() / "trace.txt").string();
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    {
        // This block ends the sink's life before the file is read back.
        std::string error;
        const std::unique_ptr<trace::TextTrace> sink = trace::OpenTextTrace(path, error);
        ASSERT_NE(sink, nullptr) << error;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The number t is captured by value because the loop changes it while the thread runs.
            // The rest is captured by reference, which holds because the threads are joined inside
            // this block.
            threads.emplace_back([&, t] {
                auto owned = std::make_unique<ScriptedStream>("peer" + std::to_string(t) + ":502");
                ScriptedStream& stream = *owned;
                Client client(std::move(owned), Framing::Mbap);
                client.SetTrace(sink.get());
                stream.onWrite = [&](std::span<const std::uint8_t> frame) {
                    // The first two bytes repeat the transaction id of the request, without which
                    // the reply would be refused. The register's value is the thread's number, so
                    // that a line shows whose reply it holds.
                    stream.incoming.push_back(
                        {frame[0], frame[1], 0, 0, 0, 5, 1, 3, 2, 0, static_cast<std::uint8_t>(t)});
                };
                const Request read = *Request::Read(Function::ReadHoldingRegisters, 5, 1);
                for (int i = 0; i < kCalls; ++i) {
                    EXPECT_TRUE(client.Transact(read, 1, Later()).Ok());
                }
            });
        }
        // All writers must be done before the sink's error is read and the sink is destroyed.
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(sink->Error(), "");
    }
    std::ifstream in(path);
    // Group 3 is the peer of a received line and group 4 the value it read; on a sent line neither
    // matches. The pattern must cover the whole line, so two lines run together or one torn apart
    // fail.
    const std::regex whole(
        "[0-9]+\\.[0-9]{6} (> peer([0-3]):502 tid [0-9]+ unit 1 fc 3 read HR 5 ×1 \\| [0-9a-f]{2} "
        "[0-9a-f]{2} "
        "00 00 00 06 01 03 00 05 00 01|< peer([0-3]):502 tid [0-9]+ unit 1 fc 3 read HR 5 ×1 = "
        "([0-3]) in [0-9]+ µs \\| [0-9a-f]{2} [0-9a-f]{2} 00 00 00 05 01 03 02 00 0[0-3])");
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        if (m[3].matched) {
            // Peer 2 answers with the value 2, for example, so a different digit means that parts
            // of two clients' lines were mixed.
            EXPECT_EQ(m[3], m[4]) << "a reply on another client's line: " << line;
        }
    }
    // One line sent and one received for each call: 4 × 300 × 2 = 2400. Lost lines show only here.
    EXPECT_EQ(lines, kThreads * kCalls * 2);
}

// Standard error piped into a program that has ended: the line is lost and said, and the
// signal such a write raises does not end the program.
TEST(TextTraceTest, APipeWhoseReaderWentFailsTheWriteOnly) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    {
        trace::TextTrace sink(ends[1]);
        TraceEvent e;
        e.peer = "127.0.0.1:1502";
        sink.OnTrace(e);
        // OnTrace returns nothing and may not throw, so a failed write can be learned only by
        // asking the sink afterwards.
        EXPECT_EQ(sink.Error(), "cannot write the trace: broken pipe");
    }
    ::close(ends[1]);
}

TEST(TextTraceTest, AFileThatCannotBeOpenedIsSaid) {
    std::string error;
    // The folder does not exist, so the open fails: the result is null and the reason is left in
    // the string passed in.
    EXPECT_EQ(trace::OpenTextTrace("/nonexistent-folder/trace.txt", error), nullptr);
    EXPECT_EQ(error,
              "cannot open /nonexistent-folder/trace.txt for the trace: no such file or directory");
}

}  // namespace
}  // namespace zal::modbus
