// Trust on first use through the session: a server whose certificate nothing
// trusts is put to the program, and the user's answer decides. Trusting keeps
// the certificate as the host's file and the login goes on over a new
// connection; refusing ends the login as an untrusted server always did.

#include "platform/net/secure_socket.h"
#include "platform/net/trust_store.h"
#include "protocol/net.h"
#include "session/SessionSocket.h"
#include "session_fixture.h"
#include "support/prosody_server.h"
#include "support/scripted_peer.h"
#include "support/test_ca.h"

#include <filesystem>

using namespace palavero_test;

namespace {

// The program's side of the question, answered by the test.
class RecordingPresenter : public MSessionPresenter {
  public:
    using MSessionPresenter::MSessionPresenter;
    // Appends to asked and storedWhileAsked under one lock, so entry i of both lists always
    // belongs to the same question. The answer returned is whatever MakeAskingSession set before
    // the login started.
    bool TrustCertificate(const MServerCertificate& certificate, bool changed) override {
        std::lock_guard<std::mutex> hold(lock);
        asked.push_back({certificate, changed});
        // What the file holds while the user is asked: nothing is trusted
        // before the answer.
        storedWhileAsked.push_back(trust_store_read(certificate.host));
        // The answer is fixed per session; a test that needs both answers makes a new session for
        // each.
        return answer;
    }
    // One question as the program put it: the certificate offered, and changed, which the tests
    // expect true only when a different file was already kept for the host.
    struct Question {
        MServerCertificate certificate;
        bool changed;
    };
    std::mutex lock;
    bool answer = false;
    std::vector<Question> asked;
    // An empty string here means no file existed for the host when the question came.
    std::vector<std::string> storedWhileAsked;
};

class SessionTrustTest : public SessionTest {
  protected:
    // Points the secure socket's trust folder at this fixture's own empty folder, so no stored
    // file for localhost exists at the start. encryptSessions is on for the tests that log in on
    // tls_port; the STARTTLS test turns it off.
    void SetUp() override {
        SessionTest::SetUp();
        secure_socket_set_trust_folder(trusted_.path().c_str());
        host_->settings.encryptSessions = 1;
    }
    // The trust folder is cleared only after the base teardown, so the global setting does not
    // outlive this fixture.
    void TearDown() override {
        SessionTest::TearDown();
        secure_socket_set_trust_folder(nullptr);
    }
    // The recorder is also installed as presenter_; recorder_ keeps the typed pointer so tests can
    // read the questions asked and set the answer.
    MJabberSession* MakeAskingSession(bool answer) {
        recorder_ = new RecordingPresenter(*host_);
        recorder_->answer = answer;
        presenter_ = recorder_;
        session_ = new MJabberSession(presenter_, "alice", "localhost", "Palavero", "");
        return session_;
    }
    // Certificate and key go into files_, a folder apart from trusted_, so the server's own files
    // never count as a kept certificate.
    ProsodyOptions TlsOptions(const TestCertificate& identity) {
        ProsodyOptions options;
        options.tls_certificate_file = files_.write("server.crt", identity.cert_pem);
        options.tls_key_file = files_.write("server.key", identity.key_pem);
        return options;
    }
    // For example, port 5223 gives "localhost:5223".
    static std::string ServerText(int port) { return "localhost:" + std::to_string(port); }
    std::string StoredFile() {
        return TempDevice::read_file(trusted_.path() + "/" + trust_store_file_name("localhost"));
    }
    bool FileExists() {
        return std::filesystem::exists(trusted_.path() + "/" + trust_store_file_name("localhost"));
    }

