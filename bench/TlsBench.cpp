// Modbus/TCP Security on loopback: the engine's client reading HR 102..109 (eight registers) from
// the libmodbus test server over plain TCP, through a plain socat relay, and through socat's TLS
// (TLS 1.3, client certificates checked), the three in turn in blocks; per row median, p99
// (nearest rank), max and mean in µs, and the ratios TLS / relay (the cost of TLS alone) and
// TLS / direct at the median and at p99. Then the time of an open (TCP connect and handshake),
// in full and resumed, on TLS 1.3 and TLS 1.2, against openssl s_server and against our own
// server side (TlsServerStream) on a thread.
//
// The certificates are made with the openssl tool in a temporary folder; every server runs on a
// loopback port it picked and is stopped by its own process id.
//
//   tls_bench [--calls=N] [--handshakes=N]     (defaults 20000 and 500)
//
// It prints readable lines and one JSON line.
#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "TlsPeers.h"
#include "modbus/Client.h"
#include "modbus/TlsStream.h"
#include "test_support/ServerProcess.h"

namespace {

using namespace zal::modbus;
using Clock = std::chrono::steady_clock;

// Calls one client makes before the next has its turn. Short turns spread a slow drift of the
// machine over all rows instead of loading it onto one. With 1200 calls each client gets blocks of
// 500, 500 and 200.
constexpr int kBlock = 500;
// Reads per client that are made before the measured ones and not recorded.
constexpr int kWarmUp = 200;

// Samples in microseconds. Rank takes its value by position, and Json and Print take the last
// sample as the maximum, so Sort has to run after the last push_back and before any of them. They
// also need at least one sample, which holds because Argument never returns less than 1.
struct Stats {
    std::vector<double> us;

    void Sort() { std::sort(us.begin(), us.end()); }
    // Nearest rank: the smallest sample with at least the share p of all samples at or below it.
    // For 500 samples, p = 0.99 gives k = 495 and so index 494; the median is index 249, the lower
    // of the two middle samples and not their average. The lower bound of 1 keeps the index from
    // wrapping below zero when p is 0.
    double Rank(double p) const {
        const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(us.size())));
        return us[std::max<std::size_t>(k, 1) - 1];
    }
    double Median() const { return Rank(0.5); }
    double P99() const { return Rank(0.99); }
    double Mean() const {
        return std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    }
    std::string Json() const {
        char text[160];
        std::snprintf(text, sizeof text,
                      "{\"count\":%zu,\"median_us\":%.2f,\"p99_us\":%.2f,\"max_us\":%.1f,"
                      "\"mean_us\":%.2f}",
                      us.size(), Median(), P99(), us.back(), Mean());
        return text;
    }
    void Print(const char* what) const {
        std::printf("  %-34s median %8.1f µs  p99 %8.1f µs  max %9.1f µs  mean %8.1f µs  (%zu)\n",
                    what, Median(), P99(), us.back(), Mean(), us.size());
    }
};

SocketAddress Loopback(std::uint16_t port) {
    std::string reason;
    return *NumericAddress("127.0.0.1", port, reason);
}

// The client's half of mutual TLS: the CA file, then the operator's certificate and key, which the
// servers here ask for. The values go in by position, so their order has to follow the members of
// TlsSettings.
TlsSettings Operator(const zal::modbus::testing::TlsFiles& files) {
    return {files.Pem("ca"), files.Pem("operator"), files.Key("operator"), {}};
}

// Returns false so that a bool function can report and give up in one statement; main writes
// "return Fail(...), 1" to report and still return exit code 1.
bool Fail(const std::string& text) {
    std::fprintf(stderr, "tls_bench: %s\n", text.c_str());
    return false;
}

// Takes the first argument of the form name=N. The '=' must follow the name directly, so "--calls"
// alone leaves the fallback. atoi gives 0 for a text that is not a number, and the lower bound
// makes that 1: "--calls=abc" means one call, not the default.
int Argument(int argc, char** argv, const char* name, int fallback) {
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
            return std::max(1, std::atoi(argv[i] + length + 1));
        }
    }
    return fallback;
}

