// The standard login against a real server in its usual configuration:
// STARTTLS required, SASL only, no legacy login. The login must encrypt
// before anything of the account goes out, prove itself with SCRAM, bind
// its resource and then go on to the roster as the legacy login does.

#include "platform/net/secure_socket.h"
#include "session_fixture.h"
#include "support/loopback_relay.h"
#include "support/prosody_server.h"
#include "support/scripted_peer.h"
#include "support/test_ca.h"
#include "support/wait_for.h"

using namespace palavero_test;

namespace {

// What a stock server offers: encryption required, SASL, no legacy login.
ProsodyOptions StandardOptions(const CertificateFolder& files, const TestCertificate& identity) {
    // Stock Prosody options with the older login turned off; the issued certificate and key are
    // written into `files` and what `write` returns is handed to the server, so the folder must
    // outlive the server.
    ProsodyOptions options;
    options.legacy_auth = false;
    options.stock_login = true;
    options.tls_certificate_file = files.write("server.crt", identity.cert_pem);
    options.tls_key_file = files.write("server.key", identity.key_pem);
    return options;
}

// Each test trusts only certificates issued by `ca_`, because SetUp writes its certificate into
// `trusted_` and points the secure socket at that folder; `useSasl` is on, so the standard login
// is tried first. TearDown clears the trust folder only after the base fixture has torn down.
class StandardLoginTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        trusted_.write("ca.pem", ca_.cert_pem());
        secure_socket_set_trust_folder(trusted_.path().c_str());
        host_->settings.useSasl = 1;
    }
    void TearDown() override {
        SessionTest::TearDown();
        secure_socket_set_trust_folder(nullptr);
    }
    // The client-to-server port, where the stream starts in the clear and STARTTLS must secure it,
    // unlike `tls_port`, which speaks TLS from the first byte.
    static std::string ServerText(const ProsodyServer& server) {
        return "localhost:" + std::to_string(server.c2s_port());
    }

    TestCa ca_;
    CertificateFolder trusted_;
    CertificateFolder files_;
};

