/*
 * Opens a Linux terminal device in raw mode for one user at a time and moves bytes over it without
 * blocking. StartOpen does the whole open, after which a request runs through Prepare, Write and
 * Read; Drain waits for output to leave, and Discard and Flush drop queued bytes. The methods
 * share lastActivity_, the time the line was last busy: sending and receiving move it on, and
 * Prepare succeeds once silence_ has passed since then. Waits go through WaitFor, which watches
 * wakeFd_ as well, so another party can cancel them. A hang-up closes the descriptor, and calls
 * then report NotOpen until StartOpen succeeds again.
 */
#include "modbus/SerialStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "Wait.h"

namespace zal::modbus {
namespace {

using detail::WaitFor;
using detail::Woken;

struct Rate {
    std::uint32_t baud;
    speed_t speed;
};

// The single source of the rates: the check, the termios constants and the list in messages come
// from here. A new rate needs its number and its B constant in one row, because POSIX does not
// promise that the constant equals the number.
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Built at compile time from kRates, so the two cannot differ in content or order, and the span
// BaudRates() returns points to static storage.
constexpr std::array<std::uint32_t, std::size(kRates)> kBauds = [] {
    std::array<std::uint32_t, std::size(kRates)> bauds{};
    for (std::size_t i = 0; i < bauds.size(); ++i) {
        bauds[i] = kRates[i].baud;
    }
    return bauds;
}();

// Matches exactly and does not round: 9600 gives its row, 9601 gives null. The pointer refers to
// the static table and stays valid.
const Rate* FindRate(std::uint32_t baud) {
    for (const Rate& r : kRates) {
        if (r.baud == baud) {
            return &r;
        }
    }
    return nullptr;
}

// The reverse lookup, for a speed the driver reports. 0 means a speed outside the table, which
// NotTaken words as "another rate".
std::uint32_t BaudOf(speed_t speed) {
    for (const Rate& r : kRates) {
        if (r.speed == speed) {
            return r.baud;
        }
    }
    return 0;
}

// Input dropped before one request at the most; a line that keeps talking fails the silence.
constexpr std::size_t kMaxDiscard = 64 * 1024;

// The pseudo-terminal drivers: Unix98 and BSD slaves and masters, /dev/ptmx.
bool IsPseudoTerminal(dev_t device) {
    const unsigned m = major(device);
    // Major 5 needs the minor as well, because /dev/tty and /dev/console share that major with
    // /dev/ptmx.
    return (m >= 128 && m <= 143) || m == 2 || m == 3 || (m == 5 && minor(device) == 2);
}

// What the device kept of the settings asked for, when it did not take them all; "" when it
// did.
std::string NotTaken(const termios& wanted, const termios& got) {
    // Compares just the settings a user can choose and names the first difference. Speed comes
    // first, in either direction, then stop bits, data bits and parity.
    if (cfgetospeed(&got) != cfgetospeed(&wanted) || cfgetispeed(&got) != cfgetispeed(&wanted)) {
        const std::uint32_t baud = BaudOf(cfgetospeed(&got));
        return "it keeps " + (baud != 0 ? std::to_string(baud) : std::string("another rate")) +
               " baud";
    }
    if ((got.c_cflag & CSTOPB) != (wanted.c_cflag & CSTOPB)) {
        return (got.c_cflag & CSTOPB) != 0 ? "it keeps 2 stop bits" : "it keeps 1 stop bit";
    }
    if ((got.c_cflag & CSIZE) != (wanted.c_cflag & CSIZE)) {
        return (got.c_cflag & CSIZE) == CS7 ? "it keeps 7 data bits" : "it keeps 8 data bits";
    }
    // Parity takes two bits, compared together: PARENB switches it on and PARODD picks odd. If odd
    // was wanted (both set) and the device kept PARENB alone, the result is "it keeps even
    // parity".
    if ((got.c_cflag & (PARENB | PARODD)) != (wanted.c_cflag & (PARENB | PARODD))) {
        return (got.c_cflag & PARENB) == 0   ? "it keeps no parity"
               : (got.c_cflag & PARODD) != 0 ? "it keeps odd parity"
                                             : "it keeps even parity";
    }
    return {};
}

// Null means none of the kinds listed, as for a character device, and lets StartOpen go on. That
// alone does not prove a terminal; tcgetattr decides that later.
const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISFIFO(mode)) {
        return "a pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return nullptr;
}

}  // namespace

std::span<const std::uint32_t> BaudRates() {
    return kBauds;
}

std::string BaudRateList() {
    std::string list;
    for (const std::uint32_t baud : kBauds) {
        list += (list.empty() ? "" : ", ") + std::to_string(baud);
    }
    return list;
}

