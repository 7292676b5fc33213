/*
 * Carries Modbus bytes over TLS with OpenSSL, for a client on top of a TCP stream and for a server
 * on a descriptor it is given. Both put a small non-blocking BIO under the SSL object, so that
 * waiting is left to WaitFor, with its deadline and wake-up descriptor. A client goes through
 * StartOpen, then ContinueOpen while Pending, before it reads or writes; a server goes through
 * Load and Accept. Verification leaves its findings in a TlsVerdict, from which Failed makes the
 * client's error text. The client's session outlives a connection, so that the next handshake can
 * resume it.
 */
#include "modbus/TlsStream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Wait.h"

namespace zal::modbus {

namespace detail {

// A context is reference counted and an SSL object holds a reference to the one it was made from,
// so the context may be released while its connections are still up.
void TlsFree::operator()(SSL_CTX* p) const {
    SSL_CTX_free(p);
}
// Also frees the BIO that NewTls attached, and with it the BioState, but not the descriptor, which
// belongs to the stream.
void TlsFree::operator()(SSL* p) const {
    SSL_free(p);
}
void TlsFree::operator()(SSL_SESSION* p) const {
    SSL_SESSION_free(p);
}

// What the verification of the peer's chain found, for the text of its failure; and where the
// sessions the server gives go. It is the SSL object's app data.
struct TlsVerdict {
    // The first error Verify was called with; later ones do not replace it.
    int error = X509_V_OK;
    std::string subject;    // of the certificate that failed
    std::string notBefore;  // its validity
    std::string notAfter;
    std::string names;    // the names of the peer's own certificate
    int chainLength = 0;  // set when the chain was refused for its length
    // Points at TlsStream's session_, which KeepSession fills; StartHandshake sets it again after
    // clearing the verdict.
    TlsSessionPtr* session = nullptr;
};

}  // namespace detail

namespace {

using detail::TlsVerdict;
using detail::WaitFor;
using detail::Woken;

// Stray bytes dropped before one request at the most, as for TCP.
constexpr std::size_t kMaxDiscard = 64 * 1024;

// ---- The socket under OpenSSL: send() with MSG_NOSIGNAL, so that a peer that has gone never
// raises SIGPIPE in the caller's process (OpenSSL's own socket BIO uses write()).

struct BioState {
    int fd = -1;
    int error = 0;  // the errno of the last failed call; 0 at the end of the stream
    bool eof = false;
};

BioState* State(BIO* bio) {
    return static_cast<BioState*>(BIO_get_data(bio));
}

// Returns 1 with the count in `written`, or 0. On 0 the retry flag tells two cases apart: when
// set, the socket is full and SSL_get_error gives SSL_ERROR_WANT_WRITE; when not, the call failed
// and state->error holds the errno for SocketError.
int BioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BioState* state = State(bio);
    // A flag left from an earlier call would make a real failure look like one to retry.
    BIO_clear_retry_flags(bio);
    for (;;) {
        // MSG_DONTWAIT keeps this call from blocking even on a blocking descriptor; otherwise it
        // could outlast the caller's deadline and miss the wake-up.
        const ssize_t n = ::send(state->fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            *written = static_cast<std::size_t>(n);
            return 1;
        }
        if (errno == EINTR) {
            continue;
        }
        state->error = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            BIO_set_retry_write(bio);
        }
        return 0;
    }
}

int BioRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BioState* state = State(bio);
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::recv(state->fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            *read = static_cast<std::size_t>(n);
            return 1;
        }
        // The peer has closed its side. With the error at 0 and no retry flag, Failed and
        // ServerFailure take this for a closed connection and not for a socket error.
        if (n == 0) {
            state->eof = true;
            state->error = 0;
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        state->error = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            BIO_set_retry_read(bio);
        }
        return 0;
    }
}

long BioControl(BIO* bio, int command, long, void* pointer) {
    switch (command) {
        // The handshake flushes what it wrote and takes 0 as a failure. send() has already handed
        // the bytes to the kernel, so nothing is left to do.
        case BIO_CTRL_FLUSH:
            return 1;
        // OpenSSL asks this after a read that gave nothing. A 1 makes it queue
        // SSL_R_UNEXPECTED_EOF_WHILE_READING, the reason Failed and ServerFailure look for.
        case BIO_CTRL_EOF:
            return State(bio)->eof ? 1 : 0;
        case BIO_C_GET_FD:
            if (pointer != nullptr) {
                *static_cast<int*>(pointer) = State(bio)->fd;
            }
            return State(bio)->fd;
        default:
            return 0;
    }
}

