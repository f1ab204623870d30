// Encrypted logins: accepted with a certificate from a trusted issuer,
// directly and through a SOCKS5 proxy (TLS on the proxy's socket); refused
// ones never turn into a plain login and the log says why and what to do.

#include "platform/net/secure_socket.h"
#include "session_fixture.h"
#include "support/prosody_server.h"
#include "support/scripted_peer.h"
#include "support/socks_proxy.h"
#include "support/test_ca.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace palavero_test;

namespace {

const char kTurnOffHint[] = "clear \"Encrypt sessions\" using the \"Menu->Setup->Advanced...\" menu";

class SessionSecureTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        trusted_.write("ca.pem", ca_.cert_pem());
        secure_socket_set_trust_folder(trusted_.path().c_str());
        host_->settings.encryptSessions = 1;
    }
    void TearDown() override {
        SessionTest::TearDown();
        secure_socket_set_trust_folder(nullptr);
    }
    ProsodyOptions TlsOptions(const TestCertificate& identity) {
        ProsodyOptions options;
        options.tls_certificate_file = files_.write("server.crt", identity.cert_pem);
        options.tls_key_file = files_.write("server.key", identity.key_pem);
        return options;
    }
    static std::string TlsServerText(const ProsodyServer& server) {
        return "localhost:" + std::to_string(server.tls_port());
    }
    // The session's settings name `proxy`, with the user "palavero".
    void UseProxy(const SocksProxy& proxy, const std::string& password) {
        host_->settings.enableProxy = 1;
        host_->settings.proxyServer = "127.0.0.1";
        host_->settings.proxyPort = proxy.port();
        host_->settings.proxyUserName = "palavero";
        host_->settings.proxyPassword = password;
    }

    TestCa ca_;
    CertificateFolder trusted_;
    CertificateFolder files_;
};

