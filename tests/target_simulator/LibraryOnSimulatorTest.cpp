// The access library's networked target against the target simulator, each case through the real
// library as the window uses it: a resource file naming the simulator's port, the symbols file,
// OpenResource and the read and write calls. Each case checks the code, that the text says what
// happened, that nothing else changed, and that every call returned within a hang guard of ten
// times the call timeout.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "LibraryFixture.h"
#include "TestSupport.h"
#include "access_library/Factory.h"
#include "test_support/CaseName.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/SimulatorProcess.h"

namespace zal::access::testing {
namespace {

using namespace std::chrono_literals;
using test_support::SimulatorProcess;
using ::testing::HasSubstr;

constexpr const wchar_t* kDevice = L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";
constexpr auto kTimeout = 50ms;
constexpr auto kHangGuard = 10 * kTimeout;

// A read of one element, as a call made it.
struct Outcome {
    Text value;
    ErrorCode code = -1;
    std::string text;
    std::chrono::microseconds took{};
};

// The symbols file of a project the test writes itself, with the test project's header.
std::string Symbols(const std::string& project, const std::string& declarations) {
    return "SYMBOLS 1\nPROJECT " + project +
           "\nCHECKSUM CODE 0x11111111\nCHECKSUM CONFIGURATION 0x22222222\n"
           "CHECKSUM SOURCES 0x33333333\nCHECKSUM SYMBOLS 0x44444444\n" +
           declarations;
}

// The fixture of the library's own tests gives the test project's elements and values; its
// library is replaced by one on the real clock whose resource kDevice is the simulator.
class LibraryOnSimulatorTest : public LibraryFixture {
protected:
    TempDir dir;
    std::unique_ptr<SimulatorProcess> sim;

    // Starts the simulator with `arguments`, and makes a library whose resource kDevice is it.
    void Start(std::vector<std::string> arguments = {}, const std::string& identity = "IR 0") {
        arguments.push_back("--quiet");
        sim = std::make_unique<SimulatorProcess>(arguments);
        ASSERT_TRUE(sim->Start()) << sim->Error();
        MakeLibrary(sim->Port(), identity);
    }

    // `backoffMs` is the link's first backoff, and its longest too when above 100 ms.
    void MakeLibrary(std::uint16_t port, const std::string& identity = "IR 0",
                     std::uint32_t backoffMs = 20) {
        lib = test_support::DeviceLibrary(
            dir.path(), "{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}", port,
            "identity = \"" + identity + "\"\nproject = \"A_DEVICE\"\ntimeout_ms = 50\n" +
                "backoff_ms = " + std::to_string(backoffMs) + "\nbackoff_max_ms = " +
                std::to_string(std::max<std::uint32_t>(backoffMs, 100)) + "\n");
        ASSERT_NE(lib, nullptr);
    }

    void Open(const Text& symbols = ShippedSymbolsFile()) {
        ASSERT_EQ(lib->LoadSymbols(symbols), kSuccess) << Narrow(lib->LastErrorText());
        ErrorCode error = -1;
        Guarded([&] { error = lib->OpenResource(kDevice); }, 10 * 500ms);
        ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    }

    template <typename Call>
    std::chrono::microseconds Guarded(Call&& call, std::chrono::milliseconds guard = kHangGuard) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_LT(took, guard) << "a call took longer than the hang guard";
        return took;
    }

    Outcome Read(const Element& e) {
        Outcome o;
        o.took = Guarded([&] { testing::Read(*lib, e, o.value, o.code); });
        o.text = o.code == kSuccess ? "" : Narrow(lib->LastErrorText());
        return o;
    }
    Outcome Read(const Text& name) { return Read(Element{Op::Variable, name, L""}); }
    Outcome Piece(std::int32_t i) { return Read(Element{Op::ArrayElement, L"Pieces", L"", i}); }

    Text ReadOk(const Element& e) {
        const Outcome o = Read(e);
        EXPECT_EQ(o.code, kSuccess) << o.text;
        return o.value;
    }