int BioDestroy(BIO* bio) {
    delete State(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* SocketMethod() {
    // Built once, on first use, and kept for the life of the process, since the BIOs made from it
    // point to it.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "modbus socket");
        BIO_meth_set_write_ex(m, BioWrite);
        BIO_meth_set_read_ex(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_destroy(m, BioDestroy);
        return m;
    }();
    return method;
}

// An SSL object on `fd`; nullptr when OpenSSL is out of memory.
TlsPtr NewTls(SSL_CTX* context, int fd) {
    TlsPtr ssl(SSL_new(context));
    // One null test covers both: without an SSL object no BIO is made, and when the BIO fails the
    // TlsPtr frees the SSL object.
    BIO* bio = ssl ? BIO_new(SocketMethod()) : nullptr;
    if (bio == nullptr) {
        return nullptr;
    }
    BIO_set_data(bio, new BioState{fd, 0, false});
    // Until this is set, OpenSSL refuses to read or write through the BIO.
    BIO_set_init(bio, 1);
    // The same BIO for both directions takes a single reference, which SSL_free releases, so no
    // BIO_free is due.
    SSL_set_bio(ssl.get(), bio, bio);
    // With partial writes SSL_write_ex returns once a record is out, so the Write loops can move
    // `sent` on. With a moving buffer a repeated write may come from another address, as long as
    // its bytes are the same.
    SSL_set_mode(ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ssl;
}

// Reading and writing share one BioState, so the read BIO also knows the errno of a failed send.
// Call this before the SSL object is freed.
int SocketError(const SSL* ssl) {
    return State(SSL_get_rbio(ssl))->error;
}

// ---- Texts

// The oldest error OpenSSL queued (the cause, not its consequences); the queue is emptied.
unsigned long TakeError() {
    const unsigned long first = ERR_get_error();
    // What stays in the thread's queue would be taken by a later SSL_get_error for that call's own
    // error.
    ERR_clear_error();
    return first;
}

std::string ErrorReason(unsigned long error) {
    const char* reason = ERR_reason_error_string(error);
    return reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(error));
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm tm{};
    // The null test comes first because ASN1_TIME_to_tm takes null as the current time and would
    // print today's date for a missing one.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        return "?";
    }
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// "CN=device-a", or the whole subject when it has no common name.
std::string SubjectText(const X509* certificate) {
    if (certificate == nullptr) {
        return "?";
    }
    const X509_NAME* name = X509_get_subject_name(certificate);
    char text[256] = {};
    // Gives the length of the common name, or -1 when there is none; a name longer than 255 bytes
    // is cut.
    if (X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(name), NID_commonName, text, sizeof text) >
        0) {
        return std::string("CN=") + text;
    }
    X509_NAME_oneline(name, text, sizeof text);
    return text;
}

// The DNS names and addresses a certificate is for ("localhost, 127.0.0.1, ::1"), or its common
// name when it has none.
std::string NamesText(X509* certificate) {
    std::string names;
    // Null when the certificate has no such extension or it cannot be decoded; the loop then does
    // not run and the common name is used. Otherwise the list is a copy of ours, freed below.
    auto* all = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; all != nullptr && i < sk_GENERAL_NAME_num(all); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(all, i);
        std::string one;
        if (name->type == GEN_DNS) {
            const ASN1_STRING* dns = name->d.dNSName;
            one.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                       static_cast<std::size_t>(ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_STRING* ip = name->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = {};
            const int length = ASN1_STRING_length(ip);
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text,
                          sizeof text) != nullptr) {
                one = text;
            }
        }
        if (!one.empty()) {
            names += (names.empty() ? "" : ", ") + one;
        }
    }
    GENERAL_NAMES_free(all);
    if (names.empty()) {
        char text[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text,
                                      sizeof text) > 0) {
            names = text;
        } else {
            names = "no name at all";
        }
    }
    return names;
}

// OpenSSL calls this while it verifies a chain, with ok at 1 for a certificate that passed and at
// 0 for an error. No error is pardoned here: `ok` goes back as it came, or 0 for an overlong
// chain, and 0 ends the handshake. The findings are copied to the verdict because the store
// context is gone by the time Failed writes its text.
int Verify(int ok, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // Null on server connections, which set no app data; ServerFailure goes by the verify result
    // instead.
    auto* verdict = static_cast<TlsVerdict*>(SSL_get_ex_data(ssl, 0));
    // Counts what the peer sent, its own certificate included, and not the chain OpenSSL built
    // with the CA file. With a limit of n, n certificates pass this test and n + 1 are refused.
    const int sent = sk_X509_num(X509_STORE_CTX_get0_untrusted(store));
    if (sent > kTlsMaxChain) {
        // Refused before any of it is looked at further: nobody needs so long a chain.
        if (verdict != nullptr) {
            verdict->chainLength = sent;
        }
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
        return 0;
    }
    // The first error is kept as the cause. Its certificate may be null, in which case SubjectText
    // gives "?" and the dates stay empty.
    if (verdict != nullptr && ok == 0 && verdict->error == X509_V_OK) {
        verdict->error = X509_STORE_CTX_get_error(store);
        X509* failed = X509_STORE_CTX_get_current_cert(store);
        verdict->subject = SubjectText(failed);
        if (failed != nullptr) {
            verdict->notBefore = TimeText(X509_get0_notBefore(failed));
            verdict->notAfter = TimeText(X509_get0_notAfter(failed));
        }
        // The failing certificate may be an issuer further up, so the names come from the peer's
        // own, for the text of a name mismatch.
        if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
            verdict->names = NamesText(leaf);
        }
    }
    return ok;
}

// OpenSSL calls this when there is a session to keep. Returning 1 takes over the reference passed
// in, 0 leaves it for OpenSSL to free. A newer session replaces the one held, so the next open
// offers the latest.
int KeepSession(SSL* ssl, SSL_SESSION* session) {
    auto* verdict = static_cast<TlsVerdict*>(SSL_get_ex_data(ssl, 0));
    if (verdict == nullptr || verdict->session == nullptr) {
        return 0;
    }
    verdict->session->reset(session);  // ours now
    return 1;
}

bool IsAddress(const std::string& name) {
    std::array<unsigned char, 16> bytes;
    return inet_pton(AF_INET, name.c_str(), bytes.data()) == 1 ||
           inet_pton(AF_INET6, name.c_str(), bytes.data()) == 1;
}

// The address of `peer` without port, brackets or zone: "127.0.0.1", "::1".
std::string AddressText(const SocketAddress& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr*>(&peer.storage);
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

// A file of ours that must be there and be readable; `what` names its key ("ca_file").
bool Readable(const std::string& path, const char* what, Status& failure) {
    // Looks at existence and type; whether the content is usable shows when LoadFiles hands the
    // path to OpenSSL.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        failure = Status::Failure(
            Reason::OpenFailed,
            std::string("cannot read ") + what + " " + path + ": " + ErrorText(error), error);
        return false;
    }
    // Opening a named pipe, for one, would block until something writes to it.
    if (!S_ISREG(info.st_mode)) {
        failure = Status::Failure(Reason::OpenFailed,
                                  std::string(what) + " " + path + " is not a regular file");
        return false;
    }
    return true;
}

