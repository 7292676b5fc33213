#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "modbus/Stream.h"
#include "modbus/TcpStream.h"

typedef struct ssl_session_st SSL_SESSION;  // as <openssl/ssl.h> declares it

// Modbus/TCP Security: MBAP over TLS 1.2 or 1.3 with certificates on both sides, on OpenSSL 3.
// The TCP connection is a TcpStream; the handshake, every read and every write are non-blocking
// OpenSSL calls, and each of their waits (SSL_ERROR_WANT_READ / WANT_WRITE) is a poll() on the
// socket and the wake-up descriptor until the caller's absolute deadline.
namespace zal::modbus {

// The files and name of one TLS connection. All files are PEM.
struct TlsSettings {
    std::string caFile;    // the CAs the server's chain must lead to
    std::string certFile;  // our certificate (with its intermediates, if any)
    std::string keyFile;   // its private key: readable by its owner alone (chmod 600)
    // The name the server's certificate must hold: a DNS name (also sent as SNI) or an address
    // literal (checked as an IP address entry). Empty: the peer's address. A caller that was given
    // a host name ("localhost") passes it here, so that a certificate for that name is accepted.
    std::string serverName;
};

// Certificate chains longer than this are refused, whoever sends them.
inline constexpr int kTlsMaxChain = 10;

namespace detail {
struct TlsFree {
    void operator()(SSL_CTX* p) const;
    void operator()(SSL* p) const;
    void operator()(SSL_SESSION* p) const;
};
struct TlsVerdict;  // what the verification callback saw
}  // namespace detail

using TlsContextPtr = std::unique_ptr<SSL_CTX, detail::TlsFree>;
using TlsPtr = std::unique_ptr<SSL, detail::TlsFree>;
using TlsSessionPtr = std::unique_ptr<SSL_SESSION, detail::TlsFree>;

// The client side. Failures of the open (see modbus/README.md, "TLS"):
//   OpenFailed     our own files: a missing or unreadable file, a key file others can read, a key
//                  that does not fit the certificate, our certificate expired or not yet valid;
//   ConnectFailed  the TCP connect, or the handshake: the server's certificate (unknown CA,
//                  expired, not yet valid, another name, a chain too long), the server refusing
//                  ours, no common protocol version, no TLS on the port, a close mid-handshake;
//   Timeout        the handshake did not finish by the deadline (Stream::Open's text says so);
//   Cancelled      the wake-up descriptor.
// With TLS 1.3 the server judges our certificate after our side of the handshake is done, so its
// refusal comes with the first exchange: ConnectFailed, with the same text, from Write or Read.
class TlsStream final : public Stream {
public:
    TlsStream(SocketAddress peer, TlsSettings settings);
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    const std::string& Peer() const override { return tcp_.Peer(); }
    bool IsOpen() const override { return ssl_ != nullptr && handshaken_; }
    int Descriptor() const override { return tcp_.Descriptor(); }
    // Loads the files unless an earlier open did (the context and the session kept live as long
    // as the stream; files that failed are read again at the next open), then connects; Pending
    // while the connect or the handshake goes on.
    Status StartOpen() override;
    Status ContinueOpen(Deadline until) override;
    std::string OpenTimeoutText(SteadyClock::duration budget) const override;
    // Sends close_notify when it can at once, then closes the socket. The session stays for the
    // next open.
    void Close() override;
    Status Prepare(Deadline deadline, std::span<std::uint8_t> dropped,
                   std::size_t& discarded) override;
    Status Write(std::span<const std::uint8_t> bytes, Deadline deadline) override;
    Status Read(std::span<std::uint8_t> into, std::size_t& got, Deadline until) override;
    std::size_t ReadNow(std::span<std::uint8_t> into) override;
    void Discard() override { Close(); }
    const Endpoints* Addresses() const override { return IsOpen() ? tcp_.Addresses() : nullptr; }

