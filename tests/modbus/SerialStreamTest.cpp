// Serial streams on pseudo-terminals this test made: clear errors for paths that are no serial
// device and for a device in use or that does not keep its settings; every baud rate; the client
// against libmodbus's RTU server and pymodbus's on a socat pair; a device played by the test for
// an echoing line, a line that never falls silent and a hang-up; a descriptor above 1024; the
// wake-up descriptor.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <functional>
#include <thread>

#include "EngineFixtures.h"
#include "modbus/Crc16.h"
#include "modbus/SerialStream.h"
#include "test_support/PtyPair.h"
#include "test_support/SimulatorProcess.h"
#include "test_support/TestFiles.h"

namespace zal::modbus {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using test_support::PseudoTerminal;
using test_support::PtyPair;
using Bytes = std::vector<std::uint8_t>;

SerialSettings On(const std::string& device) {
    SerialSettings settings;
    settings.device = device;
    return settings;
}

// The settings of a pseudo-terminal's slave side, read through its master: the slave may be held
// exclusively (TIOCEXCL), which only root may open past.
termios SettingsOf(const PseudoTerminal& pty) {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty.Master(), &t), 0) << pty.Path();
    return t;
}

TEST(SerialSettingsTest, TheSilenceIsThreeAndAHalfCharacters) {
    struct Case {
        std::uint32_t baud;
        Parity parity;
        std::uint8_t dataBits;
        std::uint8_t stopBits;
        long us;
    };
    const Case cases[] = {
        {9600, Parity::Even, 8, 1, 4011},   // 11 bits: 3.5 x 11 / 9600 s
        {19200, Parity::Even, 8, 1, 2006},  // 2005.2
        {19200, Parity::None, 8, 1, 1823},  // 10 bits
        {19200, Parity::None, 8, 2, 2006},  // 11 bits
        {1200, Parity::Odd, 7, 1, 29167},   // 10 bits
        {50, Parity::Even, 8, 2, 840000},   // 12 bits
        {38400, Parity::Even, 8, 1, 1750},  // fixed above 19200
        {4000000, Parity::None, 8, 1, 1750},
    };
    for (const Case& c : cases) {
        SerialSettings s;
        s.baud = c.baud;
        s.parity = c.parity;
        s.dataBits = c.dataBits;
        s.stopBits = c.stopBits;
        EXPECT_EQ(SilenceInterval(s).count(), c.us) << SettingsText(s);
    }
}

TEST(SerialSettingsTest, RefusesWhatTheLineCannotDoAndNamesTheRates) {
    SerialSettings s;
    std::string reason;
    EXPECT_TRUE(CheckSerialSettings(s, reason));
    s.baud = 12345;
    EXPECT_FALSE(CheckSerialSettings(s, reason));
    EXPECT_EQ(reason,
              "baud 12345 is no rate of Linux serial lines; the rates are 50, 75, 110, "
              "134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, "
              "57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, "
              "1500000, 2000000, 2500000, 3000000, 3500000, 4000000");
    s.baud = 19200;
    s.dataBits = 6;
    EXPECT_FALSE(CheckSerialSettings(s, reason));
    EXPECT_EQ(reason, "6 data bits: 7 or 8");
    s.dataBits = 7;
    s.stopBits = 3;
    EXPECT_FALSE(CheckSerialSettings(s, reason));
    EXPECT_EQ(reason, "3 stop bits: 1 or 2");
    EXPECT_EQ(SettingsText(s), "19200 baud 7E3");
}

TEST(SerialStreamTest, EveryRateOpensAndIsTheOneTheSystemNamesSo) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(BaudRates().size(), 30u);
    for (const std::uint32_t baud : BaudRates()) {
        SerialSettings settings = On(pty.Path());
        settings.baud = baud;
        settings.stopBits = baud % 2 == 0 ? 2 : 1;
        SerialStream stream(settings);
        const Status s = stream.Open(Later());
        ASSERT_TRUE(s.Ok()) << baud << ": " << s.text;
        // The C library's own table of rates says which speed this is.
        termios expected{};
        ASSERT_EQ(::cfsetspeed(&expected, baud), 0) << baud;
        const termios got = SettingsOf(pty);
        EXPECT_EQ(::cfgetospeed(&got), ::cfgetospeed(&expected)) << baud;
        EXPECT_EQ((got.c_cflag & CSTOPB) != 0, settings.stopBits == 2) << baud;
        EXPECT_EQ(got.c_cc[VMIN], 0) << baud;
        EXPECT_EQ(got.c_lflag & (ICANON | ECHO), 0u) << "raw mode";
    }
}