const char* ParityName(Parity parity) {
    switch (parity) {
        case Parity::None:
            return "none";
        case Parity::Even:
            return "even";
        case Parity::Odd:
            return "odd";
    }
    // Reached when the value is none of the enumerators, which a cast could produce.
    return "none";
}

// The usual short form for messages: 19200 baud, 8 data bits, even parity and 1 stop bit give
// "19200 baud 8E1".
std::string SettingsText(const SerialSettings& settings) {
    const char parity = settings.parity == Parity::None   ? 'N'
                        : settings.parity == Parity::Even ? 'E'
                                                          : 'O';
    return std::to_string(settings.baud) + " baud " + std::to_string(settings.dataBits) + parity +
           std::to_string(settings.stopBits);
}

// Stops at the first setting that fails and writes `reason` just then; on success `reason` keeps
// its old content. The device path is not looked at here.
bool CheckSerialSettings(const SerialSettings& settings, std::string& reason) {
    if (FindRate(settings.baud) == nullptr) {
        reason = "baud " + std::to_string(settings.baud) +
                 " is no rate of Linux serial lines; the rates are " + BaudRateList();
        return false;
    }
    if (settings.dataBits != 7 && settings.dataBits != 8) {
        reason = std::to_string(settings.dataBits) + " data bits: 7 or 8";
        return false;
    }
    if (settings.stopBits != 1 && settings.stopBits != 2) {
        reason = std::to_string(settings.stopBits) + " stop bits: 1 or 2";
        return false;
    }
    return true;
}

// Bits on the wire for one character, where the leading 1 is the start bit. 8N1 gives 1 + 8 + 0 +
// 1 = 10, and 8E1 gives 11.
unsigned CharacterBits(const SerialSettings& settings) {
    return 1u + settings.dataBits + (settings.parity == Parity::None ? 0u : 1u) + settings.stopBits;
}

std::chrono::microseconds SilenceInterval(const SerialSettings& settings) {
    // Above 19200 baud the silence is fixed at 1750 microseconds instead of shrinking with the
    // character time. Baud 0 takes this branch too, which keeps the division below from dividing
    // by zero.
    if (settings.baud > 19200 || settings.baud == 0) {
        return std::chrono::microseconds(1750);
    }
    // 3.5 characters, rounded up to the next microsecond.
    const std::uint64_t numerator = 35ull * CharacterBits(settings) * 1'000'000ull;
    // Both sides are scaled by ten so that 3.5 stays an integer. At 9600 baud 8E1 it is 35 * 11 *
    // 1,000,000 = 385,000,000 over 96,000, which is 4010.4 and rounds up to 4011 microseconds.
    const std::uint64_t denominator = 10ull * settings.baud;
    return std::chrono::microseconds((numerator + denominator - 1) / denominator);
}

// The times are computed from settings_, not from the parameter, which has been moved from by
// then; settings_ must therefore be declared before silence_ and characterTime_. At 9600 baud 8E1
// a character takes 11,000,000,000 / 9600 = 1,145,833 ns. Baud 0 gives a zero time instead of a
// division by zero, and StartOpen refuses it later.
SerialStream::SerialStream(SerialSettings settings)
    : settings_(std::move(settings)),
      silence_(SilenceInterval(settings_)),
      characterTime_(settings_.baud == 0
                         ? std::chrono::nanoseconds(0)
                         : std::chrono::nanoseconds(1'000'000'000ull * CharacterBits(settings_) /
                                                    settings_.baud)) {}

// The way out for each failed step of StartOpen. It closes first, so a half-configured descriptor
// is never left in fd_. The error code arrives as a value, since the calls in Close may overwrite
// errno.
Status SerialStream::OpenFailure(Reason reason, std::string text, int error) {
    Close();
    return Status::Failure(reason, std::move(text), error);
}

