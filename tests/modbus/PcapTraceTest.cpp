// The capture: written by the client's trace while it talks to libmodbus (Modbus TCP on IPv4 and
// IPv6, RTU on a pseudo-terminal pair) and to pymodbus as a serial gateway (RTU over TCP), then
// read back by tshark and checked against the calls made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixtures.h"
#include "modbus/Client.h"
#include "modbus/SerialStream.h"
#include "modbus/TcpStream.h"
#include "modbus/trace/PcapTrace.h"
#include "test_support/PtyPair.h"
#include "test_support/ScriptedStream.h"
#include "test_support/SimulatorProcess.h"
#include "test_support/TestFiles.h"
#include "test_support/Tshark.h"

namespace zal::modbus {
namespace {

using test_support::Tshark;
using testing::HavePymodbus;
using testing::kPymodbusPieces;
using testing::Later;
using testing::PeerHoldingRegister;
using testing::StartPeer;
using Lines = std::vector<std::string>;

// The packets that tshark finds wrong: TCP analysis warnings (a gap in the sequence numbers, an
// acknowledgement of unseen bytes, a retransmission), bad checksums, malformed packets and any
// other warning or error of its dissectors.
void ExpectSoundTcp(const std::string& file, const std::string& decode) {
    Lines bad;
    ASSERT_TRUE(Tshark(
        file,
        decode + " -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE -Y "
                 "'tcp.analysis.flags || tcp.checksum.status != 1 || "
                 "ip.checksum.status == 0 || _ws.malformed || _ws.expert.severity >= 0x600000'",
        bad));
    EXPECT_EQ(bad, Lines{});
}

std::uint16_t LocalPort(Client& client) {
    const Endpoints* e = client.GetStream().Addresses();
    EXPECT_NE(e, nullptr);
    if (e == nullptr) {
        return 0;
    }
    sockaddr_in6 a{};
    std::memcpy(&a, &e->local, sizeof a);  // sin_port and sin6_port are at the same place
    return ntohs(a.sin6_port);
}

// One exchange as tshark shows it: "SRC_PORT DST_PORT TID UNIT FC EXCEPTION".
std::string Row(std::uint16_t from, std::uint16_t to, unsigned tid, unsigned fc,
                const std::string& exception = "") {
    return std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(tid) + " 1 " +
           std::to_string(fc) + " " + exception;
}

class TcpCaptureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TcpCaptureTest, TsharkDecodesEveryExchangeWithItsAddressesAndIds) {
    std::string error;
    auto peer = StartPeer({"--tcp", GetParam()}, true, error);
    ASSERT_NE(peer, nullptr) << error;
    const std::uint16_t port = peer->Port();
    test_support::TempDir dir;
    const std::string file = (dir.path() / "capture.pcap").string();
    std::unique_ptr<trace::PcapTrace> sink = trace::OpenPcapTrace(file, error);
    ASSERT_NE(sink, nullptr) << error;

    auto address = NumericAddress(GetParam(), port, error);
    ASSERT_TRUE(address) << error;
    Client client(std::make_unique<TcpStream>(*address), Framing::Mbap);
    client.SetTrace(sink.get());
    Lines expected;
    ASSERT_TRUE(client.Open(Later()).Ok());
    std::uint16_t local = LocalPort(client);
    const auto call = [&](const Request& request, unsigned tid, const std::string& exception) {
        const Status s = client.Transact(request, 1, Later());
        EXPECT_EQ(s.exception, exception.empty() ? 0 : std::stoi(exception)) << s.text;
        const auto fc = static_cast<unsigned>(request.function());
        expected.push_back(Row(local, port, tid, fc));
        expected.push_back(Row(port, local, tid, fc, exception));
    };
    const std::uint16_t values[] = {11, 22};
    call(*Request::Read(Function::ReadHoldingRegisters, 100, 2), 1, "");
    call(Request::WriteSingleRegister(122, 777), 2, "");
    call(*Request::Read(Function::ReadCoils, 0, 10), 3, "");
    call(*Request::Read(Function::ReadHoldingRegisters, 999, 2), 4, "2");
    call(*Request::WriteRegisters(500, values), 5, "");
    // A new connection: a handshake of its own on another port.
    client.Close();
    ASSERT_TRUE(client.Open(Later()).Ok());
    const std::uint16_t first = local;
    local = LocalPort(client);
    ASSERT_NE(local, first);
    call(*Request::Read(Function::ReadInputRegisters, 990, 10), 6, "");
    sink.reset();  // the end: the open connection is closed in the capture, all is written