    void WriteOk(const Element& e, const Text& value) {
        ErrorCode error = -1;
        Guarded([&] { testing::Write(*lib, e, value, error); });
        EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    }

    std::vector<Text> Range(const Text& name, std::int32_t first, std::int32_t last,
                            ErrorCode expected = kSuccess) {
        Variant values;
        ErrorCode error = -1;
        Guarded([&] { lib->ReadArrayRange(name, first, last, values, error); });
        EXPECT_EQ(error, expected) << Narrow(lib->LastErrorText());
        std::vector<Text> texts;
        for (std::int32_t i = first; values.IsArray() && i <= last; ++i) {
            texts.push_back(values.Element(i)->TextValue());
        }
        return texts;
    }

    // Reads Pieces[i] until it works again (the link's backoff is 20 ms doubling to 100 ms),
    // for at most five seconds; its value then.
    Outcome RecoveredPiece(std::int32_t i) {
        Outcome o;
        const auto until = std::chrono::steady_clock::now() + 5s;
        do {
            o = Piece(i);
            if (o.code == kSuccess) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < until);
        EXPECT_EQ(o.code, kSuccess) << "no recovery within 5 s: " << o.text;
        return o;
    }

    std::uint64_t Stat(const std::string& key) {
        const std::string line = sim->Send("stats");
        const auto at = line.find(" " + key + "=");
        EXPECT_NE(at, std::string::npos) << line;
        return at == std::string::npos ? 0 : std::stoull(line.substr(at + key.size() + 2));
    }

    // Every value of the test project but Seconds, which counts.
    std::map<std::string, Text> SnapshotButSeconds() {
        std::map<std::string, Text> values;
        for (const Element& e : AllElements()) {
            if (e.name != L"Seconds") {
                values[ElementName(e)] = ReadOk(e);
            }
        }
        return values;
    }
    static std::map<std::string, Text> InitialButSeconds() {
        std::map<std::string, Text> values = InitialValues();
        values.erase("Seconds");
        return values;
    }
};

// The closing report: what the library said for each fault and how long the call took.
void Report(const std::string& what, const Outcome& o) {
    std::printf("%-28s %8.1f ms  %d %s\n", what.c_str(), static_cast<double>(o.took.count()) / 1000,
                o.code, o.text.c_str());
}

TEST_F(LibraryOnSimulatorTest, EveryAccessKindInBothModesWithInitialValuesAndWritesReadBack) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(lib->IsOpen(), kTrue16);
    EXPECT_EQ(lib->TargetChecksumCode(), static_cast<std::int32_t>(0x9E3779B9u));
    EXPECT_EQ(lib->TargetChecksumConfiguration(), lib->ProjectChecksumConfiguration());
    EXPECT_EQ(lib->TargetChecksumSymbols(), static_cast<std::int32_t>(0x5A17C0DEu));
    EXPECT_LT(std::stoi(ReadOk({Op::Variable, L"Seconds", L""})), 10);

    // Element mode: one request per element; range mode: one request for Pieces[1..8].
    const std::uint64_t before = Stat("requests");
    EXPECT_EQ(SnapshotButSeconds(), InitialButSeconds());
    EXPECT_EQ(Stat("requests") - before, AllElements().size() - 1);
    EXPECT_EQ(Range(L"Pieces", 1, 8),
              (std::vector<Text>{L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}));
    EXPECT_EQ(Stat("requests") - before, AllElements().size());

    // Seconds counts on while the others are written and read back.
    std::map<std::string, Text> written = WrittenValues();
    for (const Element& e : AllElements()) {
        WriteOk(e, written.at(ElementName(e)));
    }
    const Element seconds{Op::Variable, L"Seconds", L""};
    written.erase("Seconds");
    EXPECT_EQ(SnapshotButSeconds(), written);
    const int secondsNow = std::stoi(ReadOk(seconds));
    EXPECT_GE(secondsNow, -123456);
    EXPECT_LT(secondsNow, -123456 + 10);

