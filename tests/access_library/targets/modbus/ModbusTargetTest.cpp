// The Modbus target's link policy and requests, over a scripted transport on a hand-driven clock:
// the backoff, fail-fast texts, one deadline per call, how reads and writes become requests, and
// what each kind of failure does to the link.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "LibraryFixture.h"
#include "access_library/targets/modbus/IdentityBlock.h"
#include "access_library/targets/modbus/ModbusTransport.h"

namespace zal::access::testing {
namespace {

using namespace std::chrono_literals;
using modbus::Function;
using modbus::Reason;
using modbus::Status;
using std::chrono::microseconds;
using Check = ::zal::modbus::Check;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the engine gives for the scripted outcomes, with texts of the engine's form.
Status Failed(Reason reason, int error = 0, std::string text = "") {
    return Status::Failure(reason, std::move(text), error);
}
Status TimedOut() {
    return Failed(Reason::Timeout, 0, "127.0.0.1:1502 did not answer within 50 ms");
}
Status Refused() {
    return Failed(Reason::ConnectFailed, ECONNREFUSED,
                  "cannot connect to 127.0.0.1:1502: Connection refused");
}
Status Reset() {
    return Failed(Reason::Closed, ECONNRESET, "127.0.0.1:1502 reset the connection");
}
Status Exception(std::uint8_t code, Reason reason = Reason::Exception) {
    Status s =
        Failed(reason, 0, "127.0.0.1:1502 answered with Modbus exception " + std::to_string(code));
    s.exception = code;
    return s;
}
Status Gateway(std::uint8_t code) {
    return Exception(code, Reason::GatewayException);
}
Status Bad(Check check, const std::string& what) {
    return Status::BadReply(check,
                            "127.0.0.1:1502 sent a reply that does not fit the request: " + what);
}

// One scripted outcome of a connect or request; `sent`: whether the request went out.
struct Outcome {
    Outcome(Status s, bool wentOut = true) : status(std::move(s)), sent(wentOut) {}  // NOLINT
    Status status;
    bool sent = true;
};

// A device behind the scripted transport: its registers and bits, what the next connects and
// requests give, how long they take on the test's clock, and a journal of what was asked.
struct Device {
    std::shared_ptr<std::chrono::steady_clock::time_point> now;
    std::vector<std::uint16_t> hr = std::vector<std::uint16_t>(65536);
    std::vector<std::uint16_t> ir = std::vector<std::uint16_t>(65536);
    std::vector<std::uint8_t> co = std::vector<std::uint8_t>(65536);
    std::deque<Outcome> connects;  // results of the next connects; Ok once empty
    std::deque<Outcome> requests;  // results of the next requests; Ok (served) once empty
    std::chrono::microseconds connectTakes{0};
    std::deque<std::chrono::microseconds> requestTakes;  // per request, 0 once empty
    bool connected = false;
    bool sent = false;                 // the last request went out
    bool failedInTls = false;          // the connects' failures are a TLS handshake's
    std::vector<std::string> journal;  // "connect 50000", "FC3 100+2 50000", "disconnect"

    void Take(std::chrono::microseconds d) { *now += d; }
};

class ScriptedTransport final : public modbus::Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<Device> device) : d_(std::move(device)) {}

    Status Connect(microseconds wait) override {
        d_->journal.push_back("connect " + std::to_string(wait.count()));
        d_->Take(d_->connectTakes);
        Status result = Next(d_->connects).status;
        d_->connected = result.Ok();
        return result;
    }
    void Disconnect() override {
        if (d_->connected) {
            d_->journal.push_back("disconnect");
        }
        d_->connected = false;
    }
    bool IsOpen() const override { return d_->connected; }
    bool RequestSent() const override { return d_->sent; }
    bool FailedInTls() const override { return d_->failedInTls; }
    Status Transact(const modbus::Request& r, std::span<std::uint16_t> registers,
                    std::span<std::uint8_t> bits, microseconds wait) override {
        EXPECT_TRUE(d_->connected);
        EXPECT_GE(wait, 1ms);
        d_->journal.push_back("FC" + std::to_string(static_cast<int>(r.function)) + " " +
                              std::to_string(r.address) + "+" + std::to_string(r.count) + " " +
                              std::to_string(wait.count()));
        if (!d_->requestTakes.empty()) {
            d_->Take(d_->requestTakes.front());
            d_->requestTakes.pop_front();
        }
        Outcome result = Next(d_->requests);
        d_->sent = result.sent;
        if (!result.status.Ok()) {
            // As the engine does: a wait woken after the request left closes the connection.
            if (result.status.reason == Reason::Cancelled && result.sent) {
                d_->connected = false;
            }
            return result.status;
        }
        for (std::size_t i = 0; i < r.count; ++i) {
            const std::size_t a = r.address + i;
            switch (r.function) {
                case Function::ReadHoldingRegisters:
                    registers[i] = d_->hr[a];
                    break;
                case Function::ReadInputRegisters:
                    registers[i] = d_->ir[a];
                    break;
                case Function::ReadCoils:
                    bits[i] = d_->co[a];
                    break;
                case Function::WriteHoldingRegisters:
                    d_->hr[a] = registers[i];
                    break;
                case Function::WriteCoils:
                    d_->co[a] = bits[i];
                    break;
                case Function::ReadDiscreteInputs:
                    bits[i] = 0;
                    break;
            }
        }
        return {};
    }

private:
    static Outcome Next(std::deque<Outcome>& results) {
        if (results.empty()) {
            return Outcome(Status{});
        }
        Outcome result = results.front();
        results.pop_front();
        return result;
    }
    std::shared_ptr<Device> d_;
};

