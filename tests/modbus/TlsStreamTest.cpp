// TlsStream and the server side against peers that are not ours: the engine's client through
// socat's TLS in front of the libmodbus peer, openssl s_server for the handshakes that must
// fail, and small socket servers of the test's own for what no TLS server sends (silence,
// garbage, a close in the middle of the handshake). The certificates are made with the openssl
// tool at the test's start.
#include "modbus/TlsStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "EngineFixtures.h"
#include "TlsPeers.h"
#include "modbus/Client.h"
#include "test_support/CaseName.h"

namespace zal::modbus {
namespace {

using namespace std::chrono_literals;
using testing::In;
using testing::Later;
using testing::SocketServer;
using testing::TlsFiles;

SocketAddress Loopback(std::uint16_t port, const char* host = "127.0.0.1") {
    std::string reason;
    return *NumericAddress(host, port, reason);
}

const TlsFiles& Files() {
    const TlsFiles& files = TlsFiles::Shared();
    EXPECT_TRUE(files.Ok()) << files.Error();
    return files;
}

// Our settings with the client certificate NAME ("" for none).
TlsSettings As(const std::string& client, std::string serverName = {}) {
    const TlsFiles& files = Files();
    TlsSettings settings;
    settings.caFile = files.Pem("ca");
    if (!client.empty()) {
        settings.certFile = files.Pem(client);
        settings.keyFile = files.Key(client);
    }
    settings.serverName = std::move(serverName);
    return settings;
}

// Waits until `fd` has bytes (the client's hello) or the test ends; true for bytes.
bool AwaitBytes(int fd, int stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    return ::poll(fds, 2, 10'000) > 0 && (fds[1].revents & POLLIN) == 0;
}

// Keeps the connection open and says nothing until the test ends.
void Silent(int, int stop) {
    pollfd fd{stop, POLLIN, 0};
    ::poll(&fd, 1, 30'000);
}

void Garbage(int fd, int stop) {
    if (AwaitBytes(fd, stop)) {
        static constexpr char kReply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        [[maybe_unused]] auto sent = ::send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
        Silent(fd, stop);
    }
}

// Reads the client's hello, answers with the first five bytes of a TLS handshake record and
// closes.
void CloseMidHandshake(int fd, int stop) {
    if (AwaitBytes(fd, stop)) {
        char hello[4096];
        [[maybe_unused]] auto got = ::recv(fd, hello, sizeof hello, 0);
        static constexpr unsigned char kStart[] = {0x16, 0x03, 0x03, 0x00, 0x7a, 0x02};
        [[maybe_unused]] auto sent = ::send(fd, kStart, sizeof kStart, MSG_NOSIGNAL);
    }
}

// ---- The engine's client through socat's TLS to the libmodbus peer

class TlsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Files().Ok());
        std::string error;
        peer_ = testing::StartPeer({"--tcp", "127.0.0.1"}, true, error);
        ASSERT_TRUE(peer_) << error;
    }

    // socat with these options in front of the peer.
    std::unique_ptr<testing::ListeningProcess> Socat(const std::string& options = {}) {
        auto socat = testing::StartSocat(Files(), peer_->Port(), options);
        EXPECT_TRUE(socat->Ok()) << socat->Error();
        return socat;
    }

    // Reads HR 10..11 through `client` and checks the peer's values.
    static void ReadRegisters(Client& client) {
        const auto request = Request::Read(Function::ReadHoldingRegisters, 10, 2);
        const Status s = client.Transact(*request, 1, Later());
        ASSERT_TRUE(s.Ok()) << s.text;
        std::uint16_t registers[2] = {};
        client.Registers(registers);
        EXPECT_EQ(registers[0], testing::PeerHoldingRegister(10));
        EXPECT_EQ(registers[1], testing::PeerHoldingRegister(11));
    }