    std::vector<Variant> pieces;
    for (int i = 1; i <= 8; ++i) {
        pieces.push_back(Variant::FromNumber(i * 1000));
    }
    ErrorCode error = -1;
    Guarded([&] { lib->WriteArrayRange(L"Pieces", 1, 8, Variant::FromArray(1, pieces), error); });
    ASSERT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(Range(L"Pieces", 1, 8), (std::vector<Text>{L"1000", L"2000", L"3000", L"4000",
                                                         L"5000", L"6000", L"7000", L"8000"}));
    EXPECT_EQ(ReadOk({Op::ArrayElement, L"Pieces", L"", 3}), L"3000")
        << "element mode reads what range mode wrote";
    EXPECT_EQ(lib->Close(), kSuccess);
}

TEST_F(LibraryOnSimulatorTest, NothingListening) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::uint16_t port = sim->Port();
    sim->Kill();
    ASSERT_NO_FATAL_FAILURE(MakeLibrary(port));
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    Outcome o;
    o.took = Guarded([&] { o.code = lib->OpenResource(kDevice); });
    o.text = Narrow(lib->LastErrorText());
    Report("nothing listening (open)", o);
    EXPECT_EQ(o.code, ToCode(Error::TargetUnavailable));
    EXPECT_THAT(o.text, HasSubstr("connection refused"));
    EXPECT_EQ(lib->IsOpen(), kFalse16);
}

// A fault the simulator puts on the next reply, as the library meets it.
struct FaultCase {
    const char* fault;
    Error code;
    const char* text;
    bool linkKept;  // the connection survives (an exception reply)
};

TEST_F(LibraryOnSimulatorTest, EachFaultFailsOneCallWithinTheBudgetAndTheNextCallsRecover) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    const FaultCase faults[] = {
        {"delay=80", Error::TargetUnavailable, "did not answer within 50 ms", false},
        {"drop", Error::TargetUnavailable, "did not answer within 50 ms", false},
        {"close", Error::TargetUnavailable, "was lost", false},
        {"reset", Error::TargetUnavailable, "was lost", false},
        {"truncate=5", Error::TargetUnavailable, "did not answer within 50 ms", false},
        {"truncate-close=5", Error::TargetUnavailable, "was lost", false},
        {"trickle=20", Error::TargetUnavailable, "did not answer within 50 ms", false},
        {"garbage=tid", Error::TargetUnavailable, "a reply that does not fit the request", false},
        {"garbage=function", Error::TargetUnavailable, "a reply that does not fit the request",
         false},
        {"garbage=count", Error::TargetUnavailable, "a reply that does not fit the request", false},
        {"exception=2", Error::TargetRefused, "Modbus exception 2", true},
        {"exception=4", Error::TargetRefused, "Modbus exception 4", true},
        {"exception=6", Error::TargetRefused, "Modbus exception 6", true},
    };
    for (const FaultCase& f : faults) {
        SCOPED_TRACE(f.fault);
        const std::uint64_t accepted = Stat("accepted");
        ASSERT_EQ(sim->Send(std::string("fault ") + f.fault + ",count=1,area=HR"),
                  std::string("ok fault ") + f.fault + ",count=1,area=HR");
        const Outcome hit = Read(L"Seconds");
        Report(f.fault, hit);
        EXPECT_EQ(hit.code, ToCode(f.code));
        EXPECT_THAT(hit.text, HasSubstr(f.text));
        EXPECT_THAT(hit.text, HasSubstr(f.linkKept ? "for HR 100..101"
                                                   : "127.0.0.1:" + std::to_string(sim->Port())));
        EXPECT_EQ(lib->IsOpen(), kTrue16);
        // The next read that gets through returns its own variable, not a late reply.
        EXPECT_EQ(RecoveredPiece(3).value, L"3");
        EXPECT_EQ(Stat("accepted"), accepted + (f.linkKept ? 0 : 1))
            << "a bad reply closes the link, an exception keeps it";
        EXPECT_EQ(SnapshotButSeconds(), InitialButSeconds());
    }
}