// A pseudo-terminal whose settings are locked (TIOCSLCKTRMIOS, which needs CAP_SYS_ADMIN): it
// takes a new rate without complaint and keeps its old one.
bool LockSettings(const std::string& path) {
    struct KernelTermios {  // the kernel's struct termios2
        tcflag_t iflag, oflag, cflag, lflag;
        cc_t line;
        cc_t cc[19];
        speed_t ispeed, ospeed;
    } lock{};
    lock.cflag = ~tcflag_t{0};
    lock.ispeed = lock.ospeed = 1;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool locked = fd >= 0 && ::ioctl(fd, TIOCSLCKTRMIOS, &lock) == 0;
    ::close(fd);
    return locked;
}

TEST(SerialStreamTest, PathsThatAreNoUsableSerialDeviceFailAtOnceAndSaySo) {
    test_support::TempDir dir;
    const std::string folder = dir.path().string();
    const std::string file = dir.Write("plain.txt", "text").string();
    const std::string fifo = folder + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = folder + "/socket";
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    PseudoTerminal locked(false);  // its slave side was never unlocked
    ASSERT_TRUE(locked.Ok());
    PseudoTerminal fixed;
    ASSERT_TRUE(fixed.Ok());
    const bool settingsLocked = LockSettings(fixed.Path());
    PseudoTerminal inUse;
    ASSERT_TRUE(inUse.Ok());
    SerialStream holder(On(inUse.Path()));
    ASSERT_TRUE(holder.Open(Later()).Ok());
    // Another program's lock, as a second open description of the same device holds it.
    PseudoTerminal flocked;
    ASSERT_TRUE(flocked.Ok());
    const int other = ::open(flocked.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    struct Case {
        SerialSettings settings;
        Reason reason;
        std::string text;  // the whole text, or its start when it ends in "..."
    };
    SerialSettings badRate = On(fixed.Path());
    badRate.baud = 31250;
    const Case cases[] = {
        {On(folder + "/missing"), Reason::OpenFailed, folder + "/missing does not exist"},
        {On(folder), Reason::OpenFailed, folder + " is a directory, not a serial device"},
        {On(file), Reason::OpenFailed, file + " is a regular file, not a serial device"},
        {On(fifo), Reason::OpenFailed, fifo + " is a pipe, not a serial device"},
        {On(socketPath), Reason::OpenFailed, socketPath + " is a socket, not a serial device"},
        {On("/dev/null"), Reason::OpenFailed, "/dev/null is not a serial device (not a terminal)"},
        {On(locked.Path()), Reason::OpenFailed,
         "cannot open " + locked.Path() + ": input/output error"},
        {On(inUse.Path()), Reason::InUse, inUse.Path() + " is in use by another program"},
        {On(flocked.Path()), Reason::InUse, flocked.Path() + " is in use by another program"},
        {badRate, Reason::OpenFailed,
         fixed.Path() + ": baud 31250 is no rate of Linux serial lines; the rates are 50, ..."},
    };
    for (const Case& c : cases) {
        SerialStream stream(c.settings);
        const Status s = stream.Open(Later());
        EXPECT_EQ(s.reason, c.reason) << c.settings.device << ": " << s.text;
        if (c.text.ends_with("...")) {
            EXPECT_EQ(s.text.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u) << s.text;
        } else {
            EXPECT_EQ(s.text, c.text);
        }
        EXPECT_FALSE(stream.IsOpen());
        EXPECT_EQ(stream.Descriptor(), -1);
    }
    if (settingsLocked) {
        SerialStream stream(On(fixed.Path()));
        const Status s = stream.Open(Later());
        EXPECT_EQ(s.reason, Reason::OpenFailed);
        EXPECT_EQ(s.text,
                  fixed.Path() + " does not take the settings 19200 baud 8E1: it keeps 38400 baud");
        EXPECT_FALSE(stream.IsOpen());
    }
    ::close(other);
    ::close(unixSocket);
    holder.Close();
    // Once the other program lets go, the device opens.
    SerialStream again(On(inUse.Path()));
    EXPECT_TRUE(again.Open(Later()).Ok());
    if (!settingsLocked) {
        GTEST_SKIP() << "no CAP_SYS_ADMIN to lock a terminal's settings: that case is left out";
    }
}

// Every function against libmodbus's RTU server on the far end of a socat pair.
TEST(SerialStreamTest, TalksToLibmodbusOverASocatPair) {
    PtyPair pair;
    ASSERT_TRUE(pair.Ok()) << pair.Error();
    std::string error;
    auto peer = StartPeer({"--rtu", pair.Second(), "--unit", "7"}, false, error);
    ASSERT_NE(peer, nullptr) << error;
    EXPECT_EQ(peer->Device(), pair.Second());

    // The engine's defaults (8E1): a pseudo-terminal has no parity, so they carry over.
    Client client(std::make_unique<SerialStream>(On(pair.First())), Framing::Rtu);
    ASSERT_TRUE(client.Open(Later()).Ok());
    std::vector<std::uint16_t> registers(125);
    ASSERT_TRUE(
        client.Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 125), 7, Later()).Ok());
    client.Registers(registers);
    for (std::uint16_t i = 0; i < 125; ++i) {
        ASSERT_EQ(registers[i], PeerHoldingRegister(i));
    }
    ASSERT_TRUE(
        client.Transact(*Request::Read(Function::ReadInputRegisters, 990, 10), 7, Later()).Ok());
    client.Registers(std::span(registers).first(10));
    EXPECT_EQ(registers[9], PeerInputRegister(999));
    std::vector<std::uint8_t> bits(7);
    ASSERT_TRUE(
        client.Transact(*Request::Read(Function::ReadDiscreteInputs, 0, 7), 7, Later()).Ok());
    client.Bits(bits);
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 1, 0}));
    const std::uint16_t values[] = {11, 22};
    ASSERT_TRUE(client.Transact(*Request::WriteRegisters(500, values), 7, Later()).Ok());
    ASSERT_TRUE(client.Transact(Request::WriteSingleCoil(1, true), 7, Later()).Ok());
    ASSERT_TRUE(client.Transact(*Request::Read(Function::ReadCoils, 0, 3), 7, Later()).Ok());
    client.Bits(std::span(bits).first(3));
    EXPECT_EQ(std::vector<std::uint8_t>(bits.begin(), bits.begin() + 3),
              (std::vector<std::uint8_t>{1, 1, 0}));
    // A Modbus exception from the device; the line goes on.
    const Status refused =
        client.Transact(*Request::Read(Function::ReadHoldingRegisters, 999, 2), 7, Later());
    EXPECT_EQ(refused.reason, Reason::Exception);
    EXPECT_EQ(refused.exception, kIllegalDataAddress);
    // libmodbus's RTU server takes the frame after a request to another unit for that unit's
    // reply and ignores it, so a unit nobody answers for is tried with a device played below.
    const Status again =
        client.Transact(*Request::Read(Function::ReadHoldingRegisters, 500, 2), 7, Later());
    ASSERT_TRUE(again.Ok()) << again.text;
    client.Registers(std::span(registers).first(2));
    EXPECT_EQ(registers[0], 11);
    EXPECT_EQ(registers[1], 22);
}