VariableDecl At(std::string name, VariableKind kind, ElementType type, RegisterArea area,
                std::uint16_t address, std::int32_t upper = 0) {
    VariableDecl d;
    d.name = std::move(name);
    d.kind = kind;
    d.type = {type, 0};
    if (kind == VariableKind::Array1) {
        d.dims[0] = {1, upper};
    }
    d.location = RegisterLocation{area, address, WordOrder::ABCD};
    return d;
}

// A device without identity block whose variables come from these symbols.
Project Layout() {
    Project p;
    p.name = "LAYOUT";
    p.variables = {
        At("Seconds", VariableKind::Scalar, ElementType::Dint, RegisterArea::HoldingRegisters, 100),
        At("Pieces", VariableKind::Array1, ElementType::Int, RegisterArea::HoldingRegisters, 102,
           8),
        At("Big", VariableKind::Array1, ElementType::Dint, RegisterArea::HoldingRegisters, 1000,
           300),
        At("Flags", VariableKind::Array1, ElementType::Bool, RegisterArea::Coils, 10, 4),
        At("Level", VariableKind::Scalar, ElementType::Real, RegisterArea::InputRegisters, 5),
    };
    VariableDecl unlocated;
    unlocated.name = "Loose";
    unlocated.type = {ElementType::Int, 0};
    p.variables.push_back(unlocated);
    return p;
}

class ModbusTargetTest : public ::testing::Test {
protected:
    FakeClock clock;
    std::shared_ptr<Device> device = MakeDevice();
    ResourceEntry entry = MakeEntry();
    std::unique_ptr<Target> target;

    std::shared_ptr<Device> MakeDevice() {
        auto d = std::make_shared<Device>();
        d->now = clock.Now();
        return d;
    }
    static ResourceEntry MakeEntry() {
        ResourceEntry e;
        e.host = "127.0.0.1";
        e.port = 1502;
        return e;
    }

    void Make() {
        target = modbus::MakeModbusTarget(entry, clock.AsClock(),
                                          std::make_unique<ScriptedTransport>(device));
        ASSERT_NE(target, nullptr);
        target->Attach(Layout());
    }
    void MakeAndOpen() {
        Make();
        std::wstring reason;
        ASSERT_EQ(target->Open(reason), Error::Success) << Narrow(reason);
        device->journal.clear();
    }

    VariableHandle Handle(std::string_view name) {
        const std::optional<TargetVariable> v = target->Find(name);
        EXPECT_TRUE(v) << name;
        return v ? v->handle : 0;
    }

    // Reads Seconds; its text or the failure's.
    Error ReadSeconds(std::wstring& reason) {
        Value value;
        return target->Read(Handle("Seconds"), 0, std::span<Value>(&value, 1), reason);
    }
};

TEST_F(ModbusTargetTest, BackoffDoublesToItsCapFailsFastMeanwhileAndASuccessEndsIt) {
    MakeAndOpen();
    std::wstring reason;
    device->requests = {TimedOut()};
    EXPECT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason), "127.0.0.1:1502 did not answer within 50 ms");
    EXPECT_THAT(device->journal, ElementsAre("FC3 100+2 50000", "disconnect"));

    // Each failed attempt in a row doubles the wait before the next one, up to 2 s.
    const std::chrono::milliseconds delays[] = {100ms, 200ms, 400ms, 800ms, 1600ms, 2000ms, 2000ms};
    const char* waits[] = {"0.1 s", "0.2 s", "0.4 s", "0.8 s", "1.6 s", "2.0 s", "2.0 s"};
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        SCOPED_TRACE(i);
        device->journal.clear();
        EXPECT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
        const std::string why = i == 0 ? "no answer within 50 ms" : "connection refused";
        const std::string attempts = i == 0 ? "1 attempt" : std::to_string(i + 1) + " attempts";
        EXPECT_EQ(Narrow(reason), "the target 127.0.0.1:1502 is not connected (" + why + ", " +
                                      attempts + "); next attempt in " + waits[i]);
        clock.Advance(delays[i] - 1ms);
        EXPECT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
        EXPECT_THAT(Narrow(reason), HasSubstr("next attempt in 0.1 s"));
        EXPECT_THAT(device->journal, ElementsAre());  // failing fast touches nothing

        clock.Advance(1ms);
        device->connects = {Refused()};
        EXPECT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
        EXPECT_EQ(Narrow(reason),
                  "the target 127.0.0.1:1502 cannot be reached (connection refused)");
        EXPECT_THAT(device->journal, ElementsAre("connect 50000"));
    }

    // The device is back: one reconnect and the read succeeds; the next failure waits 100 ms.
    clock.Advance(2000ms);
    device->hr[100] = 0xFFFE;
    device->hr[101] = 0x1DC0;
    device->journal.clear();
    Value value;
    ASSERT_EQ(target->Read(Handle("Seconds"), 0, std::span<Value>(&value, 1), reason),
              Error::Success)
        << Narrow(reason);
    EXPECT_EQ(std::get<std::int32_t>(value), -123456);
    EXPECT_THAT(device->journal, ElementsAre("connect 50000", "FC3 100+2 50000"));
    device->requests = {Reset()};
    EXPECT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason),
              "the connection to 127.0.0.1:1502 was lost (connection closed or reset)");
    EXPECT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason),
              "the target 127.0.0.1:1502 is not connected (connection closed or "
              "reset, 1 attempt); next attempt in 0.1 s");
}