// A reply sent twice in one write leaves bytes behind its frame, which the engine refuses as a
// framing error: the read fails naming it, and the connection is closed, so that the copy can
// never be taken for a later reply.
TEST_F(LibraryOnSimulatorTest, ADuplicateReplyIsRefusedAndHarmsNoLaterRead) {
    ASSERT_NO_FATAL_FAILURE(Start({"--fault", "duplicate,area=HR,count=1"}));
    ASSERT_NO_FATAL_FAILURE(Open());
    const Outcome duplicated = Piece(2);
    EXPECT_EQ(duplicated.code, ToCode(Error::TargetUnavailable));
    EXPECT_THAT(duplicated.text, HasSubstr("sent a reply that does not fit the request: 11 more "
                                           "bytes"));
    EXPECT_EQ(RecoveredPiece(3).value, L"3");
    EXPECT_EQ(SnapshotButSeconds(), InitialButSeconds());
    EXPECT_EQ(Stat("accepted"), 2u) << "the refused reply closed the connection";
}

TEST_F(LibraryOnSimulatorTest, KilledMidPollThenRestartedOnTheSamePort) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Piece(2).value, L"2");
    sim->Kill();
    const Outcome lost = Piece(2);
    Report("SIGKILL", lost);
    EXPECT_EQ(lost.code, ToCode(Error::TargetUnavailable));
    const Outcome down = Piece(2);
    Report("SIGKILL, while down", down);
    EXPECT_EQ(down.code, ToCode(Error::TargetUnavailable));
    EXPECT_THAT(down.text, HasSubstr("is not connected"));
    EXPECT_EQ(lib->IsOpen(), kTrue16);
    ASSERT_TRUE(sim->Restart()) << sim->Error();
    EXPECT_EQ(RecoveredPiece(2).value, L"2");
    EXPECT_EQ(SnapshotButSeconds(), InitialButSeconds());
}

TEST_F(LibraryOnSimulatorTest, StoppedThenContinued) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    // Distinct values, so that a reply for the wrong variable would show.
    for (std::int32_t i = 1; i <= 8; ++i) {
        WriteOk({Op::ArrayElement, L"Pieces", L"", i}, std::to_wstring(i * 111));
    }
    sim->Pause();
    const Outcome stopped = Piece(4);
    Report("SIGSTOP", stopped);
    EXPECT_EQ(stopped.code, ToCode(Error::TargetUnavailable));
    EXPECT_THAT(stopped.text, HasSubstr("did not answer within 50 ms"));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Piece(5).code, ToCode(Error::TargetUnavailable));  // guarded: fail fast or T
    }
    sim->Resume();
    EXPECT_EQ(RecoveredPiece(6).value, L"666");
    for (std::int32_t i = 1; i <= 8; ++i) {
        EXPECT_EQ(Piece(i).value, std::to_wstring(i * 111));
    }
}

TEST_F(LibraryOnSimulatorTest, HangAndRefuseUntilClear) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(sim->Send("fault hang"), "ok fault hang");
    const Outcome hung = Piece(1);
    Report("hang", hung);
    EXPECT_EQ(hung.code, ToCode(Error::TargetUnavailable));
    ASSERT_EQ(sim->Send("fault refuse"), "ok fault refuse");
    ASSERT_EQ(sim->Send("clear"), "ok clear");
    EXPECT_EQ(RecoveredPiece(1).value, L"1");
}