TEST(SerialStreamTest, TalksToPymodbusOverASocatPair) {
    if (!HavePymodbus()) {
        GTEST_SKIP() << "pymodbus is not installed for " ZAL_SYSTEM_PYTHON;
    }
    PtyPair pair;
    ASSERT_TRUE(pair.Ok()) << pair.Error();
    test_support::SimulatorProcess peer({ZAL_SYSTEM_PYTHON, ZAL_PYMODBUS_SERVER},
                                        {"--serial", pair.Second()});
    ASSERT_TRUE(peer.Start()) << peer.Error();
    SerialSettings settings = On(pair.First());
    settings.parity = Parity::None;
    Client client(std::make_unique<SerialStream>(settings), Framing::Rtu);
    ASSERT_TRUE(client.Open(Later()).Ok());
    for (int round = 0; round < 3; ++round) {
        const Status s =
            client.Transact(*Request::Read(Function::ReadHoldingRegisters, 102, 8), 1, Later());
        ASSERT_TRUE(s.Ok()) << s.text;
        std::vector<std::uint16_t> pieces(8);
        client.Registers(pieces);
        EXPECT_EQ(pieces, kPymodbusPieces);
    }
    ASSERT_TRUE(client.Transact(Request::WriteSingleRegister(102, 99), 1, Later()).Ok());
    ASSERT_TRUE(
        client.Transact(*Request::Read(Function::ReadHoldingRegisters, 102, 1), 1, Later()).Ok());
    std::uint16_t value = 0;
    client.Registers({&value, 1});
    EXPECT_EQ(value, 99);
}