// A private key file: refused before it is read when anyone but its owner may read or change it,
// as ssh does.
bool PrivateKey(const std::string& path, Status& failure) {
    if (!Readable(path, "key_file", failure)) {
        return false;
    }
    struct stat info {};
    ::stat(path.c_str(), &info);
    // One group or other bit is enough to refuse the file: 0640 & 0077 is 0040, so it is refused,
    // while 0600 gives 0. stat() follows links, so the mode of a link's target counts.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        failure = Status::Failure(
            Reason::OpenFailed, "the private key file " + path +
                                    " is open to others than its owner (mode " + mode +
                                    "), so it is not used: make it private with chmod 600 " + path);
        return false;
    }
    return true;
}

// Our certificate, its key, and the CA file, into `context`: Ok, or an OpenFailed that says which
// file and why. `side` is "our" or "the server's" for the texts of a certificate's dates.
Status LoadFiles(SSL_CTX* context, const std::string& certFile, const std::string& keyFile,
                 const std::string& caFile) {
    Status failure;
    if (caFile.empty()) {
        return Status::Failure(Reason::OpenFailed,
                               "no ca_file given: the peer's certificate cannot be checked "
                               "without the CA that issued it");
    }
    if (!Readable(caFile, "ca_file", failure)) {
        return failure;
    }
    // Empties the queue, so that TakeError below finds the cause of this load and not an older
    // one.
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
        return Status::Failure(
            Reason::OpenFailed,
            "ca_file " + caFile + " holds no usable CA certificate: " + ErrorReason(TakeError()));
    }
    if (certFile.empty() != keyFile.empty()) {
        return Status::Failure(Reason::OpenFailed,
                               "cert_file and key_file go together: give both or neither");
    }
    // Having neither is fine for a client that shows no certificate; TlsServerContext::Load
    // refuses it beforehand.
    if (certFile.empty()) {
        return {};
    }
    if (!Readable(certFile, "cert_file", failure) || !PrivateKey(keyFile, failure)) {
        return failure;
    }
    // The certificate goes in before the key, because OpenSSL compares a key it loads with the
    // certificate already there. The mismatch test below depends on that order.
    if (SSL_CTX_use_certificate_chain_file(context, certFile.c_str()) != 1) {
        return Status::Failure(
            Reason::OpenFailed,
            "cert_file " + certFile + " holds no usable certificate: " + ErrorReason(TakeError()));
    }
    const bool loaded =
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    // 0 when the key loaded, which fits neither the library nor the reason below, so `mismatch` is
    // then false.
    const unsigned long error = loaded ? 0 : TakeError();
    const bool mismatch =
        ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_KEY_VALUES_MISMATCH;
    if (!loaded && !mismatch) {
        return Status::Failure(
            Reason::OpenFailed,
            "key_file " + keyFile + " holds no usable private key: " + ErrorReason(error));
    }
    // Loading can succeed for a key of another type than the certificate's, such as EC beside RSA,
    // as OpenSSL has separate slots for the types. This check catches such a pair.
    if (mismatch || SSL_CTX_check_private_key(context) != 1) {
        ERR_clear_error();
        return Status::Failure(Reason::OpenFailed,
                               "the key in " + keyFile + " does not belong to the certificate in " +
                                   certFile + ": give the key the certificate was made for");
    }
    X509* ours = SSL_CTX_get0_certificate(context);
    // X509_cmp_current_time is negative for a time that has passed and positive for one to come.
    // Testing the dates here reports a bad one before a connection is tried, rather than as a
    // peer's refusal in the handshake.
    if (X509_cmp_current_time(X509_get0_notAfter(ours)) < 0) {
        return Status::Failure(Reason::OpenFailed, "our certificate " + certFile + " (" +
                                                       SubjectText(ours) + ") expired on " +
                                                       TimeText(X509_get0_notAfter(ours)) +
                                                       ": renew it with the CA the device trusts");
    }
    if (X509_cmp_current_time(X509_get0_notBefore(ours)) > 0) {
        return Status::Failure(Reason::OpenFailed,
                               "our certificate " + certFile + " (" + SubjectText(ours) +
                                   ") is not valid before " + TimeText(X509_get0_notBefore(ours)) +
                                   ": check this machine's clock");
    }
    return {};
}

// Shared by both sides; `mode` decides whether a missing peer certificate is refused. TLS 1.2 is a
// floor with no ceiling set beside it. The depth limits the chain OpenSSL builds, while Verify
// counts the certificates that were sent.
void Restrict(SSL_CTX* context, int mode) {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, mode, Verify);
    SSL_CTX_set_verify_depth(context, kTlsMaxChain);
}

// The text of a refused chain, from what the verification saw.
std::string CertificateText(const std::string& peer, const TlsVerdict& v, int result,
                            const std::string& caFile, const std::string& name) {
    // Verify refuses an overlong chain before it records a subject, dates or names, so this text
    // uses none of them.
    if (v.chainLength > 0) {
        return peer + " sent a chain of " + std::to_string(v.chainLength) +
               " certificates, more than the " + std::to_string(kTlsMaxChain) +
               " accepted: the device's certificate chain is misconfigured";
    }
    const int error = v.error != X509_V_OK ? v.error : result;
    const std::string whose = "the certificate of " + peer + " (" + v.subject + ")";
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return whose + " is not signed by a CA in " + caFile +
                   ": set ca_file to the CA that issued the device's certificate";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return whose + " expired on " + v.notAfter +
                   ": the device needs a new certificate (or this machine's clock is wrong)";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return whose + " is not valid before " + v.notBefore +
                   ": check the clocks of this machine and of the device";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "the certificate of " + peer + " is for " + v.names + ", not for '" + name +
                   "': set server_name to one of its names, or give the device a certificate "
                   "for '" +
                   name + "'";
        // Reached when the chain passed the depth set in Restrict although the peer did not send
        // too many, as when issuers from the CA file lengthen it.
        case X509_V_ERR_CERT_CHAIN_TOO_LONG:
            return peer + " sent a certificate chain longer than " + std::to_string(kTlsMaxChain) +
                   " certificates: the device's certificate chain is misconfigured";
        default:
            return whose + " was refused: " + X509_verify_cert_error_string(error);
    }
}

