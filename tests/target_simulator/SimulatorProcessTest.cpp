// The simulator as a process, seen from clients on loopback: a libmodbus client for what a Modbus
// master sees, raw sockets for the exact bytes and for bad input.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support/SimulatorProcess.h"
#include "test_support/TestFiles.h"

namespace zal::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Registers = std::vector<std::uint16_t>;
using test_support::SimulatorProcess;

// A libmodbus client of the simulator, with a response timeout and no byte timeout. The default
// timeout is for replies that must come: generous, so that a loaded machine cannot miss it.
class Client {
public:
    Client(std::uint16_t port, int timeoutMs = 5000) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        modbus_set_response_timeout(ctx_, 0, static_cast<std::uint32_t>(timeoutMs) * 1000u);
        modbus_set_byte_timeout(ctx_, 0, 0);
        connected_ = modbus_connect(ctx_) == 0;
        connectErrno_ = connected_ ? 0 : errno;
    }
    ~Client() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    int ConnectErrno() const { return connectErrno_; }

    // The registers read, or nothing with Errno() saying why.
    std::optional<Registers> Read(int function, int address, int count) {
        Registers out(static_cast<std::size_t>(count));
        const int n = function == 4 ? modbus_read_input_registers(ctx_, address, count, out.data())
                                    : modbus_read_registers(ctx_, address, count, out.data());
        errno_ = n < 0 ? errno : 0;
        return n == count ? std::optional(out) : std::nullopt;
    }
    std::optional<Registers> ReadHr(int address, int count) { return Read(3, address, count); }
    std::optional<Bytes> ReadBits(int address, int count) {
        Bytes out(static_cast<std::size_t>(count));
        const int n = modbus_read_bits(ctx_, address, count, out.data());
        errno_ = n < 0 ? errno : 0;
        return n == count ? std::optional(out) : std::nullopt;
    }
    bool Write(int address, const Registers& values) {
        const int n =
            modbus_write_registers(ctx_, address, static_cast<int>(values.size()), values.data());
        errno_ = n < 0 ? errno : 0;
        return n == static_cast<int>(values.size());
    }
    // A request of our own making (unit id and PDU): the exception it got, or 0 for a reply.
    int Raw(const Bytes& request) {
        if (modbus_send_raw_request(ctx_, request.data(), static_cast<int>(request.size())) < 0) {
            return -1;
        }
        std::array<std::uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> reply{};
        const int n = modbus_receive_confirmation(ctx_, reply.data());
        errno_ = n < 0 ? errno : 0;
        return n < 0 ? -1 : (reply[7] & 0x80) != 0 ? reply[8] : 0;
    }
    int Errno() const { return errno_; }

private:
    modbus_t* ctx_;
    bool connected_ = false;
    int connectErrno_ = 0;
    int errno_ = 0;
};

// A plain TCP connection, for the bytes as they are.
class Socket {
public:
    // With `receiveBuffer`, the kernel keeps at most about that many bytes for it.
    explicit Socket(std::uint16_t port, int receiveBuffer = 0)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer != 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Socket() { close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Connected() const { return connected_; }
    bool Send(const Bytes& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What arrives within `ms` milliseconds, up to `most` bytes; `closed` tells whether the peer
    // closed (or reset) the connection.
    Bytes Receive(std::size_t most, int ms, bool* closed = nullptr, int* error = nullptr) {
        Bytes got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < most) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            std::array<std::uint8_t, 4096> buffer{};
            const ssize_t n =
                recv(fd_, buffer.data(), std::min(buffer.size(), most - got.size()), 0);
            if (n <= 0) {
                if (closed != nullptr) {
                    *closed = true;
                }
                if (error != nullptr) {
                    *error = n < 0 ? errno : 0;
                }
                break;
            }
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
        return got;
    }
    // True when the simulator closes the connection within `ms` milliseconds.
    bool ClosedWithin(int ms) {
        bool closed = false;
        Receive(1 << 20, ms, &closed);
        return closed;
    }

private:
    int fd_;
    bool connected_ = false;
};

// A read of holding registers as a Modbus TCP frame, with transaction id `tid`.
Bytes ReadFrame(std::uint16_t address, std::uint16_t count, std::uint16_t tid = 7) {
    return {static_cast<std::uint8_t>(tid >> 8),
            static_cast<std::uint8_t>(tid),
            0,
            0,
            0,
            6,
            1,
            3,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count)};
}

// The test project's registers HR 100..123 right after the simulator started.
const Registers kInitial{0, 0, 1,      2, 3, 4, 5,  6,  7,  8,  0x3FF8, 0,
                         0, 0, 0xC002, 0, 0, 0, 11, 12, 21, 22, 0,      42};

// Equal to kInitial but for Seconds, which counts.
void ExpectInitialValues(const std::optional<Registers>& registers) {
    ASSERT_TRUE(registers);
    EXPECT_EQ(Registers(registers->begin() + 2, registers->end()),
              Registers(kInitial.begin() + 2, kInitial.end()));
}

