// The simulator serving Modbus/TCP Security: certificates made with the openssl tool, the engine's
// TLS client with each role's certificate, a client from another CA and a plain TCP client
// refused, faults over TLS, and socat as an independent TLS client sending raw MBAP bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "modbus/Client.h"
#include "modbus/TcpStream.h"
#include "modbus/TlsStream.h"
#include "test_support/SimulatorProcess.h"
#include "test_support/TlsFiles.h"

namespace zal::sim {
namespace {

using modbus::Client;
using modbus::Function;
using modbus::Reason;
using modbus::Request;
using modbus::Status;
using std::chrono::milliseconds;
using test_support::SimulatorProcess;
using test_support::TlsFiles;
using Registers = std::vector<std::uint16_t>;

modbus::Deadline In(milliseconds ms) {
    return modbus::SteadyClock::now() + ms;
}

const TlsFiles& Files() {
    const TlsFiles& files = TlsFiles::Shared();
    EXPECT_TRUE(files.Ok()) << files.Error();
    return files;
}

// The simulator serving TLS with the test CA's server certificate, and these arguments.
std::unique_ptr<SimulatorProcess> StartTls(std::vector<std::string> more = {}) {
    const TlsFiles& files = Files();
    std::vector<std::string> arguments{"--quiet",      "--tls-cert",        files.Pem("server"),
                                       "--tls-key",    files.Key("server"), "--tls-ca",
                                       files.Pem("ca")};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto sim = std::make_unique<SimulatorProcess>(arguments);
    EXPECT_TRUE(sim->Start()) << sim->Error();
    return sim;
}

modbus::SocketAddress Address(const SimulatorProcess& sim) {
    std::string reason;
    const auto address = modbus::NumericAddress(sim.Address(), sim.Port(), reason);
    EXPECT_TRUE(address) << reason;
    return *address;
}

// The engine's client with the certificate NAME, not yet open.
std::unique_ptr<Client> TlsClient(const SimulatorProcess& sim, const std::string& name) {
    const TlsFiles& files = Files();
    modbus::TlsSettings settings;
    settings.caFile = files.Pem("ca");
    settings.certFile = files.Pem(name);
    settings.keyFile = files.Key(name);
    return std::make_unique<Client>(std::make_unique<modbus::TlsStream>(Address(sim), settings),
                                    modbus::Framing::Mbap);
}

Status ReadPieces(Client& client) {
    return client.Transact(*Request::Read(Function::ReadHoldingRegisters, 102, 2), 1,
                           In(milliseconds(5000)));
}

Status WritePieces(Client& client, std::uint16_t value) {
    return client.Transact(Request::WriteSingleRegister(103, value), 1, In(milliseconds(5000)));
}

Registers Values(const Client& client, std::size_t count) {
    Registers values(count);
    client.Registers(values);
    return values;
}

// The exception of a status, 0 for success, -1 for any other failure (with its text shown).
int Outcome(const Status& status) {
    if (status.Ok()) {
        return 0;
    }
    if (status.reason == Reason::Exception) {
        return status.exception;
    }
    ADD_FAILURE() << status.text;
    return -1;
}

TEST(TlsTest, TheRoleInTheCertificateDecidesWhatAClientMayDo) {
    ASSERT_TRUE(Files().Ok());
    struct Case {
        const char* what;
        std::vector<std::string> roles;  // --tls-roles, or none for the default
        const char* certificate;
        int read;  // 0: served, else the exception
        int write;
        const char* reader;  // a certificate that may read, to see what was written
    };
    const Case cases[] = {
        {"operator by default", {}, "operator", 0, 0, "viewer"},
        {"viewer by default", {}, "viewer", 0, 1, "operator"},
        {"no role extension", {}, "client-norole", 1, 1, "operator"},
        {"a role extension holding no text", {}, "client-badrole", 1, 1, "operator"},
        {"viewer given rw", {"--tls-roles", "viewer=rw,operator=-"}, "viewer", 0, 0, "viewer"},
        {"operator given nothing",
         {"--tls-roles", "viewer=rw,operator=-"},
         "operator",
         1,
         1,
         "viewer"},
        {"a role not named", {"--tls-roles", "viewer=r"}, "operator", 1, 1, "viewer"},
        {"write only", {"--tls-roles", "operator=w,viewer=r"}, "operator", 1, 0, "viewer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = StartTls(c.roles);
        ASSERT_TRUE(sim->Running());
        EXPECT_EQ(sim->Address(), "127.0.0.1");
        auto client = TlsClient(*sim, c.certificate);
        const Status open = client->Open(In(milliseconds(5000)));
        ASSERT_TRUE(open.Ok()) << open.text;
        const Status read = ReadPieces(*client);
        EXPECT_EQ(Outcome(read), c.read);
        if (read.Ok()) {
            EXPECT_EQ(Values(*client, 2), (Registers{1, 2}));
        }
        EXPECT_EQ(Outcome(WritePieces(*client, 777)), c.write);
        // What was written, seen through a client that may read; a refused write left it alone.
        auto reader = TlsClient(*sim, c.reader);
        ASSERT_TRUE(reader->Open(In(milliseconds(5000))).Ok());
        ASSERT_TRUE(ReadPieces(*reader).Ok());
        EXPECT_EQ(Values(*reader, 2)[1], c.write == 0 ? 777 : 2);
    }
}

// A client that the server's CA did not sign, and one that speaks plain Modbus TCP, are refused;
// the simulator goes on serving the next client.
TEST(TlsTest, RefusesStrangersAndPlainClientsAndServesTheNext) {
    ASSERT_TRUE(Files().Ok());
    auto sim = StartTls();
    ASSERT_TRUE(sim->Running());

    auto stranger = TlsClient(*sim, "client-stranger");
    Status status = stranger->Open(In(milliseconds(5000)));
    if (status.Ok()) {
        // TLS 1.3: the server's verdict on our certificate comes with the first exchange.
        status = ReadPieces(*stranger);
    }
    EXPECT_EQ(status.reason, Reason::ConnectFailed) << status.text;
    EXPECT_NE(status.text.find("does not trust the CA that signed our certificate"),
              std::string::npos)
        << status.text;

    Client plain(std::make_unique<modbus::TcpStream>(Address(*sim)), modbus::Framing::Mbap);
    ASSERT_TRUE(plain.Open(In(milliseconds(5000))).Ok());
    const Status refused = ReadPieces(plain);
    EXPECT_FALSE(refused.Ok());
    // It fails at once: the simulator answers with an alert and closes, it does not stall.
    EXPECT_NE(refused.reason, Reason::Timeout) << refused.text;

    auto next = TlsClient(*sim, "operator");
    ASSERT_TRUE(next->Open(In(milliseconds(5000))).Ok());
    ASSERT_TRUE(ReadPieces(*next).Ok());
    EXPECT_EQ(Values(*next, 2), (Registers{1, 2}));
    EXPECT_EQ(sim->Send("stats").rfind("ok accepted=3 ", 0), 0u);
}

// Faults work inside TLS as on Modbus TCP: a wrong transaction id, a close; the client
// reconnects and is served.
TEST(TlsTest, FaultsWorkOverTls) {
    ASSERT_TRUE(Files().Ok());
    auto sim = StartTls({"--fault", "garbage=tid,count=1"});
    ASSERT_TRUE(sim->Running());
    auto client = TlsClient(*sim, "operator");
    ASSERT_TRUE(client->Open(In(milliseconds(5000))).Ok());
    const Status garbled = ReadPieces(*client);
    EXPECT_EQ(garbled.reason, Reason::BadReply) << garbled.text;
    ASSERT_EQ(sim->Send("fault close,count=1"), "ok fault close,count=1");
    if (!client->IsOpen()) {
        ASSERT_TRUE(client->Open(In(milliseconds(5000))).Ok());
    }
    const Status closed = ReadPieces(*client);
    EXPECT_EQ(closed.reason, Reason::Closed) << closed.text;
    ASSERT_TRUE(client->Open(In(milliseconds(5000))).Ok());
    ASSERT_TRUE(ReadPieces(*client).Ok());
    EXPECT_EQ(Values(*client, 2), (Registers{1, 2}));
}

// socat, a TLS client that is not ours, with the operator's certificate: the raw MBAP read of
// HR 102..103 and the raw reply.
TEST(TlsTest, AnIndependentTlsClientGetsTheReplyBytes) {
    const TlsFiles& files = Files();
    ASSERT_TRUE(files.Ok());
    auto sim = StartTls();
    ASSERT_TRUE(sim->Running());
    // Transaction 0x1234, protocol 0, 6 bytes, unit 1, read holding registers 102, 2 of them.
    const std::string request = R"(\022\064\000\000\000\006\001\003\000\146\000\002)";
    // -T: socat ends if nothing moves for that long, so that the test cannot hang on it.
    const std::string command = "printf '" + request + "' | socat -T 20 - 'OPENSSL:127.0.0.1:" +
                                std::to_string(sim->Port()) + ",cert=" + files.Pem("operator") +
                                ",key=" + files.Key("operator") + ",cafile=" + files.Pem("ca") +
                                "' 2>&1 | od -An -tx1 -v";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    ::pclose(pipe);
    std::string hex;
    for (char c : output) {
        if (c != ' ' && c != '\n') {
            hex += c;
        }
    }
    EXPECT_EQ(hex, "12340000000701030400010002") << output;
}

}  // namespace
}  // namespace zal::sim
