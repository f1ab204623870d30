// The connection over TLS to a real Jabber server's direct-TLS port, with
// the test's own CA as the only trusted issuer besides the system's.

#include "platform/net/error_notice.h"
#include "platform/net/secure_socket.h"
#include "protocol/secure/live_login.h"
#include "support/prosody_server.h"
#include "support/scripted_peer.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

using namespace palavero_test;

namespace {

// Counts error boxes raised through the net layer. SetUp resets it for each test, and the tests
// expect it to stay at zero.
int boxes = 0;
void count_box(const char*, const char*) {
    ++boxes;
}

class ProsodyTlsTest : public ::testing::Test {
  protected:
    // The test CA's certificate is written into a folder that then becomes the trust folder.
    // Certificates this CA issues therefore verify, while those from a stranger CA do not.
    void SetUp() override {
        trusted.write("ca.pem", ca.cert_pem());
        secure_socket_set_trust_folder(trusted.path().c_str());
        net_set_error_box_handler(&count_box);
        boxes = 0;
    }
    // Unhooks the box counter and the trust folder so later tests in the same program do not
    // inherit them.
    void TearDown() override {
        net_set_error_box_handler(nullptr);
        secure_socket_set_trust_folder(nullptr);
    }

    // Writes the issued certificate and key into a folder of their own and points the server's TLS
    // settings at those files. The host the identity was issued for decides which name the
    // server's certificate carries.
    ProsodyOptions tls_options(const TestCertificate& identity) {
        ProsodyOptions options;
        options.tls_certificate_file = server_files.write("server.crt", identity.cert_pem);
        options.tls_key_file = server_files.write("server.key", identity.key_pem);
        return options;
    }

    // Puts the server's TLS port after the colon, so port 5223 gives
    // "alice@localhost:5223/Palavero". The third argument 1 to login.open asks for TLS.
    std::string tls_jid(const ProsodyServer& server) {
        return "alice@localhost:" + std::to_string(server.tls_port()) + "/Palavero";
    }

    TestCa ca;
    CertificateFolder trusted;
    CertificateFolder server_files;
    LiveLogin login;
};

TEST_F(ProsodyTlsTest, LogsInAndReadsTheRosterOverTls) {
    ProsodyServer server(tls_options(ca.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();

    int sock = login.open(tls_jid(server), "secret", 1);
    ASSERT_GE(sock, 0);
    // The socket the conn obtained must be a secured one, not a plain TCP socket.
    EXPECT_TRUE(secure_socket_is_secure(sock));
    EXPECT_TRUE(login.log_in()) << server.log_text();
    login.close();
    EXPECT_EQ(boxes, 0);
}

TEST_F(ProsodyTlsTest, WrongPasswordIsRefusedOverTlsToo) {
    ProsodyServer server(tls_options(ca.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    // The TLS handshake still succeeds with the wrong password, so only log_in fails, at the login
    // reply.
    ASSERT_GE(login.open(tls_jid(server), "not-the-password", 1), 0);
    EXPECT_FALSE(login.log_in());
    login.close();
}

struct RefusedCase {
    const char* name;
    bool issued_by_trusted_ca;
    const char* certificate_host;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class ProsodyTlsRefusalTest : public ProsodyTlsTest,
                              public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ProsodyTlsRefusalTest, HandshakeIsRefused) {
    TestCa stranger("Not Trusted CA");
    const RefusedCase& c = GetParam();
    ProsodyServer server(
        tls_options((c.issued_by_trusted_ca ? ca : stranger).issue(c.certificate_host)));
    ASSERT_TRUE(server.running()) << server.error();
    // Matching this count after the attempt shows the refused handshake left no descriptor open.
    int before = open_descriptor_count();
    // With the certificate refused, the conn holds no socket, and the only state reported is a
    // single CONN_CLOSED with no stream open before it.
    EXPECT_EQ(login.open(tls_jid(server), "secret", 1), -1);
    std::vector<int> expected = {CONN_CLOSED};
    EXPECT_EQ(login.states, expected);
    EXPECT_EQ(open_descriptor_count(), before);
    EXPECT_EQ(boxes, 0) << "a refused server is reported in the log, not in a box";
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, ProsodyTlsRefusalTest,
    ::testing::Values(RefusedCase{"UntrustedIssuer", false, "localhost"},
                      RefusedCase{"CertificateForAnotherHost", true, "otherhost.example"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

} // namespace
