// TCP streams: address literals (no name is looked up), the client against libmodbus's own
// server on 127.0.0.1 and ::1 and against pymodbus with RTU frames over TCP, a refused connect,
// a reply that trickles past the deadline, a descriptor above 1024, and the wake-up descriptor.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "EngineFixtures.h"
#include "modbus/TcpStream.h"
#include "test_support/SimulatorProcess.h"

namespace zal::modbus {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Builds the client but does not open it, so a test can still set a wake-up descriptor or expect
// Open to fail. EXPECT is used because an ASSERT cannot leave a function that returns a value. The
// address is dereferenced right after, so pass hosts that NumericAddress takes.
std::unique_ptr<Client> TcpClient(const std::string& host, std::uint16_t port,
                                  Framing framing = Framing::Mbap) {
    std::string reason;
    auto address = NumericAddress(host, port, reason);
    EXPECT_TRUE(address) << reason;
    return std::make_unique<Client>(std::make_unique<TcpStream>(*address), framing);
}

// Accepted rows pin the form in which a peer is named in messages: an IPv6 host gets brackets so
// that the colon before the port stands out, brackets already given are not doubled, and a zone
// stays as it was written, by name or by number. No server is needed, since nothing here connects.
TEST(AddressTest, TakesLiteralsAndLocalhostOnly) {
    struct Case {
        const char* host;
        const char* text;  // the peer's text, or the start of the reason when refused
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1:502", true},
        {"localhost", "127.0.0.1:502", true},
        {"LocalHost", "127.0.0.1:502", true},
        {"::1", "[::1]:502", true},
        {"[::1]", "[::1]:502", true},
        {"fe80::1%lo", "[fe80::1%lo]:502", true},
        {"fe80::1%1", "[fe80::1%1]:502", true},
        {"2001:db8::17", "[2001:db8::17]:502", true},
        {"plc.example", "'plc.example' is no IPv4 or IPv6 address, and no name but localhost",
         false},
        {"localhost.localdomain", "'localhost.localdomain' is no IPv4", false},
        {"1.2.3", "'1.2.3' is no IPv4", false},
        {"256.1.1.1", "'256.1.1.1' is no IPv4", false},
        {"127.0.0.1%lo", "'127.0.0.1%lo' is no IPv4", false},
        {"fe80::1%no-such-if9", "'fe80::1%no-such-if9': the zone 'no-such-if9' is no network",
         false},
        {"fe80::1%", "'fe80::1%': the zone '' is no network", false},
        {"", "no host given", false},
    };
    for (const Case& c : cases) {
        std::string reason;
        const auto address = NumericAddress(c.host, 502, reason);
        // ASSERT rather than EXPECT, because the next step reads through the optional; a row that
        // goes the wrong way ends the test here.
        ASSERT_EQ(address.has_value(), c.ok) << c.host << ": " << reason;
        if (c.ok) {
            EXPECT_EQ(address->text, c.text);
        } else {
            // rfind from position 0 can match at the start only, so this is a prefix test:
            // "'1.2.3' is no IPv4" is enough for a longer reason that begins so.
            EXPECT_EQ(reason.rfind(c.text, 0), 0u) << reason;
        }
    }
    std::string reason;
    const auto zoned = NumericAddress("fe80::1%lo", 502, reason);
    ASSERT_TRUE(zoned);
    // The zone's name has to end up as the interface's index, because the kernel takes the scope
    // of a link-local address as a number.
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(&zoned->storage)->sin6_scope_id,
              if_nametoindex("lo"));
    const auto v6 = NumericAddress("::1", 1502, reason);
    // The port is stored in network byte order. 1502 is 0x05DE; if it were stored unswapped on a
    // little-endian machine, ntohs would give 0xDE05, or 56837.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(&v6->storage)->sin6_port), 1502);
}