// The value of one counter of the "ok ..." line that stats gives.
std::uint64_t Stat(SimulatorProcess& sim, const std::string& key) {
    const std::string line = sim.Send("stats");
    const auto at = line.find(" " + key + "=");
    EXPECT_NE(at, std::string::npos) << line;
    return at == std::string::npos ? 0 : std::stoull(line.substr(at + key.size() + 2));
}

// Waits up to 30 s for a counter to reach `value` (the simulator counts what it has seen so far);
// the counter's last value.
std::uint64_t StatReaching(SimulatorProcess& sim, const std::string& key, std::uint64_t value) {
    std::uint64_t now = Stat(sim, key);
    for (int i = 0; i < 1500 && now < value; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = Stat(sim, key);
    }
    return now;
}

class SimulatorTest : public ::testing::Test {
protected:
    void Start(std::vector<std::string> arguments = {}) {
        arguments.push_back("--quiet");
        sim_ = std::make_unique<SimulatorProcess>(arguments);
        ASSERT_TRUE(sim_->Start()) << sim_->Error();
    }
    std::uint16_t Port() const { return sim_->Port(); }

    std::unique_ptr<SimulatorProcess> sim_;
};

TEST_F(SimulatorTest, ServesTheTestProjectAndItsIdentityBlock) {
    Start();
    Client client(Port());
    ASSERT_TRUE(client.Connected());
    ExpectInitialValues(client.ReadHr(100, 24));
    const auto identity = client.Read(4, 0, 18);
    ASSERT_TRUE(identity);
    EXPECT_EQ((*identity)[0], 0x5A41);
    EXPECT_EQ((*identity)[1], 0x4C54);
    EXPECT_EQ(Registers(identity->begin() + 4, identity->begin() + 12),
              (Registers{0x9E37, 0x79B9, 0x2C1B, 0x3C6D, 0xD4E5, 0xF607, 0x5A17, 0xC0DE}));
    // Any element on its own: Offset[2,1] is the third INT of the matrix.
    EXPECT_EQ(client.ReadHr(120, 1), Registers{21});
}

TEST_F(SimulatorTest, RequestsOutsideTheProjectGetTheExceptionAtOnce) {
    Start();
    // libmodbus's own answer to a bad quantity sleeps its response timeout (0.5 s) first; the
    // simulator answers at once, well inside this client's 300 ms.
    Client client(Port(), 300);
    ASSERT_TRUE(client.Connected());
    EXPECT_FALSE(client.ReadHr(99, 1));
    EXPECT_EQ(client.Errno(), EMBXILADD);
    EXPECT_FALSE(client.ReadHr(123, 2));
    EXPECT_EQ(client.Errno(), EMBXILADD);
    EXPECT_FALSE(client.Read(4, 180, 1)) << "the identity block ends at IR 179";
    EXPECT_EQ(client.Errno(), EMBXILADD);
    EXPECT_EQ(client.Raw({1, 3, 0, 100, 0, 126}), 3) << "126 registers";
    EXPECT_EQ(client.Raw({1, 3, 0, 100, 0, 0}), 3) << "no register";
    EXPECT_EQ(client.Raw({1, 16, 0, 100, 0, 2, 3, 0, 0, 0}), 3) << "byte count 3 for 2 registers";
    EXPECT_EQ(client.Raw({1, 7}), 1) << "read exception status";
    EXPECT_EQ(client.Raw({1, 0x2B, 0x0E, 1, 0}), 1) << "read device identification";
    EXPECT_EQ(client.Raw({1, 1, 0, 0, 0, 1}), 2) << "the test project has no coils";
    // Still one connection, and everything answered.
    ExpectInitialValues(client.ReadHr(100, 24));
    EXPECT_EQ(Stat(*sim_, "accepted"), 1u);
    EXPECT_EQ(Stat(*sim_, "requests"), Stat(*sim_, "replies"));
}

TEST_F(SimulatorTest, WritesReadBackAndSecondsCountsOnFromTheValueWritten) {
    Start();
    Client client(Port());
    ASSERT_TRUE(client.Write(103, {2000}));                            // Pieces[2]
    ASSERT_TRUE(client.Write(122, {0xFFFF, 0xFFF9}));                  // OS.par01 = -7
    ASSERT_TRUE(client.Write(110, {0x4009, 0x21FB, 0x5444, 0x2D18}));  // Position[1] = pi
    ASSERT_TRUE(client.Write(100, {0x0001, 0x0000}));                  // Seconds = 65536
    const auto after = client.ReadHr(100, 24);
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[0], 1);
    EXPECT_LE((*after)[1], 5) << "Seconds goes on from 65536";
    EXPECT_EQ((*after)[3], 2000);
    EXPECT_EQ(Registers(after->begin() + 10, after->begin() + 14),
              (Registers{0x4009, 0x21FB, 0x5444, 0x2D18}));
    EXPECT_EQ(Registers(after->begin() + 22, after->end()), (Registers{0xFFFF, 0xFFF9}));
    // A second client sees the same target.
    Client other(Port());
    EXPECT_EQ(other.ReadHr(103, 1), Registers{2000});
    // A write answered with an exception is not carried out.
    ASSERT_EQ(sim_->Send("fault exception=4,count=1"), "ok fault exception=4,count=1");
    EXPECT_FALSE(client.Write(103, {3000}));
    EXPECT_EQ(client.Errno(), EMBXSFAIL);
    EXPECT_EQ(other.ReadHr(103, 1), Registers{2000});
}