// Whether the server's alert `error` (ERR_LIB_SSL) refuses our certificate or its lack.
bool RefusesOurCertificate(unsigned long error) {
    // Keep this list in step with the cases of ProtocolText that speak of our certificate. SSLV3
    // and TLSV1 in the constants are part of OpenSSL's names for the alerts and do not tell the
    // version in use.
    switch (ERR_GET_REASON(error)) {
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
            return true;
        default:
            return false;
    }
}

// The text of a handshake or record-layer error OpenSSL queued as `error` (ERR_LIB_SSL).
std::string ProtocolText(const std::string& peer, unsigned long error, bool haveCertificate,
                         const std::string& certFile) {
    const std::string ours = "our certificate (" + certFile + ")";
    switch (ERR_GET_REASON(error)) {
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
            return peer +
                   " requires a client certificate and we have none: set cert_file and "
                   "key_file";
        // The alert does not say what went wrong, so the advice goes by whether we had a
        // certificate to show.
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
            return haveCertificate
                       ? peer +
                             " refused the TLS handshake (handshake failure): it shares no "
                             "cipher with us or refused " +
                             ours + "; see the device's log"
                       : peer +
                             " refused the TLS handshake (handshake failure); it likely "
                             "requires a client certificate: set cert_file and key_file";
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
            return peer + " does not trust the CA that signed " + ours +
                   ": have it signed by the CA the device trusts";
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
            return peer + " refused " + ours + " as expired: renew it";
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
            return peer + " refused " + ours + " (" + ErrorReason(error) +
                   "): check that the device trusts its CA and accepts it for clients";
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
            return peer +
                   " does not speak TLS 1.2 or 1.3 (protocol version refused): enable TLS "
                   "1.2 or 1.3 on the device; older versions are not secure";
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_UNKNOWN_PROTOCOL:
        case SSL_R_HTTP_REQUEST:
        case SSL_R_HTTPS_PROXY_REQUEST:
        case SSL_R_UNEXPECTED_MESSAGE:
        case SSL_R_UNEXPECTED_RECORD:
        case SSL_R_BAD_PACKET_LENGTH:
        case SSL_R_LENGTH_MISMATCH:
        case SSL_R_RECORD_LENGTH_MISMATCH:
        case SSL_R_ENCRYPTED_LENGTH_TOO_LONG:
            return peer +
                   " answered with something that is not TLS: check the port "
                   "(Modbus/TCP Security is on 802, plain Modbus TCP on 502)";
        case SSL_R_EXCESSIVE_MESSAGE_SIZE:
            return peer +
                   " sent a handshake message too large to take (a certificate chain of "
                   "more than 100 KB?): the device's certificate chain is misconfigured";
        default:
            return "TLS with " + peer + " failed: " + ErrorReason(error);
    }
}

}  // namespace

// ---- The client

TlsStream::TlsStream(SocketAddress peer, TlsSettings settings)
    : tcp_(peer), settings_(std::move(settings)), verdict_(std::make_unique<detail::TlsVerdict>()) {
    // Without a name the peer's certificate has to be for the address we connect to.
    if (settings_.serverName.empty()) {
        settings_.serverName = AddressText(peer);
    }
    std::string& name = settings_.serverName;
    // Brackets go before the zone, since IsAddress would not take "[fe80::1". So "[fe80::1%eth0]"
    // becomes "fe80::1%eth0" and then "fe80::1".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    // An IPv6 literal's zone names an interface of ours; the certificate holds the bare address.
    if (const auto percent = name.find('%');
        percent != std::string::npos && IsAddress(name.substr(0, percent))) {
        name.resize(percent);
    }
}

TlsStream::~TlsStream() {
    Close();
}

// Fills context_ once everything has loaded; after a failure it stays empty and the next StartOpen
// reads the files again. Once filled it serves later opens too, so files changed on disk are not
// seen by this stream.
Status TlsStream::LoadContext() {
    TlsContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        return Status::Failure(Reason::OpenFailed,
                               "OpenSSL cannot make a TLS context: " + ErrorReason(TakeError()));
    }
    Restrict(context.get(), SSL_VERIFY_PEER);
    Status s = LoadFiles(context.get(), settings_.certFile, settings_.keyFile, settings_.caFile);
    if (!s.Ok()) {
        return s;
    }
    // The sessions come to KeepSession (TLS 1.3 sends them after the handshake); none is kept in
    // the context, whose cache would drop them when a connection ends without close_notify.
    SSL_CTX_set_session_cache_mode(context.get(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context.get(), KeepSession);
    context_ = std::move(context);
    return {};
}

// Goes as far as it can without waiting: Ok when the connection is up, Pending when ContinueOpen
// has to carry on, otherwise the failure.
Status TlsStream::StartOpen() {
    if (IsOpen()) {
        return {};
    }
    // A TCP connect or a handshake is under way; it is left alone, since starting again would
    // throw it away.
    if (ssl_ || (tcp_.Descriptor() >= 0 && !tcp_.IsOpen())) {
        return Status::Failure(Reason::Pending, {});
    }
    if (!context_) {
        Status s = LoadContext();
        if (!s.Ok()) {
            return s;
        }
    }
    tcp_.SetWakeDescriptor(wakeFd_);
    reachedTls_ = false;
    Status s = tcp_.StartOpen();
    if (!s.Ok()) {
        return s;
    }
    s = StartHandshake();
    // With now as the deadline the handshake sends its first message and comes back as Pending if
    // the answer is not there yet.
    return s.Ok() ? Handshake(SteadyClock::now()) : s;
}