// A bare "::1" is all host and gets the default port, so an IPv6 address needs brackets to carry a
// port of its own; the brackets are dropped from the host. Ports run from 1 to 65535: 0 is
// refused, and so is 65536, which would wrap to 0 in sixteen bits.
TEST(AddressTest, SplitsHostAndPort) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        std::uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:1502", "127.0.0.1", 1502},
        {"127.0.0.1", "127.0.0.1", 502},
        {"localhost:7", "localhost", 7},
        {"[::1]:1502", "::1", 1502},
        {"[::1]", "::1", 502},
        {"::1", "::1", 502},
        {"fe80::1%lo", "fe80::1%lo", 502},
        {"[fe80::1%lo]:65535", "fe80::1%lo", 65535},
        {"127.0.0.1:0", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:x", nullptr, 0},
        {"[::1", nullptr, 0},
        {"[::1]1502", nullptr, 0},
        {":1502", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string host;
        // Host and port start afresh for each row, so a value left from the row before cannot pass
        // for this one's, and a default of 502 that was not filled in shows as 0.
        std::uint16_t port = 0;
        std::string reason;
        const bool ok = SplitHostPort(c.text, 502, host, port, reason);
        // Once this holds, ok also means that c.host is not null, so the comparison below can use
        // it.
        ASSERT_EQ(ok, c.host != nullptr) << c.text << ": " << reason;
        if (ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_FALSE(reason.empty()) << c.text;
        }
    }
}

// Every function against libmodbus's own server, on IPv4 and IPv6.
class LibmodbusTcpTest : public ::testing::TestWithParam<const char*> {
protected:
    // Runs before each test and for each address, so every test has its own server process and
    // what one writes is not seen by the next. The port is asked of the running server. A fatal
    // failure here keeps the test body from running.
    void SetUp() override {
        std::string error;
        peer_ = StartPeer({"--tcp", GetParam()}, true, error);
        ASSERT_NE(peer_, nullptr) << error;
        ASSERT_EQ(peer_->Address(), GetParam());
        client_ = TcpClient(GetParam(), peer_->Port());
        const Status open = client_->Open(Later());
        ASSERT_TRUE(open.Ok()) << open.text;
    }
    // Takes an optional because Request::Read and the multiple writes return one that is empty
    // when they refuse their arguments; the single writes give a plain Request, which converts.
    // The check here saves one at each call.
    Status Transact(const std::optional<Request>& request, std::uint8_t unit = 1) {
        EXPECT_TRUE(request);
        return client_->Transact(*request, unit, Later());
    }

    // Members are destroyed in reverse order, so the client goes before the server it is connected
    // to.
    std::unique_ptr<test_support::ServerProcess> peer_;
    std::unique_ptr<Client> client_;
};