// Completes the open in one call and never returns Pending, unlike a TCP connect. On a line that
// is already open it changes nothing and succeeds.
Status SerialStream::StartOpen() {
    if (fd_ >= 0) {
        return {};
    }
    const std::string& path = settings_.device;
    std::string reason;
    const Rate* rate = FindRate(settings_.baud);
    if (!CheckSerialSettings(settings_, reason) || rate == nullptr) {
        return OpenFailure(Reason::OpenFailed, path + ": " + reason);
    }
    struct stat info {};
    // Asked before opening, so that a directory, pipe or socket is named in the message and not
    // opened at all. The device number in `info` is needed again below to recognise a
    // pseudo-terminal.
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        return OpenFailure(Reason::OpenFailed,
                           error == ENOENT ? path + " does not exist"
                                           : "cannot open " + path + ": " + ErrorText(error),
                           error);
    }
    if (const char* kind = FileKind(info.st_mode)) {
        return OpenFailure(Reason::OpenFailed, path + " is " + kind + ", not a serial device");
    }
    // O_NONBLOCK keeps open from waiting for a carrier and stays set, so reads and writes return
    // at once and the waiting is left to WaitFor. O_NOCTTY keeps the device from becoming the
    // controlling terminal of this process, and O_CLOEXEC keeps the descriptor out of programs it
    // starts.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        // EBUSY is what open returns for a terminal that another process holds in exclusive mode
        // (TIOCEXCL).
        if (error == EBUSY) {
            return OpenFailure(Reason::InUse, path + " is in use by another program", error);
        }
        if (error == EACCES) {
            return OpenFailure(Reason::OpenFailed,
                               "no permission to open " + path +
                                   " (the user may have to be in the group that owns it, "
                                   "often dialout)",
                               error);
        }
        return OpenFailure(Reason::OpenFailed, "cannot open " + path + ": " + ErrorText(error),
                           error);
    }
    termios wanted{};
    // Also the test for a terminal: /dev/null is a character device and passes FileKind, but fails
    // here. The settings read are the base for the changes below.
    if (::tcgetattr(fd_, &wanted) != 0) {
        return OpenFailure(Reason::OpenFailed, path + " is not a serial device (not a terminal)",
                           errno);
    }
    // Taken before any setting is changed, so a line that another program has locked keeps its
    // configuration. LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
    // The lock binds programs that use flock too, while TIOCEXCL below turns away later opens by
    // ordinary processes.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return OpenFailure(error == EWOULDBLOCK ? Reason::InUse : Reason::OpenFailed,
                           error == EWOULDBLOCK ? path + " is in use by another program"
                                                : "cannot lock " + path + ": " + ErrorText(error),
                           error);
    }
    ::ioctl(fd_, TIOCEXCL);

    ::cfmakeraw(&wanted);
    // These fields are cleared before the wanted bits are added. CSIZE is a field of several bits,
    // so CS7 added to a CS8 already there would still read as CS8. Dropping CRTSCTS turns hardware
    // flow control off.
    wanted.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD turns
    // the receiver on.
    wanted.c_cflag |= static_cast<tcflag_t>(CLOCAL | CREAD);
    // A pseudo-terminal carries bytes, not characters: it has no data bits and parity to set
    // (some kernels clear them, others refuse them).
    const bool pseudoTerminal = IsPseudoTerminal(info.st_rdev);
    wanted.c_cflag |= settings_.dataBits == 7 && !pseudoTerminal ? CS7 : CS8;
    if (settings_.parity != Parity::None && !pseudoTerminal) {
        wanted.c_cflag |= PARENB;
        if (settings_.parity == Parity::Odd) {
            wanted.c_cflag |= PARODD;
        }
    }
    if (settings_.stopBits == 2) {
        wanted.c_cflag |= CSTOPB;
    }
    // With both at zero a read returns at once, even when nothing has arrived. ReadNow therefore
    // takes 0 bytes as "nothing there", while Read must see POLLIN before it reads, because it
    // takes 0 as a hang-up.
    wanted.c_cc[VMIN] = 0;
    wanted.c_cc[VTIME] = 0;
    ::cfsetispeed(&wanted, rate->speed);
    ::cfsetospeed(&wanted, rate->speed);
    if (::tcsetattr(fd_, TCSANOW, &wanted) != 0) {
        const int error = errno;
        return OpenFailure(
            Reason::OpenFailed,
            path + " refuses the settings " + SettingsText(settings_) + ": " + ErrorText(error),
            error);
    }
    // tcsetattr reports success when it could make at least one of the changes, so the settings
    // are read back and compared.
    termios got{};
    if (::tcgetattr(fd_, &got) != 0) {
        const int error = errno;
        return OpenFailure(Reason::OpenFailed,
                           "cannot read the settings of " + path + ": " + ErrorText(error), error);
    }
    if (const std::string kept = NotTaken(wanted, got); !kept.empty()) {
        return OpenFailure(Reason::OpenFailed, path + " does not take the settings " +
                                                   SettingsText(settings_) + ": " + kept);
    }
    ::tcflush(fd_, TCIOFLUSH);
    // Opening counts as activity, so the first Prepare waits a full silence_. What was queued
    // before, perhaps received at another rate, has just been flushed.
    lastActivity_ = SteadyClock::now();
    return {};
}

