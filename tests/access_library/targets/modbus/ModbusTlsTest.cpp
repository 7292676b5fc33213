// modbus-tls resources through the library against a TLS peer that is not ours: socat's OpenSSL in
// front of the libmodbus peer, asking for a client certificate signed by the test CA. The
// certificates are made with the openssl tool at the first test's start. What the device or our
// own files get wrong fails the open with TargetUnavailable and the engine's one line; a silent
// listener runs the open's budget out in the handshake; the server's restart costs a reconnect;
// a server of the test's own that lets clients resume sees the reconnects resume the session;
// the target simulator's roles refuse what our certificate's role may not do.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "LibraryFixture.h"
#include "TestSupport.h"
#include "access_library/Factory.h"
#include "modbus/TlsStream.h"
#include "test_support/DeviceLibrary.h"
#include "test_support/ServerProcess.h"
#include "test_support/SimulatorProcess.h"
#include "test_support/TlsPeers.h"

namespace zal::access::testing {
namespace {

using namespace std::chrono_literals;
using test_support::ListeningProcess;
using test_support::TlsFiles;

constexpr const wchar_t* kDevice = L"{3B9F5C1E-8A27-4D60-B1E4-7C2A9D0F5E13}";
constexpr const char* kOpenPrefix = "OpenResource {3B9F5C1E-8A27-4D60-B1E4-7C2A9D0F5E13}: ";
// The libmodbus peer serves 0x1000 + n in HR n.
constexpr const char* kSymbols =
    "SYMBOLS 1\nPROJECT PEER\nCHECKSUM CODE 1\nCHECKSUM CONFIGURATION 2\nCHECKSUM SOURCES 3\n"
    "CHECKSUM SYMBOLS 4\nVAR Word : INT AT HR 7\n";
const Element kWord{Op::Variable, L"Word", L""};

const TlsFiles& Files() {
    const TlsFiles& files = TlsFiles::Shared();
    EXPECT_TRUE(files.Ok()) << files.Error();
    return files;
}

class TlsResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Files().Ok());
        ASSERT_TRUE(peer_.Start()) << peer_.Error();
        symbols_ = dir_.Write("peer.sym", kSymbols);
    }

    // socat in front of the peer, with the server certificate `server`, on `port` (0: any).
    std::unique_ptr<ListeningProcess> Socat(const std::string& server = "server",
                                            std::uint16_t port = 0) {
        auto socat = test_support::StartSocat(Files(), peer_.Port(), {}, server, port);
        EXPECT_TRUE(socat->Ok()) << socat->Error();
        return socat;
    }

    // A modbus-tls resource at 127.0.0.1:`port` with the operator's certificate.
    static ResourceEntry Entry(std::uint16_t port) {
        ResourceEntry e;
        e.id = kDevice;
        e.target = TargetKind::ModbusTls;
        e.host = "127.0.0.1";
        e.port = port;
        e.caFile = Files().Pem("ca");
        e.certFile = Files().Pem("operator");
        e.keyFile = Files().Key("operator");
        e.serverName = "127.0.0.1";
        e.timeoutMs = 2000;
        e.openTimeoutMs = 5000;
        e.backoffMs = 1;
        e.backoffMaxMs = 1;
        return e;
    }

    // The library of `entry` with the peer's symbols; the open's outcome in `text`.
    std::unique_ptr<AccessLibrary> Open(const ResourceEntry& entry, ErrorCode& code,
                                        std::string& text) {
        auto lib = test_support::DeviceLibrary(entry);
        EXPECT_NE(lib, nullptr);
        EXPECT_EQ(lib->LoadSymbols(Wide(symbols_)), kSuccess);
        code = lib->OpenResource(kDevice);
        text = Narrow(lib->LastErrorText());
        return lib;
    }

    test_support::ServerProcess peer_{ZAL_MODBUS_PEER_SERVER, {"--tcp", "127.0.0.1"}};
    TempDir dir_;
    std::filesystem::path symbols_;
};

// Our certificate is accepted, the device's checked by its address and by "localhost": a read,
// a write and the read that sees it.
TEST_F(TlsResourceTest, OpensReadsAndWritesWithAClientCertificate) {
    auto socat = Socat();
    ASSERT_TRUE(socat->Ok());
    for (const char* name : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(name);
        ResourceEntry e = Entry(socat->Port());
        e.serverName = name;
        ErrorCode code = -1;
        std::string text;
        auto lib = Open(e, code, text);
        ASSERT_EQ(code, kSuccess) << text;
        ErrorCode error = -1;
        EXPECT_EQ(ReadText(*lib, kWord, error), "4103");
        lib->WriteVariable(L"Word", L"-2", error);
        EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
        EXPECT_EQ(ReadText(*lib, kWord, error), "-2");
        lib->WriteVariable(L"Word", L"4103", error);
        EXPECT_EQ(error, kSuccess);
    }
}