TEST_F(LibraryOnSimulatorTest, WritesToInputRegistersAndWritesTooLargeForOneRequestAreRefused) {
    const auto symbols =
        dir.Write("big.sym", Symbols("BIG_PROJECT",
                                     "VAR Input : INT AT IR 300\n"
                                     "VAR Many : ARRAY[1..300] OF DINT AT HR 0\n"));
    ASSERT_NO_FATAL_FAILURE(Start({"--symbols", symbols.string()}));
    ASSERT_NO_FATAL_FAILURE(Open(Wide(symbols)));

    ErrorCode error = -1;
    const std::uint64_t requests = Stat("requests");
    Guarded([&] { lib->WriteVariable(L"Input", L"5", error); });
    EXPECT_EQ(error, ToCode(Error::ReadOnly)) << Narrow(lib->LastErrorText());
    EXPECT_EQ(Stat("requests"), requests) << "nothing sent";
    EXPECT_EQ(ReadOk({Op::Variable, L"Input", L""}), L"0");

    std::vector<Variant> values;
    for (int i = 1; i <= 62; ++i) {
        values.push_back(Variant::FromNumber(i));
    }
    Guarded([&] { lib->WriteArrayRange(L"Many", 1, 62, Variant::FromArray(1, values), error); });
    EXPECT_EQ(error, ToCode(Error::TargetRefused));
    EXPECT_THAT(Narrow(lib->LastErrorText()), HasSubstr("61"));
    EXPECT_EQ(Stat("requests"), requests + 1) << "only the read of Input was sent";
    values.pop_back();
    Guarded([&] { lib->WriteArrayRange(L"Many", 1, 61, Variant::FromArray(1, values), error); });
    EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());

    // 600 registers read in five requests, at element boundaries.
    const std::uint64_t before = Stat("requests");
    const std::vector<Text> all = Range(L"Many", 1, 300);
    EXPECT_EQ(Stat("requests") - before, 5u);
    ASSERT_EQ(all.size(), 300u);
    EXPECT_EQ(all[0], L"1");
    EXPECT_EQ(all[60], L"61");
    EXPECT_EQ(all[61], L"0");
}

TEST_F(LibraryOnSimulatorTest, AChangedChecksumIsSeenAtTheNextReconnect) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(sim->Send("checksum code 0x12345678"), "ok checksum code 0x12345678");
    EXPECT_EQ(Piece(1).value, L"1") << "the link is up: nothing is read again";
    ASSERT_EQ(sim->Send("fault close,count=1"), "ok fault close,count=1");
    EXPECT_EQ(Piece(1).code, ToCode(Error::TargetUnavailable));
    Outcome changed;
    const auto until = std::chrono::steady_clock::now() + 5s;
    do {
        changed = Piece(1);
        std::this_thread::sleep_for(5ms);
    } while (changed.code == ToCode(Error::TargetUnavailable) &&
             std::chrono::steady_clock::now() < until);
    Report("checksum changed", changed);
    EXPECT_EQ(changed.code, ToCode(Error::TypeMismatch));
    EXPECT_THAT(changed.text, HasSubstr("project changed"));
    EXPECT_THAT(changed.text, HasSubstr("0x12345678"));
    EXPECT_EQ(Piece(2).code, ToCode(Error::TypeMismatch)) << "until it is opened again";
    EXPECT_EQ(lib->TargetChecksumCode(), 0x12345678) << "the checksums last read";
    EXPECT_EQ(lib->Close(), kSuccess);
    ASSERT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(lib->TargetChecksumCode(), 0x12345678);
    EXPECT_EQ(Piece(2).value, L"2");
}