// Picks up where the last call stopped: without ssl_ the TCP connect is still to finish, with it
// the handshake goes on from the state OpenSSL holds. After a Pending it may be called again.
Status TlsStream::ContinueOpen(Deadline until) {
    if (IsOpen()) {
        return {};
    }
    tcp_.SetWakeDescriptor(wakeFd_);
    if (!ssl_) {
        Status s = tcp_.ContinueOpen(until);
        if (!s.Ok()) {
            return s;
        }
        s = StartHandshake();
        if (!s.Ok()) {
            return s;
        }
    }
    return Handshake(until);
}

std::string TlsStream::OpenTimeoutText(SteadyClock::duration budget) const {
    // ssl_ exists from StartHandshake on, which tells a peer that did not accept the connection
    // from one that accepted it and then fell silent.
    if (!ssl_) {
        return Stream::OpenTimeoutText(budget);
    }
    return Peer() + " accepted the connection but did not finish the TLS handshake within " +
           detail::Milliseconds(budget) + ": check that it serves Modbus/TCP Security on this port";
}

// Needs a connected tcp_ and a loaded context_. It makes a fresh SSL object and resets what
// belongs to one connection, but sends nothing; Handshake does that.
Status TlsStream::StartHandshake() {
    reachedTls_ = true;
    ssl_ = NewTls(context_.get(), tcp_.Descriptor());
    if (!ssl_) {
        tcp_.Close();
        return Status::Failure(Reason::ConnectFailed, "OpenSSL cannot start a TLS connection: " +
                                                          ErrorReason(TakeError()));
    }
    *verdict_ = {};
    // The verdict has just been cleared, because an error or chain length from an earlier attempt
    // would be reported for this one.
    verdict_->session = &session_;
    SSL_set_ex_data(ssl_.get(), 0, verdict_.get());
    SSL_set_connect_state(ssl_.get());
    const std::string& name = settings_.serverName;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    // An address is compared with the addresses in the certificate, a name with its DNS names. TLS
    // allows no literal address as a server name indication, so it is sent for names alone.
    if (IsAddress(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
        // SNI (what SSL_set_tlsext_host_name does, without its C cast).
        SSL_ctrl(ssl_.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(name.c_str()));
        // Refuses a wildcard that covers part of a label: "*.plant.example" can still match,
        // "dev*.plant.example" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
    // Handshake decides by this whether a second attempt is worth making. The SSL object takes its
    // own reference to the session, so session_ may be replaced or dropped while the connection is
    // up.
    offered_ = session_ != nullptr;
    if (offered_) {
        SSL_set_session(ssl_.get(), session_.get());
    }
    handshaken_ = false;
    resumed_ = false;
    protocol_.clear();
    return {};
}

// Drives SSL_connect until it is done, fails or runs out of time. Pending keeps ssl_ as it is, so
// that a later call can go on; a failed or cancelled handshake closes the connection.
Status TlsStream::Handshake(Deadline until) {
    for (;;) {
        // SSL_get_error looks at the thread's error queue, so an error left there would pass for
        // one of this call. The reads, writes and SSL_accept below take the same step first.
        ERR_clear_error();
        const int result = SSL_connect(ssl_.get());
        if (result == 1) {
            handshaken_ = true;
            resumed_ = SSL_session_reused(ssl_.get()) == 1;
            protocol_ = SSL_get_version(ssl_.get());
            return {};
        }
        // Ok from Failed means that OpenSSL is waiting for the socket; after a real failure ssl_
        // is already freed and tcp_ closed.
        Status s = Failed(result, "handshake");
        if (!s.Ok()) {
            session_.reset();  // the next attempt starts afresh
            // There is one repeat at the most: session_ is now empty, so StartHandshake sets
            // offered_ to false and the next failure returns here.
            if (!offered_ || s.reason != Reason::ConnectFailed) {
                return s;
            }
            // Some servers fail a handshake that offers a session they cannot resume instead of
            // ignoring it (socat, which sets no session id context): once more, in full.
            s = tcp_.StartOpen();
            // The new connect has to be waited for; ContinueOpen finishes it and comes back into
            // Handshake with the same deadline.
            if (s.reason == Reason::Pending) {
                return ContinueOpen(until);
            }
            if (!s.Ok() || !(s = StartHandshake()).Ok()) {
                return s;
            }
            continue;
        }
        const int error = SSL_get_error(ssl_.get(), result);
        // TLS may have to read or write at this point, so the poll event follows OpenSSL's answer.
        const auto wait = WaitFor(tcp_.Descriptor(),
                                  error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, wakeFd_, until);
        if (wait.woken == Woken::Timeout) {
            return Status::Failure(Reason::Pending, {});
        }
        if (wait.woken == Woken::Cancelled) {
            Close();
            return Status::Failure(Reason::Cancelled,
                                   "TLS handshake with " + Peer() + ": " + detail::kCancelledText);
        }
        if (wait.woken == Woken::Failed) {
            const int e = wait.error;
            Close();
            return Status::Failure(Reason::IoError,
                                   "waiting for " + Peer() + " failed: " + ErrorText(e), e);
        }
    }
}

// Sorts out an SSL call that did not succeed. Ok means wait for the socket and repeat the call. A
// failure tears the connection down, so callers must not touch ssl_ after it.
Status TlsStream::Failed(int result, const char* doing) {
    const int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return {};  // Ok: wait and try again
    }
    const bool handshake = !handshaken_;
    // Gathered before anything is freed, as the errno lives in the BIO. SSL_get_error above has to
    // run before TakeError empties the queue it looks at.
    const int socketError = SocketError(ssl_.get());
    const long verifyResult = SSL_get_verify_result(ssl_.get());
    const unsigned long queued = TakeError();
    const std::string peer = Peer();
    Status s;
    if (error == SSL_ERROR_ZERO_RETURN) {
        s = Status::Failure(Reason::Closed, peer + " closed the connection");
    } else if (error == SSL_ERROR_SSL && (verifyResult != X509_V_OK || verdict_->chainLength > 0)) {
        // Tested before the general SSL errors, since a refused certificate also queues an
        // ERR_LIB_SSL error, whose own text would not say which certificate or why.
        s = Status::Failure(Reason::ConnectFailed,
                            CertificateText(peer, *verdict_, static_cast<int>(verifyResult),
                                            settings_.caFile, settings_.serverName));
    } else if (error == SSL_ERROR_SSL && ERR_GET_LIB(queued) == ERR_LIB_SSL &&
               ERR_GET_REASON(queued) != SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        // After the handshake only the server's verdict on our certificate (TLS 1.3) means the
        // connection was never made; any other error there is one of the connection's.
        s = Status::Failure(
            handshake || RefusesOurCertificate(queued) ? Reason::ConnectFailed : Reason::IoError,
            ProtocolText(peer, queued, !settings_.certFile.empty(), settings_.certFile));
    } else if (error == SSL_ERROR_SSL || (error == SSL_ERROR_SYSCALL && socketError == 0)) {
        // A stream that ends without close_notify shows up as the unexpected-EOF reason excluded
        // above, or as a syscall error without an errno. After the handshake that is a closed
        // connection; during it, the connection was never made.
        s = handshake ? Status::Failure(Reason::ConnectFailed,
                                        peer +
                                            " closed the connection during the TLS handshake: "
                                            "check that it serves Modbus/TCP Security on this "
                                            "port, and its log for why it refused us")
                      : Status::Failure(Reason::Closed, peer + " closed the connection");
    } else if (error == SSL_ERROR_SYSCALL && (socketError == ECONNRESET || socketError == EPIPE)) {
        // The peer has dropped the connection. EPIPE arrives as an errno because BioWrite keeps
        // SIGPIPE from being raised.
        s = Status::Failure(handshake ? Reason::ConnectFailed : Reason::Closed,
                            peer + " reset the connection" +
                                (handshake ? std::string(" during the TLS handshake: check that "
                                                         "it serves Modbus/TCP Security on this "
                                                         "port, and its log for why it refused us")
                                           : std::string()),
                            socketError);
    } else {
        s = Status::Failure(handshake ? Reason::ConnectFailed : Reason::IoError,
                            std::string("TLS ") + doing + " with " + peer + " failed: " +
                                (socketError != 0 ? ErrorText(socketError) : ErrorReason(queued)),
                            socketError);
    }
    handshaken_ = false;  // no close_notify on a broken connection
    // session_ is not touched here, so after a connection that broke later the next open can still
    // offer it. Handshake drops it itself when the handshake failed.
    ssl_.reset();
    tcp_.Close();
    return s;
}

void TlsStream::Close() {
    // SSL_shutdown in the middle of a handshake is an error, so an unfinished one is just dropped.
    // The peer's own close_notify is not waited for.
    if (ssl_ && handshaken_) {
        // close_notify, if the socket takes it now; the session stays resumable either way.
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
    ssl_.reset();
    handshaken_ = false;
    tcp_.Close();
}

// Clears out bytes that came in before the next request, so that they are not read as its answer.
// It does not wait, and it also notices a peer that has closed before the request is sent.
Status TlsStream::Prepare(Deadline, std::span<std::uint8_t> dropped, std::size_t& discarded) {
    discarded = 0;
    if (!IsOpen()) {
        return Status::Failure(Reason::NotOpen, "not connected to " + Peer());
    }
    std::array<std::uint8_t, 512> scratch;
    while (discarded < kMaxDiscard) {
        std::size_t n = 0;
        ERR_clear_error();
        const int result = SSL_read_ex(ssl_.get(), scratch.data(), scratch.size(), &n);
        if (result == 1) {
            // `dropped` gets what fits while `discarded` counts it all. With room for 600 and
            // reads of 512 and 200 bytes, the second copies 88 and `discarded` ends at 712.
            if (discarded < dropped.size()) {
                std::memcpy(dropped.data() + discarded, scratch.data(),
                            std::min(n, dropped.size() - discarded));
            }
            discarded += n;
            continue;
        }
        Status s = Failed(result, "receiving from");
        if (!s.Ok()) {
            return s;
        }
        break;  // nothing more there now
    }
    return {};
}

// Ok means that OpenSSL has passed on all the bytes. A timeout or a cancel leaves the connection
// open with part of them possibly sent, so the caller has to decide what becomes of it.
Status TlsStream::Write(std::span<const std::uint8_t> bytes, Deadline deadline) {
    if (!IsOpen()) {
        return Status::Failure(Reason::NotOpen, "not connected to " + Peer());
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        std::size_t n = 0;
        ERR_clear_error();
        const int result = SSL_write_ex(ssl_.get(), bytes.data() + sent, bytes.size() - sent, &n);
        if (result == 1) {
            sent += n;
            continue;
        }
        // Asked before Failed, which frees ssl_ on a failure and empties the error queue.
        const int error = SSL_get_error(ssl_.get(), result);
        Status s = Failed(result, "sending to");
        if (!s.Ok()) {
            return s;
        }
        const auto wait = WaitFor(
            tcp_.Descriptor(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wakeFd_, deadline);
        if (wait.woken == Woken::Timeout) {
            return Status::Failure(Reason::Timeout, Peer() + " took no more bytes by the deadline");
        }
        if (wait.woken == Woken::Cancelled) {
            return Status::Failure(Reason::Cancelled,
                                   "sending to " + Peer() + ": " + detail::kCancelledText);
        }
        if (wait.woken == Woken::Failed) {
            const int e = wait.error;
            Close();
            return Status::Failure(Reason::IoError,
                                   "waiting to send to " + Peer() + " failed: " + ErrorText(e), e);
        }
    }
    return {};
}

// Returns as soon as some bytes are there, up to the size of `into`, so a caller that needs a
// whole frame has to repeat it. A timeout or a cancel keeps the connection open.
Status TlsStream::Read(std::span<std::uint8_t> into, std::size_t& got, Deadline until) {
    got = 0;
    if (!IsOpen()) {
        return Status::Failure(Reason::NotOpen, "not connected to " + Peer());
    }
    // A readable wake-up descriptor ends the read even when bytes are there, as on TCP.
    bool first = wakeFd_ >= 0;
    for (;;) {
        if (first) {
            first = false;
            // With now as the deadline this is a look without waiting; -1 means there is no second
            // descriptor to watch.
            const auto wake = WaitFor(wakeFd_, POLLIN, -1, SteadyClock::now());
            if (wake.woken == Woken::Ready) {
                return Status::Failure(Reason::Cancelled,
                                       "waiting for " + Peer() + ": " + detail::kCancelledText);
            }
        }
        ERR_clear_error();
        // Read before waiting: OpenSSL may still hold bytes of a record it has already taken from
        // the socket, and polling the descriptor would not show those.
        const int result = SSL_read_ex(ssl_.get(), into.data(), into.size(), &got);
        if (result == 1) {
            return {};
        }
        const int error = SSL_get_error(ssl_.get(), result);
        Status s = Failed(result, "receiving from");
        if (!s.Ok()) {
            return s;
        }
        const auto wait = WaitFor(tcp_.Descriptor(),
                                  error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, wakeFd_, until);
        if (wait.woken == Woken::Timeout) {
            return Status::Failure(Reason::Timeout, {});
        }
        if (wait.woken == Woken::Cancelled) {
            return Status::Failure(Reason::Cancelled,
                                   "waiting for " + Peer() + ": " + detail::kCancelledText);
        }
        if (wait.woken == Woken::Failed) {
            const int e = wait.error;
            Close();
            return Status::Failure(Reason::IoError,
                                   "waiting for " + Peer() + " failed: " + ErrorText(e), e);
        }
    }
}

// Takes what is there without waiting. 0 stands for nothing yet, for a closed stream and for a
// failure alike, and the connection is not torn down here as Failed would do.
std::size_t TlsStream::ReadNow(std::span<std::uint8_t> into) {
    if (!IsOpen()) {
        return 0;
    }
    std::size_t got = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl_.get(), into.data(), into.size(), &got) != 1) {
        ERR_clear_error();
        return 0;
    }
    return got;
}

// ---- The server side

std::optional<TlsServerContext> TlsServerContext::Load(const std::string& certFile,
                                                       const std::string& keyFile,
                                                       const std::string& caFile, Status& error) {
    TlsServerContext server;
    server.context_.reset(SSL_CTX_new(TLS_server_method()));
    if (!server.context_) {
        error = Status::Failure(Reason::OpenFailed,
                                "OpenSSL cannot make a TLS context: " + ErrorReason(TakeError()));
        return std::nullopt;
    }
    SSL_CTX* context = server.context_.get();
    // SSL_VERIFY_PEER alone asks a client for a certificate but lets one without it pass; the
    // second flag makes its lack end the handshake.
    Restrict(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    // LoadFiles accepts having neither file, which suits a client, so the server has to rule that
    // out itself.
    if (certFile.empty() || keyFile.empty()) {
        error = Status::Failure(Reason::OpenFailed,
                                "a TLS server needs its certificate and its private key");
        return std::nullopt;
    }
    error = LoadFiles(context, certFile, keyFile, caFile);
    if (!error.Ok()) {
        return std::nullopt;
    }
    // The CA's name goes to clients in the certificate request, so that one with several
    // certificates can pick the right one.
    if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile.c_str())) {
        // The context takes over the list, so it is not freed here. When the names cannot be read,
        // the server still loads and no list is set.
        SSL_CTX_set_client_CA_list(context, names);
    }
    ERR_clear_error();
    // A session resumed with a client certificate needs a context id of the server's own.
    static constexpr unsigned char kId[] = "zal-modbus-tls";
    // The id is 14 bytes without the closing NUL; OpenSSL allows 32 at most.
    SSL_CTX_set_session_id_context(context, kId, sizeof kId - 1);
    return server;
}