// The read through each client in turn, `calls` each, in blocks of kBlock.
bool MeasureReads(std::vector<Client*> clients, int calls, std::vector<Stats>& stats) {
    const auto request = Request::Read(Function::ReadHoldingRegisters, 102, 8);
    // Drops old results and makes one Stats per client, so that stats[c] belongs to clients[c].
    stats.assign(clients.size(), {});
    // One timed read. The clock is read right around Transact, so neither the check nor the
    // recording is in the figure. A null `into` makes it a warm-up call. The first failure ends
    // the whole measurement, so a row never mixes failed and good reads.
    const auto once = [&](std::size_t c, Stats* into) {
        const auto start = Clock::now();
        const Status s = clients[c]->Transact(*request, 1, start + std::chrono::seconds(1));
        const auto took = Clock::now() - start;
        if (!s.Ok()) {
            return Fail("a read failed: " + s.text);
        }
        if (into != nullptr) {
            into->us.push_back(std::chrono::duration<double, std::micro>(took).count());
        }
        return true;
    };
    for (std::size_t c = 0; c < clients.size(); ++c) {
        for (int i = 0; i < kWarmUp; ++i) {
            if (!once(c, nullptr)) {
                return false;
            }
        }
    }
    for (int done = 0; done < calls; done += kBlock) {
        // The last block is shorter when calls is not a multiple of kBlock, so each client makes
        // exactly `calls` measured reads.
        const int block = std::min(kBlock, calls - done);
        for (std::size_t c = 0; c < clients.size(); ++c) {
            for (int i = 0; i < block; ++i) {
                if (!once(c, &stats[c])) {
                    return false;
                }
            }
        }
    }
    for (Stats& s : stats) {
        s.Sort();
    }
    return true;
}

// Opens against `port` `count` times, in full and resumed in turn; after each open one line goes
// there and back (s_server -rev), so that a TLS 1.3 server's tickets are taken.
bool MeasureHandshakes(const zal::modbus::testing::TlsFiles& files, std::uint16_t port, int count,
                       Stats& full, Stats& resumed, std::string& protocol) {
    // One stream serves all the opens, because it carries the session from one connection to the
    // next; a new stream each time would have nothing to resume.
    TlsStream stream(Loopback(port), Operator(files));
    const auto ping = [&] {
        const std::uint8_t line[] = {'p', 'i', 'n', 'g', '\n'};
        Status s = stream.Write(line, Clock::now() + std::chrono::seconds(5));
        std::string back;
        // The answer may arrive in pieces, so the bytes are gathered until the reversed "ping" is
        // in them. Each read gets five seconds of its own.
        while (s.Ok() && back.find("gnip") == std::string::npos) {
            std::uint8_t bytes[64];
            std::size_t got = 0;
            s = stream.Read(bytes, got, Clock::now() + std::chrono::seconds(5));
            back.append(reinterpret_cast<const char*>(bytes), got);
        }
        return s.Ok() ? true : Fail("an exchange with s_server failed: " + s.text);
    };
    // The first open loads the files; it is not counted.
    if (Status s = stream.Open(Clock::now() + std::chrono::seconds(5)); !s.Ok() || !ping()) {
        return Fail("cannot open TLS to s_server: " + s.text);
    }
    stream.Close();
    // Even rounds are full and odd ones resumed, so both rows get `count` samples under like
    // conditions. Round 1 resumes the session that round 0 left, and round 2 forgets it again.
    for (int i = 0; i < 2 * count; ++i) {
        const bool fresh = i % 2 == 0;
        if (fresh) {
            stream.ForgetSession();
        }
        // The time ends when Open returns, so the ping that follows is not in it.
        const auto start = Clock::now();
        const Status s = stream.Open(start + std::chrono::seconds(5));
        const auto took = Clock::now() - start;
        if (!s.Ok()) {
            return Fail("an open failed: " + s.text);
        }
        // Resumed() has to be the opposite of fresh. Equal values mean either a full round that
        // resumed or a resumed round that did a full handshake, and its time would land in the
        // wrong row.
        if (stream.Resumed() == fresh) {
            return Fail(fresh ? "a handshake without a session resumed"
                              : "the handshake did not resume the session");
        }
        (fresh ? full : resumed)
            .us.push_back(std::chrono::duration<double, std::micro>(took).count());
        // The protocol the two sides agreed on, not the one asked for; main prints it in the
        // heading and the JSON.
        protocol = stream.Protocol();
        if (!ping()) {
            return false;
        }
        stream.Close();
    }
    full.Sort();
    resumed.Sort();
    return true;
}

