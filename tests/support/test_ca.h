#pragma once
// A certificate authority made afresh by a test, and server certificates it
// signs, so that real TLS handshakes run with verification on and no system
// store involved.

#include <memory>
#include <string>

namespace palavero_test {

struct TestCertificate {
    std::string cert_pem; // the server's certificate only
    std::string key_pem;  // its private key, unencrypted
};

class TestCa {
  public:
    explicit TestCa(const std::string& common_name = "Palavero Test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // A server certificate naming `host` as its one subject alternative name:
    // an address when `host` is a dotted IPv4 address, a DNS name otherwise.
    // A negative `valid_days` gives a certificate that has already expired.
    TestCertificate issue(const std::string& host, int valid_days = 2) const;
    std::string cert_pem() const;

  private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
};

// A server certificate signed by its own key, as a private server makes for
// itself; it names `host` like the ones a TestCa issues.
TestCertificate self_signed_certificate(const std::string& host);

// A fresh folder under the temporary directory for certificates and keys (a
// trust folder, a server's files), removed with everything in it when the
// object goes.
class CertificateFolder {
  public:
    explicit CertificateFolder(const std::string& prefix = "palavero-certs");
    ~CertificateFolder();
    CertificateFolder(const CertificateFolder&) = delete;
    CertificateFolder& operator=(const CertificateFolder&) = delete;
    const std::string& path() const { return path_; }
    // Writes `content` to path()/name and returns the full path.
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

} // namespace palavero_test