    std::unique_ptr<test_support::ServerProcess> peer_;
};

// Both protocol versions: an exchange, a close and a reconnect, another exchange; the server's
// name given as the address (its IP entry) and as "localhost".
TEST_F(TlsClientTest, ExchangesAndReconnectsOnBothVersions) {
    struct Case {
        const char* options;
        const char* protocol;
        const char* serverName;
    };
    for (const Case& c : {Case{"", "TLSv1.3", ""}, Case{",max-version=TLS1.2", "TLSv1.2", ""},
                          Case{"", "TLSv1.3", "localhost"}}) {
        SCOPED_TRACE(std::string(c.protocol) + " name '" + c.serverName + "'");
        auto socat = Socat(c.options);
        ASSERT_TRUE(socat->Ok());
        auto owned =
            std::make_unique<TlsStream>(Loopback(socat->Port()), As("operator", c.serverName));
        TlsStream& tls = *owned;
        Client client(std::move(owned), Framing::Mbap);
        Status s = client.Open(Later());
        ASSERT_TRUE(s.Ok()) << s.text << "\n" << socat->Output();
        EXPECT_EQ(tls.Protocol(), c.protocol);
        EXPECT_FALSE(tls.Resumed());
        ASSERT_NO_FATAL_FAILURE(ReadRegisters(client));
        client.Close();
        EXPECT_FALSE(tls.IsOpen());
        s = client.Open(Later());
        // socat sets no session id context, so it fails a handshake that offers a session
        // when it checks client certificates: the open goes on with a full one.
        ASSERT_TRUE(s.Ok()) << s.text << "\n" << socat->Output();
        ASSERT_NO_FATAL_FAILURE(ReadRegisters(client));
    }
}

// The stepwise open: StartOpen never waits, ContinueOpen with a past `until` only looks.
TEST_F(TlsClientTest, OpensInSteps) {
    auto socat = Socat();
    ASSERT_TRUE(socat->Ok());
    Client client(std::make_unique<TlsStream>(Loopback(socat->Port()), As("viewer")),
                  Framing::Mbap);
    Status s = client.StartOpen();
    const Deadline until = Later();
    while (s.reason == Reason::Pending && SteadyClock::now() < until) {
        s = client.ContinueOpen(SteadyClock::now());
        if (s.reason == Reason::Pending) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(s.Ok()) << s.text;
    ASSERT_NO_FATAL_FAILURE(ReadRegisters(client));
}

// A readable wake-up descriptor ends an exchange at once, and the next open; the stream never
// reads it.
TEST_F(TlsClientTest, WakeDescriptorEndsAnExchange) {
    auto socat = Socat();
    ASSERT_TRUE(socat->Ok());
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    Client client(std::make_unique<TlsStream>(Loopback(socat->Port()), As("operator")),
                  Framing::Mbap);
    client.SetWakeDescriptor(wake);
    ASSERT_TRUE(client.Open(Later()).Ok());
    ASSERT_NO_FATAL_FAILURE(ReadRegisters(client));
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    const auto request = Request::Read(Function::ReadHoldingRegisters, 10, 2);
    Status s = client.Transact(*request, 1, Later());
    EXPECT_EQ(s.reason, Reason::Cancelled) << s.text;
    s = client.Open(Later());  // the connection is gone: the request had gone out
    EXPECT_EQ(s.reason, Reason::Cancelled) << s.text;
    ::close(wake);
}

// TLS to a plain Modbus TCP port, the mistake a user makes first: a clear failure within the
// budget, whichever way the server takes the hello.
TEST_F(TlsClientTest, PlainModbusPortFailsClearly) {
    TlsStream stream(Loopback(peer_->Port()), As("operator"));
    const Deadline deadline = In(2s);
    const Status s = stream.Open(deadline);
    EXPECT_LT(SteadyClock::now(), deadline + 1s);
    EXPECT_FALSE(s.Ok());
    EXPECT_NE(s.text.find("Modbus/TCP Security"), std::string::npos) << s.text;
    std::cout << "[text] " << s.text << "\n";
}

// The server refuses our certificate, or the lack of one. With TLS 1.3 its verdict comes after
// our side of the handshake: then the first exchange fails with the same text.
TEST_F(TlsClientTest, ServerRefusesOurCertificate) {
    struct Case {
        const char* client;
        const char* options;
        std::vector<std::string> text;
    };
    const std::vector<Case> cases{
        {"", "", {"requires a client certificate and we have none", "set cert_file and key_file"}},
        {"", ",max-version=TLS1.2", {"refused the TLS handshake", "set cert_file and key_file"}},
        {"client-stranger",
         "",
         {"does not trust the CA that signed our certificate", "client-stranger.pem"}},
        {"client-stranger",
         ",max-version=TLS1.2",
         {"does not trust the CA that signed our certificate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("client '") + c.client + "'" + c.options);
        auto socat = Socat(c.options);
        ASSERT_TRUE(socat->Ok());
        Client client(std::make_unique<TlsStream>(Loopback(socat->Port()), As(c.client)),
                      Framing::Mbap);
        const Deadline deadline = In(5s);
        Status s = client.Open(deadline);
        if (s.Ok()) {
            const auto request = Request::Read(Function::ReadHoldingRegisters, 10, 2);
            s = client.Transact(*request, 1, deadline);
        }
        EXPECT_LT(SteadyClock::now(), deadline);
        EXPECT_EQ(s.reason, Reason::ConnectFailed) << s.text;
        for (const std::string& part : c.text) {
            EXPECT_NE(s.text.find(part), std::string::npos) << s.text;
        }
        EXPECT_FALSE(client.IsOpen());
        std::cout << "[text] " << s.text << "\n";
    }
}

// ---- Handshakes that fail: one clear line each, within the deadline

struct FailureCase {
    std::string name{};
    // The server: s_server with the certificate `server` and `more` arguments ("@NAME": that
    // file of the certificates' folder), or a socket server of the test's own.
    std::string server{};
    std::vector<std::string> more{};
    void (*own)(int, int) = nullptr;
    std::string client = "operator";
    std::string serverName{};
    std::chrono::milliseconds budget = 5s;
    Reason reason = Reason::ConnectFailed;
    std::vector<std::string> text{};
};

std::vector<std::string> Serving(const std::string& server,
                                 const std::vector<std::string>& more = {}) {
    const TlsFiles& files = TlsFiles::Shared();
    std::vector<std::string> arguments{"-cert",   files.Pem(server), "-key",     files.Key(server),
                                       "-CAfile", files.Pem("ca"),   "-naccept", "1"};
    for (const std::string& m : more) {
        arguments.push_back(m.starts_with("@") ? files.Path(m.substr(1)) : m);
    }
    return arguments;
}

class TlsFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TlsFailureTest, FailsWithItsText) {
    const FailureCase& c = GetParam();
    const TlsFiles& files = Files();
    ASSERT_TRUE(files.Ok());
    std::unique_ptr<testing::ListeningProcess> sServer;
    std::unique_ptr<SocketServer> own;
    std::uint16_t port = 0;
    if (c.own != nullptr) {
        own = std::make_unique<SocketServer>(c.own);
        port = own->Port();
    } else {
        sServer = testing::StartOpensslServer(files, Serving(c.server, c.more));
        ASSERT_TRUE(sServer->Ok()) << sServer->Error();
        port = sServer->Port();
    }
    TlsStream stream(Loopback(port), As(c.client, c.serverName));
    const Deadline deadline = In(c.budget);
    const Status s = stream.Open(deadline);
    EXPECT_LT(SteadyClock::now(), deadline + 1s);
    EXPECT_EQ(s.reason, c.reason) << s.text;
    for (const std::string& part : c.text) {
        EXPECT_NE(s.text.find(part), std::string::npos) << s.text;
    }
    EXPECT_EQ(s.text.find('\n'), std::string::npos) << s.text;
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Descriptor(), -1);
    std::cout << "[text] " << s.text << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, TlsFailureTest,
    ::testing::Values(
        FailureCase{.name = "UnknownCa",
                    .server = "server-stranger",
                    .text = {"(CN=device-b) is not signed by a CA in", "ca.pem",
                             "set ca_file to the CA that issued"}},
        FailureCase{.name = "ServerExpired",
                    .server = "server-expired",
                    .text = {"(CN=device-old) expired on 2021-01-01 00:00:00 UTC"}},
        FailureCase{.name = "ServerNotYetValid",
                    .server = "server-future",
                    .text = {"(CN=device-new) is not valid before 2090-01-01 00:00:00 UTC"}},
        FailureCase{.name = "NameMismatch",
                    .server = "server",
                    .serverName = "plc-7.example",
                    .text = {"is for 127.0.0.1, localhost, ::1, not for 'plc-7.example'",
                             "set server_name"}},
        FailureCase{.name = "AddressMismatch",
                    .server = "server",
                    .serverName = "192.0.2.7",
                    .text = {"not for '192.0.2.7'"}},
        FailureCase{.name = "OldProtocolOnly",
                    .server = "server",
                    .more = {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
                    .text = {"does not speak TLS 1.2 or 1.3", "enable TLS 1.2 or 1.3"}},
        FailureCase{.name = "ChainOf100",
                    .server = "server",
                    .more = {"-cert_chain", "@long-chain.pem"},
                    .text = {"sent a chain of 100 certificates, more than the 10 accepted"}},
        FailureCase{.name = "HandshakeTimesOut",
                    .own = Silent,
                    .budget = 300ms,
                    .reason = Reason::Timeout,
                    .text = {"accepted the connection but did not finish the TLS handshake "
                             "within 300 ms"}},
        FailureCase{.name = "GarbageInsteadOfHandshake",
                    .own = Garbage,
                    .text = {"answered with something that is not TLS", "check the port"}},
        FailureCase{.name = "CloseMidHandshake",
                    .own = CloseMidHandshake,
                    .text = {"closed the connection during the TLS handshake"}},
        // Our own files, refused before anything is sent.
        FailureCase{.name = "OurCertificateExpired",
                    .own = Silent,
                    .client = "client-expired",
                    .reason = Reason::OpenFailed,
                    .text = {"our certificate",
                             "client-expired.pem (CN=old-client) expired on "
                             "2021-01-01 00:00:00 UTC",
                             "renew it"}},
        FailureCase{.name = "OurCertificateNotYetValid",
                    .own = Silent,
                    .client = "client-future",
                    .reason = Reason::OpenFailed,
                    .text = {"is not valid before 2090-01-01 00:00:00 UTC"}}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

// What is wrong with our own files: said before anything is sent, as OpenFailed.
TEST(TlsFilesTest, RefusesOurBadFiles) {
    const TlsFiles& files = Files();
    ASSERT_TRUE(files.Ok());
    test_support::TempDir dir;
    const std::string openKey = (dir.path() / "open.key").string();
    std::filesystem::copy_file(files.Key("operator"), openKey);
    std::filesystem::permissions(openKey, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read);
    struct Case {
        std::string ca, cert, key;
        std::vector<std::string> text;
    };
    const std::vector<Case> cases{
        {files.Pem("ca"),
         files.Pem("operator"),
         openKey,
         {"the private key file " + openKey + " is open to others than its owner (mode 0640)",
          "chmod 600 " + openKey}},
        {"", files.Pem("operator"), files.Key("operator"), {"no ca_file given"}},
        {files.Path("missing.pem"),
         files.Pem("operator"),
         files.Key("operator"),
         {"cannot read ca_file", "missing.pem: no such file or directory"}},
        {files.Key("ca"),
         files.Pem("operator"),
         files.Key("operator"),
         {"holds no usable CA certificate"}},
        {files.Pem("ca"),
         files.Pem("operator"),
         files.Key("viewer"),
         {"does not belong to the certificate in", "operator.pem"}},
        {files.Pem("ca"), files.Pem("operator"), "", {"cert_file and key_file go together"}},
    };
    SocketServer silent(Silent);
    for (const Case& c : cases) {
        TlsSettings settings{c.ca, c.cert, c.key, {}};
        TlsStream stream(Loopback(silent.Port()), settings);
        const Status s = stream.Open(Later());
        EXPECT_EQ(s.reason, Reason::OpenFailed) << s.text;
        for (const std::string& part : c.text) {
            EXPECT_NE(s.text.find(part), std::string::npos) << s.text;
        }
        EXPECT_FALSE(stream.IsOpen());
        std::cout << "[text] " << s.text << "\n";
    }
}

// The wake-up descriptor ends a handshake that waits, at once, with Cancelled.
TEST(TlsWakeTest, WakeDescriptorEndsTheHandshake) {
    ASSERT_TRUE(Files().Ok());
    SocketServer silent(Silent);
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    TlsStream stream(Loopback(silent.Port()), As("operator"));
    stream.SetWakeDescriptor(wake);
    std::thread waker([wake] {
        std::this_thread::sleep_for(50ms);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
    });
    const Status s = stream.Open(Later());
    waker.join();
    EXPECT_EQ(s.reason, Reason::Cancelled) << s.text;
    EXPECT_FALSE(stream.IsOpen());
    ::close(wake);
}

// IPv6: the certificate's ::1 entry is the name when none is given, and when it is given in
// brackets or with a zone.
TEST(TlsIpv6Test, ChecksTheAddressEntryOnIpv6) {
    const TlsFiles& files = Files();
    ASSERT_TRUE(files.Ok());
    auto server = testing::StartOpensslServer(
        files, {"-cert", files.Pem("server"), "-key", files.Key("server")}, "[::1]");
    ASSERT_TRUE(server->Ok()) << server->Error();
    for (const char* name : {"", "[::1]", "::1%lo"}) {
        SCOPED_TRACE(name);
        TlsStream stream(Loopback(server->Port(), "::1"), As("operator", name));
        const Status s = stream.Open(Later());
        EXPECT_TRUE(s.Ok()) << s.text;
        EXPECT_EQ(stream.Peer(), "[::1]:" + std::to_string(server->Port()));
    }
}

// A reconnect resumes the session on both versions when the server allows it: openssl s_server,
// which gives TLS 1.3 tickets after the handshake (taken with the first read) and TLS 1.2 ones in
// it.
TEST(TlsResumeTest, ReconnectResumesTheSession) {
    const TlsFiles& files = Files();
    ASSERT_TRUE(files.Ok());
    for (const char* version : {"-tls1_3", "-tls1_2"}) {
        SCOPED_TRACE(version);
        auto server = testing::StartOpensslServer(
            files, {"-cert", files.Pem("server"), "-key", files.Key("server"), "-CAfile",
                    files.Pem("ca"), "-Verify", "1", "-rev", version});
        ASSERT_TRUE(server->Ok()) << server->Error();
        TlsStream stream(Loopback(server->Port()), As("operator"));
        for (bool resumed : {false, true, true}) {
            Status s = stream.Open(Later());
            ASSERT_TRUE(s.Ok()) << s.text << "\n" << server->Output();
            EXPECT_EQ(stream.Resumed(), resumed);
            const std::uint8_t line[] = {'p', 'i', 'n', 'g', '\n'};
            ASSERT_TRUE(stream.Write(line, Later()).Ok());
            std::string back;
            while (back.find("gnip") == std::string::npos) {
                std::uint8_t bytes[64];
                std::size_t got = 0;
                s = stream.Read(bytes, got, Later());
                ASSERT_TRUE(s.Ok()) << s.text;
                back.append(reinterpret_cast<char*>(bytes), got);
            }
            stream.Close();
        }
    }
}

// ---- The server side and the role

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

std::unique_ptr<X509, X509Free> ReadCertificate(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return nullptr;
    }
    std::unique_ptr<X509, X509Free> certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return certificate;
}

TEST(TlsRoleTest, ReadsTheRoleExtension) {
    const TlsFiles& files = Files();
    ASSERT_TRUE(files.Ok());
    struct Case {
        const char* certificate;
        std::optional<std::string> role;
        const char* why;
    };
    for (const Case& c : {Case{"operator", "operator", ""}, Case{"viewer", "viewer", ""},
                          Case{"client-norole", std::nullopt, "has no role extension"},
                          Case{"client-badrole", std::nullopt, "holds no UTF8String"},
                          Case{"server", std::nullopt, "has no role extension"}}) {
        SCOPED_TRACE(c.certificate);
        const auto certificate = ReadCertificate(files.Pem(c.certificate));
        ASSERT_TRUE(certificate);
        std::string why;
        EXPECT_EQ(CertificateRole(certificate.get(), &why), c.role);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_EQ(CertificateRole(nullptr), std::nullopt);
}

// Our server side against our client: a client certificate signed by the CA is required, its
// role is read, bytes go both ways, and a reconnect resumes.
TEST(TlsServerTest, AcceptsClientsOfItsCaWithTheirRoles) {
    const TlsFiles& files = Files();
    ASSERT_TRUE(files.Ok());
    Status loaded;
    const auto context =
        TlsServerContext::Load(files.Pem("server"), files.Key("server"), files.Pem("ca"), loaded);
    ASSERT_TRUE(context) << loaded.text;
    struct Accepted {
        Status status;
        std::optional<std::string> role;
    };
    std::mutex mutex;
    std::vector<Accepted> accepted;
    SocketServer server([&](int fd, int) {
        const int own = ::dup(fd);
        ::fcntl(own, F_SETFL, ::fcntl(own, F_GETFL) | O_NONBLOCK);
        TlsServerStream tls(*context, own, "client");
        Accepted a{tls.Accept(Later()), std::nullopt};
        if (!a.status.Ok()) {
            // Until the client has read the alert and closed: closing with its bytes unread
            // would reset the connection, and the reset could overtake the alert.
            char drain[256];
            pollfd wait{fd, POLLIN, 0};
            while (::poll(&wait, 1, 5000) > 0 && ::recv(fd, drain, sizeof drain, 0) > 0) {
            }
        } else {
            a.role = tls.Role();
            std::uint8_t buffer[16];
            std::size_t got = 0;
            if (tls.Read(buffer, got, Later()).Ok()) {
                tls.Write(std::span<const std::uint8_t>(buffer, got), Later());
            }
        }
        const std::lock_guard lock(mutex);
        accepted.push_back(a);
    });
    const auto exchange = [&](const std::string& client, bool reopen) {
        TlsStream stream(Loopback(server.Port(), "localhost"), As(client, "localhost"));
        Status s = stream.Open(Later());
        for (int round = 0; s.Ok() && round < (reopen ? 2 : 1); ++round) {
            if (round == 1) {
                stream.Close();
                s = stream.Open(Later());
                EXPECT_TRUE(stream.Resumed());
            }
            const std::uint8_t ping[] = {'p', 'i', 'n', 'g'};
            s = stream.Write(ping, Later());
            std::uint8_t back[4] = {};
            std::size_t got = 0;
            if (s.Ok()) {
                s = stream.Read(back, got, Later());
            }
            if (s.Ok()) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(back), got), "ping");
            }
        }
        return s;
    };
    EXPECT_TRUE(exchange("operator", true).Ok());
    EXPECT_TRUE(exchange("viewer", false).Ok());
    const Status none = exchange("", false);
    EXPECT_FALSE(none.Ok());
    EXPECT_NE(none.text.find("requires a client certificate"), std::string::npos) << none.text;
    EXPECT_FALSE(exchange("client-stranger", false).Ok());
    const Status norole = exchange("client-norole", false);
    EXPECT_TRUE(norole.Ok()) << norole.text;

    // Wait for the server thread's last verdict (it may still be writing it down).
    const Deadline until = Later();
    const auto count = [&] {
        const std::lock_guard lock(mutex);
        return accepted.size();
    };
    while (count() < 6 && SteadyClock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    const std::lock_guard lock(mutex);
    ASSERT_EQ(accepted.size(), 6u);
    EXPECT_EQ(accepted[0].role, "operator");
    EXPECT_EQ(accepted[1].role, "operator");
    EXPECT_EQ(accepted[2].role, "viewer");
    EXPECT_EQ(accepted[3].status.reason, Reason::ConnectFailed);
    EXPECT_NE(accepted[3].status.text.find("sent no client certificate"), std::string::npos)
        << accepted[3].status.text;
    EXPECT_EQ(accepted[4].status.reason, Reason::ConnectFailed);
    EXPECT_NE(accepted[4].status.text.find("was refused"), std::string::npos)
        << accepted[4].status.text;
    EXPECT_TRUE(accepted[5].status.Ok());
    EXPECT_EQ(accepted[5].role, std::nullopt);
}

// Our server side against a client that is not ours: openssl s_client, with the operator's
// certificate and without any, on both versions.
TEST(TlsServerTest, ServesOpensslClient) {
    const TlsFiles& files = Files();
    ASSERT_TRUE(files.Ok());
    Status loaded;
    const auto context =
        TlsServerContext::Load(files.Pem("server"), files.Key("server"), files.Pem("ca"), loaded);
    ASSERT_TRUE(context) << loaded.text;
    std::mutex mutex;
    Status last;
    std::optional<std::string> role;
    int handled = 0;
    SocketServer server([&](int fd, int) {
        const int own = ::dup(fd);
        ::fcntl(own, F_SETFL, ::fcntl(own, F_GETFL) | O_NONBLOCK);
        TlsServerStream tls(*context, own, "s_client");
        Status s = tls.Accept(Later());
        const auto who = s.Ok() ? tls.Role() : std::nullopt;
        std::uint8_t buffer[64];
        std::size_t got = 0;
        if (s.Ok() && (s = tls.Read(buffer, got, Later())).Ok()) {
            static constexpr std::uint8_t kReply[] = {'p', 'o', 'n', 'g', '\n'};
            s = tls.Write(kReply, Later());
        }
        const std::lock_guard lock(mutex);
        last = s;
        role = who;
        ++handled;
    });
    struct Case {
        const char* client;
        const char* version;
        bool served;
    };
    int count = 0;
    for (const Case& c : {Case{"operator", "-tls1_3", true}, Case{"operator", "-tls1_2", true},
                          Case{"", "-tls1_3", false}, Case{"", "-tls1_2", false}}) {
        ++count;
        SCOPED_TRACE(std::string(c.client) + " " + c.version);
        const std::string certificate =
            *c.client != 0 ? " -cert " + files.Pem(c.client) + " -key " + files.Key(c.client) : "";
        const std::string output = files.Path("s_client.out");
        // The client's input ends after a second, so that it waits for the reply first.
        const std::string command = "(echo ping; sleep 1) | timeout 20 openssl s_client -quiet " +
                                    std::string(c.version) +
                                    " -connect 127.0.0.1:" + std::to_string(server.Port()) +
                                    " -verify_return_error -verify_ip 127.0.0.1 -CAfile " +
                                    files.Pem("ca") + certificate + " > " + output + " 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
        // The server's verdict on this connection, however long it takes to come.
        const Deadline until = Later();
        std::unique_lock lock(mutex);
        while (handled < count && SteadyClock::now() < until) {
            lock.unlock();
            std::this_thread::sleep_for(5ms);
            lock.lock();
        }
        ASSERT_EQ(handled, count);
        const std::string printed = test_support::ReadWholeFile(output);
        if (c.served) {
            EXPECT_TRUE(last.Ok()) << last.text;
            EXPECT_EQ(role, "operator");
            EXPECT_NE(printed.find("pong"), std::string::npos) << printed;
        } else {
            EXPECT_EQ(last.reason, Reason::ConnectFailed) << last.text;
            EXPECT_NE(last.text.find("s_client sent no client certificate"), std::string::npos)
                << last.text;
            EXPECT_EQ(printed.find("pong"), std::string::npos) << printed;
        }
    }
}

}  // namespace
}  // namespace zal::modbus