TEST_P(LibmodbusTcpTest, ReadsAndWritesEveryFunction) {
    // 125 registers are the most that Modbus allows in one read. Starting at 100 rather than 0
    // also shows that the start address is honoured.
    ASSERT_TRUE(Transact(Request::Read(Function::ReadHoldingRegisters, 100, 125)).Ok());
    std::vector<std::uint16_t> registers(125);
    client_->Registers(registers);
    for (std::uint16_t i = 0; i < 125; ++i) {
        ASSERT_EQ(registers[i], PeerHoldingRegister(static_cast<std::uint16_t>(100 + i))) << i;
    }
    ASSERT_TRUE(Transact(Request::Read(Function::ReadInputRegisters, 7, 2)).Ok());
    client_->Registers(std::span(registers).first(2));
    EXPECT_EQ(registers[0], PeerInputRegister(7));
    EXPECT_EQ(registers[1], PeerInputRegister(8));
    std::vector<std::uint8_t> bits(11);
    ASSERT_TRUE(Transact(Request::Read(Function::ReadCoils, 0, 11)).Ok());
    client_->Bits(bits);
    // Coils whose address divides by 3 are on. Eleven bits take two bytes, lowest bit first: 0x49
    // for coils 0 to 7, then 0x02 for 8 to 10, so the unpacking has to cross a byte boundary.
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
    // Inputs at odd addresses are on. Reading from 3 gives 1, 0, 1; a start address taken as 0
    // would give 0, 1, 0.
    ASSERT_TRUE(Transact(Request::Read(Function::ReadDiscreteInputs, 3, 3)).Ok());
    client_->Bits(std::span(bits).first(3));
    EXPECT_EQ(std::vector<std::uint8_t>(bits.begin(), bits.begin() + 3),
              (std::vector<std::uint8_t>{1, 0, 1}));

    // Writes of each kind, read back; libmodbus checks them as it carries them out.
    const std::uint16_t values[] = {0xBEEF, 0x0102, 0xFFFF};
    // The block covers 200 to 202 and the single write 203, so one read of four checks both.
    // 0xBEEF and 0x0102 have unequal halves, which makes swapped bytes visible.
    ASSERT_TRUE(Transact(Request::WriteRegisters(200, values)).Ok());
    ASSERT_TRUE(Transact(Request::WriteSingleRegister(203, 0x7777)).Ok());
    ASSERT_TRUE(Transact(Request::Read(Function::ReadHoldingRegisters, 200, 4)).Ok());
    client_->Registers(std::span(registers).first(4));
    EXPECT_EQ(std::vector<std::uint16_t>(registers.begin(), registers.begin() + 4),
              (std::vector<std::uint16_t>{0xBEEF, 0x0102, 0xFFFF, 0x7777}));
    // Nine coils, one more than a byte holds: 10 to 17 pack into 0xF6 and 18 goes into a second
    // byte. The single write to 19 then adds the tenth bit of the read below.
    const std::uint8_t coils[] = {0, 1, 1, 0, 1, 1, 1, 1, 0};
    ASSERT_TRUE(Transact(Request::WriteCoils(10, coils)).Ok());
    ASSERT_TRUE(Transact(Request::WriteSingleCoil(19, true)).Ok());
    ASSERT_TRUE(Transact(Request::Read(Function::ReadCoils, 10, 10)).Ok());
    client_->Bits(std::span(bits).first(10));
    EXPECT_EQ(std::vector<std::uint8_t>(bits.begin(), bits.begin() + 10),
              (std::vector<std::uint8_t>{0, 1, 1, 0, 1, 1, 1, 1, 0, 1}));
}

TEST_P(LibmodbusTcpTest, AnExceptionKeepsTheConnection) {
    // 999 is the last register the server has, so a read of two from there runs past the end,
    // while the read from 998 below just fits. An exception is a complete reply, so the stream is
    // still in step and can be used again.
    const Status s = Transact(Request::Read(Function::ReadHoldingRegisters, 999, 2));
    EXPECT_EQ(s.reason, Reason::Exception);
    EXPECT_EQ(s.exception, kIllegalDataAddress);
    EXPECT_NE(s.text.find("answered with Modbus exception 2 (illegal data address)"),
              std::string::npos)
        << s.text;
    EXPECT_TRUE(client_->IsOpen());
    EXPECT_TRUE(Transact(Request::Read(Function::ReadHoldingRegisters, 998, 2)).Ok());
}

// The last argument makes the name of each instance; gtest allows no dots or colons in names, so
// the addresses themselves would not do.
INSTANTIATE_TEST_SUITE_P(Loopback, LibmodbusTcpTest, ::testing::Values("127.0.0.1", "::1"),
                         AddressFamily);