// Takes over `fd`, which the destructor closes. A constructor cannot return a failure, so a null
// ssl_ is left for Accept to report.
TlsServerStream::TlsServerStream(const TlsServerContext& context, int fd, std::string peer)
    : ssl_(NewTls(context.Get(), fd)), fd_(fd), peer_(std::move(peer)) {
    if (ssl_) {
        SSL_set_accept_state(ssl_.get());
    }
}

TlsServerStream::~TlsServerStream() {
    // close_notify goes out when the handshake was finished. It needs the socket, so the
    // descriptor is closed last.
    if (ssl_ && SSL_is_init_finished(ssl_.get())) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
    ssl_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

// The failure of a server-side call: why the client was refused, or that it closed.
Status ServerFailure(SSL* ssl, int result, const std::string& peer) {
    // Unlike TlsStream::Failed this closes nothing; that is left to the destructor. SSL_get_error
    // comes first because TakeError empties the queue it looks at.
    const int error = SSL_get_error(ssl, result);
    const long verifyResult = SSL_get_verify_result(ssl);
    const int socketError = SocketError(ssl);
    const unsigned long queued = TakeError();
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && socketError == 0) ||
        (ERR_GET_LIB(queued) == ERR_LIB_SSL &&
         ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        return Status::Failure(Reason::Closed, peer + " closed the connection");
    }
    // A client that shows no certificate leaves the verify result at X509_V_OK, so the test after
    // this one would not catch it.
    if (ERR_GET_LIB(queued) == ERR_LIB_SSL &&
        ERR_GET_REASON(queued) == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE) {
        return Status::Failure(Reason::ConnectFailed,
                               peer +
                                   " sent no client certificate; one signed by our CA is "
                                   "required");
    }
    if (verifyResult != X509_V_OK) {
        return Status::Failure(Reason::ConnectFailed,
                               "the client certificate of " + peer +
                                   " was refused: " + X509_verify_cert_error_string(verifyResult));
    }
    if (error == SSL_ERROR_SYSCALL) {
        return Status::Failure(Reason::IoError,
                               "TLS with " + peer + " failed: " + ErrorText(socketError),
                               socketError);
    }
    return Status::Failure(Reason::ConnectFailed,
                           "TLS with " + peer + " failed: " + ErrorReason(queued));
}

}  // namespace