// Has nothing to wait for, because StartOpen is complete when it returns; it just tells whether
// the line is open.
Status SerialStream::ContinueOpen(Deadline) {
    return fd_ >= 0 ? Status{}
                    : Status::Failure(Reason::NotOpen, settings_.device + " is not open");
}

// May be called repeatedly: fd_ is -1 after the first call. Exclusive mode belongs to the terminal
// and not to the descriptor, so it is taken back explicitly before the close.
void SerialStream::Close() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // and with it the lock
    }
    fd_ = -1;
}

Status SerialStream::HungUp() {
    Close();
    return Status::Failure(Reason::Closed, "the line " + settings_.device + " hung up");
}

// Makes the line ready for a request: drops old input, then waits until the line has been quiet
// for silence_. `dropped` receives the first bytes thrown away, as many as fit, and `discarded`
// counts them all, so it can exceed the size of `dropped`. A timeout or a cancel leaves the line
// open.
Status SerialStream::Prepare(Deadline deadline, std::span<std::uint8_t> dropped,
                             std::size_t& discarded) {
    discarded = 0;
    if (fd_ < 0) {
        return Status::Failure(Reason::NotOpen, settings_.device + " is not open");
    }
    std::array<std::uint8_t, 512> scratch;
    const auto drop = [&] {
        // The cap is tested before each read of up to 512 bytes, so the count may end a little
        // above it.
        while (discarded < kMaxDiscard) {
            const std::size_t n = ReadNow(scratch);
            if (n == 0) {
                return;
            }
            // Appends while there is room. With 8 bytes of room and reads of 5 and then 6 bytes,
            // the first copies 5, the second min(6, 8 - 5) = 3, and `discarded` ends at 11.
            if (discarded < dropped.size()) {
                std::memcpy(dropped.data() + discarded, scratch.data(),
                            std::min(n, dropped.size() - discarded));
            }
            discarded += n;
        }
    };
    drop();
    for (;;) {
        // Computed anew in each round, because drop() moves lastActivity_ whenever it reads
        // something and the silence then starts over.
        const Deadline quiet = lastActivity_ + silence_;
        const Deadline now = SteadyClock::now();
        // Tested before the deadline, so a line that is already quiet succeeds even when the
        // deadline has passed.
        if (now >= quiet) {
            return {};
        }
        // Fails at once when the silence would end after the deadline, since waiting cannot help.
        // The cap must end the loop as well: drop() reads nothing more then, and the unread input
        // would wake each wait immediately.
        if (quiet > deadline || discarded >= kMaxDiscard) {
            return Status::Failure(Reason::Timeout,
                                   "the line " + settings_.device +
                                       " was not silent for 3.5 characters by the deadline");
        }
        // Waits for the end of the silence, not for the deadline. A timeout here is the good case:
        // it matches no branch below, and the next round finds `now >= quiet`.
        const auto wait = WaitFor(fd_, POLLIN, wakeFd_, quiet);
        if (wait.woken == Woken::Cancelled) {
            return Status::Failure(Reason::Cancelled, "waiting for the line " + settings_.device +
                                                          ": " + detail::kCancelledText);
        }
        if (wait.woken == Woken::Failed) {
            return Status::Failure(Reason::IoError,
                                   "waiting for " + settings_.device + ": " + ErrorText(wait.error),
                                   wait.error);
        }
        if (wait.woken == Woken::Ready) {
            // Input still held by a line that hung up is not read first, as Read does, because
            // here it would be thrown away.
            if ((wait.revents & (POLLHUP | POLLERR)) != 0) {
                return HungUp();
            }
            drop();
        }
    }
}

// Success means the driver has accepted the bytes, not that they have left; Drain waits for that.
// After a timeout or a cancel part of the bytes may already be queued, and the line stays open.
Status SerialStream::Write(std::span<const std::uint8_t> bytes, Deadline deadline) {
    if (fd_ < 0) {
        return Status::Failure(Reason::NotOpen, settings_.device + " is not open");
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // A terminal answers EIO once it has hung up.
        if (errno == EIO) {
            return HungUp();
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            return Status::Failure(
                Reason::IoError, "writing to " + settings_.device + ": " + ErrorText(error), error);
        }
        // The driver's output queue is full. Each wait has the same absolute deadline, so many
        // short writes cannot stretch the total.
        const auto wait = WaitFor(fd_, POLLOUT, wakeFd_, deadline);
        if (wait.woken == Woken::Timeout) {
            return Status::Failure(Reason::Timeout,
                                   settings_.device + " took no more bytes by the deadline");
        }
        if (wait.woken == Woken::Cancelled) {
            return Status::Failure(Reason::Cancelled, "writing to " + settings_.device + ": " +
                                                          detail::kCancelledText);
        }
        if (wait.woken == Woken::Failed || (wait.revents & (POLLHUP | POLLERR)) != 0) {
            return HungUp();
        }
    }
    // The line is busy until the last character has left.
    lastActivity_ = SteadyClock::now() + characterTime_ * static_cast<long>(bytes.size());
    return {};
}