// Our own server side on a thread of this process: TlsServerContext and TlsServerStream, which
// answer a line with "gnip"; both sides' work is in the figures, with no program in between.
class OwnServer {
public:
    // If the context cannot be loaded, the reason is printed and server_ stays null. The caller
    // must therefore ask Ok() before Port(), which dereferences it.
    OwnServer(const zal::modbus::testing::TlsFiles& files, const char* protocol) {
        Status error;
        context_ = TlsServerContext::Load(files.Pem("server"), files.Key("server"), files.Pem("ca"),
                                          error);
        if (!context_) {
            Fail(error.text);
            return;
        }
        if (std::strcmp(protocol, "-tls1_2") == 0) {
            // Only the TLS 1.2 run needs a cap; the other leaves the context's own limit alone. It
            // is set before the server exists, so no connection is accepted without it.
            SSL_CTX_set_max_proto_version(context_->Get(), TLS1_2_VERSION);
        }
        server_ = std::make_unique<zal::modbus::testing::SocketServer>([this](int fd, int) {
            // The stream gets a descriptor number of its own, apart from fd. O_NONBLOCK belongs to
            // the open socket and not to the number, so it holds for both.
            const int own = ::dup(fd);
            ::fcntl(own, F_SETFL, ::fcntl(own, F_GETFL) | O_NONBLOCK);
            TlsServerStream tls(*context_, own, "client");
            // One deadline for the whole connection: handshake, answer and the wait for the
            // client's close share these five seconds.
            const auto until = Clock::now() + std::chrono::seconds(5);
            if (!tls.Accept(until).Ok()) {
                return;
            }
            std::uint8_t bytes[64];
            std::size_t got = 0;
            if (tls.Read(bytes, got, until).Ok()) {
                static constexpr std::uint8_t kBack[] = {'g', 'n', 'i', 'p', '\n'};
                tls.Write(kBack, until);
                // Reads on until the client closes or the deadline passes, so that this side does
                // not hang up first while the client is still busy with the answer.
                while (tls.Read(bytes, got, until).Ok()) {
                }
            }
        });
    }
    bool Ok() const { return server_ != nullptr; }
    std::uint16_t Port() const { return server_->Port(); }

private:
    // Must stay declared before server_: members are destroyed in reverse order, so the server
    // goes first, while the context its handler uses still exists.
    std::optional<TlsServerContext> context_;
    std::unique_ptr<zal::modbus::testing::SocketServer> server_;
};

}  // namespace