// A reconnect and the call's requests share one deadline: what the connect takes, the requests
// lack; with less than 1 ms left nothing is sent.
TEST_F(ModbusTargetTest, OneDeadlineIsSharedByTheReconnectAndTheRequests) {
    MakeAndOpen();
    std::wstring reason;
    device->requests = {TimedOut()};
    EXPECT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
    clock.Advance(100ms);
    device->journal.clear();
    device->connectTakes = 30ms;
    EXPECT_EQ(ReadSeconds(reason), Error::Success) << Narrow(reason);
    EXPECT_THAT(device->journal, ElementsAre("connect 50000", "FC3 100+2 20000"));

    // A read of 300 DINT takes three requests; each gets what the ones before left.
    device->connectTakes = 0ms;
    device->journal.clear();
    device->requestTakes = {10ms, 25ms};
    std::vector<Value> values(300);
    EXPECT_EQ(target->Read(Handle("Big"), 0, values, reason), Error::Success) << Narrow(reason);
    EXPECT_THAT(device->journal,
                ElementsAre("FC3 1000+124 50000", "FC3 1124+124 40000", "FC3 1248+124 15000",
                            "FC3 1372+124 15000", "FC3 1496+104 15000"));

    device->requests = {TimedOut()};
    EXPECT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
    clock.Advance(100ms);
    device->journal.clear();
    device->connectTakes = 49500us;
    EXPECT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason),
              "the call's 50 ms ran out before the request for HR 100..101 could "
              "be sent to 127.0.0.1:1502");
    EXPECT_THAT(device->journal, ElementsAre("connect 50000"));
}

// Each element read is one request of its registers or bit; a range is one request up to 125
// registers; a write is one FC16 or FC15, refused before anything is sent when it needs more.
TEST_F(ModbusTargetTest, ReadsAndWritesBecomeAsFewRequestsAsFitAndWritesExactlyOne) {
    MakeAndOpen();
    std::wstring reason;
    std::vector<Value> one(1);
    std::vector<Value> eight(8);
    ASSERT_EQ(target->Read(Handle("Pieces"), 3, one, reason), Error::Success);
    ASSERT_EQ(target->Read(Handle("Pieces"), 0, eight, reason), Error::Success);
    ASSERT_EQ(target->Read(Handle("Flags"), 2, one, reason), Error::Success);
    ASSERT_EQ(target->Read(Handle("Level"), 0, one, reason), Error::Success);
    EXPECT_THAT(device->journal, ElementsAre("FC3 105+1 50000", "FC3 102+8 50000", "FC1 12+1 50000",
                                             "FC4 5+2 50000"));
    device->journal.clear();

    const std::vector<Value> seconds = {std::int32_t{-123456}};
    ASSERT_EQ(target->Write(Handle("Seconds"), 0, seconds, reason), Error::Success);
    EXPECT_EQ(device->hr[100], 0xFFFE);
    EXPECT_EQ(device->hr[101], 0x1DC0);
    const std::vector<Value> flags = {true, false, true};
    ASSERT_EQ(target->Write(Handle("Flags"), 1, flags, reason), Error::Success);
    EXPECT_THAT(std::vector<int>(device->co.begin() + 10, device->co.begin() + 15),
                ElementsAre(0, 1, 0, 1, 0));
    const std::vector<Value> most(61, Value(std::int32_t{7}));
    ASSERT_EQ(target->Write(Handle("Big"), 10, most, reason), Error::Success);
    EXPECT_THAT(device->journal,
                ElementsAre("FC16 100+2 50000", "FC15 11+3 50000", "FC16 1020+122 50000"));
    device->journal.clear();

    const std::vector<Value> tooMany(62, Value(std::int32_t{7}));
    EXPECT_EQ(target->Write(Handle("Big"), 0, tooMany, reason), Error::TargetRefused);
    EXPECT_EQ(Narrow(reason),
              "a write of 62 DINT elements takes more than one request; write at "
              "most 61 DINT elements at a time");
    const std::vector<Value> level = {1.5f};
    EXPECT_EQ(target->Write(Handle("Level"), 0, level, reason), Error::ReadOnly);
    EXPECT_THAT(device->journal, ElementsAre());
    EXPECT_EQ(device->hr[1000], 0);
}