    CertificateFolder trusted_;
    CertificateFolder files_;
    // A CA that nothing trusts: each certificate it issues is unknown to the empty trust folder
    // and so leads to the question.
    TestCa stranger_{"Not Trusted CA"};
    RecordingPresenter* recorder_ = nullptr;
};

// Over STARTTLS the question comes in the middle of the stream: trusting
// spends that connection, so the standard login starts again on a new one,
// which asks nothing more; refusing ends the login.
TEST_F(SessionTrustTest, StartTlsAsksOnceAndTrustingConnectsAgain) {
    // Both answers run in one test, so the base fixture is torn down and set up again for each
    // round. trusted_ lives on across rounds, so the file the trusted round kept is removed first;
    // otherwise the refused round would find it and never be asked.
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "trusted" : "refused");
        SessionTest::TearDown();
        SessionTest::SetUp();
        std::filesystem::remove(trusted_.path() + "/" + trust_store_file_name("localhost"));
        ProsodyOptions options = TlsOptions(stranger_.issue("localhost"));
        options.legacy_auth = false;
        options.stock_login = true;
        ProsodyServer server(options);
        ASSERT_TRUE(server.running()) << server.error();
        ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
        // With direct TLS off and SASL on, the session connects to the plain c2s port and upgrades
        // inside the stream, where the question comes.
        host_->settings.encryptSessions = 0;
        host_->settings.useSasl = 1;
        MJabberSession* session = MakeAskingSession(answer);
        ASSERT_EQ(session->Login(ServerText(server.c2s_port()).c_str(), "alice", "secret", false),
                  0);
        const LoginState expected = answer ? LoginState::Online : LoginState::Failed;
        EXPECT_TRUE(pump_until([&] { return session->GetLoginStep() == expected; }, 20000))
            << LogText();
        // One question in each round: after trusting, the new connection finds the file just
        // written and asks nothing.
        EXPECT_EQ(recorder_->asked.size(), 1u);
        // The file exists only when the answer was yes.
        EXPECT_EQ(FileExists(), answer);
    }
}

TEST_F(SessionTrustTest, TrustedCertificateIsKeptAndTheLoginGoesOn) {
    TestCertificate identity = stranger_.issue("localhost");
    ProsodyServer server(TlsOptions(identity));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeAskingSession(true);
    const std::string text = ServerText(server.tls_port());

    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0) << LogText();
    // Encrypted as soon as Login returns 0: the handshake and the question were finished inside
    // Login.
    EXPECT_TRUE(session->IsEncrypted());
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    EXPECT_FALSE(LogHas("certificate was refused")) << LogText();

    ASSERT_EQ(recorder_->asked.size(), 1u);
    const MServerCertificate& asked = recorder_->asked[0].certificate;
    EXPECT_FALSE(recorder_->asked[0].changed);
    // Nothing is written to the store before the user answers yes.
    EXPECT_EQ(recorder_->storedWhileAsked[0], "") << "trusted before the answer";
    EXPECT_EQ(asked.host, "localhost");
    EXPECT_EQ(asked.subject, "CN=localhost");
    EXPECT_EQ(asked.issuer, "CN=Not Trusted CA");
    EXPECT_FALSE(asked.selfSigned);
    // 95 characters fit 32 bytes written as hex pairs joined by colons: 32×2 + 31 = 95.
    EXPECT_EQ(asked.sha256Fingerprint.size(), 95u);
    EXPECT_FALSE(asked.notBefore.empty());
    EXPECT_FALSE(asked.notAfter.empty());
    EXPECT_EQ(asked.pem, identity.cert_pem);
    EXPECT_EQ(StoredFile(), identity.cert_pem) << "the server's own certificate, not its issuer";

    // The next login trusts the file without a question.
    session->Disconnect();
    // Same session and server after Disconnect: the count stays at one because the kept file now
    // matches the offered certificate.
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0) << LogText();
    EXPECT_TRUE(WaitForEvent(kEventSessionStarted, 2)) << LogText();
    EXPECT_EQ(recorder_->asked.size(), 1u);
}