    // Whether the last handshake resumed the session of an earlier connection (one round trip
    // instead of two, no certificates sent), and its protocol ("TLSv1.3").
    bool Resumed() const { return resumed_; }
    const std::string& Protocol() const { return protocol_; }
    // Drops the kept session: the next open makes a full handshake.
    void ForgetSession() { session_.reset(); }
    // Whether the last open got past the TCP connect, so that its failure or timeout is the TLS
    // handshake's (or, with TLS 1.3, the server's verdict on our certificate after it).
    bool ReachedTls() const { return reachedTls_; }

private:
    Status LoadContext();
    Status StartHandshake();
    Status Handshake(Deadline until);
    // The failure of an OpenSSL call that returned `result` while connected or handshaking: Ok
    // when it only has to wait (SSL_ERROR_WANT_READ / WRITE), else why, with the stream closed.
    Status Failed(int result, const char* doing);

    TcpStream tcp_;
    TlsSettings settings_;
    TlsContextPtr context_;
    TlsPtr ssl_;
    TlsSessionPtr session_;
    std::unique_ptr<detail::TlsVerdict> verdict_;
    bool handshaken_ = false;
    bool offered_ = false;  // this handshake offers the kept session
    bool resumed_ = false;
    bool reachedTls_ = false;
    std::string protocol_;
};

// The server side, for a server that accepts Modbus/TCP Security connections on its own listening
// socket: its certificate and key, and the CA every client's certificate must be signed by. A
// client without a certificate, or with one the CA did not sign, is refused in the handshake.
class TlsServerContext {
public:
    // Nothing, with the reason in `error` (OpenFailed), when a file cannot be used.
    static std::optional<TlsServerContext> Load(const std::string& certFile,
                                                const std::string& keyFile,
                                                const std::string& caFile, Status& error);
    SSL_CTX* Get() const { return context_.get(); }

private:
    TlsContextPtr context_;
};

// One accepted connection: the socket `fd` (non-blocking; the connection owns and closes it), the
// handshake in steps, then reads and writes. `peer` names the client in texts.
class TlsServerStream {
public:
    TlsServerStream(const TlsServerContext& context, int fd, std::string peer);
    ~TlsServerStream();
    TlsServerStream(const TlsServerStream&) = delete;
    TlsServerStream& operator=(const TlsServerStream&) = delete;

    // Goes on with the handshake until `until` (in the past: one step without waiting): Ok once
    // done, Pending (see Wants), else why it failed (ConnectFailed, Timeout never: the caller
    // keeps the deadline; Cancelled by the wake-up descriptor).
    Status Accept(Deadline until);
    // POLLIN or POLLOUT: what the handshake waits for, for a caller with a poll loop of its own.
    short Wants() const { return wants_; }
    // The client's role (see CertificateRole) once accepted; nullopt when it has none.
    std::optional<std::string> Role() const;
    // Writes all of `bytes` by `deadline`; reads what comes until `until` (Timeout when nothing
    // did; Closed at the client's close).
    Status Write(std::span<const std::uint8_t> bytes, Deadline deadline);
    Status Read(std::span<std::uint8_t> into, std::size_t& got, Deadline until);
    int Descriptor() const { return fd_; }
    void SetWakeDescriptor(int fd) { wakeFd_ = fd; }

private:
    TlsPtr ssl_;
    int fd_;
    int wakeFd_ = -1;
    std::string peer_;
    short wants_ = 0;
};

// The Modbus/TCP Security role of a client certificate: the extension with OID
// 1.3.6.1.4.1.50316.802.1, an ASN.1 UTF8String ("operator"). Nothing when the certificate has no
// such extension or it holds something else (then `why`, when given, says which).
inline constexpr const char* kRoleOid = "1.3.6.1.4.1.50316.802.1";
std::optional<std::string> CertificateRole(const X509* certificate, std::string* why = nullptr);
// The role of the certificate the peer of `ssl` presented.
std::optional<std::string> PeerRole(const SSL* ssl, std::string* why = nullptr);

}  // namespace zal::modbus