// One fault as a libmodbus client meets it: the errno of the first read, then a read that works.
struct ClientFault {
    const char* rule;
    int timeoutMs;
    int error;  // errno of the read the fault hits
};

TEST_F(SimulatorTest, FaultsAsALibmodbusClientMeetsThem) {
    Start();
    const ClientFault faults[] = {
        {"exception=2,count=1", 1000, EMBXILADD},
        {"exception=4,count=1", 1000, EMBXSFAIL},
        {"exception=6,count=1", 1000, EMBXSBUSY},
        {"exception=11,count=1", 1000, EMBXGTAR},
        {"drop,count=1", 200, ETIMEDOUT},
        {"delay=600,count=1", 200, ETIMEDOUT},
        {"close,count=1", 1000, ECONNRESET},
        {"reset,count=1", 1000, ECONNRESET},
        {"garbage=tid,count=1", 1000, EMBBADDATA},
        {"garbage=function,count=1", 1000, EMBBADDATA},
        {"garbage=count,count=1", 1000, EMBBADDATA},
        {"truncate=5,count=1", 200, ETIMEDOUT},
        {"truncate-close=5,count=1", 1000, ECONNRESET},
        {"trickle=20,count=1", 200, ETIMEDOUT},
    };
    for (const ClientFault& f : faults) {
        ASSERT_EQ(sim_->Send(std::string("fault ") + f.rule), std::string("ok fault ") + f.rule);
        {
            Client client(Port(), f.timeoutMs);
            ASSERT_TRUE(client.Connected()) << f.rule;
            EXPECT_FALSE(client.ReadHr(100, 24)) << f.rule;
            EXPECT_EQ(client.Errno(), f.error) << f.rule << ": " << modbus_strerror(client.Errno());
        }
        // The fault had its one hit: a new connection reads the values.
        Client next(Port());
        ExpectInitialValues(next.ReadHr(100, 24));
    }
    EXPECT_EQ(Stat(*sim_, "faults"), std::size(faults));
}

TEST_F(SimulatorTest, ModifiersChooseTheRequestsAFaultHits) {
    Start({"--fault", "exception=4,after=1,every=2,count=2", "--fault", "drop,area=IR"});
    Client client(Port(), 1000);
    std::string hits;
    for (int i = 0; i < 7; ++i) {
        hits += client.ReadHr(100, 2) ? '.' : client.Errno() == EMBXSFAIL ? 'x' : '?';
    }
    EXPECT_EQ(hits, "..x.x..");
    EXPECT_FALSE(client.Read(4, 0, 2)) << "drop,area=IR";
    EXPECT_EQ(client.Errno(), ETIMEDOUT);
    EXPECT_EQ(sim_->Send("clear"), "ok clear");
    Client fresh(Port());
    EXPECT_TRUE(fresh.Read(4, 0, 2));
}