    // Modbus/TCP on a port other than 502, with requests and replies told apart by the port.
    const std::string decode = "-o mbtcp.tcp.port:" + std::to_string(port);
    const std::string ip = std::string(GetParam()) == "::1" ? "ipv6" : "ip";
    Lines rows;
    ASSERT_TRUE(Tshark(file,
                       decode + " -Y mbtcp -T fields -E separator=' ' -e tcp.srcport -e "
                                "tcp.dstport -e mbtcp.trans_id -e mbtcp.unit_id -e "
                                "modbus.func_code -e modbus.exception_code",
                       rows));
    EXPECT_EQ(rows, expected);
    // The real addresses, and the registers as libmodbus served them.
    Lines first_reply;
    ASSERT_TRUE(Tshark(file,
                       decode + " -Y 'mbtcp.trans_id == 1 && tcp.srcport == " +
                           std::to_string(port) + "' -T fields -E separator=' ' -e " + ip +
                           ".src -e " + ip + ".dst -e modbus.regval_uint16",
                       first_reply));
    EXPECT_EQ(first_reply, Lines{std::string(GetParam()) + " " + GetParam() + " " +
                                 std::to_string(PeerHoldingRegister(100)) + "," +
                                 std::to_string(PeerHoldingRegister(101))});
    // Two connections, each opened and closed.
    Lines syn;
    Lines fin;
    ASSERT_TRUE(Tshark(
        file, "-Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' -T fields -e tcp.srcport", syn));
    ASSERT_TRUE(Tshark(file, "-Y 'tcp.flags.fin == 1' -T fields -e tcp.srcport", fin));
    EXPECT_EQ(syn, (Lines{std::to_string(first), std::to_string(local)}));
    EXPECT_EQ(fin, (Lines{std::to_string(first), std::to_string(port), std::to_string(local),
                          std::to_string(port)}));
    ExpectSoundTcp(file, decode);
}

INSTANTIATE_TEST_SUITE_P(Loopback, TcpCaptureTest, ::testing::Values("127.0.0.1", "::1"),
                         testing::AddressFamily);

// A timeout closes the client's connection, and the capture closes it then, the client first; the
// next exchange is on a new connection with a handshake of its own. The server is a listening
// socket that never answers (the kernel completes the connections).
TEST(TcpCaptureFailureTest, AConnectionClosedByATimeoutEndsInTheCapture) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const std::uint16_t port = ntohs(bound.sin_port);

    test_support::TempDir dir;
    const std::string file = (dir.path() / "timeout.pcap").string();
    std::string error;
    std::unique_ptr<trace::PcapTrace> sink = trace::OpenPcapTrace(file, error);
    ASSERT_NE(sink, nullptr) << error;
    auto address = NumericAddress("127.0.0.1", port, error);
    ASSERT_TRUE(address) << error;
    Client client(std::make_unique<TcpStream>(*address), Framing::Mbap);
    client.SetTrace(sink.get());
    std::vector<std::string> ports;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.Open(Later()).Ok());
        ports.push_back(std::to_string(LocalPort(client)));
        const Status s = client.Transact(*Request::Read(Function::ReadHoldingRegisters, 1, 1), 1,
                                         testing::In(std::chrono::milliseconds(50)));
        ASSERT_EQ(s.reason, Reason::Timeout) << s.text;
        EXPECT_FALSE(client.IsOpen());
    }
    sink.reset();
    ::close(listener);

    const std::string server = std::to_string(port);
    Lines syn;
    Lines fin;
    Lines requests;
    ASSERT_TRUE(Tshark(
        file, "-Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' -T fields -e tcp.srcport", syn));
    ASSERT_TRUE(Tshark(file, "-Y 'tcp.flags.fin == 1' -T fields -e tcp.srcport", fin));
    const std::string decode = "-o mbtcp.tcp.port:" + server;
    ASSERT_TRUE(Tshark(
        file, decode + " -Y mbtcp -T fields -E separator=' ' -e tcp.srcport -e mbtcp.trans_id",
        requests));
    EXPECT_EQ(syn, ports);
    EXPECT_EQ(fin, (Lines{ports[0], server, ports[1], server}));
    EXPECT_EQ(requests, (Lines{ports[0] + " 1", ports[1] + " 2"}));
    ExpectSoundTcp(file, decode);
}