// Runs the server's part of the handshake. Pending means the deadline passed; calling again goes
// on from where OpenSSL stopped.
Status TlsServerStream::Accept(Deadline until) {
    if (!ssl_) {
        return Status::Failure(Reason::ConnectFailed, "OpenSSL cannot start a TLS connection");
    }
    for (;;) {
        ERR_clear_error();
        const int result = SSL_accept(ssl_.get());
        if (result == 1) {
            wants_ = 0;
            return {};
        }
        const int error = SSL_get_error(ssl_.get(), result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return ServerFailure(ssl_.get(), result, peer_);
        }
        // Remembers the event the handshake waits for, so that it is still known after a Pending;
        // success sets it back to 0.
        wants_ = error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
        const auto wait = WaitFor(fd_, wants_, wakeFd_, until);
        if (wait.woken == Woken::Timeout) {
            return Status::Failure(Reason::Pending, {});
        }
        if (wait.woken == Woken::Cancelled) {
            return Status::Failure(Reason::Cancelled,
                                   "TLS handshake with " + peer_ + ": " + detail::kCancelledText);
        }
        if (wait.woken == Woken::Failed) {
            return Status::Failure(Reason::IoError,
                                   "waiting for " + peer_ + " failed: " + ErrorText(wait.error),
                                   wait.error);
        }
    }
}