// pymodbus as a serial gateway would be: RTU frames with their CRC over TCP, on IPv4 and IPv6.
TEST(RtuOverTcpTest, ReadsFromPymodbusWithTheRtuFramer) {
    if (!HavePymodbus()) {
        GTEST_SKIP() << "pymodbus is not installed for " ZAL_SYSTEM_PYTHON;
    }
    // The peer lives inside the loop, so the registers overwritten at the end of the IPv4 pass are
    // back at their starting values for IPv6.
    for (const char* bind : {"127.0.0.1", "::1"}) {
        test_support::SimulatorProcess peer({ZAL_SYSTEM_PYTHON, ZAL_PYMODBUS_SERVER},
                                            {"--framer", "rtu", "--bind", bind});
        ASSERT_TRUE(peer.Start()) << peer.Error();
        ASSERT_EQ(peer.Address(), bind);
        auto client = TcpClient(bind, peer.Port(), Framing::Rtu);
        ASSERT_TRUE(client->Open(Later()).Ok());
        // Repeated on one connection: bytes left over from one reply would spoil the next, as RTU
        // frames carry no transaction number to tell them apart.
        for (int round = 0; round < 3; ++round) {
            const Status s = client->Transact(
                *Request::Read(Function::ReadHoldingRegisters, 102, 8), 1, Later());
            ASSERT_TRUE(s.Ok()) << bind << ": " << s.text;
            std::vector<std::uint16_t> pieces(8);
            client->Registers(pieces);
            EXPECT_EQ(pieces, kPymodbusPieces) << bind;
        }
        // Comes after the reads because it overwrites the first two of the registers they compare.
        const std::uint16_t written[] = {1, 2};
        ASSERT_TRUE(client->Transact(*Request::WriteRegisters(102, written), 1, Later()).Ok());
    }
}

// A port that is bound but listens to nothing: connects are refused.
class UnusedPort {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reports which. Keeping
    // the socket bound until the destructor stops another program from being given the port
    // meanwhile.
    UnusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UnusedPort() { ::close(fd_); }
    std::uint16_t Port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

TEST(TcpStreamTest, ARefusedConnectSaysSoAndLeavesNothingOpen) {
    UnusedPort unused;
    auto client = TcpClient("127.0.0.1", unused.Port());
    const Status s = client->Open(Later());
    EXPECT_EQ(s.reason, Reason::ConnectFailed);
    EXPECT_EQ(s.error, ECONNREFUSED);
    EXPECT_EQ(s.text, "cannot connect to 127.0.0.1:" + std::to_string(unused.Port()) +
                          ": connection refused");
    EXPECT_FALSE(client->IsOpen());
    EXPECT_EQ(client->GetStream().Descriptor(), -1);
    // A request after a failed open does not try to connect again; it reports NotOpen.
    const Status send =
        client->Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 1), 1, Later());
    EXPECT_EQ(send.reason, Reason::NotOpen);
}

// A peer of our own making on loopback: it accepts one client, reads its request and then sends
// `reply` one byte every `pause`, unless told to stop.
class SlowPeer {
public:
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns: the kernel queues the connection until accept runs.
    SlowPeer(std::vector<std::uint8_t> reply, milliseconds pause)
        : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, reply = std::move(reply), pause] {
            client_ = ::accept(listener_, nullptr, nullptr);
            std::uint8_t request[260];
            if (client_ < 0 || ::recv(client_, request, sizeof request, 0) <= 0) {
                return;
            }
            received_ = true;
            // The pause comes before each byte, the first included. It is slept in slices of 10
            // ms, 30 of them for 300 ms, so that the destructor need not sit out a pause of a
            // minute. MSG_NOSIGNAL matters because the client may have closed by then, and SIGPIPE
            // would end the test program.
            for (std::size_t i = 0; i < reply.size() && !stop_; ++i) {
                for (auto slept = milliseconds(0); slept < pause && !stop_;
                     slept += milliseconds(10)) {
                    std::this_thread::sleep_for(std::min(milliseconds(10), pause));
                }
                ::send(client_, &reply[i], 1, MSG_NOSIGNAL);
            }
        });
    }
    // The shutdowns wake a thread blocked in accept or recv, without which join could wait for
    // good. Closing comes after join, so that the thread cannot use a descriptor number that has
    // already been given to something else.
    ~SlowPeer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (client_ >= 0) {
            ::shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
        if (client_ >= 0) {
            ::close(client_);
        }
        ::close(listener_);
    }
    std::uint16_t Port() const { return port_; }
    bool Received() const { return received_; }

private:
    int listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> received_{false};
    // -1 until a client is accepted. Atomic because the thread sets it while the destructor may
    // read it.
    std::atomic<int> client_{-1};
    std::thread thread_;
};