// The test plays the device on the master side of a pseudo-terminal: for every request it gets,
// `answer` gives the bytes to send back.
class PlayedDevice {
public:
    using Answer = std::function<Bytes(const Bytes& request)>;
    PlayedDevice(PseudoTerminal& pty, Answer answer) : pty_(pty) {
        thread_ = std::thread([this, answer = std::move(answer)] {
            Bytes pending;
            while (!stop_) {
                pollfd p{pty_.Master(), POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0) {
                    continue;
                }
                std::uint8_t buffer[512];
                const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
                if (n <= 0) {
                    continue;
                }
                pending.insert(pending.end(), buffer, buffer + n);
                // Requests here are reads and single writes: 8 bytes each.
                while (pending.size() >= 8) {
                    const Bytes request(pending.begin(), pending.begin() + 8);
                    pending.erase(pending.begin(), pending.begin() + 8);
                    ++requests_;
                    const Bytes reply = answer(request);
                    if (!reply.empty()) {
                        EXPECT_EQ(::write(pty_.Master(), reply.data(), reply.size()),
                                  static_cast<ssize_t>(reply.size()));
                    }
                }
            }
        });
    }
    ~PlayedDevice() {
        stop_ = true;
        thread_.join();
    }
    int Requests() const { return requests_; }

private:
    PseudoTerminal& pty_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

Bytes WithCrc(Bytes body) {
    const std::uint16_t crc = Crc16(body);
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

TEST(SerialStreamTest, AnEchoingLineIsReadBackBeforeTheReply) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    // An RS-485 adapter that echoes: the request comes back first, then the device's reply.
    PlayedDevice device(pty, [](const Bytes& request) {
        Bytes line = request;
        const Bytes reply = WithCrc({request[0], 3, 2, 0x12, 0x34});
        line.insert(line.end(), reply.begin(), reply.end());
        return line;
    });
    SerialSettings settings = On(pty.Path());
    settings.echo = true;
    Client client(std::make_unique<SerialStream>(settings), Framing::Rtu);
    ASSERT_TRUE(client.Open(Later()).Ok());
    for (int i = 0; i < 3; ++i) {
        const Status s =
            client.Transact(*Request::Read(Function::ReadHoldingRegisters, 4, 1), 5, Later());
        ASSERT_TRUE(s.Ok()) << s.text;
        std::uint16_t value = 0;
        client.Registers({&value, 1});
        EXPECT_EQ(value, 0x1234);
    }
    // Without echo = true the echo is taken for the reply, and does not fit.
    settings.echo = false;
    client.Close();
    Client plain(std::make_unique<SerialStream>(settings), Framing::Rtu);
    ASSERT_TRUE(plain.Open(Later()).Ok());
    const Status s =
        plain.Transact(*Request::Read(Function::ReadHoldingRegisters, 4, 1), 5, Later());
    EXPECT_EQ(s.reason, Reason::BadReply);
    EXPECT_EQ(s.check, Check::Crc) << s.text;
}

TEST(SerialStreamTest, ALineThatNeverFallsSilentGetsNoRequest) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    // At 50 baud 8E1 the silence before a request is 770 ms; the line chatters every 5 ms.
    SerialSettings settings = On(pty.Path());
    settings.baud = 50;
    Client client(std::make_unique<SerialStream>(settings), Framing::Rtu);
    ASSERT_TRUE(client.Open(Later()).Ok());
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        const std::uint8_t noise = 0x55;
        while (!stop) {
            ::write(pty.Master(), &noise, 1);
            std::this_thread::sleep_for(milliseconds(5));
        }
    });
    const Status s = client.Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 1), 1,
                                     In(milliseconds(1500)));
    stop = true;
    chatter.join();
    EXPECT_EQ(s.reason, Reason::Timeout) << s.text;
    EXPECT_EQ(s.text,
              "the line " + pty.Path() + " was not silent for 3.5 characters by the deadline");
    EXPECT_FALSE(client.RequestSent());
    pollfd sent{pty.Master(), POLLIN, 0};
    EXPECT_EQ(::poll(&sent, 1, 0), 0) << "nothing was sent";
}

