#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support/TestFiles.h"

// Certificates for Modbus/TCP Security tests, made at run time with the openssl tool in a
// temporary folder (nothing secret is kept anywhere else).
namespace zal::test_support {

// A CA ("ca"), another CA ("other-ca") and what they issued, as NAME.pem with NAME.key (mode
// 0600): "server" (for 127.0.0.1, localhost and ::1), "server-expired", "server-future" (valid
// from 2090 on), "server-stranger" (issued by the other CA); the clients "operator" and "viewer"
// (with the role extension), "client-expired", "client-future", "client-stranger" (the other
// CA), "client-norole" (no role), "client-badrole" (the extension holds an INTEGER); and
// "long-chain.pem": 99 copies of the CA, which with the server's certificate make a chain of 100.
class TlsFiles {
public:
    TlsFiles() {
        // `openssl ca` takes any validity period, so the expired and future ones are real.
        static constexpr const char* kScript = R"(set -e
ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $1.key \
    -out $1.pem -subj "/CN=$2" -days 3650 -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign
  : > $1.index; echo 01 > $1.serial
  printf '[ca]\ndefault_ca=x\n[x]\ndatabase=%s.index\nnew_certs_dir=.\nserial=%s.serial\ndefault_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n' $1 $1 > $1.cnf
}
issue() {
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $2.key \
    -out $2.csr -subj "/CN=$3"
  printf "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n$4\n" > $2.ext
  openssl ca -batch -notext -config $1.cnf -cert $1.pem -keyfile $1.key -in $2.csr \
    -out $2.pem -extfile $2.ext -startdate $5 -enddate $6
}
PAST=20200101000000Z; FAR=20991231000000Z
SERVER='extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost,IP:::1'
ROLE='extendedKeyUsage=clientAuth\n1.3.6.1.4.1.50316.802.1=ASN1:UTF8String'
ca ca "Test CA"
ca other-ca "Other CA"
issue ca server "device-a" "$SERVER" $PAST $FAR
issue ca server-expired "device-old" "$SERVER" $PAST 20210101000000Z
issue ca server-future "device-new" "$SERVER" 20900101000000Z $FAR
issue other-ca server-stranger "device-b" "$SERVER" $PAST $FAR
issue ca operator "operator-1" "$ROLE:operator" $PAST $FAR
issue ca viewer "viewer-1" "$ROLE:viewer" $PAST $FAR
issue ca client-expired "old-client" "$ROLE:operator" $PAST 20210101000000Z
issue ca client-future "new-client" "$ROLE:operator" 20900101000000Z $FAR
issue other-ca client-stranger "stranger" "$ROLE:operator" $PAST $FAR
issue ca client-norole "nobody" "extendedKeyUsage=clientAuth" $PAST $FAR
issue ca client-badrole "odd" "extendedKeyUsage=clientAuth\n1.3.6.1.4.1.50316.802.1=ASN1:INTEGER:5" $PAST $FAR
for i in $(seq 99); do cat ca.pem; done > long-chain.pem
chmod 600 *.key
)";
        const std::string command =
            "cd '" + dir_.path().string() + "' && sh -c '" + Quoted(kScript) + "' > make.log 2>&1";
        ok_ = std::system(command.c_str()) == 0;
        if (!ok_) {
            error_ = "the openssl tool did not make the certificates: " +
                     ReadWholeFile(dir_.path() / "make.log");
        }
    }

    // The one set of a test binary, made at its first use.
    static const TlsFiles& Shared() {
        static const TlsFiles files;
        return files;
    }

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    std::string Pem(const std::string& name) const { return Path(name + ".pem"); }
    std::string Key(const std::string& name) const { return Path(name + ".key"); }
    std::string Path(const std::string& file) const { return (dir_.path() / file).string(); }
    const std::filesystem::path& Dir() const { return dir_.path(); }

private:
    static std::string Quoted(const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return out;
    }

    TempDir dir_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace zal::test_support
