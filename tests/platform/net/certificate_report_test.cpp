// What the secure-socket layer tells about a handshake: which of the
// certificate's problems a person could judge it has, and the facts of the
// certificate the server showed, against real TLS peers on loopback.

#include "platform/net/secure_socket.h"
#include "support/scripted_peer.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>

using namespace palavero_test;

namespace {

// Connects to the peer and runs the handshake for `host`; the socket is
// closed again either way.
int handshake(int port, const char* host, secure_handshake_report* report) {
    // Returns -2 when setup or the loopback connection fails, otherwise the handshake's result;
    // setup must hand back the same descriptor to count as success, and release always comes
    // before close.
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (secure_socket_setup(sock) != sock) {
        ::close(sock);
        return -2;
    }
    int rc = connect_to_loopback(sock, port) ? secure_socket_handshake(sock, host, report) : -2;
    secure_socket_release(sock);
    ::close(sock);
    return rc;
}

// The SHA-256 of the certificate's DER bytes, worked out from the PEM text
// without the layer.
std::string fingerprint_of(const std::string& pem) {
    // The PEM must hold a certificate: it is read as X509, re-encoded to DER by i2d_X509 into a
    // buffer it allocates, and hashed with SHA-256.
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    unsigned char* der = nullptr;
    int size = i2d_X509(cert, &der);
    X509_free(cert);
    unsigned char digest[32];
    unsigned int digest_size = 0;
    EVP_Digest(der, static_cast<size_t>(size), digest, &digest_size, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    std::string text;
    char pair[4];
    // 32 digest bytes become 32 uppercase hex pairs joined by colons, 95 characters; `pair` has
    // room for ":XX" and its terminator.
    for (unsigned int i = 0; i < digest_size; ++i) {
        std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
        text += pair;
    }
    return text;
}

// The UTC date as YYYY-MM-DD; ten characters and the terminator fit in 16.
std::string day_of(std::time_t when) {
    char text[16];
    std::tm parts{};
    gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

class CertificateReportTest : public ::testing::Test {
  protected:
    // The layer's trust folder is the fixture's folder, holding the test CA's certificate;
    // TearDown points it back to nullptr so later tests do not inherit it.
    void SetUp() override {
        secure_socket_set_trust_folder(trusted.path().c_str());
        trusted.write("test-ca.pem", ca.cert_pem());
    }
    void TearDown() override { secure_socket_set_trust_folder(nullptr); }

    TestCa ca;
    CertificateFolder trusted;
};

// Who signs the certificate the peer shows: the CA in the trust folder, a CA not in it, or the
// certificate itself.
enum class Issuer { TrustedCa, UnknownCa, Itself };

struct ReportCase {
    const char* name;
    Issuer issuer;
    const char* certificate_host;
    int valid_days;
    const char* typed_host;
    // Bitmask of SECURE_CERT_* flags the report must hold; any flag also makes the handshake
    // return -1.
    unsigned problems; // 0: accepted
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportTest : public CertificateReportTest,
                   public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, SaysWhatIsWrongAndWhatWasShown) {
    const ReportCase& c = GetParam();
    TestCa stranger("Stranger CA");
    TestCertificate identity = c.issuer == Issuer::Itself
                                   ? self_signed_certificate(c.certificate_host)
                                   : (c.issuer == Issuer::TrustedCa ? ca : stranger)
                                         .issue(c.certificate_host, c.valid_days);
    ScriptedPeer peer([&](PeerLink& link) { link.accept_tls(identity); }, 3000);
    secure_handshake_report report;
    // A value no case expects, so a report left unwritten fails the check.
    report.problems = 0xdead; // must be reset by the call
    int rc = handshake(peer.port(), c.typed_host, &report);
    EXPECT_EQ(rc, c.problems ? -1 : 0);
    EXPECT_EQ(report.problems, c.problems);

    // The certificate is described whether or not it was accepted.
    ASSERT_TRUE(report.certificate_seen);
    const secure_certificate& shown = report.certificate;
    EXPECT_EQ(shown.subject, std::string("CN=") + c.certificate_host);
    // For a self-signed certificate the issuer is expected to equal the subject.
    const char* issuer_name = c.issuer == Issuer::TrustedCa   ? "CN=Palavero Test CA"
                              : c.issuer == Issuer::UnknownCa ? "CN=Stranger CA"
                                                              : nullptr;
    EXPECT_EQ(shown.issuer, issuer_name ? issuer_name : shown.subject);
    EXPECT_EQ(shown.self_signed, c.issuer == Issuer::Itself);
    EXPECT_EQ(shown.pem, identity.cert_pem);
    EXPECT_EQ(shown.sha256, fingerprint_of(identity.cert_pem));
    // 32 colon-joined uppercase pairs.
    EXPECT_TRUE(std::regex_match(shown.sha256, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")))
        << shown.sha256;
    const std::time_t now = std::time(nullptr);
    // The expiry day is today plus valid_days in UTC, so the case with -1 day expects yesterday.
    EXPECT_EQ(shown.not_after.substr(0, 10), day_of(now + c.valid_days * 86400)) << shown.not_after;
    EXPECT_TRUE(
        std::regex_match(shown.not_before, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
        << shown.not_before;
}

constexpr unsigned kUnknown = SECURE_CERT_UNKNOWN_ISSUER;
constexpr unsigned kSelf = SECURE_CERT_SELF_SIGNED;
constexpr unsigned kExpired = SECURE_CERT_EXPIRED;
constexpr unsigned kName = SECURE_CERT_NAME_MISMATCH;

INSTANTIATE_TEST_SUITE_P(
    Certificates, ReportTest,
    ::testing::Values(
        ReportCase{"Good", Issuer::TrustedCa, "localhost", 2, "localhost", 0},
        ReportCase{"SelfSigned", Issuer::Itself, "localhost", 2, "localhost", kSelf},
        ReportCase{"UnknownIssuer", Issuer::UnknownCa, "localhost", 2, "localhost", kUnknown},
        ReportCase{"Expired", Issuer::TrustedCa, "localhost", -1, "localhost", kExpired},
        ReportCase{"WrongName", Issuer::TrustedCa, "jabber.example.org", 2, "localhost", kName},
        // Every problem is told, not only the first OpenSSL meets: a
        // self-signed certificate for another name is not "only" untrusted.
        ReportCase{"SelfSignedForAnotherName", Issuer::Itself, "jabber.example.org", 2, "localhost",
                   kSelf | kName},
        ReportCase{"UnknownIssuerAndExpired", Issuer::UnknownCa, "localhost", -1, "localhost",
                   kUnknown | kExpired}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// The peer reads what the client sends and answers with plaintext XMPP instead of TLS; the
// handshake fails with -1, but no problem flag is set and no certificate was seen.
TEST_F(CertificateReportTest, AFailureThatIsNotTheCertificateHasNoProblems) {
    ScriptedPeer peer(
        [](PeerLink& link) {
            link.read_some();
            link.write("<?xml version='1.0'?><stream:stream xmlns='jabber:client'>");
        },
        3000);
    secure_handshake_report report;
    EXPECT_EQ(handshake(peer.port(), "localhost", &report), -1);
    EXPECT_EQ(report.problems, 0u);
    EXPECT_FALSE(report.certificate_seen);
}

// A server certificate in the folder is enough on its own: its unknown
// issuer need not be trusted, and the name and date are still checked.
TEST_F(CertificateReportTest, AServerCertificateInTheFolderIsTrustedWithoutItsIssuer) {
    TestCa stranger("Stranger CA");
    TestCertificate identity = stranger.issue("localhost");
    ScriptedPeer peer([&](PeerLink& link) { link.accept_tls(identity); }, 3000);
    secure_handshake_report report;
    ASSERT_EQ(handshake(peer.port(), "localhost", &report), -1);
    EXPECT_EQ(report.problems, kUnknown);

    trusted.write("host-localhost.pem", report.certificate.pem);
    EXPECT_EQ(handshake(peer.port(), "localhost", &report), 0);
    EXPECT_EQ(report.problems, 0u);
    EXPECT_EQ(handshake(peer.port(), "127.0.0.1", &report), -1);
    EXPECT_EQ(report.problems, kName);

    // Another certificate from the same unknown issuer is not trusted by it.
    TestCertificate sibling = stranger.issue("localhost");
    ScriptedPeer other([&](PeerLink& link) { link.accept_tls(sibling); }, 3000);
    EXPECT_EQ(handshake(other.port(), "localhost", &report), -1);
    EXPECT_EQ(report.problems, kUnknown);
}

TEST(CertificateFacts, FromPem) {
    TestCertificate identity = self_signed_certificate("chat.example.org");
    secure_certificate facts;
    // Parsing fails for empty text, a truncated certificate, and a PEM that holds the private key
    // instead of a certificate.
    ASSERT_TRUE(secure_certificate_from_pem(identity.cert_pem, &facts));
    EXPECT_EQ(facts.subject, "CN=chat.example.org");
    EXPECT_EQ(facts.sha256, fingerprint_of(identity.cert_pem));
    EXPECT_TRUE(facts.self_signed);
    EXPECT_FALSE(secure_certificate_from_pem("", &facts));
    EXPECT_FALSE(secure_certificate_from_pem("-----BEGIN CERTIFICATE-----\nAAAA\n", &facts));
    EXPECT_FALSE(secure_certificate_from_pem(identity.key_pem, &facts));
}

} // namespace