TEST_F(SessionSecureTest, TrustedServerGivesAnEncryptedSession) {
    ProsodyServer server(TlsOptions(ca_.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeSession();
    ASSERT_EQ(session->Login(TlsServerText(server).c_str(), "alice", "secret", false), 0)
        << LogText();
    EXPECT_TRUE(session->IsEncrypted());
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    EXPECT_TRUE(WaitForEvent(kEventSessionStarted));
    EXPECT_FALSE(LogHas("Could not initiate encrypted connection"));
}

TEST_F(SessionSecureTest, ThroughSocksProxyTheStreamIsStillEncrypted) {
    ProsodyServer server(TlsOptions(ca_.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    SocksProxy proxy("palavero", "proxy-pass");
    ASSERT_TRUE(proxy.running());
    UseProxy(proxy, "proxy-pass");

    MJabberSession* session = MakeSession();
    // The server's port speaks only TLS: a login there proves the proxy's
    // socket was secured.
    ASSERT_EQ(session->Login(TlsServerText(server).c_str(), "alice", "secret", false), 0)
        << LogText();
    EXPECT_TRUE(session->IsEncrypted());
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    EXPECT_TRUE(
        LogInOrder({"Connecting to proxy server '127.0.0.1'...", "Proxy connection successful",
                    "Connecting to Jabber server", "AUTHORIZING...", "REQUESTING ROSTER..."}));
    EXPECT_FALSE(LogHas("Could not initiate encrypted connection"));
}

// With the proxy on, a proxy that refuses ends the attempt: connecting
// directly would show the user's address to the server the proxy hides it
// from. The next attempt asks the proxy again.
TEST_F(SessionSecureTest, ProxyThatFailsEndsTheAttemptAndTheRetryUsesItAgain) {
    ProsodyServer server(TlsOptions(ca_.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    SocksProxy proxy("palavero", "proxy-pass");
    ASSERT_TRUE(proxy.running());
    UseProxy(proxy, "wrong");

    MJabberSession* session = MakeSession();
    EXPECT_EQ(session->Login(TlsServerText(server).c_str(), "alice", "secret", false), -1)
        << LogText();
    EXPECT_EQ(session->GetLoginState(), MJabberSession::kLoginNoServer);
    EXPECT_TRUE(LogInOrder({"Proxy connection unsuccessful",
                            "Please check your proxy settings using the "
                            "\"Menu->Setup->Advanced...\" menu.",
                            "The login is not tried without the proxy"}))
        << LogText();
    EXPECT_FALSE(LogHas("Connecting to Jabber server")) << LogText();

    UseProxy(proxy, "proxy-pass");
    ASSERT_EQ(session->Login(TlsServerText(server).c_str(), "alice", "secret", false), 0)
        << LogText();
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    EXPECT_TRUE(LogHas("Proxy connection successful"));
}

// What a peer on the SSL port saw of one client connection.
struct Seen {
    std::mutex lock;
    std::string bytes;
};

struct RefusedTls {
    const char* name;
    // How the peer behaves: "untrusted" offers a certificate nobody trusts,
    // "plain" speaks XML in the clear, "absent" is a port nobody listens on.
    const char* peer;
    const char* reason;
};

class SessionRefusedTlsTest : public SessionSecureTest,
                              public ::testing::WithParamInterface<RefusedTls> {};

TEST_P(SessionRefusedTlsTest, NoPlainLoginAndTheLogSaysWhy) {
    const RefusedTls& c = GetParam();
    const std::string peer = c.peer;
    auto seen = std::make_shared<Seen>();
    TestCertificate stranger = TestCa("Not Trusted CA").issue("localhost");
    std::unique_ptr<ScriptedPeer> listener;
    int port = 0;
    if (peer == "absent") {
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
        ::close(probe); // bound, never listened: the port refuses
    } else {
        listener = std::make_unique<ScriptedPeer>(
            [seen, peer, stranger](PeerLink& link) {
                if (peer == "untrusted")
                    link.accept_tls(stranger);
                else
                    link.write("<?xml version='1.0'?><stream:stream "
                               "xmlns:stream='http://etherx.jabber.org/streams' "
                               "xmlns='jabber:client' from='localhost' id='x'>");
                // Everything the client sends afterwards, in the clear.
                for (std::string more = link.read_some(); !more.empty(); more = link.read_some()) {
                    std::lock_guard<std::mutex> hold(seen->lock);
                    seen->bytes += more;
                }
            },
            3000);
        port = listener->port();
    }
    host_->settings.loginOnStartup = 1;
    int before = open_descriptor_count();
    const std::string text = "localhost:" + std::to_string(port);
    MJabberSession* session = MakeSession();
    EXPECT_EQ(session->Login(text.c_str(), "alice", "secret", false), -1);
    EXPECT_EQ(session->GetLoginState(), MJabberSession::kLoginNoServer);
    EXPECT_EQ(session->GetReaderState(), 0);
    EXPECT_FALSE(session->IsEncrypted());
    EXPECT_TRUE(LogInOrder({"Connecting to Jabber server '" + text + "'...", c.reason, kTurnOffHint,
                            "Cannot connect to Jabber server '" + text + "'.",
                            "Check your settings by selecting \"Run Setup Wizard\""}));
    EXPECT_FALSE(LogHas("Encryption disabled for this session"));
    if (listener) {
        // The peer's end of the connection is a descriptor of this process too.
        ASSERT_TRUE(listener->wait_finished(1));
        EXPECT_EQ(open_descriptor_count(), before);
        EXPECT_EQ(listener->connections(), 1) << "a second, plain attempt was made";
        std::lock_guard<std::mutex> hold(seen->lock);
        EXPECT_EQ(seen->bytes.find("stream:stream"), std::string::npos) << seen->bytes;
        EXPECT_EQ(seen->bytes.find("secret"), std::string::npos) << seen->bytes;
    } else {
        EXPECT_EQ(open_descriptor_count(), before);
    }
    // Nothing was started, so nothing ends either.
    EXPECT_EQ(host_->EventCount(kEventSessionStarted), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SessionRefusedTlsTest,
    ::testing::Values(RefusedTls{"UntrustedCertificate", "untrusted", "certificate was refused"},
                      RefusedTls{"PlainServerOnTheSslPort", "plain", "does not speak SSL"},
                      RefusedTls{"NothingListening", "absent", "No answer on the SSL port"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