TEST(SerialStreamTest, AHangUpClosesTheStream) {
    auto pty = std::make_unique<PseudoTerminal>();
    ASSERT_TRUE(pty->Ok());
    Client client(std::make_unique<SerialStream>(On(pty->Path())), Framing::Rtu);
    ASSERT_TRUE(client.Open(Later()).Ok());
    const std::string path = pty->Path();
    pty.reset();  // the other end goes, as an unplugged adapter would
    const Status s =
        client.Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 1), 1, Later());
    EXPECT_EQ(s.reason, Reason::Closed) << s.text;
    EXPECT_EQ(s.text, "the line " + path + " hung up");
    EXPECT_FALSE(client.IsOpen());
}

TEST(SerialStreamTest, WorksWithADescriptorAbove1024AWakeUpAndASilentUnit) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    PlayedDevice device(pty, [](const Bytes& request) {
        return request[0] == 1 ? WithCrc({1, 3, 2, 0, 42}) : Bytes{};
    });
    HighDescriptors high;
    if (!high.Ok()) {
        GTEST_SKIP() << "cannot hold 1030 descriptors in this process";
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GT(wake, 1024);
    Client client(std::make_unique<SerialStream>(On(pty.Path())), Framing::Rtu);
    client.SetWakeDescriptor(wake);
    ASSERT_TRUE(client.Open(Later()).Ok());
    EXPECT_GT(client.GetStream().Descriptor(), 1024);
    const Status s =
        client.Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 1), 1, Later());
    ASSERT_TRUE(s.Ok()) << s.text;
    std::uint16_t value = 0;
    client.Registers({&value, 1});
    EXPECT_EQ(value, 42);
    // Unit 2 never answers; the wake-up descriptor ends the wait long before its deadline.
    std::thread waker([&] {
        while (device.Requests() < 2) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(wake, &one, sizeof one), 8);
    });
    const Deadline start = SteadyClock::now();
    const Status cancelled = client.Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 1),
                                             2, start + std::chrono::seconds(60));
    waker.join();
    EXPECT_EQ(cancelled.reason, Reason::Cancelled) << cancelled.text;
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30));
    ::close(wake);
    client.SetWakeDescriptor(-1);
    // Without a wake-up: a unit nobody answers for times out at its deadline, the line stays
    // open with its input dropped, and the device answers the next request.
    const Status silent = client.Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 1), 2,
                                          In(milliseconds(300)));
    EXPECT_EQ(silent.reason, Reason::Timeout);
    EXPECT_EQ(silent.text, pty.Path() + " did not answer within 300 ms");
    EXPECT_TRUE(client.IsOpen());
    ASSERT_TRUE(
        client.Transact(*Request::Read(Function::ReadHoldingRegisters, 0, 1), 1, Later()).Ok());
    client.Registers({&value, 1});
    EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace zal::modbus