int main(int argc, char** argv) {
    const int calls = Argument(argc, argv, "--calls", 20000);
    const int handshakes = Argument(argc, argv, "--handshakes", 500);
    const auto& files = zal::modbus::testing::TlsFiles::Shared();
    if (!files.Ok()) {
        return Fail(files.Error()), 1;
    }
    zal::test_support::ServerProcess server(ZAL_MODBUS_TEST_SERVER, {});
    if (!server.Start()) {
        return Fail("the libmodbus test server did not start: " + server.Error()), 1;
    }
    auto tls = zal::modbus::testing::StartSocat(files, server.Port());
    // The same detour as through the TLS socat, but without encryption, so that the comparison
    // leaves out the cost of the extra process. Port 0 lets the system pick a free port, and fork
    // gives each connection its own child.
    zal::modbus::testing::ListeningProcess relay(
        {"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
         "TCP:127.0.0.1:" + std::to_string(server.Port())},
        files.Dir() / "relay.log");
    if (!tls->Ok() || !relay.Ok()) {
        return Fail("socat did not start: " + tls->Error() + relay.Error()), 1;
    }

    Client direct(std::make_unique<TcpStream>(Loopback(server.Port())), Framing::Mbap);
    Client relayed(std::make_unique<TcpStream>(Loopback(relay.Port())), Framing::Mbap);
    auto owned = std::make_unique<TlsStream>(Loopback(tls->Port()), Operator(files));
    // The client takes over the stream, but the protocol is still wanted for the heading. The
    // reference holds as long as `secure` lives.
    TlsStream& stream = *owned;
    Client secure(std::move(owned), Framing::Mbap);
    // Everything is connected before the first read, so no handshake gets into the read times.
    for (Client* c : {&direct, &relayed, &secure}) {
        if (const Status s = c->Open(Clock::now() + std::chrono::seconds(5)); !s.Ok()) {
            return Fail("cannot open: " + s.text), 1;
        }
    }
    std::printf("tls_bench: read of 8 holding registers, %d calls per row (%s)\n", calls,
                stream.Protocol().c_str());
    std::vector<Stats> reads;
    if (!MeasureReads({&direct, &relayed, &secure}, calls, reads)) {
        return 1;
    }
    reads[0].Print("plain TCP, direct");
    reads[1].Print("plain TCP through a socat relay");
    reads[2].Print("TLS through socat");
    const double tlsToRelayMedian = reads[2].Median() / reads[1].Median();
    const double tlsToRelayP99 = reads[2].P99() / reads[1].P99();
    const double tlsToDirectMedian = reads[2].Median() / reads[0].Median();
    const double tlsToDirectP99 = reads[2].P99() / reads[0].P99();
    std::printf("  TLS / relay: median %.2f, p99 %.2f; TLS / direct: median %.2f, p99 %.2f\n",
                tlsToRelayMedian, tlsToRelayP99, tlsToDirectMedian, tlsToDirectP99);

    std::string json = "{\"bench\":\"tls\",\"calls\":" + std::to_string(calls) +
                       ",\"reads\":{\"direct\":" + reads[0].Json() +
                       ",\"relay\":" + reads[1].Json() + ",\"tls\":" + reads[2].Json();
    char ratios[200];
    // The brace at the end closes the "reads" object, which the text above leaves open.
    std::snprintf(ratios, sizeof ratios,
                  ",\"tls_to_relay_median\":%.3f,\"tls_to_relay_p99\":%.3f,"
                  "\"tls_to_direct_median\":%.3f,\"tls_to_direct_p99\":%.3f}",
                  tlsToRelayMedian, tlsToRelayP99, tlsToDirectMedian, tlsToDirectP99);
    json += ratios;
    json += ",\"handshakes\":[";
    bool first = true;
    for (const bool own : {false, true}) {
        // The two strings serve twice: as the option that s_server is started with, and as the
        // value OwnServer compares to choose its cap.
        for (const char* version : {"-tls1_3", "-tls1_2"}) {
            // Declared inside the loop, so each server ends with its own round and does not run
            // beside the next one.
            std::unique_ptr<zal::modbus::testing::ListeningProcess> sServer;
            std::unique_ptr<OwnServer> ours;
            std::uint16_t port = 0;
            if (own) {
                ours = std::make_unique<OwnServer>(files, version);
                if (!ours->Ok()) {
                    return 1;
                }
                port = ours->Port();
            } else {
                // -Verify with a capital V makes the client certificate compulsory, as it is meant
                // to be in mutual TLS, and -rev sends each line back reversed, which is the "gnip"
                // that the ping waits for.
                sServer = zal::modbus::testing::StartOpensslServer(
                    files, {"-cert", files.Pem("server"), "-key", files.Key("server"), "-CAfile",
                            files.Pem("ca"), "-Verify", "1", "-rev", version});
                if (!sServer->Ok()) {
                    return Fail("s_server did not start: " + sServer->Error()), 1;
                }
                port = sServer->Port();
            }
            Stats full;
            Stats resumed;
            std::string protocol;
            if (!MeasureHandshakes(files, port, handshakes, full, resumed, protocol)) {
                return 1;
            }
            const char* name = own ? "our server side" : "openssl s_server";
            std::printf("tls_bench: open (connect and handshake) against %s, %s\n", name,
                        protocol.c_str());
            full.Print("full handshake");
            resumed.Print("resumed handshake");
            std::printf("  resumed / full: median %.2f\n", resumed.Median() / full.Median());
            json += std::string(first ? "" : ",") + "{\"server\":\"" + name + "\",\"protocol\":\"" +
                    protocol + "\",\"full\":" + full.Json() + ",\"resumed\":" + resumed.Json() +
                    "}";
            first = false;
        }
    }
    json += "]}";
    std::printf("%s\n", json.c_str());
    return 0;
}