// RTU frames on a serial line: a connection from 127.0.0.1 to 127.0.1.1 port 502, decoded as
// Modbus RTU with the frames' units, functions and CRCs.
TEST(RtuCaptureTest, TsharkDecodesTheFramesOfASerialLine) {
    test_support::PtyPair pair;
    ASSERT_TRUE(pair.Ok()) << pair.Error();
    std::string error;
    auto peer = StartPeer({"--rtu", pair.Second(), "--unit", "7"}, false, error);
    ASSERT_NE(peer, nullptr) << error;
    test_support::TempDir dir;
    const std::string file = (dir.path() / "rtu.pcap").string();
    std::unique_ptr<trace::PcapTrace> sink = trace::OpenPcapTrace(file, error);
    ASSERT_NE(sink, nullptr) << error;

    SerialSettings settings;
    settings.device = pair.First();
    Client client(std::make_unique<SerialStream>(settings), Framing::Rtu);
    client.SetTrace(sink.get());
    ASSERT_TRUE(client.Open(Later()).Ok());
    Lines expected;
    const auto call = [&](const Request& request, const std::string& exception) {
        const Status s = client.Transact(request, 7, Later());
        EXPECT_EQ(s.exception, exception.empty() ? 0 : std::stoi(exception)) << s.text;
        const std::string fc = std::to_string(static_cast<unsigned>(request.function()));
        expected.push_back("127.0.0.1 127.0.1.1 49153 502 7 " + fc + " ");
        expected.push_back("127.0.1.1 127.0.0.1 502 49153 7 " + fc + " " + exception);
    };
    call(*Request::Read(Function::ReadHoldingRegisters, 0, 3), "");
    call(Request::WriteSingleRegister(500, 11), "");
    call(*Request::Read(Function::ReadDiscreteInputs, 0, 7), "");
    call(*Request::Read(Function::ReadHoldingRegisters, 999, 2), "2");
    // Written while the trace is still open, at an explicit flush.
    sink->Flush();
    const std::string decode = "-d tcp.port==502,mbrtu -o mbrtu.crc_verification:TRUE";
    Lines rows;
    ASSERT_TRUE(Tshark(file,
                       decode + " -Y mbrtu -T fields -E separator=' ' -e ip.src -e ip.dst -e "
                                "tcp.srcport -e tcp.dstport -e mbrtu.unit_id -e modbus.func_code "
                                "-e modbus.exception_code",
                       rows));
    EXPECT_EQ(rows, expected);
    Lines badCrc;
    ASSERT_TRUE(Tshark(file, decode + " -Y 'mbrtu && !(mbrtu.crc16.status == 1)'", badCrc));
    EXPECT_EQ(badCrc, Lines{});
    sink.reset();
    ExpectSoundTcp(file, decode);
}

// RTU frames through a serial gateway: the real addresses and the client's port, to port 502.
TEST(RtuCaptureTest, TsharkDecodesRtuOverTcp) {
    if (!HavePymodbus()) {
        GTEST_SKIP() << "pymodbus is not installed for " ZAL_SYSTEM_PYTHON;
    }
    test_support::SimulatorProcess peer({ZAL_SYSTEM_PYTHON, ZAL_PYMODBUS_SERVER},
                                        {"--framer", "rtu", "--bind", "::1"});
    ASSERT_TRUE(peer.Start()) << peer.Error();
    std::string error;
    test_support::TempDir dir;
    const std::string file = (dir.path() / "gateway.pcap").string();
    std::unique_ptr<trace::PcapTrace> sink = trace::OpenPcapTrace(file, error);
    ASSERT_NE(sink, nullptr) << error;
    auto address = NumericAddress("::1", peer.Port(), error);
    ASSERT_TRUE(address) << error;
    Client client(std::make_unique<TcpStream>(*address), Framing::Rtu);
    client.SetTrace(sink.get());
    ASSERT_TRUE(client.Open(Later()).Ok());
    const std::string local = std::to_string(LocalPort(client));
    for (int i = 0; i < 2; ++i) {
        const Status s =
            client.Transact(*Request::Read(Function::ReadHoldingRegisters, 102, 8), 1, Later());
        ASSERT_TRUE(s.Ok()) << s.text;
    }
    sink.reset();
    std::string pieces;
    for (const std::uint16_t v : kPymodbusPieces) {
        pieces += (pieces.empty() ? "" : ",") + std::to_string(v);
    }
    Lines rows;
    ASSERT_TRUE(Tshark(file,
                       "-d tcp.port==502,mbrtu -Y mbrtu -T fields -E separator=' ' -e ipv6.src "
                       "-e tcp.srcport -e tcp.dstport -e mbrtu.unit_id -e modbus.func_code -e "
                       "modbus.regval_uint16",
                       rows));
    const std::string request = "::1 " + local + " 502 1 3 ";
    const std::string reply = "::1 502 " + local + " 1 3 " + pieces;
    EXPECT_EQ(rows, (Lines{request, reply, request, reply}));
}