// Returns the first bytes that arrive, from 1 to into.size(), and not a whole frame; the caller
// collects the rest. `into` must not be empty, because a read of 0 bytes is taken as a hang-up. A
// timeout carries no text.
Status SerialStream::Read(std::span<std::uint8_t> into, std::size_t& got, Deadline until) {
    got = 0;
    if (fd_ < 0) {
        return Status::Failure(Reason::NotOpen, settings_.device + " is not open");
    }
    for (;;) {
        const auto wait = WaitFor(fd_, POLLIN, wakeFd_, until);
        if (wait.woken == Woken::Timeout) {
            return Status::Failure(Reason::Timeout, {});
        }
        if (wait.woken == Woken::Cancelled) {
            return Status::Failure(Reason::Cancelled, "waiting for " + settings_.device + ": " +
                                                          detail::kCancelledText);
        }
        if (wait.woken == Woken::Failed) {
            return Status::Failure(Reason::IoError,
                                   "waiting for " + settings_.device + ": " + ErrorText(wait.error),
                                   wait.error);
        }
        if ((wait.revents & POLLIN) == 0 || (wait.revents & (POLLHUP | POLLERR)) != 0) {
            // A line that hung up may still hold what arrived before: that is read first.
            if ((wait.revents & POLLIN) == 0) {
                return HungUp();
            }
        }
        const ssize_t n = ::read(fd_, into.data(), into.size());
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            lastActivity_ = SteadyClock::now();
            return {};
        }
        // A wake-up without data, or a signal, goes back to waiting until the same moment.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        return HungUp();  // end of file or EIO: the other end has gone
    }
}

// Takes what is there without waiting. 0 stands for nothing there, not open or an error alike, and
// it never closes the line. lastActivity_ moves just when bytes came, so an empty look does not
// lengthen the silence.
std::size_t SerialStream::ReadNow(std::span<std::uint8_t> into) {
    if (fd_ < 0) {
        return 0;
    }
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n <= 0) {
        return 0;
    }
    lastActivity_ = SteadyClock::now();
    return static_cast<std::size_t>(n);
}

void SerialStream::Discard() {
    if (fd_ < 0) {
        return;
    }
    ::tcflush(fd_, TCIFLUSH);
    std::array<std::uint8_t, 512> scratch;
    // Picks up what arrived after the flush. The cap keeps a device that sends without pause from
    // holding the loop.
    for (std::size_t dropped = 0; dropped < kMaxDiscard;) {
        const std::size_t n = ReadNow(scratch);
        if (n == 0) {
            break;
        }
        dropped += n;
    }
    // Restarts the silence from now, but keeps a later time set by Write if nothing was read here,
    // since the request may still be leaving.
    lastActivity_ = std::max(lastActivity_, SteadyClock::now());
}

// Polls the length of the output queue, because tcdrain would wait with no deadline and without
// watching wakeFd_.
Status SerialStream::Drain(Deadline deadline) {
    while (fd_ >= 0) {
        int queued = 0;
        // A driver that cannot tell its queue length counts as drained. The queue is asked before
        // the clock, so an empty one succeeds even after the deadline.
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            return {};
        }
        // The sleep below is an estimate and the queue is asked again after it. 20 bytes at 9600
        // baud 8E1 give about 22.9 ms, cut short by the deadline if that comes first.
        const Deadline now = SteadyClock::now();
        if (now >= deadline) {
            return Status::Failure(Reason::Timeout, std::to_string(queued) +
                                                        " bytes still wait "
                                                        "to leave " +
                                                        settings_.device);
        }
        // Sleeps about as long as the queued bytes take, watching the wake-up descriptor.
        const auto wait =
            WaitFor(-1, 0, wakeFd_, std::min(deadline, now + characterTime_ * queued));
        if (wait.woken == Woken::Cancelled) {
            return Status::Failure(Reason::Cancelled,
                                   "draining " + settings_.device + ": " + detail::kCancelledText);
        }
    }
    return Status::Failure(Reason::NotOpen, settings_.device + " is not open");
}

// Throws away input not yet read and output not yet sent, and leaves lastActivity_ as it is.
void SerialStream::Flush() {
    if (fd_ >= 0) {
        ::tcflush(fd_, TCIOFLUSH);
    }
}

}  // namespace zal::modbus