// Connecting to the plain port, the session can only report `IsEncrypted` if it ran STARTTLS;
// `pump_until` then polls for up to 15000 ms until the login step is Online.
TEST_F(StandardLoginTest, StartTlsThenScramThenBindReachesTheRoster) {
    ProsodyServer server(StandardOptions(files_, ca_.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeSession();
    ASSERT_EQ(session->Login(ServerText(server).c_str(), "alice", "secret", false), 0) << LogText();
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    EXPECT_TRUE(session->IsEncrypted());
    EXPECT_TRUE(pump_until([&] { return session->GetLoginStep() == LoginState::Online; }, 15000))
        << LogText();
}

// With `encryptSessions` set and the TLS port, the socket is secured before the stream opens, so
// the server's STARTTLS offer is not needed to reach Online.
TEST_F(StandardLoginTest, DirectTlsThenScramNeedsNoStartTls) {
    ProsodyServer server(StandardOptions(files_, ca_.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    host_->settings.encryptSessions = 1;
    MJabberSession* session = MakeSession();
    const std::string text = "localhost:" + std::to_string(server.tls_port());
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0) << LogText();
    EXPECT_TRUE(pump_until([&] { return session->GetLoginStep() == LoginState::Online; }, 15000))
        << LogText();
}

// No account for carol is added to the server: the `true` passed to `Login` must register it
// first, and the host must record exactly one created account.
TEST_F(StandardLoginTest, NewAccountIsRegisteredInBandThenLoggedIn) {
    ProsodyServer server(StandardOptions(files_, ca_.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    MJabberSession* session = MakeSession("carol");
    ASSERT_EQ(session->Login(ServerText(server).c_str(), "carol", "n3w-pass", true), 0)
        << LogText();
    EXPECT_TRUE(pump_until([&] { return session->GetLoginStep() == LoginState::Online; }, 15000))
        << LogText();
    EXPECT_EQ(host_->AccountsCreated().size(), 1u);
}

// `Login` still returns 0 with a bad password, because the refusal arrives later from the server;
// the test waits for a box to be shown, then checks the step is Failed and that the refusal did
// not start the fallback to another login.
TEST_F(StandardLoginTest, WrongPasswordIsARefusedLoginNotAFallback) {
    ProsodyServer server(StandardOptions(files_, ca_.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeSession();
    ASSERT_EQ(session->Login(ServerText(server).c_str(), "alice", "wrong", false), 0);
    ASSERT_TRUE(pump_until([&] { return !Boxes().empty(); }, 15000)) << LogText();
    EXPECT_EQ(session->GetLoginStep(), LoginState::Failed);
    EXPECT_FALSE(LogHas("trying the standard"));
}

// With the setting off, as it is on a fresh device, a server that does not
// offer the legacy login gets the standard one once, and the setting is
// stored on.
TEST_F(StandardLoginTest, LegacyLoginRefusedFallsBackOnceAndKeepsTheSwitch) {
    // `useSasl` is 0 here, so the older login is tried first; this server does not offer it, which
    // has to lead to exactly one switch to the standard login.
    ProsodyServer server(StandardOptions(files_, ca_.issue("localhost")));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    host_->settings.useSasl = 0;
    MJabberSession* session = MakeSession();
    ASSERT_EQ(session->Login(ServerText(server).c_str(), "alice", "secret", false), 0);
    EXPECT_TRUE(pump_until([&] { return session->GetLoginStep() == LoginState::Online; }, 20000))
        << LogText();
    EXPECT_TRUE(session->IsEncrypted());
    EXPECT_TRUE(WaitForLog("is now on")) << LogText();
    EXPECT_TRUE(LogInOrder(
        {"trying the standard", "REQUESTING ROSTER...", "\"Use SASL authentication\" is now on"}))
        << LogText();
    EXPECT_EQ(host_->settings.useSasl, 1);
    // A freshly constructed `MSettings` reads what was stored, proving that the switch outlives
    // this session.
    EXPECT_EQ(MSettings().useSasl, 1); // stored, for the next start
    EXPECT_TRUE(Boxes().empty());
}

// Counts matches by restarting the search one character past each hit, so overlaps count too: "aa"
// in "aaa" gives 2.
int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A managed stream: a line leaves the lasting queue only when the server
// acknowledged it, and a cut connection is resumed, so each line reaches
// the contact exactly once, also the one written just as the line broke.
TEST_F(StandardLoginTest, CutConnectionIsResumedAndEachLineArrivesOnce) {
    // bob's `WatchingClient` uses the older login in the clear, so this server also allows
    // unencrypted plain login, while alice still goes through the standard one.
    ProsodyOptions options = StandardOptions(files_, ca_.issue("localhost"));
    // The contact logs in the older way, in clear, on loopback.
    options.legacy_auth = true;
    options.extra_config += "c2s_require_encryption = false\nallow_unencrypted_plain_auth = true\n";
    ProsodyServer server(options);
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    ASSERT_TRUE(server.add_account("bob", "pw")) << server.error();
    WatchingClient bob(server.jid_text("bob", "desk"), "pw");
    ASSERT_TRUE(pump_until([&] { return bob.Announced(); }, 15000));

    // alice reaches the server only through this relay, so `Pause` can cut her connection while
    // bob's link and the server stay up.
    Relay relay(server.c2s_port());
    ASSERT_TRUE(relay.Up());
    const std::string text = "localhost:" + std::to_string(relay.port());
    MJabberSession* session = MakeSession();
    auto online = [&] { return session->GetLoginStep() == LoginState::Online; };
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0);
    ASSERT_TRUE(pump_until(online, 15000)) << LogText();

    // A return of 0 means the line was written at once rather than kept; it still stays in the
    // waiting list until the server acknowledges it.
    ASSERT_EQ(session->SendChatMessage("bob@localhost", nullptr, "line one"), 0);
    ASSERT_TRUE(bob.WaitFor({"line one"})) << bob.All();
    // Acknowledged, so no longer kept.
    EXPECT_TRUE(pump_until([&] { return session->WaitingMessages().empty(); }, 10000));

    // Written as the connection breaks: the server may or may not have it.
    ASSERT_EQ(session->SendChatMessage("bob@localhost", nullptr, "line two"), 0);
    // The relay is paused right after "line two" is written, so that line may or may not have
    // reached the server before the link broke.
    relay.Pause();
    ASSERT_TRUE(pump_until([&] { return !online(); }, 15000));
    // Once the session is no longer Online, a new line returns 1: it is kept for the next login.
    EXPECT_EQ(session->SendChatMessage("bob@localhost", nullptr, "line three"), 1); // kept
    relay.Resume();

    // The second login goes through the same relay; resuming the stream must deliver "line three"
    // and must neither drop nor repeat "line two".
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0);
    ASSERT_TRUE(pump_until(online, 15000)) << LogText();
    ASSERT_TRUE(bob.WaitFor({"line three"})) << bob.All();
    EXPECT_TRUE(pump_until([&] { return session->WaitingMessages().empty(); }, 10000));
    // The predicate is always false, so this only keeps pumping for 1000 ms to give a late
    // duplicate time to arrive.
    pump_until([] { return false; }, 1000); // a doubled line would come now
    const std::string seen = bob.All();
    EXPECT_EQ(Occurrences(seen, "line one"), 1) << seen;
    EXPECT_EQ(Occurrences(seen, "line two"), 1) << seen;
    EXPECT_EQ(Occurrences(seen, "line three"), 1) << seen;
    // Resumed, not a new session: the roster was asked for once.
    EXPECT_EQ(Occurrences(LogText(), "REQUESTING ROSTER..."), 1) << LogText();
}

// The server forgot the stream (it restarted): the resume is refused and a
// full login follows on the same connection.
TEST_F(StandardLoginTest, RefusedResumeBecomesAFullLogin) {
    // Restarting the server drops its record of the stream, so the later resume is refused; the
    // server log must show the client's `<resume` attempt, and the roster is requested a second
    // time.
    ProsodyOptions options = StandardOptions(files_, ca_.issue("localhost"));
    ProsodyServer server(options);
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeSession();
    auto online = [&] { return session->GetLoginStep() == LoginState::Online; };
    ASSERT_EQ(session->Login(ServerText(server).c_str(), "alice", "secret", false), 0);
    ASSERT_TRUE(pump_until(online, 15000)) << LogText();
    ASSERT_TRUE(server.restart()) << server.error();
    ASSERT_TRUE(pump_until([&] { return !online(); }, 15000));

    ASSERT_EQ(session->Login(ServerText(server).c_str(), "alice", "secret", false), 0);
    ASSERT_TRUE(pump_until(online, 15000)) << LogText();
    EXPECT_EQ(Occurrences(LogText(), "REQUESTING ROSTER..."), 2) << LogText();
    EXPECT_NE(read_text(server.log_file()).find("<resume"), std::string::npos);
}

// Servers that misbehave in each step after the stream opened. None may
// see the password, none may hang the login, and the log says why.
TEST_F(StandardLoginTest, MisbehavingServerEndsTheLoginWithAReason) {
    // One scripted peer per case drives the login to a different failure after the stream header;
    // each case names the log text it expects.
    const TestCertificate identity = ca_.issue("localhost");
    const std::string header =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost' "
        "version='1.0'>";
    const std::string tlsOffer = "<stream:features><starttls "
                                 "xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>";
    // Splits a space-separated list into mechanism elements: "DIGEST-MD5 X-FOO" gives one element
    // at 0..10 and one at 11..16, after which `at` is 17 and the loop ends.
    auto mechanisms = [](const std::string& names) {
        std::string list;
        for (std::size_t at = 0; at < names.size();) {
            std::size_t end = names.find(' ', at);
            end = end == std::string::npos ? names.size() : end;
            list += "<mechanism>" + names.substr(at, end - at) + "</mechanism>";
            at = end + 1;
        }
        return "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + list +
               "</mechanisms></stream:features>";
    };
    // After the secured stream's header: what the server does.
    using Act = std::function<void(PeerLink&)>;
    // `plainOnly`, `refuseTls` and `cutTls` each end the script before TLS is set up, so `secured`
    // is null in those cases and is only called once the encrypted stream's header has been
    // written.
    struct Case {
        const char* what;
        bool plainOnly; // no STARTTLS offered at all
        bool refuseTls;
        bool cutTls;
        Act secured;
        const char* logged;
    } cases[] = {
        {"no encryption offered", true, false, false, nullptr, "does not offer encryption"},
        {"STARTTLS refused", false, true, false, nullptr, "refused to start encryption"},
        {"STARTTLS cut mid-handshake", false, false, true, nullptr,
         "The encrypted connection could not be made"},
        {"only unknown mechanisms", false, false, false,
         [&](PeerLink& link) { link.write(mechanisms("DIGEST-MD5 X-FOO")); },
         "no login mechanism this program supports"},
        {"iteration count zero", false, false, false,
         [&](PeerLink& link) {
             link.write(mechanisms("SCRAM-SHA-1"));
             const std::string auth = link.read_until("</auth>");
             // A fixed challenge is written whatever the client's first message held; reading up
             // to `</auth>` only consumes that message.
             link.write("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                        std::string("cj1hYmMsYz1iaXdzLHM9UVNYQ1IrUTZzZWs4YmY5MixpPTA=") +
                        "</challenge>");
         },
         "iteration count"},
        {"silent after the first SASL message", false, false, false,
         [&](PeerLink& link) {
             link.write(mechanisms("SCRAM-SHA-256"));
             link.read_until("</auth>");
             link.read_some(); // says nothing more until the client gives up
         },
         "did not finish the login within 3 seconds"},
        {"bind refused", false, false, false,
         [&](PeerLink& link) {
             link.write(mechanisms("PLAIN"));
             link.read_until("</auth>");
             link.write("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
             link.read_until("version='1.0'>");
             link.write(header + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                 "</stream:features>");
             const std::string bind = link.read_until("</iq>");
             // Skips the four characters of `id='` and copies up to the next quote, so the error
             // answers the client's own bind request id.
             const std::size_t at = bind.find("id='") + 4;
             link.write("<iq type='error' id='" + bind.substr(at, bind.find('\'', at) - at) +
                        "'><error type='cancel'><not-allowed "
                        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
         },
         "refused to bind the resource"},
        {"success without the server's proof", false, false, false,
         [&](PeerLink& link) {
             link.write(mechanisms("SCRAM-SHA-1"));
             link.read_until("</auth>");
             link.write("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
         },
         "could not prove that it knows the password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string seen;
        std::mutex seenLock;
        // The peer's script runs apart from the test body, so `seen` is only touched under
        // `seenLock`; `keep` records the client traffic the script reads outside each case's own
        // steps.
        ScriptedPeer server([&](PeerLink& link) {
            auto keep = [&](const std::string& text) {
                std::lock_guard<std::mutex> hold(seenLock);
                seen += text;
            };
            keep(link.read_until("version='1.0'>"));
            if (c.plainOnly) {
                link.write(header + mechanisms("PLAIN SCRAM-SHA-1"));
                keep(link.read_some());
                return;
            }
            link.write(header + tlsOffer);
            // Reads the client's STARTTLS request, a self-closing element.
            keep(link.read_until("/>"));
            if (c.refuseTls) {
                link.write("<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:stream>");
                return;
            }
            link.write("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
            if (c.cutTls) {
                link.close();
                return;
            }
            // If the handshake fails, the peer simply ends and the client must report it.
            if (!link.accept_tls(identity))
                return;
            keep(link.read_until("version='1.0'>"));
            link.write(header);
            c.secured(link);
            keep(link.read_some());
        });
        // The base fixture is rebuilt for every case, so each login starts with a new session;
        // that is why `useSasl` is set again afterwards.
        SessionTest::TearDown();
        SessionTest::SetUp();
        host_->settings.useSasl = 1;
        MJabberSession* session = MakeSession();
        session->SetConnectTimeout(5000);
        // The 3000 ms login limit is what the silent-server case expects to be named in its log
        // line.
        session->SetLoginTimeout(3000);
        const std::string text = "localhost:" + std::to_string(server.port());
        ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0) << LogText();
        EXPECT_TRUE(WaitForLog(c.logged)) << LogText();
        EXPECT_TRUE(
            pump_until([&] { return session->GetLoginStep() == LoginState::Failed; }, 15000))
            << LoginStateName(session->GetLoginStep());
        std::lock_guard<std::mutex> hold(seenLock);
        // The password must not appear among the recorded bytes, neither as it stands nor in the
        // encoded form the PLAIN login would send.
        EXPECT_EQ(seen.find("secret"), std::string::npos);
        EXPECT_EQ(seen.find("AGFsaWNlAHNlY3JldA"), std::string::npos); // PLAIN's base64
    }
}

} // namespace