// The reply bytes a fault leaves, as a raw socket receives them.
TEST_F(SimulatorTest, FaultsChangeTheReplyBytesAsTheySay) {
    Start();
    // Pieces[1] and [2]: values that do not change by themselves.
    const Bytes request = ReadFrame(102, 2, 0x0102);
    Bytes normal;
    {
        Socket s(Port());
        ASSERT_TRUE(s.Send(request));
        normal = s.Receive(13, 10000);
    }
    ASSERT_EQ(normal.size(), 13u);  // header, function, byte count, 2 registers
    EXPECT_EQ(Bytes(normal.begin(), normal.begin() + 9), (Bytes{1, 2, 0, 0, 0, 7, 1, 3, 4}));

    struct Case {
        const char* rule;
        Bytes expected;  // every byte that arrives
        bool closes;
    };
    Bytes tid = normal;
    tid[1] = 3;
    Bytes protocol = normal;
    protocol[3] = 1;
    Bytes unit = normal;
    unit[6] = 2;
    Bytes function = normal;
    function[7] = 4;
    Bytes count = normal;
    count[8] = 3;
    Bytes twice = normal;
    twice.insert(twice.end(), normal.begin(), normal.end());
    const Case cases[] = {
        {"garbage=tid", tid, false},
        {"garbage=protocol", protocol, false},
        {"garbage=unit", unit, false},
        {"garbage=function", function, false},
        {"garbage=count", count, false},
        {"duplicate", twice, false},
        {"truncate=5", Bytes(normal.begin(), normal.begin() + 5), false},
        {"truncate-close=5", Bytes(normal.begin(), normal.begin() + 5), true},
        {"truncate=0", {}, false},
        {"drop", {}, false},
        {"close", {}, true},
        {"delay=50", normal, false},
        {"trickle=10", normal, false},
    };
    // What must come is waited for with a generous bound; that nothing more comes (or that the
    // connection stays open) is looked for during a short while, which a loaded machine can only
    // make pass, never fail.
    const auto receive = [&](Socket& s, std::size_t expected, bool closes, bool& closed) {
        Bytes got = s.Receive(expected, 10000, &closed);
        if (!closed) {
            const Bytes more = s.Receive(2 * normal.size(), closes ? 10000 : 300, &closed);
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sim_->Send(std::string("fault ") + c.rule + ",count=1").rfind("ok", 0), 0u);
        Socket s(Port());
        ASSERT_TRUE(s.Send(request));
        bool closed = false;
        EXPECT_EQ(receive(s, c.expected.size(), c.closes, closed), c.expected) << c.rule;
        EXPECT_EQ(closed, c.closes) << c.rule;
    }
    // Random bytes: as many as the reply has, and not the reply.
    ASSERT_EQ(sim_->Send("fault garbage=random,count=1"), "ok fault garbage=random,count=1");
    Socket s(Port());
    ASSERT_TRUE(s.Send(request));
    bool randomClosed = false;
    const Bytes random = receive(s, normal.size(), false, randomClosed);
    EXPECT_EQ(random.size(), normal.size());
    EXPECT_NE(random, normal);
    EXPECT_FALSE(randomClosed);
    // A reset: the connection fails with ECONNRESET, no bytes.
    ASSERT_EQ(sim_->Send("fault reset,count=1"), "ok fault reset,count=1");
    Socket r(Port());
    ASSERT_TRUE(r.Send(request));
    bool closed = false;
    int error = 0;
    EXPECT_TRUE(r.Receive(100, 10000, &closed, &error).empty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(error, ECONNRESET);
}

TEST_F(SimulatorTest, HangAndRefuseLastUntilClear) {
    Start();
    ASSERT_EQ(sim_->Send("fault hang"), "ok fault hang");
    {
        Client client(Port(), 200);
        EXPECT_TRUE(client.Connected()) << "the kernel still accepts";
        EXPECT_FALSE(client.ReadHr(100, 2));
        EXPECT_EQ(client.Errno(), ETIMEDOUT);
    }
    ASSERT_EQ(sim_->Send("clear"), "ok clear");
    {
        Client client(Port());
        ExpectInitialValues(client.ReadHr(100, 24));
    }
    ASSERT_EQ(sim_->Send("fault refuse"), "ok fault refuse");
    {
        Client client(Port());
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(client.ConnectErrno(), ECONNREFUSED);
    }
    ASSERT_EQ(sim_->Send("clear"), "ok clear");
    Client client(Port());
    ExpectInitialValues(client.ReadHr(100, 24));
}

TEST_F(SimulatorTest, ControlLinesAreAnsweredOneLineEach) {
    Start();
    EXPECT_EQ(sim_->Send("set HR 100 0x0001"), "ok set HR 100 0x0001");
    EXPECT_EQ(sim_->Send("set HR 109 800"), "ok set HR 109 0x0320");
    EXPECT_EQ(sim_->Send("checksum code 0x12345678"), "ok checksum code 0x12345678");
    EXPECT_EQ(sim_->Send("set HR 99 1"), "error set: HR 99 belongs to no variable");
    EXPECT_EQ(sim_->Send("fault slow").rfind("error unknown fault 'slow'", 0), 0u);
    EXPECT_EQ(sim_->Send("bogus").rfind("error unknown command 'bogus'; commands:", 0), 0u);
    EXPECT_EQ(sim_->Send("help").rfind("ok commands: fault RULE", 0), 0u);
    EXPECT_EQ(sim_->Send(std::string(5000, 'x')), "error the line is longer than 4096 characters");
    Client client(Port());
    EXPECT_EQ(client.ReadHr(100, 1), Registers{1});
    EXPECT_EQ(client.ReadHr(109, 1), Registers{800});
    EXPECT_EQ(client.Read(4, 4, 2), (Registers{0x1234, 0x5678}));
    EXPECT_EQ(sim_->Send("stats"),
              "ok accepted=1 refused=0 requests=3 replies=3 faults=0 clients=1 dropped=0 fc3=2 "
              "fc4=1 ranges=HR:100-100,HR:109-109,IR:4-5");
    EXPECT_EQ(sim_->Send("quit"), "ok quit");
    EXPECT_EQ(sim_->Finish(), 0);
}

// What a read plan is checked against: the requests by function code and the distinct ranges
// carried out; a hole (exception 2 by a fault) and addresses of no variable are not among them.
TEST_F(SimulatorTest, StatsCountRequestsByFunctionAndTheRangesCarriedOut) {
    Start({"--fault", "exception=2,area=HR,from=110,to=111"});
    EXPECT_EQ(sim_->Send("stats"),
              "ok accepted=0 refused=0 requests=0 replies=0 faults=0 clients=0 dropped=0 "
              "ranges=none");
    Client client(Port());
    ASSERT_TRUE(client.ReadHr(100, 10));
    ASSERT_TRUE(client.ReadHr(100, 10));  // the same range is listed once
    EXPECT_FALSE(client.ReadHr(108, 6));  // the hole
    EXPECT_EQ(client.Errno(), EMBXILADD);
    ASSERT_TRUE(client.ReadHr(112, 4));
    ASSERT_TRUE(client.Read(4, 0, 2));
    ASSERT_TRUE(client.Write(122, {1, 2}));
    EXPECT_FALSE(client.ReadHr(99, 1));  // no variable
    EXPECT_EQ(client.Raw({1, 7}), 1);
    const std::string counted =
        "ok accepted=1 refused=0 requests=8 replies=8 faults=1 clients=1 dropped=0 fc3=5 fc4=1 "
        "fc7=1 fc16=1 ranges=HR:100-109,HR:112-115,HR:122-123,IR:0-1";
    EXPECT_EQ(sim_->Send("stats"), counted);
    EXPECT_EQ(sim_->Send("stats-reset"), counted);
    EXPECT_EQ(sim_->Send("stats"),
              "ok accepted=0 refused=0 requests=0 replies=0 faults=0 clients=1 dropped=0 "
              "ranges=none");
    ASSERT_TRUE(client.ReadHr(102, 2));
    EXPECT_EQ(sim_->Send("stats"),
              "ok accepted=0 refused=0 requests=1 replies=1 faults=0 clients=1 dropped=0 fc3=1 "
              "ranges=HR:102-103");
}

// --unowned zero: reads of addresses no variable owns give zeros beside the variables' values;
// writes there are still refused. The stats keep 64 distinct ranges and say that there were more.
TEST_F(SimulatorTest, UnownedZeroServesZerosWhereNoVariableIs) {
    Start({"--unowned", "zero"});
    Client client(Port());
    const auto around = client.ReadHr(96, 8);  // HR 96..99 owned by nobody, then Seconds, Pieces
    ASSERT_TRUE(around);
    EXPECT_EQ(Registers(around->begin(), around->begin() + 4), (Registers{0, 0, 0, 0}));
    EXPECT_EQ(Registers(around->begin() + 6, around->end()), (Registers{1, 2}));
    EXPECT_EQ(client.ReadHr(1000, 125), Registers(125, 0));
    EXPECT_EQ(client.Read(4, 180, 1), Registers{0}) << "past the identity block";
    EXPECT_EQ(client.ReadBits(0, 16), Bytes(16, 0)) << "coils, of which the project has none";
    EXPECT_FALSE(client.Write(99, {5}));
    EXPECT_EQ(client.Errno(), EMBXILADD);
    EXPECT_EQ(client.ReadHr(99, 1), Registers{0});
    ASSERT_TRUE(client.Write(103, {7}));
    EXPECT_EQ(client.ReadHr(103, 1), Registers{7});

    sim_->Send("stats-reset");
    for (int i = 0; i < 70; ++i) {
        ASSERT_TRUE(client.ReadHr(2000 + i, 1));
    }
    const std::string line = sim_->Send("stats");
    ASSERT_NE(line.find(" fc3=70 ranges=HR:2000-2000,HR:2001-2001,"), std::string::npos) << line;
    EXPECT_NE(line.find(",HR:2063-2063,...", line.size() - 17), std::string::npos) << line;
    EXPECT_EQ(line.find("HR:2064"), std::string::npos) << line;
}

// An answer repeats words of its line; a control, bidirectional or non-UTF-8 character among them
// shows as "?", so that a line sent by a script cannot garble the terminal that shows the answers.
TEST_F(SimulatorTest, AnswersShowNoControlCharactersOfTheirLine) {
    Start();
    struct Case {
        std::string line;
        std::string answer;  // how it begins
    };
    for (const Case& c : {
             Case{"fault drop\x1b[2J", "error unknown fault 'drop?[2J'"},
             Case{"\x01\xff\xfe", "error unknown command '?\?\?'"},
             Case{"set HR 1\a 1", "error set: the address must be 0-65535, not '1?'"},
             Case{"checksum code 1\u202e", "error checksum: the value must be"},
         }) {
        const std::string answer = sim_->Send(c.line);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
        for (const std::string bad : {"\x1b", "\x01", "\xff", "\a", "\u202e"}) {
            EXPECT_EQ(answer.find(bad), std::string::npos) << answer;
        }
    }
    EXPECT_EQ(sim_->Send("stats").rfind("ok accepted=0", 0), 0u);
}

TEST_F(SimulatorTest, ClientsPastMaxClientsAreClosedAtOnce) {
    Start({"--max-clients", "1"});
    Client first(Port());
    ExpectInitialValues(first.ReadHr(100, 24));
    Client second(Port());
    EXPECT_FALSE(second.ReadHr(100, 24));
    EXPECT_EQ(second.Errno(), ECONNRESET);
    ExpectInitialValues(first.ReadHr(100, 24));
    EXPECT_EQ(Stat(*sim_, "refused"), 1u);
}

TEST_F(SimulatorTest, SilentClientsAreClosedAfterTheIdleTimeout) {
    Start({"--idle-timeout", "1"});
    Socket silent(Port());
    ASSERT_TRUE(silent.Send({0, 1, 0}));  // half a header, then nothing
    EXPECT_TRUE(silent.ClosedWithin(10000));
    EXPECT_EQ(Stat(*sim_, "dropped"), 1u);
}

TEST_F(SimulatorTest, BadInputDropsOnlyThatClient) {
    Start();
    Client good(Port());
    ExpectInitialValues(good.ReadHr(100, 24));
    // A length of 0 or 65535 ends the connection; half a frame or garbage stalls nobody else.
    for (const Bytes& bad : {Bytes{0, 1, 0, 0, 0, 0}, Bytes{0, 1, 0, 0, 0xFF, 0xFF, 1, 3},
                             Bytes{0, 1, 0, 0, 0, 1, 1}}) {
        Socket s(Port());
        ASSERT_TRUE(s.Send(bad));
        EXPECT_TRUE(s.ClosedWithin(10000));
        ExpectInitialValues(good.ReadHr(100, 24));
    }
    // A frame of another protocol than Modbus (protocol id 1) is ignored, the connection kept.
    Socket other(Port());
    Bytes foreign = ReadFrame(102, 1);
    foreign[3] = 1;
    ASSERT_TRUE(other.Send(foreign));
    EXPECT_TRUE(other.Receive(100, 300).empty());
    ASSERT_TRUE(other.Send(ReadFrame(102, 1)));
    EXPECT_EQ(other.Receive(11, 10000), (Bytes{0, 7, 0, 0, 0, 5, 1, 3, 2, 0, 1}));
    Socket half(Port());
    ASSERT_TRUE(half.Send({0, 1, 0, 0, 0, 6, 1, 3}));
    ExpectInitialValues(good.ReadHr(100, 24));
    std::mt19937 random(5);
    Bytes noise(64 * 1024);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    Socket noisy(Port());
    noisy.Send(noise);
    ExpectInitialValues(good.ReadHr(100, 24));
    EXPECT_EQ(StatReaching(*sim_, "dropped", 4), 4u);
}

TEST_F(SimulatorTest, AClientThatDoesNotReadIsDroppedWhenItsQueueIsFull) {
    Start();
    Client good(Port());
    Socket greedy(Port(), 4096);
    // 100,000 reads of 24 registers: 5.7 MB of replies, far beyond what the queue and the
    // socket buffers (at most 4 MB) hold.
    Bytes requests;
    for (int i = 0; i < 100000; ++i) {
        const Bytes one = ReadFrame(100, 24, static_cast<std::uint16_t>(i));
        requests.insert(requests.end(), one.begin(), one.end());
    }
    greedy.Send(requests);
    ExpectInitialValues(good.ReadHr(100, 24));
    EXPECT_EQ(StatReaching(*sim_, "dropped", 1), 1u);
    ExpectInitialValues(good.ReadHr(100, 24));
}

TEST_F(SimulatorTest, ThousandsOfConnectionsStallNobody) {
    Start();
    Client good(Port());
    ExpectInitialValues(good.ReadHr(100, 24));
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(std::make_unique<Socket>(Port()));
    }
    for (int i = 0; i < 2000; ++i) {
        Socket s(Port());
    }
    ExpectInitialValues(good.ReadHr(100, 24));
    held.clear();
    // Every connection is counted once: served, or closed at once past --max-clients.
    std::uint64_t counted = 0;
    for (int i = 0; i < 1500 && counted != 2201u; ++i) {
        counted = Stat(*sim_, "accepted") + Stat(*sim_, "refused");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(counted, 2201u);
    EXPECT_GT(Stat(*sim_, "refused"), 0u);
    ExpectInitialValues(good.ReadHr(100, 24));
}

TEST_F(SimulatorTest, EndsOnEndOfStdinSigtermQuitAndExitAfter) {
    Start();
    EXPECT_EQ(sim_->Finish(), 0) << "end of standard input";
    Start();
    kill(sim_->Pid(), SIGTERM);
    EXPECT_EQ(sim_->Finish(), 0) << "SIGTERM";
    Start();
    kill(sim_->Pid(), SIGINT);
    EXPECT_EQ(sim_->Finish(), 0) << "SIGINT";
    Start({"--exit-after", "1"});
    bool closed = false;
    Socket s(Port());
    // The simulator closes every connection as it ends; the wait is only a hang guard.
    s.Receive(1, 10000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(sim_->Finish(), 0);
}

TEST_F(SimulatorTest, PausedItAnswersNothingRestartedItServesTheSamePort) {
    Start();
    const std::uint16_t port = Port();
    {
        Client client(port, 2000);
        ExpectInitialValues(client.ReadHr(100, 24));
        sim_->Pause();
        EXPECT_FALSE(client.ReadHr(100, 24));
        EXPECT_EQ(client.Errno(), ETIMEDOUT);
        sim_->Resume();
    }
    {
        Client client(port);
        ExpectInitialValues(client.ReadHr(100, 24));
        ASSERT_TRUE(client.Write(103, {2000}));
    }
    sim_->Kill();
    {
        Client client(port);
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(client.ConnectErrno(), ECONNREFUSED);
    }
    ASSERT_TRUE(sim_->Restart()) << sim_->Error();
    EXPECT_EQ(sim_->Port(), port);
    Client client(port);
    // A new process: the values it starts with.
    ExpectInitialValues(client.ReadHr(100, 24));
}

// The simulator's output when it refuses to start, and its exit status.
std::pair<std::string, int> RunFailing(const std::string& arguments, bool port = true) {
    const std::string command =
        std::string(ZAL_TARGET_SIM) + (port ? " --port 0 " : " ") + arguments + " </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 512> buffer{};
    while (pipe != nullptr && std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The start of a symbols file of another project: lines 1 to 6.
const std::string kHeader =
    "SYMBOLS 1\nPROJECT OTHER\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\nCHECKSUM SOURCES "
    "3\nCHECKSUM SYMBOLS 4\n";

TEST(SimulatorStartTest, RefusesWhatItCannotServeAndSaysWhy) {
    const test_support::TempDir dir;
    const std::string noAt =
        dir.Write("no_at.sym", kHeader + "VAR A : DINT AT HR 0\nVAR B : INT\n");
    const std::string overIdentity =
        dir.Write("over_identity.sym", kHeader + "VAR A : DINT AT IR 10\n");
    struct Case {
        std::string arguments;
        int status;
        std::string output;  // a part of it
    };
    const Case cases[] = {
        {"--symbols " + noAt, 1, "B (line 8) has no Modbus address"},
        {"--symbols " + overIdentity, 1, "overlaps A"},
        {"--symbols /nonexistent/x.SYM", 2, "File does not exist"},
        {"--fault slow", 2, "--fault slow: unknown fault 'slow'"},
        {"--fault hang,count=2", 2, "takes no modifiers"},
        {"--bind 127.0.0.300", 2, "--bind 127.0.0.300: '127.0.0.300' is no IPv4 or IPv6 address"},
        {"--bind plc.example", 2, "no name but localhost is looked up"},
        {"--bind 255.255.255.255", 2,
         "--bind 255.255.255.255: 255.255.255.255 is a broadcast "
         "address, on which no server can take connections"},
        {"--bind 224.0.0.1", 2, "224.0.0.1 is a multicast address"},
        {"--bind 239.255.255.250", 2, "is a multicast address"},
        {"--bind ff02::1", 2, "ff02::1 is a multicast address"},
        {"--bind ::ffff:224.0.0.1", 2, "is a multicast address"},
        {"--bind ff0e::fb", 2, "ff0e::fb is a multicast address"},
        {"--bind ::ffff:255.255.255.255", 2, "is a broadcast address"},
        {"--rtu-tcp --bind 239.0.0.1", 2, "239.0.0.1 is a multicast address"},
        // Just outside 224.0.0.0/4: not refused as multicast, and no address of this machine.
        {"--bind 223.255.255.254", 1, "cannot listen on 223.255.255.254:0"},
        {"--bind 240.0.0.1", 1, "cannot listen on 240.0.0.1:0"},
        {"--bind 192.0.2.1", 1, "cannot listen on 192.0.2.1:0"},
        {"--rtu", 2, "--rtu excludes --port"},
        {"--units 1-40", 2, "at most 32 units"},
        {"--units 1,x", 2, "--units 1,x: units are numbers from 0 to 255"},
        {"--fault garbage=crc", 2, "Modbus TCP frames have no CRC"},
        {"--rtu-tcp --fault garbage=tid", 2, "RTU frames have no transaction or protocol id"},
        {"--max-clients 0", 2, "--max-clients"},
        {"--idle-timeout 4000000000", 2, "--idle-timeout"},
        {"--control tty", 2, "--control"},
        {"--identity-at 5 --no-identity", 2, "excludes"},
        {"--unowned maybe", 2, "--unowned"},
        {"--tls-cert " + noAt, 2, "--tls-cert requires --tls-key"},
        {"--tls-roles operator=rw", 2, "--tls-roles requires --tls-cert"},
        {"--rtu-tcp --tls-cert " + noAt + " --tls-key " + noAt + " --tls-ca " + noAt, 2,
         "excludes"},
        {"--tls-cert " + noAt + " --tls-key " + noAt + " --tls-ca " + noAt +
             " --tls-roles operator=all",
         2, "--tls-roles operator=all: the rights of operator are 'all'"},
        {"--tls-cert /nonexistent/c.pem --tls-key /nonexistent/k.pem --tls-ca /nonexistent/ca.pem",
         1, "/nonexistent/"},
    };
    for (const Case& c : cases) {
        const auto [output, status] = RunFailing(c.arguments);
        EXPECT_EQ(status, c.status) << c.arguments << ": " << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << c.arguments << ": " << output;
    }
    // A serial line has no address, port or gateway, and units 1 to 247.
    const Case serial[] = {
        {"--rtu --bind ::1", 2, "--rtu excludes --bind"},
        {"--rtu --gateway", 2, "--rtu excludes --gateway"},
        {"--rtu --rtu-tcp", 2, "excludes"},
        {"--rtu --units 0", 2, "--units 0: units are numbers from 1 to 247"},
        {"--rtu --units 248", 2, "--units 248: units are numbers from 1 to 247"},
        {"--rtu --fault garbage=protocol", 2, "RTU frames have no transaction or protocol id"},
        // A file that is not a link is never replaced by the line's link.
        {"--rtu --rtu-link " + noAt, 1, "--rtu-link " + noAt + " exists and is no symbolic link"},
        {"--rtu-link " + dir.path().string() + "/line", 2, "--rtu-link requires --rtu"},
    };
    for (const Case& c : serial) {
        const auto [output, status] = RunFailing(c.arguments, false);
        EXPECT_EQ(status, c.status) << c.arguments << ": " << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << c.arguments << ": " << output;
    }
    // Switches repeated in a message show their control characters as "?".
    for (const Case& c : {
             Case{"--fault 'drop\x1b[2J'", 2, "--fault drop?[2J: unknown fault 'drop?[2J'"},
             Case{"--symbols '/nonexistent/\x1b[2J.SYM'", 2, "/nonexistent/?[2J.SYM"},
             Case{"--port '1\x1b[2J'", 2, "1?[2J"},
         }) {
        const auto [output, status] = RunFailing(c.arguments);
        EXPECT_EQ(status, c.status) << c.arguments << ": " << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << c.arguments << ": " << output;
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    }
    const auto [help, status] = RunFailing("--help");
    EXPECT_EQ(status, 0);
    for (const char* part : {"--symbols FILE",
                             "delay=MS",
                             "truncate-close=K",
                             "probability=P",
                             "checksum KIND VALUE",
                             "ready ADDRESS PORT",
                             "ready rtu DEVICE",
                             "--rtu-tcp",
                             "--units LIST",
                             "--gateway",
                             "garbage=WHAT",
                             "split=MS",
                             "echo",
                             "unit=N",
                             "ready tls ADDRESS PORT",
                             "--tls-roles",
                             "--unowned",
                             "fcF=N",
                             "stats-reset",
                             "exception=2,area=HR,from=A,to=B"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

TEST(SimulatorStartTest, ServesAnotherProjectWithDefaultValuesAndNoIdentity) {
    const test_support::TempDir dir;
    const std::string big =
        dir.Write("big.sym", kHeader +
                                 "VAR Flag : BOOL AT CO 5\nVAR Values : ARRAY[0..299] OF DINT AT "
                                 "HR 0\nVAR Name : STRING[10] AT IR 1000\n");
    SimulatorProcess sim({"--symbols", big, "--no-identity", "--quiet"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Client client(sim.Port());
    // 600 registers in five requests, all 0.
    for (int first = 0; first < 600; first += 120) {
        EXPECT_EQ(client.ReadHr(first, 120), Registers(120, 0)) << first;
    }
    EXPECT_FALSE(client.Read(4, 0, 1)) << "no identity block";
    EXPECT_EQ(client.Errno(), EMBXILADD);
    EXPECT_EQ(client.Read(4, 1000, 5), Registers(5, 0));
    EXPECT_EQ(sim.Send("set CO 5 1"), "ok set CO 5 0x0001");
    EXPECT_EQ(client.ReadBits(5, 1), Bytes{1});
    EXPECT_FALSE(client.ReadBits(4, 3)) << "CO 4 and 6 belong to no variable";
    EXPECT_EQ(client.Errno(), EMBXILADD);
    EXPECT_EQ(sim.Send("checksum code 1"),
              "error checksum: this simulator publishes no identity block (--no-identity)");
}

}  // namespace
}  // namespace zal::sim