TEST_F(LibraryOnSimulatorTest, ASecondClientPastMaxClients) {
    ASSERT_NO_FATAL_FAILURE(Start({"--max-clients", "1"}));
    modbus_t* first = modbus_new_tcp("127.0.0.1", sim->Port());
    ASSERT_EQ(modbus_connect(first), 0);
    std::uint16_t registers[2];
    ASSERT_EQ(modbus_read_registers(first, 100, 2, registers), 2) << "the first client is served";
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    Outcome o;
    o.took = Guarded([&] { o.code = lib->OpenResource(kDevice); });
    o.text = Narrow(lib->LastErrorText());
    Report("past --max-clients (open)", o);
    EXPECT_EQ(o.code, ToCode(Error::TargetUnavailable));
    EXPECT_THAT(o.text, HasSubstr("127.0.0.1:" + std::to_string(sim->Port())));
    EXPECT_THAT(o.text, HasSubstr("closed"));
    EXPECT_EQ(Stat("refused"), 1u);
    modbus_close(first);
    modbus_free(first);
    for (int i = 0; i < 250 && Stat("clients") != 0; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(lib->OpenResource(kDevice), kSuccess) << Narrow(lib->LastErrorText());
}

TEST_F(LibraryOnSimulatorTest, AProcessWith1100OpenDescriptors) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200) {
        GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
    }
    const rlimit raised{std::min<rlim_t>(limit.rlim_max, 4096), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
    std::vector<int> held;
    while (held.size() < 1100) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    // The engine waits with poll(): a connection above descriptor 1024 works.
    Outcome o;
    o.took = Guarded([&] { o.code = lib->OpenResource(kDevice); });
    o.text = Narrow(lib->LastErrorText());
    Report("1,100 descriptors (open)", o);
    EXPECT_EQ(o.code, kSuccess) << o.text;
    EXPECT_EQ(Piece(8).value, L"8");
    for (int fd : held) {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(LibraryOnSimulatorTest, AGenericDeviceWithoutIdentityBlock) {
    ASSERT_NO_FATAL_FAILURE(Start({"--no-identity"}, "none"));
    // The test project's symbols, and one variable the device has no address for.
    const auto symbols =
        dir.Write("generic.sym", ReadWholeFile(ZAL_TEST_SYMBOLS_FILE) + "VAR Extra : INT\n");
    ASSERT_NO_FATAL_FAILURE(Open(Wide(symbols)));
    EXPECT_EQ(lib->TargetChecksumCode(), 0);
    EXPECT_EQ(lib->TargetChecksumSymbols(), 0);
    EXPECT_NE(lib->ProjectChecksumCode(), 0);
    EXPECT_EQ(SnapshotButSeconds(), InitialButSeconds()) << "the AT clauses are used";
    const Outcome extra = Read(L"Extra");
    Report("generic device, no AT", extra);
    EXPECT_EQ(extra.code, ToCode(Error::NotOnTarget));
    EXPECT_THAT(extra.text, HasSubstr("no Modbus address (AT clause)"));
}

// One kind of write of the test project on the simulator, and the registers its request covers.
struct WriteKind {
    const char* what;
    Element element;  // for a range: Pieces, first and last
    bool range;
    const char* registers;  // "from=A,to=B" of the fault that meets the write's request
    const char* prefix;     // how its texts begin
    Text initial;           // what the simulator holds before the first write
};

void PrintTo(const WriteKind& kind, std::ostream* out) {
    *out << kind.what;
}

// Where a write fails, and what the text and a later read must say.
enum class Before { Nothing, LinkDown, ReconnectRefused, CheckUnanswered };
struct WriteFailure {
    const char* what;
    const char* fault;  // put on the write's own request, once
    Before before;
    Error code;
    const char* text;    // in the text
    const wchar_t* end;  // how the text ends: kMaybe, kNothing, or nullptr for neither
    bool written;        // whether the device carried the write out
};

constexpr const wchar_t* kMaybe =
    L"; the write may have been carried out: a read tells whether it was";
constexpr const wchar_t* kNothing = L"; nothing was written";

const WriteFailure kWriteFailures[] = {
    {"reset after the request", "reset", Before::Nothing, Error::TargetUnavailable,
     "was lost (connection closed or reset)", kMaybe, true},
    {"closed after the request", "close", Before::Nothing, Error::TargetUnavailable, "was lost",
     kMaybe, true},
    {"no reply", "drop", Before::Nothing, Error::TargetUnavailable, "did not answer within 50 ms",
     kMaybe, true},
    {"a late reply", "delay=80", Before::Nothing, Error::TargetUnavailable,
     "did not answer within 50 ms", kMaybe, true},
    {"a reply to another request", "garbage=tid", Before::Nothing, Error::TargetUnavailable,
     "sent a reply that does not fit the request", kMaybe, true},
    {"half a reply, then closed", "truncate-close=5", Before::Nothing, Error::TargetUnavailable,
     "was lost", kMaybe, true},
    {"server device failure", "exception=4", Before::Nothing, Error::TargetRefused,
     "Modbus exception 4 (server device failure)", kMaybe, false},
    {"illegal data address", "exception=2", Before::Nothing, Error::TargetRefused,
     "Modbus exception 2 (illegal data address)", nullptr, false},
    {"link down", "", Before::LinkDown, Error::TargetUnavailable, "is not connected (", kNothing,
     false},
    {"reconnect refused", "", Before::ReconnectRefused, Error::TargetUnavailable,
     "cannot be reached (connection refused)", kNothing, false},
    {"identity check after the reconnect unanswered", "", Before::CheckUnanswered,
     // The check waits for what the reconnect left of the call's 50 ms, which a slow connect
     // shortens.
     Error::TargetUnavailable, "did not answer within ", kNothing, false},
};

class WriteFailureOnSimulatorTest : public LibraryOnSimulatorTest,
                                    public ::testing::WithParamInterface<WriteKind> {
protected:
    // The value the `round`-th write gives, unlike the initial one and every other round's.
    Text Value(int round) const {
        const WriteKind& kind = GetParam();
        if (kind.element.name == L"Seconds") {
            return std::to_wstring(-1000000 * (round + 1));
        }
        if (kind.element.name == L"Position") {
            return std::to_wstring(round + 1) + L".5";
        }
        const Text one = std::to_wstring((kind.element.name == L"OS" ? 100000 : 1000) + round);
        return kind.range ? one + L"," + one + L"," + one : one;
    }

    // What a write of `value` does.
    Outcome Write(const Text& value) {
        const WriteKind& kind = GetParam();
        Outcome o;
        o.took = Guarded([&] {
            if (!kind.range) {
                testing::Write(*lib, kind.element, value, o.code);
                return;
            }
            const Text one = value.substr(0, value.find(L','));
            std::vector<Variant> values(3, Variant::FromText(one));
            lib->WriteArrayRange(kind.element.name, kind.element.first, kind.element.second,
                                 Variant::FromArray(kind.element.first, values), o.code);
        });
        o.text = o.code == kSuccess ? "" : Narrow(lib->LastErrorText());
        return o;
    }

    // What the device holds, in the form Value gives.
    Text Held() {
        const WriteKind& kind = GetParam();
        if (!kind.range) {
            return ReadOk(kind.element);
        }
        Text joined;
        for (const Text& one : Range(kind.element.name, kind.element.first, kind.element.second)) {
            joined += (joined.empty() ? L"" : L",") + one;
        }
        return joined;
    }

    // True when `held` is `value`; Seconds counts on from the value written.
    bool Holds(const Text& held, const Text& value) const {
        if (GetParam().element.name != L"Seconds") {
            return held == value;
        }
        const long long counted = std::stoll(held) - std::stoll(value);
        return counted >= 0 && counted < 60;
    }

    // Writes `value` until the link's backoff has run out, so that the write tries a reconnect.
    Outcome WriteAfterTheBackoff(const Text& value) {
        Outcome o;
        const auto until = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            o = Write(value);
            if (o.text.find("is not connected") == std::string::npos ||
                std::chrono::steady_clock::now() > until) {
                return o;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    void Fault(const std::string& rule) {
        ASSERT_EQ(sim->Send("fault " + rule), "ok fault " + rule);
    }
};

// Each write kind against each place a write can fail: the text says that the write may have
// been carried out whenever its request may have reached the device, and that nothing was
// written when it never left; a read after the resource is opened again tells which it was.
TEST_P(WriteFailureOnSimulatorTest, TheTextSaysWhetherTheWriteMayHaveBeenCarriedOut) {
    const WriteKind& kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    Text held = kind.initial;
    int round = 0;
    for (const WriteFailure& f : kWriteFailures) {
        SCOPED_TRACE(f.what);
        ASSERT_NO_FATAL_FAILURE(
            MakeLibrary(sim->Port(), "IR 0", f.before == Before::LinkDown ? 60000 : 20));
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_TRUE(Holds(Held(), held)) << Narrow(Held()) << " instead of " << Narrow(held);
        if (f.before != Before::Nothing) {
            // A read of Pieces[1], which no write kind covers, takes the link down.
            ASSERT_NO_FATAL_FAILURE(Fault("close,count=1,area=HR,from=102,to=102"));
            ASSERT_EQ(Piece(1).code, ToCode(Error::TargetUnavailable));
        }
        if (f.before == Before::ReconnectRefused) {
            ASSERT_NO_FATAL_FAILURE(Fault("refuse"));
        }
        if (f.before == Before::CheckUnanswered) {
            // Every request to IR goes unanswered: the background's probes while the link is
            // down as well as the identity check after the reconnect.
            ASSERT_NO_FATAL_FAILURE(Fault("drop,area=IR"));
        }
        if (*f.fault != '\0') {
            ASSERT_NO_FATAL_FAILURE(
                Fault(std::string(f.fault) + ",count=1,area=HR," + kind.registers));
        }
        const Text value = Value(round++);
        const Outcome o = f.before == Before::LinkDown || f.before == Before::Nothing
                              ? Write(value)
                              : WriteAfterTheBackoff(value);
        EXPECT_EQ(o.code, ToCode(f.code)) << o.text;
        EXPECT_THAT(o.text, ::testing::StartsWith(kind.prefix));
        EXPECT_THAT(o.text, HasSubstr(f.text));
        if (f.end != nullptr) {
            EXPECT_THAT(o.text, ::testing::EndsWith(Narrow(f.end)));
        } else {
            EXPECT_THAT(o.text, ::testing::Not(HasSubstr("written")));
            EXPECT_THAT(o.text, ::testing::Not(HasSubstr("carried out")));
        }

        // Opened again, the resource shows what the device holds.
        ASSERT_EQ(sim->Send("clear"), "ok clear");
        EXPECT_EQ(lib->Close(), kSuccess);
        ASSERT_NO_FATAL_FAILURE(Open());
        if (f.written) {
            held = value;
        }
        const Text now = Held();
        EXPECT_TRUE(Holds(now, held)) << Narrow(now) << " instead of " << Narrow(held);
        held = now;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriteFailureOnSimulatorTest,
                         ::testing::Values(WriteKind{"variable",
                                                     {Op::Variable, L"Seconds", L""},
                                                     false,
                                                     "from=100,to=101",
                                                     "WriteVariable Seconds: ",
                                                     L"0"},
                                           WriteKind{"array element",
                                                     {Op::ArrayElement, L"Pieces", L"", 3},
                                                     false,
                                                     "from=104,to=104",
                                                     "WriteArrayElement Pieces[3]: ",
                                                     L"3"},
                                           WriteKind{"matrix element",
                                                     {Op::MatrixElement, L"Offset", L"", 2, 1},
                                                     false,
                                                     "from=120,to=120",
                                                     "WriteMatrixElement Offset[2, 1]: ",
                                                     L"21"},
                                           WriteKind{"indexed element",
                                                     {Op::IndexedElement, L"Position", L"", 2},
                                                     false,
                                                     "from=114,to=117",
                                                     "WriteIndexedElement Position, position 2: ",
                                                     L"-2.25"},
                                           WriteKind{"range",
                                                     {Op::ArrayElement, L"Pieces", L"", 5, 7},
                                                     true,
                                                     "from=106,to=108",
                                                     "WriteArrayRange Pieces[5..7]: ",
                                                     L"5,6,7"},
                                           WriteKind{"parameter",
                                                     {Op::Parameter, L"OS", L"par01"},
                                                     false,
                                                     "from=122,to=123",
                                                     "WriteParameter OS.par01: ",
                                                     L"42"}),
                         test_support::NameByWhat());

}  // namespace
}  // namespace zal::access::testing