// Ask after Accept has succeeded: until the client's certificate has arrived there is no role to
// give.
std::optional<std::string> TlsServerStream::Role() const {
    return ssl_ ? PeerRole(ssl_.get()) : std::nullopt;
}

// Sends in the same way as TlsStream::Write, but a failure leaves ssl_ and the descriptor in place
// until the destructor runs.
Status TlsServerStream::Write(std::span<const std::uint8_t> bytes, Deadline deadline) {
    std::size_t sent = 0;
    while (ssl_ && sent < bytes.size()) {
        std::size_t n = 0;
        ERR_clear_error();
        const int result = SSL_write_ex(ssl_.get(), bytes.data() + sent, bytes.size() - sent, &n);
        if (result == 1) {
            sent += n;
            continue;
        }
        const int error = SSL_get_error(ssl_.get(), result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return ServerFailure(ssl_.get(), result, peer_);
        }
        const auto wait =
            WaitFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wakeFd_, deadline);
        if (wait.woken != Woken::Ready) {
            return Status::Failure(
                wait.woken == Woken::Cancelled ? Reason::Cancelled : Reason::Timeout,
                peer_ + " took no more bytes by the deadline");
        }
    }
    return {};
}

// Gives the first bytes available, up to the size of `into`. wakeFd_ is looked at when OpenSSL has
// none to give, so bytes that are ready win over a wake-up, the other way round from
// TlsStream::Read.
Status TlsServerStream::Read(std::span<std::uint8_t> into, std::size_t& got, Deadline until) {
    got = 0;
    while (ssl_) {
        ERR_clear_error();
        const int result = SSL_read_ex(ssl_.get(), into.data(), into.size(), &got);
        if (result == 1) {
            return {};
        }
        const int error = SSL_get_error(ssl_.get(), result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return ServerFailure(ssl_.get(), result, peer_);
        }
        const auto wait =
            WaitFor(fd_, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, wakeFd_, until);
        if (wait.woken == Woken::Timeout) {
            return Status::Failure(Reason::Timeout, {});
        }
        if (wait.woken != Woken::Ready) {
            return Status::Failure(Reason::Cancelled,
                                   "waiting for " + peer_ + ": " + detail::kCancelledText);
        }
    }
    return Status::Failure(Reason::NotOpen, "no TLS connection with " + peer_);
}

// ---- Roles

std::optional<std::string> CertificateRole(const X509* certificate, std::string* why) {
    const auto fail = [why](const char* text) -> std::optional<std::string> {
        if (why != nullptr) {
            *why = text;
        }
        return std::nullopt;
    };
    if (certificate == nullptr) {
        return fail("no certificate");
    }
    // The 1 makes OpenSSL accept a dotted number and no name. When that fails, -1 leads to the
    // same answer as a missing extension.
    ASN1_OBJECT* oid = OBJ_txt2obj(kRoleOid, 1);
    const int index = oid != nullptr ? X509_get_ext_by_OBJ(certificate, oid, -1) : -1;
    ASN1_OBJECT_free(oid);
    if (index < 0) {
        return fail("the certificate has no role extension");
    }
    // Borrowed from the certificate. An extension's value is an octet string with a DER encoding
    // of its own inside, which is why it is decoded once more below.
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(certificate, index));
    const unsigned char* p = ASN1_STRING_get0_data(data);
    const long length = ASN1_STRING_length(data);
    const unsigned char* const end = p + length;
    ASN1_UTF8STRING* text = d2i_ASN1_UTF8STRING(nullptr, &p, length);
    // A failed decode queues errors that a later SSL_get_error on this thread would take for its
    // own.
    ERR_clear_error();
    // Decoding moves p past what it used, and bytes left over refuse the role. 0C 08 and the 8
    // letters of "Operator" make 10 bytes, which puts p at `end`; with an eleventh byte it would
    // stop short.
    if (text == nullptr || p != end) {
        ASN1_UTF8STRING_free(text);
        return fail("the role extension holds no UTF8String");
    }
    // An empty UTF8String gives an empty role, which callers can tell from having no role at all.
    std::string role(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                     static_cast<std::size_t>(ASN1_STRING_length(text)));
    ASN1_UTF8STRING_free(text);
    return role;
}

// The certificate is borrowed from the SSL object, so it is not freed. It is null when the peer
// showed none, which CertificateRole reports as "no certificate".
std::optional<std::string> PeerRole(const SSL* ssl, std::string* why) {
    return CertificateRole(SSL_get0_peer_certificate(ssl), why);
}

}  // namespace zal::modbus