// Each failure of the open: TargetUnavailable and the engine's line, whole, after the call's
// prefix.
TEST_F(TlsResourceTest, EveryTlsFailureOfTheOpenIsOneLineWithTargetUnavailable) {
    const TlsFiles& files = Files();
    // A copy of the operator's key that its group may read.
    const std::filesystem::path sharedKey = dir_.path() / "group.key";
    std::filesystem::copy_file(files.Key("operator"), sharedKey);
    ASSERT_EQ(::chmod(sharedKey.c_str(), 0640), 0);
    const std::string missing = (dir_.path() / "missing-ca.pem").string();
    const std::string missingCert = (dir_.path() / "missing.pem").string();

    struct Case {
        const char* name;
        const char* server;  // socat's certificate
        std::function<void(ResourceEntry&)> change;
        std::function<std::string(const std::string& peer)> text;
    } cases[] = {
        {"unknown CA", "server-stranger", [](ResourceEntry&) {},
         [&](const std::string& peer) {
             return "the certificate of " + peer + " (CN=device-b) is not signed by a CA in " +
                    files.Pem("ca") +
                    ": set ca_file to the CA that issued the device's certificate";
         }},
        {"expired", "server-expired", [](ResourceEntry&) {},
         [](const std::string& peer) {
             return "the certificate of " + peer +
                    " (CN=device-old) expired on 2021-01-01 00:00:00 UTC: the device needs a new "
                    "certificate (or this machine's clock is wrong)";
         }},
        {"name mismatch", "server", [](ResourceEntry& e) { e.serverName = "plc-7.example"; },
         [](const std::string& peer) {
             return "the certificate of " + peer +
                    " is for 127.0.0.1, localhost, ::1, not for 'plc-7.example': set server_name "
                    "to one of its names, or give the device a certificate for 'plc-7.example'";
         }},
        {"key open to others", "server", [&](ResourceEntry& e) { e.keyFile = sharedKey.string(); },
         [&](const std::string&) {
             return "the private key file " + sharedKey.string() +
                    " is open to others than its owner (mode 0640), so it is not used: make it "
                    "private with chmod 600 " +
                    sharedKey.string();
         }},
        {"missing CA file", "server", [&](ResourceEntry& e) { e.caFile = missing; },
         [&](const std::string&) {
             return "cannot read ca_file " + missing + ": no such file or directory";
         }},
        {"missing certificate", "server", [&](ResourceEntry& e) { e.certFile = missingCert; },
         [&](const std::string&) {
             return "cannot read cert_file " + missingCert + ": no such file or directory";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto socat = Socat(c.server);
        ASSERT_TRUE(socat->Ok());
        ResourceEntry e = Entry(socat->Port());
        c.change(e);
        ErrorCode code = -1;
        std::string text;
        auto lib = Open(e, code, text);
        EXPECT_EQ(code, ToCode(Error::TargetUnavailable));
        EXPECT_EQ(text, kOpenPrefix + c.text("127.0.0.1:" + std::to_string(socat->Port())));
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

// Without a certificate of ours: with TLS 1.3 the server refuses it after our side of the
// handshake, so the open succeeds and the first read fails with the engine's line, whole, and
// TargetUnavailable; with TLS 1.2 the open fails with it.
TEST_F(TlsResourceTest, ARefusalOfOurMissingCertificateIsOneLineAtTheOpenOrTheFirstRead) {
    auto socat = Socat();
    ASSERT_TRUE(socat->Ok());
    ResourceEntry e = Entry(socat->Port());
    e.certFile.clear();
    e.keyFile.clear();
    ErrorCode code = -1;
    std::string text;
    auto lib = Open(e, code, text);
    ASSERT_EQ(code, kSuccess) << text;
    ErrorCode error = -1;
    EXPECT_EQ(ReadText(*lib, kWord, error),
              "ReadVariable Word: 127.0.0.1:" + std::to_string(socat->Port()) +
                  " requires a client certificate and we have none: set cert_file and key_file");
    EXPECT_EQ(error, ToCode(Error::TargetUnavailable));

    auto tls12 = test_support::StartSocat(Files(), peer_.Port(), ",max-version=TLS1.2");
    ASSERT_TRUE(tls12->Ok()) << tls12->Error();
    e.port = tls12->Port();
    lib = Open(e, code, text);
    EXPECT_EQ(code, ToCode(Error::TargetUnavailable));
    EXPECT_EQ(text, kOpenPrefix + std::string("127.0.0.1:") + std::to_string(tls12->Port()) +
                        " refused the TLS handshake (handshake failure); it likely requires a "
                        "client certificate: set cert_file and key_file");
}

// A listener that takes the connection and says nothing: the open's budget runs out in the
// handshake, and the open returns by then (bounded generously), saying so. Nothing listening
// at all is the usual text of a device that cannot be reached.
TEST_F(TlsResourceTest, AHandshakeThatNeverEndsFailsWithinTheOpensBudget) {
    test_support::SocketServer silent([](int, int stop) {
        pollfd fd{stop, POLLIN, 0};
        ::poll(&fd, 1, 30'000);
    });
    ResourceEntry e = Entry(silent.Port());
    e.timeoutMs = 300;
    e.openTimeoutMs = 300;
    ErrorCode code = -1;
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    auto lib = Open(e, code, text);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, ToCode(Error::TargetUnavailable));
    EXPECT_EQ(text, kOpenPrefix + std::string("127.0.0.1:") + std::to_string(silent.Port()) +
                        " accepted the connection but did not finish the TLS handshake within "
                        "300 ms: check that it serves Modbus/TCP Security on this port");
    EXPECT_LT(took, 5s);

    // The port of a listener that is gone.
    std::uint16_t closed = 0;
    {
        test_support::SocketServer gone([](int, int) {});
        closed = gone.Port();
    }
    lib = Open(Entry(closed), code, text);
    EXPECT_EQ(code, ToCode(Error::TargetUnavailable));
    EXPECT_EQ(text, kOpenPrefix + std::string("the target 127.0.0.1:") + std::to_string(closed) +
                        " cannot be reached (connection refused)");
}

// A Modbus/TCP Security server of the test's own on the engine's server side, which lets clients
// resume: it answers the first read of holding registers (0x1000 + n in HR n) of a connection
// and no other, so that the next read times out (the client closes with close_notify) and the
// one after it reconnects. Its OpenSSL context counts the handshakes that resumed a session.
TEST_F(TlsResourceTest, AReconnectResumesTheSessionWhenTheServerAllowsIt) {
    const TlsFiles& files = Files();
    ::zal::modbus::Status loaded;
    const std::optional<::zal::modbus::TlsServerContext> context =
        ::zal::modbus::TlsServerContext::Load(files.Pem("server"), files.Key("server"),
                                              files.Pem("ca"), loaded);
    ASSERT_TRUE(context) << loaded.text;
    const auto later = [] { return std::chrono::steady_clock::now() + 10s; };
    test_support::SocketServer server([&](int fd, int stop) {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        ::fcntl(own, F_SETFL, ::fcntl(own, F_GETFL) | O_NONBLOCK);
        ::zal::modbus::TlsServerStream tls(*context, own, "client");
        tls.SetWakeDescriptor(stop);
        if (!tls.Accept(later()).Ok()) {
            return;
        }
        std::uint8_t request[12] = {};
        std::size_t have = 0;
        while (have < sizeof request) {
            std::size_t got = 0;
            if (!tls.Read(std::span(request).subspan(have), got, later()).Ok()) {
                return;
            }
            have += got;
        }
        // MBAP: transaction, protocol 0, length, unit; function 3, address, count.
        const int address = request[8] << 8 | request[9];
        const int count = request[10] << 8 | request[11];
        std::vector<std::uint8_t> reply = {
            request[0], request[1], 0,
            0,          0,          static_cast<std::uint8_t>(3 + 2 * count),
            request[6], 3,          static_cast<std::uint8_t>(2 * count)};
        for (int i = 0; i < count; ++i) {
            const int value = 0x1000 + address + i;
            reply.push_back(static_cast<std::uint8_t>(value >> 8));
            reply.push_back(static_cast<std::uint8_t>(value & 0xFF));
        }
        tls.Write(reply, later());
        // Silent until the client gives up on its next request and closes.
        std::uint8_t rest[64];
        std::size_t got = 0;
        while (tls.Read(rest, got, later()).Ok()) {
        }
    });
    ResourceEntry e = Entry(server.Port());
    e.serverName = "localhost";
    e.timeoutMs = 200;
    ErrorCode code = -1;
    std::string text;
    auto lib = Open(e, code, text);
    ASSERT_EQ(code, kSuccess) << text;
    int reads = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (reads < 3 && std::chrono::steady_clock::now() < until) {
        ErrorCode error = -1;
        if (ReadText(*lib, kWord, error) == "4103" && error == kSuccess) {
            ++reads;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(reads, 3);
    // The open's handshake was in full; the connections after it resumed its session.
    EXPECT_GE(SSL_CTX_sess_hits(context->Get()), 2);
}

// The target simulator serving Modbus/TCP Security with its default roles (operator=rw,
// viewer=r): the viewer reads, and its write is refused as its role's, the connection kept; the
// operator writes. A certificate without role may do nothing: the open's first request (the
// identity block) is refused, and the open fails saying why.
TEST_F(TlsResourceTest, TheDevicesAccessRulesRefuseWhatOurRoleMayNotDo) {
    const TlsFiles& files = Files();
    test_support::SimulatorProcess sim({"--quiet", "--tls-cert", files.Pem("server"), "--tls-key",
                                        files.Key("server"), "--tls-ca", files.Pem("ca")});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const auto as = [&](const std::string& client) {
        ResourceEntry e = Entry(sim.Port());
        e.certFile = files.Pem(client);
        e.keyFile = files.Key(client);
        e.identityAt = 0;
        auto lib = test_support::DeviceLibrary(e);
        EXPECT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess);
        return lib;
    };
    const Element piece{Op::ArrayElement, L"Pieces", L"", 1};
    auto viewer = as("viewer");
    ASSERT_EQ(viewer->OpenResource(kDevice), kSuccess) << Narrow(viewer->LastErrorText());
    ErrorCode error = -1;
    const std::string before = ReadText(*viewer, piece, error);
    EXPECT_EQ(error, kSuccess) << before;
    viewer->WriteArrayElement(L"Pieces", 1, L"4711", error);
    EXPECT_EQ(error, ToCode(Error::TargetRefused));
    EXPECT_EQ(Narrow(viewer->LastErrorText()),
              "WriteArrayElement Pieces[1]: the device's access rules refuse this request for the "
              "role in our certificate: Modbus exception 1 (illegal function) for HR 102");
    EXPECT_EQ(ReadText(*viewer, piece, error), before);  // the connection stays
    EXPECT_EQ(error, kSuccess);

    auto operatorLib = as("operator");
    ASSERT_EQ(operatorLib->OpenResource(kDevice), kSuccess) << Narrow(operatorLib->LastErrorText());
    operatorLib->WriteArrayElement(L"Pieces", 1, L"4711", error);
    EXPECT_EQ(error, kSuccess) << Narrow(operatorLib->LastErrorText());
    EXPECT_EQ(ReadText(*viewer, piece, error), "4711");

    auto nobody = as("client-norole");
    // An open that cannot read the identity block fails as unavailable, whatever the reason.
    EXPECT_EQ(nobody->OpenResource(kDevice), ToCode(Error::TargetUnavailable));
    EXPECT_EQ(Narrow(nobody->LastErrorText()),
              std::string(kOpenPrefix) +
                  "reading the identity block at IR 0 of 127.0.0.1:" + std::to_string(sim.Port()) +
                  ": the device's access rules refuse this request for the role in our "
                  "certificate: Modbus exception 1 (illegal function) for IR 0..81");
}

// The TLS server stops and comes back on its port: reads fail while it is away, and the library
// reconnects (a new handshake; socat resumes no session) once it is back.
TEST_F(TlsResourceTest, ReconnectsAfterTheServerRestarts) {
    auto socat = Socat();
    ASSERT_TRUE(socat->Ok());
    const std::uint16_t port = socat->Port();
    ErrorCode code = -1;
    std::string text;
    auto lib = Open(Entry(port), code, text);
    ASSERT_EQ(code, kSuccess) << text;
    ErrorCode error = -1;
    EXPECT_EQ(ReadText(*lib, kWord, error), "4103");
    // socat serves each connection in a child of its own, which outlives its parent until the
    // Modbus server behind it goes: the whole server stops, and comes back on the same ports.
    socat.reset();
    const std::uint16_t backend = peer_.Port();
    peer_.Kill();

    const auto until = std::chrono::steady_clock::now() + 10s;
    while (error == kSuccess && std::chrono::steady_clock::now() < until) {
        ReadText(*lib, kWord, error);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(error, ToCode(Error::TargetUnavailable));
    ASSERT_TRUE(peer_.Start(backend)) << peer_.Error();
    socat = Socat("server", port);
    ASSERT_TRUE(socat->Ok());
    std::string value;
    while (error != kSuccess && std::chrono::steady_clock::now() < until + 10s) {
        value = ReadText(*lib, kWord, error);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    EXPECT_EQ(value, "4103");
}

}  // namespace
}  // namespace zal::access::testing