TEST_F(SessionTrustTest, RefusedCertificateEndsTheLoginAndKeepsNothing) {
    ProsodyServer server(TlsOptions(self_signed_certificate("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeAskingSession(false);
    const std::string text = ServerText(server.tls_port());

    // A refusal makes Login fail at once with -1 and the no-server state, rather than reporting a
    // failure later.
    EXPECT_EQ(session->Login(text.c_str(), "alice", "secret", false), -1);
    EXPECT_EQ(session->GetLoginState(), MJabberSession::kLoginNoServer);
    ASSERT_EQ(recorder_->asked.size(), 1u);
    EXPECT_TRUE(recorder_->asked[0].certificate.selfSigned);
    // The refusal is logged before the general connect failure that follows from it.
    EXPECT_TRUE(LogInOrder({"certificate was refused", "Cannot connect to Jabber server '" + text}))
        << LogText();
    EXPECT_FALSE(FileExists());
    EXPECT_FALSE(LogHas("REQUESTING ROSTER")) << LogText();
}

TEST_F(SessionTrustTest, ChangedCertificateIsAskedAgainAndReplacesTheFile) {
    // Two calls give two different self-signed certificates for the same name, so the kept file no
    // longer matches the one offered.
    TestCertificate before = self_signed_certificate("localhost");
    ASSERT_TRUE(trust_store_write("localhost", before.cert_pem));
    TestCertificate now = self_signed_certificate("localhost");
    ProsodyServer server(TlsOptions(now));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeAskingSession(true);
    const std::string text = ServerText(server.tls_port());

    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0) << LogText();
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    ASSERT_EQ(recorder_->asked.size(), 1u);
    EXPECT_TRUE(recorder_->asked[0].changed);
    // The old file stays in place until the answer is known.
    EXPECT_EQ(recorder_->storedWhileAsked[0], before.cert_pem) << "kept until the answer";
    // Trusting overwrites the host's single file with the new certificate.
    EXPECT_EQ(StoredFile(), now.cert_pem);
}

// What trusting a file cannot cure is refused without a question.
struct NotAsked {
    const char* name;
    bool selfSigned;
    // A name other than localhost makes the certificate fail its name check whatever is kept.
    const char* certificateHost;
    // A negative day count gives a certificate that has already expired.
    int validDays;
};

class SessionNotAskedTest : public SessionTrustTest,
                            public ::testing::WithParamInterface<NotAsked> {};

// The scripted peer only completes TLS with the given identity. A refused login must leave no file
// and must not open a second connection.
TEST_P(SessionNotAskedTest, RefusedWithoutAQuestion) {
    const NotAsked& c = GetParam();
    TestCertificate identity = c.selfSigned ? self_signed_certificate(c.certificateHost)
                                            : stranger_.issue(c.certificateHost, c.validDays);
    ScriptedPeer peer([&](PeerLink& link) { link.accept_tls(identity); }, 3000);
    MJabberSession* session = MakeAskingSession(true);
    const std::string text = ServerText(peer.port());
    EXPECT_EQ(session->Login(text.c_str(), "alice", "secret", false), -1);
    EXPECT_TRUE(recorder_->asked.empty());
    EXPECT_TRUE(LogHas("certificate was refused")) << LogText();
    EXPECT_FALSE(FileExists());
    EXPECT_EQ(peer.connections(), 1);
}

// Each case's name field becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Certificates, SessionNotAskedTest,
    ::testing::Values(NotAsked{"ForAnotherName", false, "jabber.example.org", 2},
                      NotAsked{"SelfSignedForAnotherName", true, "jabber.example.org", 2},
                      NotAsked{"Expired", false, "localhost", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a person answers: without one (the default host) nothing is asked
// and nothing trusted.
TEST_F(SessionTrustTest, TheDefaultHostNeverTrusts) {
    // Silent implements only what the host interface requires and does not override
    // TrustCertificate, so the socket gets the default host's answer.
    struct Silent : MSessionHost {
        MConnectionSettings ConnectionSettings() override { return {}; }
        MJabberRoster* Roster() override { return nullptr; }
        std::string StatusText() override { return ""; }
        std::string StatusShow() override { return ""; }
        void Report(const SessionEvent&) override {}
    } silent;
    TestCertificate identity = self_signed_certificate("localhost");
    ScriptedPeer peer([&](PeerLink& link) { link.accept_tls(identity); }, 3000);
    // SecureConnectedSocket is called directly on a raw loopback socket, with no session around
    // it; the test closes the socket itself afterwards.
    int sock = connect_loopback(peer.port());
    ASSERT_GE(sock, 0);
    EXPECT_EQ(SecureConnectedSocket(sock, "localhost", &silent), SecureOutcome::Failed);
    net_close(sock);
    EXPECT_FALSE(FileExists());
}

// A handshake cut off or never answered (a STARTTLS peer that breaks off)
// is no certificate to judge: it fails without a question, within the
// handshake's time limit.
TEST_F(SessionTrustTest, ABrokenHandshakeIsNotAQuestion) {
    // A 700 ms limit lets the silent peer fail well inside the 3-second bound checked below; the
    // 10000 ms value is set again after the loop.
    secure_socket_set_handshake_timeout(700);
    MakeAskingSession(true);
    const std::vector<std::function<void(PeerLink&)>> peers = {
        [](PeerLink& link) {
            // Reads the client's first handshake data and hangs up, so the handshake is cut off
            // partway.
            link.read_some();
            link.close();
        },
        [](PeerLink& link) { link.read_until("never sent"); },
    };
    for (const auto& script : peers) {
        ScriptedPeer peer(script, 3000);
        int sock = connect_loopback(peer.port());
        ASSERT_GE(sock, 0);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(SecureConnectedSocket(sock, "localhost", recorder_), SecureOutcome::Failed);
        // The outcome must come from the handshake limit, not from the peer's own 3000 value.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        net_close(sock);
    }
    secure_socket_set_handshake_timeout(10000);
    EXPECT_TRUE(recorder_->asked.empty());
    EXPECT_FALSE(FileExists());
}

} // namespace