// What is traced is in the file while the trace is still open, within a second or at once after
// Flush; every byte the peer sent is in it once, a stray byte behind a reply as well.
TEST(PcapFlushTest, TheFileIsReadableWhileTheTraceIsOpen) {
    test_support::TempDir dir;
    const std::string file = (dir.path() / "open.pcap").string();
    std::string error;
    std::unique_ptr<trace::PcapTrace> sink = trace::OpenPcapTrace(file, error);
    ASSERT_NE(sink, nullptr) << error;
    auto owned = std::make_unique<test_support::ScriptedStream>("peer:502");
    test_support::ScriptedStream& stream = *owned;
    Client client(std::move(owned), Framing::Mbap);
    client.SetTrace(sink.get());
    std::size_t fromPeer = 0;
    stream.onWrite = [&](std::span<const std::uint8_t> frame) {
        test_support::ScriptedStream::Bytes reply{frame[0], frame[1], 0, 0, 0, 5, 1, 3, 2, 0, 9};
        if (frame[1] == 2) {
            reply.push_back(0xEE);  // a stray byte: the reply fails, the byte is in the capture
        }
        fromPeer += reply.size();
        stream.incoming.push_back(reply);
    };
    const Request read = *Request::Read(Function::ReadHoldingRegisters, 5, 1);
    ASSERT_TRUE(client.Transact(read, 1, Later()).Ok());
    EXPECT_EQ(client.Transact(read, 1, Later()).check, Check::StrayBytes);
    const std::string fields =
        "-Y mbtcp -T fields -E separator=' ' -e tcp.dstport -e mbtcp.trans_id";
    // Without a flush: the writer's own, which comes within a second (allowed five here).
    Lines rows;
    const Lines expected{"502 1", "49153 1", "502 2", "49153 2"};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(Tshark(file, fields, rows));
        if (rows.size() >= expected.size()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(rows, expected);
    stream.open = true;
    ASSERT_TRUE(client.Transact(read, 1, Later()).Ok());
    sink->Flush();
    ASSERT_TRUE(Tshark(file, fields, rows));
    EXPECT_EQ(rows.size(), expected.size() + 2);
    Lines lengths;
    ASSERT_TRUE(Tshark(file, "-Y 'tcp.srcport == 502' -T fields -e tcp.len", lengths));
    std::size_t captured = 0;
    for (const std::string& n : lengths) {
        captured += std::stoul(n);
    }
    EXPECT_EQ(captured, fromPeer);
    EXPECT_EQ(sink->Error(), "");
}

// A capture into a pipe whose reader stops reading: the client's calls never wait for it (what
// does not fit is left out, and said), the end of the trace waits for it only briefly, and a
// reader that goes away fails the writes without a signal that would end the program.
TEST(PcapFlushTest, APipeThatFallsBehindHoldsNobodyUp) {
    test_support::TempDir dir;
    const std::string fifo = (dir.path() / "capture.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_EQ(trace::OpenPcapTrace(fifo, error), nullptr) << "no reader yet";
    EXPECT_EQ(error, "cannot open " + fifo + " for the trace: no such device or address");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::vector<std::uint8_t> frame(60000, 0x11);
    TraceEvent event;
    event.bytes = frame;
    event.source = &event;
    for (int round = 0; round < 2; ++round) {
        char drained[65536];
        while (::read(reader, drained, sizeof drained) > 0) {
        }
        std::unique_ptr<trace::PcapTrace> sink = trace::OpenPcapTrace(fifo, error);
        ASSERT_NE(sink, nullptr) << error;
        for (int i = 0; i < 1200; ++i) {  // 72 MB: more than the pipe and the buffer hold
            event.timeNs = SteadyClock::now().time_since_epoch().count();
            sink->OnTrace(event);
        }
        EXPECT_NE(sink->Error().find("the trace fell behind its file"), std::string::npos)
            << sink->Error();
        if (round == 1) {
            ::close(reader);  // the reader goes: the writes fail, on any thread
            sink->Flush();
            EXPECT_NE(sink->Error(), "");
        }
    }  // round 0: the end gives up on the reader that does not read
}

TEST(PcapFlushTest, AFileThatCannotBeOpenedIsSaid) {
    std::string error;
    EXPECT_EQ(trace::OpenPcapTrace("/nonexistent-folder/capture.pcap", error), nullptr);
    EXPECT_EQ(error,
              "cannot open /nonexistent-folder/capture.pcap for the trace: no such file or "
              "directory");
    EXPECT_EQ(trace::OpenPcapTrace("/dev/full", error), nullptr);
    EXPECT_EQ(error, "/dev/full: cannot write the trace: no space left on device");
}

}  // namespace
}  // namespace zal::modbus