// The reply is a well-formed answer to the request: its length field of 7 counts the unit, the
// function, the byte count and four data bytes. That leaves time as the reason for it to fail.
TEST(TcpStreamTest, AReplyThatTricklesEndsAtTheDeadlineNotAtItsLastByte) {
    // 13 bytes, one every 300 ms: 3.9 s for the whole reply; the call has 200 ms.
    SlowPeer peer({0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2}, milliseconds(300));
    auto client = TcpClient("127.0.0.1", peer.Port());
    ASSERT_TRUE(client->Open(Later()).Ok());
    const Deadline start = SteadyClock::now();
    const Status s = client->Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 2), 1,
                                      start + milliseconds(200));
    const auto took = SteadyClock::now() - start;
    EXPECT_EQ(s.reason, Reason::Timeout) << s.text;
    EXPECT_EQ(s.text, "127.0.0.1:" + std::to_string(peer.Port()) + " did not answer within 200 ms");
    EXPECT_GE(took, milliseconds(200)) << "not before its deadline";
    EXPECT_LT(took, milliseconds(3900)) << "not waiting for the whole reply";
    EXPECT_FALSE(client->IsOpen()) << "closed, so that the rest of the reply cannot be taken";
}

TEST(TcpStreamTest, WorksWithADescriptorAbove1024) {
    std::string error;
    auto peer = StartPeer({"--tcp", "127.0.0.1"}, true, error);
    ASSERT_NE(peer, nullptr) << error;
    // Has to come before the client opens: the kernel hands out the lowest free number, so the low
    // ones must be taken first. select's fd_set ends at 1023, so a wait built on it could not
    // handle this socket.
    HighDescriptors high;
    if (!high.Ok()) {
        GTEST_SKIP() << "cannot hold 1030 descriptors in this process";
    }
    auto client = TcpClient("127.0.0.1", peer->Port());
    ASSERT_TRUE(client->Open(Later()).Ok());
    EXPECT_GT(client->GetStream().Descriptor(), 1024);
    const Status s =
        client->Transact(*Request::Read(Function::ReadHoldingRegisters, 5, 1), 1, Later());
    ASSERT_TRUE(s.Ok()) << s.text;
    std::uint16_t value = 0;
    client->Registers({&value, 1});
    EXPECT_EQ(value, PeerHoldingRegister(5));
}

TEST(TcpStreamTest, TheWakeUpDescriptorCancelsAWait) {
    // The peer takes the request and never answers (it trickles one byte a minute).
    SlowPeer peer({0, 1}, std::chrono::minutes(1));
    auto client = TcpClient("127.0.0.1", peer.Port());
    ASSERT_TRUE(client->Open(Later()).Ok());
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    // The test keeps ownership of the descriptor and closes it itself at the end.
    client->SetWakeDescriptor(wake);
    // Woken from another thread while the client waits for the reply, 60 s before its deadline.
    std::thread waker([&] {
        // Waiting for the request to arrive makes the wake-up hit the wait for the reply, not the
        // connect or the send; RequestSent below depends on that.
        while (!peer.Received()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        // An eventfd takes writes of eight bytes and adds the value to its counter; above zero it
        // polls as readable.
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(wake, &one, sizeof one), 8);
    });
    const Deadline start = SteadyClock::now();
    const Status s = client->Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 1), 1,
                                      start + std::chrono::seconds(60));
    waker.join();
    EXPECT_EQ(s.reason, Reason::Cancelled) << s.text;
    // Half of the 60 s deadline, which leaves room for a slow machine and still tells a cancelled
    // wait from one that ran out.
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(client->RequestSent());
    EXPECT_FALSE(client->IsOpen()) << "a reply may still come: the connection is closed";
    // Still readable (the engine never reads it): the next open ends at once as well.
    auto other = TcpClient("127.0.0.1", peer.Port());
    // The counter stays at 1 until somebody reads it, so one wake-up cancels later calls too. A
    // client meant to go on needs the descriptor drained or replaced first.
    other->SetWakeDescriptor(wake);
    EXPECT_EQ(other->Open(Later()).reason, Reason::Cancelled);
    EXPECT_FALSE(other->IsOpen());
    ::close(wake);
}

}  // namespace
}  // namespace zal::modbus