// Raw range reads, for the read plan: one request of the area's read function by the deadline
// given, the exception of a refusal (the link kept), nothing sent for another unit or into room
// of another size.
TEST_F(ModbusTargetTest, RangeReadsAreOneRequestOfTheAreasFunctionAndGiveTheException) {
    MakeAndOpen();
    RangeReader* reader = target->RangeAccess();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Unit(), 1);
    EXPECT_EQ(reader->RequestDeadline(), *clock.Now() + 50ms);
    device->hr[101] = 7;
    device->co[12] = 1;
    std::vector<std::uint16_t> registers(3);
    std::vector<std::uint8_t> bits(4);
    std::wstring reason;
    const auto read = [&](RangeRequest request, std::chrono::milliseconds budget) {
        const bool bitArea = IsBitArea(request.area);
        return reader->ReadRange(request, std::span(registers).first(bitArea ? 0 : request.count),
                                 std::span(bits).first(bitArea ? request.count : 0),
                                 *clock.Now() + budget, reason);
    };
    using enum RegisterArea;
    EXPECT_EQ(read({HoldingRegisters, 1, 100, 3}, 50ms), RangeResult{});
    EXPECT_THAT(registers, ElementsAre(0, 7, 0));
    EXPECT_EQ(read({Coils, 1, 10, 4}, 20ms), RangeResult{});
    EXPECT_THAT(bits, ElementsAre(0, 0, 1, 0));
    EXPECT_EQ(read({InputRegisters, 1, 5, 2}, 50ms), RangeResult{});
    EXPECT_EQ(read({DiscreteInputs, 1, 7, 2}, 50ms), RangeResult{});
    EXPECT_THAT(device->journal,
                ElementsAre("FC3 100+3 50000", "FC1 10+4 20000", "FC4 5+2 50000", "FC2 7+2 50000"));
    device->journal.clear();

    device->requests = {Exception(2)};
    EXPECT_EQ(read({HoldingRegisters, 1, 100, 3}, 50ms),
              (RangeResult{Error::TargetRefused, kIllegalDataAddress}));
    EXPECT_EQ(Narrow(reason),
              "the target refused the request: Modbus exception 2 (illegal data address) for HR "
              "100..102");
    EXPECT_EQ(read({HoldingRegisters, 1, 100, 1}, 50ms), RangeResult{}) << "the link stays up";

    EXPECT_EQ(read({HoldingRegisters, 2, 100, 1}, 50ms), RangeResult{Error::Internal});
    EXPECT_EQ(Narrow(reason), "a read of unit 2 through 127.0.0.1:1502, which addresses unit 1");
    EXPECT_EQ(reader->ReadRange({HoldingRegisters, 1, 100, 4}, registers, {},
                                reader->RequestDeadline(), reason),
              RangeResult{Error::Internal});
    EXPECT_EQ(Narrow(reason), "a read of 4 values into room for 3");

    // A gateway's exception is no answer of the device: no exception number, the link down.
    device->requests = {Gateway(11)};
    EXPECT_EQ(read({HoldingRegisters, 1, 100, 1}, 50ms), RangeResult{Error::TargetUnavailable});
    EXPECT_EQ(read({HoldingRegisters, 1, 100, 1}, 50ms), RangeResult{Error::TargetUnavailable});
    EXPECT_THAT(Narrow(reason), HasSubstr("next attempt in"));
    EXPECT_THAT(device->journal,
                ElementsAre("FC3 100+3 50000", "FC3 100+1 50000", "FC3 100+1 50000"));
}

// What each kind of failure gives, whether the connection survives it and whether the link is
// then down (later calls fail at once until the backoff ran out).
TEST_F(ModbusTargetTest, ExceptionsKeepTheLinkAndEveryOtherFailureClosesIt) {
    constexpr const char* kMaybe =
        "; the write may have been carried out: a read tells whether it was";
    struct Case {
        Outcome outcome;
        bool write;
        Error code;
        std::string text;
        bool kept;  // the connection
        bool down;  // the next call fails at once
    } cases[] = {
        {Exception(2), false, Error::TargetRefused,
         "the target refused the request: Modbus exception 2 (illegal data address) for HR "
         "100..101",
         true, false},
        {Exception(6), true, Error::TargetRefused,
         "the target refused the request: Modbus exception 6 (server device busy) for HR 100..101",
         true, false},
        // A device that failed on the way, or acknowledged a request it goes on with, may have
        // written.
        {Exception(4), true, Error::TargetRefused,
         "the target refused the request: Modbus exception 4 (server device failure) for HR "
         "100..101" +
             std::string(kMaybe),
         true, false},
        {Exception(5), true, Error::TargetRefused,
         "the target refused the request: Modbus exception 5 (acknowledge) for HR 100..101" +
             std::string(kMaybe),
         true, false},
        {Exception(4), false, Error::TargetRefused,
         "the target refused the request: Modbus exception 4 (server device failure) for HR "
         "100..101",
         true, false},
        // A gateway that could not reach the device: the gateway's connection stays, the unit
        // is down for its backoff.
        {Gateway(11), false, Error::TargetUnavailable,
         "the gateway 127.0.0.1:1502 could not reach the device: Modbus exception 11 (gateway "
         "target device failed to respond) for HR 100..101",
         true, true},
        {Gateway(10), true, Error::TargetUnavailable,
         "the gateway 127.0.0.1:1502 could not reach the device: Modbus exception 10 (gateway "
         "path unavailable) for HR 100..101",
         true, true},
        {Outcome(Failed(Reason::BadRequest, 0, "a read cannot go to unit 0"), false), false,
         Error::Internal,
         "the request for HR 100..101 to 127.0.0.1:1502 was refused (a read cannot go to unit 0)",
         true, false},
        {Outcome(Failed(Reason::BadRequest, 0, "a read cannot go to unit 0"), false), true,
         Error::Internal,
         "the request for HR 100..101 to 127.0.0.1:1502 was refused (a read cannot go to unit "
         "0); nothing was written",
         true, false},
        {TimedOut(), true, Error::TargetUnavailable,
         "127.0.0.1:1502 did not answer within 50 ms" + std::string(kMaybe), false, true},
        // A serial line that did not fall silent, or was busy with other units, by the deadline:
        // nothing went out, and the line stays open.
        {Outcome(Failed(Reason::Timeout, 0,
                        "the line /tmp/zal-no-line-0 was not silent for 3.5 characters by the deadline"),
                 false),
         true, Error::TargetUnavailable,
         "the line /tmp/zal-no-line-0 was not silent for 3.5 characters by the deadline; nothing was "
         "written",
         true, false},
        // Every check of a reply fails the call with the engine's text, which names it.
        {Bad(Check::ByteCount, "byte count 3 for 2 registers (4 expected)"), false,
         Error::TargetUnavailable,
         "127.0.0.1:1502 sent a reply that does not fit the request: byte count 3 for 2 "
         "registers (4 expected)",
         false, true},
        {Bad(Check::ProtocolId, "protocol id 1 (0 expected)"), true, Error::TargetUnavailable,
         "127.0.0.1:1502 sent a reply that does not fit the request: protocol id 1 (0 expected)" +
             std::string(kMaybe),
         false, true},
        {Bad(Check::Unit, "unit 2 (1 expected)"), false, Error::TargetUnavailable,
         "127.0.0.1:1502 sent a reply that does not fit the request: unit 2 (1 expected)", false,
         true},
        {Outcome(Failed(Reason::Closed, EPIPE)), true, Error::TargetUnavailable,
         "the connection to 127.0.0.1:1502 was lost (connection closed)" + std::string(kMaybe),
         false, true},
        {Reset(), true, Error::TargetUnavailable,
         "the connection to 127.0.0.1:1502 was lost (connection closed or reset)" +
             std::string(kMaybe),
         false, true},
        {Reset(), false, Error::TargetUnavailable,
         "the connection to 127.0.0.1:1502 was lost (connection closed or reset)", false, true},
        {Outcome(Failed(Reason::Closed)), false, Error::TargetUnavailable,
         "the connection to 127.0.0.1:1502 was lost (connection closed)", false, true},
        // A woken wait is no failure of the device: no backoff. Once the request left, the
        // engine dropped the connection, and the next call connects anew at once.
        {Failed(Reason::Cancelled), false, Error::TargetUnavailable,
         "the call was interrupted before 127.0.0.1:1502 answered", false, false},
        {Outcome(Failed(Reason::Cancelled), false), true, Error::TargetUnavailable,
         "the call was interrupted before the request for HR 100..101 could be sent to "
         "127.0.0.1:1502; nothing was written",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        device = MakeDevice();
        MakeAndOpen();
        device->hr[100] = 0x1234;
        std::vector<Value> value = {std::int32_t{99}};
        std::wstring reason;
        device->requests = {c.outcome};
        const Error got = c.write ? target->Write(Handle("Seconds"), 0, value, reason)
                                  : target->Read(Handle("Seconds"), 0, value, reason);
        EXPECT_EQ(got, c.code);
        EXPECT_EQ(Narrow(reason), c.text);
        EXPECT_EQ(std::get<std::int32_t>(value[0]), 99);  // a failed read changes nothing
        EXPECT_EQ(device->hr[100], 0x1234);
        EXPECT_EQ(device->connected, c.kept);
        device->journal.clear();
        EXPECT_EQ(ReadSeconds(reason), c.down ? Error::TargetUnavailable : Error::Success)
            << Narrow(reason);
        EXPECT_EQ(device->journal.empty(), c.down);
        if (!c.kept && !c.down) {
            EXPECT_EQ(device->journal.front(), "connect 50000");
        }
    }
}

// On a TLS resource exception 1 (illegal function) is what a Modbus/TCP Security device answers a
// request our certificate's role may not make: TargetRefused saying so, the link kept. Other
// exceptions, and exception 1 from a plain TCP device, keep their usual texts. A handshake's
// failure reaches the caller with the engine's text whole; a TCP connect's, as for any device.
TEST_F(ModbusTargetTest, ATlsDeviceRefusingOurRoleAndItsHandshakeFailuresHaveTheirOwnTexts) {
    struct Case {
        TargetKind kind;
        Status exception;
        bool write;
        std::string text;
    } cases[] = {
        {TargetKind::ModbusTls, Exception(1), false,
         "the device's access rules refuse this request for the role in our certificate: Modbus "
         "exception 1 (illegal function) for HR 100..101"},
        {TargetKind::ModbusTls, Exception(1), true,
         "the device's access rules refuse this request for the role in our certificate: Modbus "
         "exception 1 (illegal function) for HR 100..101"},
        {TargetKind::ModbusTls, Exception(2), false,
         "the target refused the request: Modbus exception 2 (illegal data address) for HR "
         "100..101"},
        {TargetKind::ModbusTcp, Exception(1), true,
         "the target refused the request: Modbus exception 1 (illegal function) for HR 100..101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        entry.target = c.kind;
        device = MakeDevice();
        MakeAndOpen();
        std::vector<Value> value = {std::int32_t{99}};
        std::wstring reason;
        device->requests = {c.exception};
        const Error got = c.write ? target->Write(Handle("Seconds"), 0, value, reason)
                                  : target->Read(Handle("Seconds"), 0, value, reason);
        EXPECT_EQ(got, Error::TargetRefused);
        EXPECT_EQ(Narrow(reason), c.text);
        EXPECT_TRUE(device->connected);
    }

    entry.target = TargetKind::ModbusTls;
    const std::string unknownCa =
        "the certificate of 127.0.0.1:1502 (CN=device-b) is not signed by a CA in ca.pem: set "
        "ca_file to the CA that issued the device's certificate";
    for (const bool inTls : {true, false}) {
        device = MakeDevice();
        Make();
        device->failedInTls = inTls;
        device->connects = {inTls ? Failed(Reason::ConnectFailed, 0, unknownCa) : Refused()};
        std::wstring reason;
        EXPECT_EQ(target->Open(reason), Error::TargetUnavailable);
        EXPECT_EQ(
            Narrow(reason),
            inTls ? unknownCa : "the target 127.0.0.1:1502 cannot be reached (connection refused)");
    }
}

TEST_F(ModbusTargetTest, AReadFailingPartWayLeavesTheValuesAlone) {
    MakeAndOpen();
    std::vector<Value> values(300, Value(std::int32_t{5}));
    std::wstring reason;
    device->hr[1001] = 9;
    device->requests = {Status{}, Status{}, TimedOut()};
    EXPECT_EQ(target->Read(Handle("Big"), 0, values, reason), Error::TargetUnavailable);
    for (const Value& v : values) {
        ASSERT_EQ(std::get<std::int32_t>(v), 5);
    }
}

TEST_F(ModbusTargetTest, OpenConnectsWhateverTheBackoffAndFailsWithTheReason) {
    Make();
    std::wstring reason;
    device->connects = {Refused(), Failed(Reason::Timeout), Failed(Reason::ConnectFailed, EMFILE)};
    EXPECT_EQ(target->Open(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason), "the target 127.0.0.1:1502 cannot be reached (connection refused)");
    EXPECT_EQ(target->Open(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason),
              "the target 127.0.0.1:1502 cannot be reached (no answer within 50 ms)");
    EXPECT_EQ(target->Open(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason),
              "the target 127.0.0.1:1502 cannot be reached (the process has too "
              "many open files for the Modbus link)");
    EXPECT_THAT(device->journal, ElementsAre("connect 50000", "connect 50000", "connect 50000"));

    // Down with a long backoff, then closed and opened again: connected at once.
    ASSERT_EQ(target->Open(reason), Error::Success);
    for (int i = 0; i < 5; ++i) {
        device->requests = {TimedOut()};
        clock.Advance(3s);
        ReadSeconds(reason);
    }
    target->Close();
    EXPECT_FALSE(device->connected);
    ASSERT_EQ(target->Open(reason), Error::Success);
    EXPECT_EQ(ReadSeconds(reason), Error::Success);
    // The backoff starts from the beginning.
    device->requests = {TimedOut()};
    ReadSeconds(reason);
    ReadSeconds(reason);
    EXPECT_THAT(Narrow(reason), HasSubstr("1 attempt); next attempt in 0.1 s"));
}

// Without an identity block the target reports no checksums and takes its variables, with their
// locations, from the symbols; a variable they give no address is missing with a reason.
TEST_F(ModbusTargetTest, ADeviceWithoutIdentityTakesItsVariablesFromTheSymbols) {
    MakeAndOpen();
    EXPECT_EQ(target->ProjectName(), "an unidentified Modbus device at 127.0.0.1:1502");
    EXPECT_EQ(target->ProjectChecksums(), Checksums{});
    const std::optional<TargetVariable> level = target->Find("level");
    ASSERT_TRUE(level);
    EXPECT_FALSE(level->writable);
    EXPECT_EQ(level->declaration.location,
              (RegisterLocation{RegisterArea::InputRegisters, 5, WordOrder::ABCD}));
    EXPECT_TRUE(target->Find("Pieces")->writable);
    EXPECT_FALSE(target->Find("Loose"));
    EXPECT_EQ(Narrow(target->NotFoundReason("LOOSE")),
              "the symbols give Loose no Modbus address (AT clause), and 127.0.0.1:1502 reports "
              "no directory");
    EXPECT_EQ(target->NotFoundReason("Elsewhere"), L"");

    entry.project = "PUMP_STATION";
    MakeAndOpen();
    EXPECT_EQ(target->ProjectName(), "PUMP_STATION");
    EXPECT_THAT(device->journal, ElementsAre());  // checksums and names need no request
}

// A device that publishes `project` in an identity block at IR 1000.
class ModbusIdentityTest : public ModbusTargetTest {
protected:
    static constexpr std::uint16_t kAt = 1000;
    Project published = Published();
    std::size_t directoryLength = 0;

    static Project Published() {
        Project p = Layout();
        p.variables.pop_back();  // Loose has no location
        p.checksums = {0x9E3779B9u, 0x2C1B3C6Du, 0xD4E5F607u, 0x5A17C0DEu};
        return p;
    }

    void Publish(const Project& project) {
        std::string why;
        const std::optional<std::vector<std::uint16_t>> block =
            modbus::EncodeIdentityBlock(project, kAt, why);
        ASSERT_TRUE(block) << why;
        std::copy(block->begin(), block->end(), device->ir.begin() + kAt);
        directoryLength = block->size() - modbus::kIdentityHeaderRegisters;
    }

    void SetUp() override {
        entry.identityAt = kAt;
        Publish(published);
    }
};

TEST_F(ModbusIdentityTest, OpenReadsTheHeaderInOneRequestThenTheDirectoryWithinTheOpenBudget) {
    entry.openTimeoutMs = 70;
    device->connectTakes = 30ms;
    device->requestTakes = {25ms};
    Make();
    target->Attach(Project{});  // the directory, not the symbols, says what the device has
    std::wstring reason;
    ASSERT_EQ(target->Open(reason), Error::Success) << Narrow(reason);
    EXPECT_THAT(device->journal,
                ElementsAre("connect 50000", "FC4 1000+82 40000",
                            "FC4 1082+" + std::to_string(directoryLength) + " 15000"));
    EXPECT_EQ(target->ProjectName(), "LAYOUT");
    EXPECT_EQ(target->ProjectChecksums(), published.checksums);
    const std::optional<TargetVariable> pieces = target->Find("PIECES");
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->declaration.ShapeText(), "ARRAY[1..8] OF INT");
    EXPECT_EQ(pieces->declaration.location,
              (RegisterLocation{RegisterArea::HoldingRegisters, 102, WordOrder::ABCD}));
    EXPECT_FALSE(target->Find("Level")->writable);
    EXPECT_FALSE(target->Find("Loose"));
    EXPECT_EQ(target->NotFoundReason("Loose"), L"");  // the default text names the project
}

// When the open's budget runs out before the directory can be asked for, the text names that
// budget, not the call's.
TEST_F(ModbusIdentityTest, AnOpenWhoseBudgetRunsOutNamesTheOpensBudget) {
    entry.timeoutMs = 100;
    entry.openTimeoutMs = 150;
    device->connectTakes = 99ms;
    device->requestTakes = {50500us};
    Make();
    std::wstring reason;
    EXPECT_EQ(target->Open(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason),
              "reading the identity block at IR 1000 of 127.0.0.1:1502: the open's 150 ms ran out "
              "before the request for IR 1082.." +
                  std::to_string(1082 + directoryLength - 1) + " could be sent to 127.0.0.1:1502");
    EXPECT_THAT(device->journal, ElementsAre("connect 100000", "FC4 1000+82 51000", "disconnect"));
}

TEST_F(ModbusIdentityTest, OpenFailsOnRegistersThatHoldNoValidBlockAndClosesTheLink) {
    std::fill(device->ir.begin() + kAt, device->ir.begin() + kAt + 2, std::uint16_t{0});
    Make();
    std::wstring reason;
    EXPECT_EQ(target->Open(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason),
              "the registers at IR 1000 of 127.0.0.1:1502 hold no valid identity block (no "
              "identity block: found 0x0000 0x0000 where the magic 0x5A41 0x4C54 (\"ZALT\") "
              "belongs); set identity = none for a device without one");
    EXPECT_FALSE(device->connected);

    Publish(published);
    device->requests = {Exception(2)};
    EXPECT_EQ(target->Open(reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason),
              "reading the identity block at IR 1000 of 127.0.0.1:1502: the target refused the "
              "request: Modbus exception 2 (illegal data address) for IR 1000..1081");
    EXPECT_FALSE(device->connected);
}

// Every reconnect reads the block's first 12 registers again, before a variable's read and before
// a raw range read alike; another project there makes every access fail until the resource is
// opened again. A range read whose check the device refuses gives no exception number: that
// refusal says nothing about the range.
TEST_F(ModbusIdentityTest, AReconnectToAnotherProjectFailsEveryAccessUntilTheNextOpen) {
    for (const bool byRange : {false, true}) {
        SCOPED_TRACE(byRange ? "raw range reads" : "variable reads");
        Publish(published);
        MakeAndOpen();
        std::wstring reason;
        std::vector<std::uint16_t> registers(2);
        const auto readSeconds = [&](std::wstring& why) {
            if (!byRange) {
                return ReadSeconds(why);
            }
            RangeReader& reader = *target->RangeAccess();
            const RangeResult result =
                reader.ReadRange({RegisterArea::HoldingRegisters, 1, 100, 2}, registers, {},
                                 reader.RequestDeadline(), why);
            EXPECT_EQ(result.exception, 0);
            return result.error;
        };
        device->requests = {TimedOut()};
        EXPECT_EQ(readSeconds(reason), Error::TargetUnavailable);
        clock.Advance(100ms);
        device->journal.clear();
        // A check the device refuses is made again before the next access.
        device->requests = {Exception(2)};
        EXPECT_EQ(readSeconds(reason), Error::TargetRefused);
        EXPECT_THAT(Narrow(reason), HasSubstr("for IR 1000..1011"));
        EXPECT_EQ(readSeconds(reason), Error::Success) << Narrow(reason);
        EXPECT_THAT(device->journal, ElementsAre("connect 50000", "FC4 1000+12 50000",
                                                 "FC4 1000+12 50000", "FC3 100+2 50000"));

        Project changed = published;
        changed.checksums.code = 0x12345678u;
        Publish(changed);
        device->requests = {Reset()};
        EXPECT_EQ(readSeconds(reason), Error::TargetUnavailable);
        clock.Advance(100ms);
        EXPECT_EQ(readSeconds(reason), Error::TypeMismatch);
        EXPECT_EQ(reason,
                  L"the target's project changed since the resource was opened (CODE 0x9E3779B9 "
                  L"\u2192 0x12345678); close and open the resource again");
        EXPECT_EQ(target->ProjectChecksums().code, 0x12345678u);
        device->journal.clear();
        std::vector<Value> flags = {true};
        EXPECT_EQ(target->Write(target->Find("Flags")->handle, 0, flags, reason),
                  Error::TypeMismatch);
        EXPECT_EQ(readSeconds(reason), Error::TypeMismatch);
        EXPECT_THAT(device->journal, ElementsAre());

        target->Close();
        ASSERT_EQ(target->Open(reason), Error::Success);
        EXPECT_EQ(readSeconds(reason), Error::Success);
    }
}

// A write that fails before its request left says that nothing was written, whatever stopped
// it: the link down, a reconnect refused, a reconnect that spent the budget, or the identity
// check after a reconnect refused, unanswered or without the time to be sent. Once through, the
// write is one request.
TEST_F(ModbusIdentityTest, AWriteThatFailsBeforeItsRequestLeftSaysNothingWasWritten) {
    struct Step {
        std::chrono::milliseconds advance;
        Outcome connect;  // the reconnect's result, if one is made
        std::chrono::microseconds connectTakes;
        Outcome check;  // the result of the request the step makes first
        Error code;
        const char* text;
        std::vector<std::string> journal;
    } steps[] = {
        {0ms,
         Status{},
         0us,
         Status{},
         Error::TargetUnavailable,
         "the target 127.0.0.1:1502 is not connected (no answer within 50 ms, 1 attempt); next "
         "attempt in 0.1 s; nothing was written",
         {}},
        {100ms,
         Refused(),
         0us,
         Status{},
         Error::TargetUnavailable,
         "the target 127.0.0.1:1502 cannot be reached (connection refused); nothing was written",
         {"connect 50000"}},
        {200ms,
         Status{},
         50ms,
         Status{},
         Error::TargetUnavailable,
         "the call's 50 ms ran out before the request for IR 1000..1011 could be sent to "
         "127.0.0.1:1502; nothing was written",
         {"connect 50000"}},
        {0ms,
         Status{},
         0us,
         Exception(6),
         Error::TargetRefused,
         "the target refused the request: Modbus exception 6 (server device busy) for IR "
         "1000..1011; nothing was written",
         {"FC4 1000+12 50000"}},
        {0ms,
         Status{},
         0us,
         TimedOut(),
         Error::TargetUnavailable,
         "127.0.0.1:1502 did not answer within 50 ms; nothing was written",
         {"FC4 1000+12 50000", "disconnect"}},
        {100ms,
         Status{},
         0us,
         Status{},
         Error::Success,
         "",
         {"connect 50000", "FC4 1000+12 50000", "FC16 100+2 50000"}},
    };
    MakeAndOpen();
    std::wstring reason;
    device->requests = {TimedOut()};
    ASSERT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
    const std::vector<Value> value = {std::int32_t{99}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        clock.Advance(step.advance);
        device->connects = {step.connect};
        device->connectTakes = step.connectTakes;
        device->requests = {step.check};
        device->journal.clear();
        reason.clear();
        EXPECT_EQ(target->Write(Handle("Seconds"), 0, value, reason), step.code);
        EXPECT_EQ(Narrow(reason), step.text);
        EXPECT_EQ(device->journal, step.journal);
        EXPECT_EQ(device->hr[101], step.code == Error::Success ? 99 : 0);
    }
}

// The same without identity block: a reconnect that spends the budget leaves the write itself
// no time.
TEST_F(ModbusTargetTest, AWriteWithoutTimeLeftAfterAReconnectSaysNothingWasWritten) {
    MakeAndOpen();
    std::wstring reason;
    device->requests = {TimedOut()};
    ASSERT_EQ(ReadSeconds(reason), Error::TargetUnavailable);
    clock.Advance(100ms);
    device->connectTakes = 49500us;
    device->journal.clear();
    const std::vector<Value> value = {std::int32_t{99}};
    EXPECT_EQ(target->Write(Handle("Seconds"), 0, value, reason), Error::TargetUnavailable);
    EXPECT_EQ(Narrow(reason),
              "the call's 50 ms ran out before the request for HR 100..101 could be sent to "
              "127.0.0.1:1502; nothing was written");
    EXPECT_THAT(device->journal, ElementsAre("connect 50000"));
    EXPECT_EQ(device->hr[101], 0);
}

// A block without directory gives the project and its checksums; the variables come from the
// symbols.
TEST_F(ModbusIdentityTest, ABlockWithoutDirectoryTakesTheVariablesFromTheSymbols) {
    Project checksumsOnly = published;
    checksumsOnly.variables.clear();
    Publish(checksumsOnly);
    MakeAndOpen();
    EXPECT_EQ(target->ProjectName(), "LAYOUT");
    EXPECT_EQ(target->ProjectChecksums(), published.checksums);
    EXPECT_TRUE(target->Find("Seconds"));
    EXPECT_THAT(Narrow(target->NotFoundReason("Loose")), HasSubstr("no Modbus address"));
}

}  // namespace
}  // namespace zal::access::testing
