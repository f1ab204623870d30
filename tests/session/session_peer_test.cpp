// The session against scripted servers that misbehave on purpose: no agents
// list in its several forms, garbage in the middle of the login, a server
// that closes, and a connect that is never answered.

#include "session_fixture.h"
#include "support/scripted_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using namespace palavero_test;

namespace {

// The server's opening of the stream, sent by each script once the client's opening has arrived.
const char kStreamHeader[] = "<?xml version='1.0'?><stream:stream "
                             "xmlns:stream='http://etherx.jabber.org/streams' "
                             "xmlns='jabber:client' from='localhost' id='s1'>";

// Everything one connection sent, gathered for the script to wait on.
class Transcript {
  public:
    // Keeps a reference to the link, so it must not outlive the link. All text received on the
    // link is gathered in all_.
    explicit Transcript(PeerLink& link) : link_(link) {}
    // Reads until `marker` has come after `from`; its position, or npos.
    size_t Await(const std::string& marker, size_t from = 0) {
        for (;;) {
            size_t at = all_.find(marker, from);
            if (at != std::string::npos)
                return at;
            std::string more = link_.read_some();
            if (more.empty())
                return std::string::npos;
            all_ += more;
        }
    }
    // The id of the first iq after `from` that carries `xmlns`.
    std::string IdOf(const std::string& xmlns, size_t from = 0) {
        size_t at = Await(xmlns + "'", from);
        if (at == std::string::npos)
            return "";
        size_t open = all_.rfind("<iq", at);
        std::smatch m;
        std::string tag = all_.substr(open, at - open);
        return std::regex_search(tag, m, std::regex("id='([^']*)'")) ? m[1].str() : "";
    }
    const std::string& All() const { return all_; }
    // Everything that arrives within `ms` (a client that is waiting for an
    // answer sends nothing but its keep-alive whitespace).
    std::string Settle(int ms) {
        std::string more;
        pollfd ready{link_.socket(), POLLIN, 0};
        while (::poll(&ready, 1, ms) > 0) {
            std::string got = link_.read_some();
            if (got.empty())
                break;
            more += got;
        }
        all_ += more;
        return more;
    }

  private:
    PeerLink& link_;
    std::string all_;
};

// The script's thread fills wire under the lock; the test reads it once the script has finished.
struct Shared {
    std::mutex lock;
    std::string wire;
};

// The four ways the scripted server treats the agents request.
enum class Agents { EmptyResult, ResultWithoutQuery, Error, Silence };

struct AgentsCase {
    const char* name;
    Agents answer;
};

class AgentsAnswerTest : public SessionTest, public ::testing::WithParamInterface<AgentsCase> {};

// Whatever the agents request gets, or if it gets nothing, the client must go on to ask for the
// roster once and then send its first presence, in that order.
TEST_P(AgentsAnswerTest, RosterAndPresenceFollowWhateverTheAgentsAnswer) {
    const Agents answer = GetParam().answer;
    // Held by both the script and the test, so the wire outlives whichever of them finishes first.
    auto shared = std::make_shared<Shared>();
    ScriptedPeer server([shared, answer](PeerLink& link) {
        Transcript t(link);
        // The client closed before opening its stream; there is nothing left to script.
        if (t.Await("<stream:stream") == std::string::npos)
            return;
        link.write(kStreamHeader);
        std::string login = t.IdOf("jabber:iq:auth");
        // Accepts the login unconditionally.
        link.write("<iq type='result' id='" + login + "'/>");
        std::string agents = t.IdOf("jabber:iq:agents");
        switch (answer) {
        case Agents::EmptyResult:
            link.write("<iq type='result' id='" + agents +
                       "'><query xmlns='jabber:iq:agents'/></iq>");
            break;
        case Agents::ResultWithoutQuery:
            link.write("<iq type='result' id='" + agents + "'/>");
            break;
        case Agents::Error:
            link.write("<iq type='error' id='" + agents +
                       "'><error code='501' type='cancel'><feature-not-implemented "
                       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
            break;
        // No answer at all. Only the client's agents time-out, 800 ms below, can move it on.
        case Agents::Silence:
            break;
        }
        // The roster answer carries one contact, bob.
        std::string roster = t.IdOf("jabber:iq:roster");
        link.write("<iq type='result' id='" + roster +
                   "'><query xmlns='jabber:iq:roster'><item jid='bob@localhost' "
                   "name='Bob' subscription='both'/></query></iq>");
        // The script waits for the client's first presence before it saves the transcript.
        t.Await("</presence>");
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->wire = t.All();
    });

    MJabberSession* session = MakeSession("alice", "127.0.0.1");
    // The other cases get 60 seconds, so they can only go on because of the answer itself.
    session->SetAgentsTimeout(answer == Agents::Silence ? 800 : 60000);
    const std::string text = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0);
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    ASSERT_TRUE(pump_until([&] { return server.wait_finished(1, 0); }, 15000));

    std::lock_guard<std::mutex> hold(shared->lock);
    const std::string& wire = shared->wire;
    size_t auth = wire.find("jabber:iq:auth");
    size_t agents = wire.find("jabber:iq:agents");
    size_t roster = wire.find("jabber:iq:roster");
    // A presence tag with no attributes: the first presence, as opposed to the unavailable one.
    size_t presence = wire.find("<presence>");
    ASSERT_NE(presence, std::string::npos) << wire;
    EXPECT_LT(auth, agents) << wire;
    EXPECT_LT(agents, roster) << wire;
    EXPECT_LT(roster, presence) << wire;
    // Searched from the first presence onward, so the status, show and priority must belong to
    // that stanza.
    EXPECT_NE(wire.find("<status>Be right back</status><show>away</show>"
                        "<priority>127</priority></presence>",
                        presence),
              std::string::npos)
        << wire;
    // One roster request: the answer to the agents request was not taken
    // for something else, nor did the time-out add a second.
    EXPECT_EQ(wire.find("jabber:iq:roster", roster + 1), std::string::npos) << wire;
    // None of these answers may show the user a box.
    EXPECT_TRUE(Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AgentsAnswerTest,
    ::testing::Values(AgentsCase{"EmptyResult", Agents::EmptyResult},
                      AgentsCase{"ResultWithoutQuery", Agents::ResultWithoutQuery},
                      AgentsCase{"Error", Agents::Error}, AgentsCase{"Silence", Agents::Silence}),
    [](const auto& info) { return std::string(info.param.name); });

// How the scripted server breaks off a login.
struct BrokenCase {
    const char* name;
    const char* afterHeader; // what the server sends once the login came; null: it closes
};

class BrokenServerTest : public SessionTest, public ::testing::WithParamInterface<BrokenCase> {};

// A server that sends garbage or closes during the login must end the reader, report the end, and
// leave no socket open.
TEST_P(BrokenServerTest, ReaderEndsAndNothingIsLeftOpen) {
    const char* afterHeader = GetParam().afterHeader;
    ScriptedPeer server([afterHeader](PeerLink& link) {
        Transcript t(link);
        if (t.Await("<stream:stream") == std::string::npos)
            return;
        link.write(kStreamHeader);
        t.Await("jabber:iq:auth");
        // With no text given, the server closes as soon as the login request has arrived.
        if (afterHeader)
            link.write(afterHeader);
        link.close();
    });
    // Counted before the session is made, so the count afterwards must come back to exactly this
    // number.
    int before = open_descriptor_count();
    MJabberSession* session = MakeSession("alice", "127.0.0.1");
    const std::string text = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0);
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded)) << LogText();
    EXPECT_TRUE(LogInOrder({"Connecting to Jabber server", "AUTHORIZING..."}));
    EXPECT_TRUE(pump_until([&] { return session->GetReaderState() == 0; }));
    EXPECT_FALSE(session->IsConnected());
    // The peer's end of the connection is a descriptor of this process too.
    ASSERT_TRUE(server.wait_finished(1));
    EXPECT_EQ(open_descriptor_count(), before);
    EXPECT_TRUE(Boxes().empty());
}

// Garbage first accepts the login, then sends text that is not XML.
INSTANTIATE_TEST_SUITE_P(
    Servers, BrokenServerTest,
    ::testing::Values(BrokenCase{"Garbage", "<iq type='result' id='1'/>&&<<>>not xml at all"},
                      BrokenCase{"ClosesMidLogin", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Who the login's refusal claims to come from.
struct RefusalCase {
    const char* name;
    const char* fromAttribute; // as the refusal carries it
    bool isTheLogin;           // the server refusing the login, not a gateway
};

class RefusalSenderTest : public SessionTest, public ::testing::WithParamInterface<RefusalCase> {};

// The same refusal of the login request ends the session only when it comes from no sender or from
// the server's own domain. A gateway's refusal must not end it.
TEST_P(RefusalSenderTest, OnlyTheServersOwnRefusalEndsTheSession) {
    const RefusalCase& c = GetParam();
    std::string from = c.fromAttribute;
    ScriptedPeer server([from](PeerLink& link) {
        Transcript t(link);
        if (t.Await("<stream:stream") == std::string::npos)
            return;
        link.write(kStreamHeader);
        std::string login = t.IdOf("jabber:iq:auth");
        // For example " from='msn.127.0.0.1'" follows the id attribute. The empty case adds no
        // sender at all.
        link.write("<iq type='error' id='" + login + "'" + from +
                   "><error code='401' type='auth'/></iq>");
        // Stays until the client goes.
        while (!link.read_some().empty()) {
        }
    });
    // Set so that a refusal can be seen clearing it, and a gateway's refusal can be seen leaving
    // it.
    host_->settings.loginOnStartup = 1;
    MJabberSession* session = MakeSession("alice", "127.0.0.1");
    const std::string text = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0);
    ASSERT_TRUE(WaitForLog("AUTHORIZING...")) << LogText();
    if (c.isTheLogin) {
        EXPECT_TRUE(WaitForEvent(kEventSessionEnded)) << LogText();
        EXPECT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(host_->settings.loginOnStartup, 0);
        EXPECT_TRUE(LogHas("AUTHORIZATION ERROR."));
    } else {
        // A gateway refusing its registration leaves the session up.
        pump_until([] { return false; }, 1000);
        EXPECT_EQ(host_->EventCount(kEventSessionEnded), 0);
        EXPECT_TRUE(session->IsConnected());
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(host_->settings.loginOnStartup, 1);
        EXPECT_FALSE(LogHas("AUTHORIZATION ERROR."));
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, RefusalSenderTest,
                         ::testing::Values(RefusalCase{"NoSender", "", true},
                                           RefusalCase{"TheServersDomain", " from='127.0.0.1'",
                                                       true},
                                           RefusalCase{"AGateway", " from='msn.127.0.0.1'", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the refusal's message box waits for the user, the window thread keeps
// serving messages and the keep-alive keeps writing, so the server does not
// take the silent client for gone.
TEST_F(SessionTest, KeepAliveGoesOnWhileTheRefusalBoxIsOpen) {
    // Incremented by the script's thread and read by the box hook on the window thread.
    std::atomic<int> keepAlivesAfterRefusal{0};
    ScriptedPeer server([&](PeerLink& link) {
        Transcript t(link);
        if (t.Await("<stream:stream") == std::string::npos)
            return;
        link.write(kStreamHeader);
        std::string login = t.IdOf("jabber:iq:auth");
        link.write("<iq type='error' id='" + login + "'><error code='401' type='auth'/></iq>");
        // Counting starts after the refusal, so keep-alives sent before it are not counted.
        size_t at = t.All().size();
        for (;;) {
            // Each keep-alive is counted once: `at` moves past its three characters before the
            // next search.
            size_t found = t.Await(" \t ", at);
            if (found == std::string::npos)
                return;
            ++keepAlivesAfterRefusal;
            at = found + 3;
        }
    });
    std::atomic<bool> served{false};
    // The hook runs where the box would be shown. Returning IDOK plays the user closing it.
    msgbox_set_hook([&](const MessageBoxInfo&) {
        // The user reads the box for a while; the window thread meanwhile
        // handles a message sent to it from another thread.
        std::thread other([&] { wnd_call_on_ui([&] { return intptr_t(served = true); }); });
        // Pumps inside the hook, as a modal box would, for up to 10 seconds, until both the call
        // has run and three keep-alives have arrived.
        bool alive = pump_until([&] { return served && keepAlivesAfterRefusal >= 3; }, 10000);
        other.join();
        EXPECT_TRUE(alive) << keepAlivesAfterRefusal.load();
        return IDOK;
    });
    MJabberSession* session = MakeSession("alice", "127.0.0.1");
    // One keep-alive every 100 ms, so three fit well within the hook's 10 second wait.
    session->SetKeepAliveInterval(100);
    const std::string text = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0);
    // The box is closed, then the session ends, in that order.
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded)) << LogText();
    EXPECT_TRUE(served);
    EXPECT_GE(keepAlivesAfterRefusal.load(), 3);
}

// A listener whose accept queue is full: further connects get no answer at
// all, as from a server behind a firewall that drops them.
class Blackhole {
  public:
    // Binding to port 0 lets the system choose a free loopback port, read back with getsockname.
    // Four non-blocking connects that are never accepted fill the queue allowed by a backlog of 0.
    // The sleep gives them time to settle.
    Blackhole() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Closing the fillers and the listener frees the port and the queued connections.
    ~Blackhole() {
        for (int s : fillers_)
            ::close(s);
        ::close(listener_);
    }
    // The port that the chosen address text uses.
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// The connect is never answered, so only the session's connect time-out can end it. Login must
// fail with the no-server state, start no reader, and log the setup hint.
TEST_F(SessionTest, UnansweredConnectGivesUpInBoundedTime) {
    Blackhole hole;
    host_->settings.loginOnStartup = 1;
    MJabberSession* session = MakeSession("alice", "127.0.0.1");
    // With 1500 ms, at least 1400 ms must pass, which leaves room for timer slack. Under 10
    // seconds shows the time-out cut the connect short.
    session->SetConnectTimeout(1500);
    const std::string text = "127.0.0.1:" + std::to_string(hole.port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session->Login(text.c_str(), "alice", "secret", false), -1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1400)) << "the connect was not left waiting";
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(session->GetLoginState(), MJabberSession::kLoginNoServer);
    // A connect that never completed leaves no reader behind.
    EXPECT_EQ(session->GetReaderState(), 0);
    EXPECT_TRUE(LogInOrder({"Connecting to Jabber server '" + text + "'...",
                            "Cannot connect to Jabber server '" + text + "'.",
                            "Check your settings by selecting \"Run Setup Wizard\" from the "
                            "\"Menu\" menu."}));
    EXPECT_FALSE(LogHas("SSL")) << "encryption was not asked for";
}

} // namespace

// Servers end a stream that asks for anything before the login is accepted:
// each request of the login waits for the answer to the one before. The
// session leaves with the unavailable presence, then the stream's close.
struct StepsCase {
    // Whether the login creates the account first.
    const char* name;
    bool createAccount;
};

class LoginStepsTest : public SessionTest, public ::testing::WithParamInterface<StepsCase> {};

// The server holds back its answers to the register and auth requests, then checks that nothing
// but whitespace came meanwhile. It also checks the login's order, and the unavailable presence
// before the stream's close.
TEST_P(LoginStepsTest, EachRequestWaitsForTheAnswerToTheOneBefore) {
    const bool create = GetParam().createAccount;
    struct Seen {
        std::mutex lock;
        // Anything received while an answer was being held back.
        std::string early; // what came while an answer was held back
        std::string wire;
        bool done = false;
    };
    auto seen = std::make_shared<Seen>();
    ScriptedPeer server([seen, create](PeerLink& link) {
        Transcript t(link);
        if (t.Await("<stream:stream") == std::string::npos)
            return;
        link.write(kStreamHeader);
        std::string early;
        // Before answering, it gathers whatever arrives for 400 ms. A keep-alive is only
        // whitespace; any '<' in that text would be a request sent too early.
        auto answerLater = [&](const std::string& id) {
            early += t.Settle(400);
            link.write("<iq type='result' id='" + id + "'/>");
        };
        // When creating, the register request must be answered before the login request may
        // follow.
        if (create)
            answerLater(t.IdOf("jabber:iq:register"));
        answerLater(t.IdOf("jabber:iq:auth"));
        std::string agents = t.IdOf("jabber:iq:agents");
        link.write("<iq type='result' id='" + agents + "'><query xmlns='jabber:iq:agents'/></iq>");
        std::string roster = t.IdOf("jabber:iq:roster");
        link.write("<iq type='result' id='" + roster + "'><query xmlns='jabber:iq:roster'/></iq>");
        // Waits for the client's close, so that the transcript includes the unavailable presence.
        t.Await("</stream:stream>");
        std::lock_guard<std::mutex> hold(seen->lock);
        seen->early = early;
        seen->wire = t.All();
        seen->done = true;
    });

    MJabberSession* session = MakeSession("alice", "127.0.0.1");
    session->SetAgentsTimeout(60000);
    const std::string text = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", create), 0);
    // The roster answer is awaited first, so Disconnect comes after a complete login.
    ASSERT_TRUE(pump_until([&] { return session->GetLoginStep() == LoginState::Online; }))
        << LogText();
    EXPECT_EQ(session->Disconnect(), 0);
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard<std::mutex> hold(seen->lock);
        return seen->done;
    })) << LogText();

    std::lock_guard<std::mutex> hold(seen->lock);
    // Keep-alive whitespace is allowed; any tag is a request sent before the answer came.
    EXPECT_EQ(seen->early.find('<'), std::string::npos)
        << "sent before the answer came: " << seen->early;
    const std::string& wire = seen->wire;
    const size_t auth = wire.find("jabber:iq:auth");
    ASSERT_NE(auth, std::string::npos) << wire;
    if (create) {
        EXPECT_LT(wire.find("jabber:iq:register"), auth) << wire;
        EXPECT_EQ(host_->AccountsCreated(), std::vector<std::string>{"alice@" + text});
        EXPECT_TRUE(LogInOrder({"AUTHORIZING...", "The new account was created.",
                                "REQUESTING ROSTER..."}));
    } else {
        EXPECT_EQ(wire.find("jabber:iq:register"), std::string::npos) << wire;
        EXPECT_TRUE(host_->AccountsCreated().empty());
    }
    // Searching past the first auth request shows that it was sent only once.
    EXPECT_EQ(wire.find("jabber:iq:auth", auth + 1), std::string::npos) << "logged in twice";
    const size_t presence = wire.find("<priority>127</priority>");
    // The unavailable presence must come after the first presence and before the stream's close.
    const size_t gone = wire.find("<presence type='unavailable'/>");
    const size_t close = wire.find("</stream:stream>");
    EXPECT_NE(presence, std::string::npos) << wire;
    EXPECT_LT(presence, gone) << wire;
    EXPECT_LT(gone, close) << wire;
}

INSTANTIATE_TEST_SUITE_P(Steps, LoginStepsTest,
                         ::testing::Values(StepsCase{"Login", false},
                                           StepsCase{"CreateThenLogin", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the answer to the login's own requests fails the login. A stray
// error that names the server, however it is dressed, is dropped; a stream
// error ends the stream and its words reach the log pane; a taken account
// name ends the creation with the account's message.
struct ErrorCase {
    // What the server does after the login, and what the test then expects to see.
    const char* name;
    const char* afterLogin; // what the server sends once the login is accepted
    bool refusesTheAccount; // answers the account request with a conflict instead
    const char* logLine;    // expected in the log pane ("" none)
    bool streamEnds;        // the session ends
    bool refused;           // ... as a refused login: the box, no more reconnecting
};

class LoginErrorTest : public SessionTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LoginErrorTest, OnlyTheLoginsOwnAnswerFailsIt) {
    // Copied by value so that the script's lambda holds its own copy.
    const ErrorCase c = GetParam();
    ScriptedPeer server([c](PeerLink& link) {
        Transcript t(link);
        if (t.Await("<stream:stream") == std::string::npos)
            return;
        link.write(kStreamHeader);
        // Refuses the register request with a conflict. The login request is never answered, and
        // the script then waits for the client to close.
        if (c.refusesTheAccount) {
            std::string id = t.IdOf("jabber:iq:register");
            link.write("<iq type='error' id='" + id +
                       "'><error code='409' type='cancel'><conflict "
                       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
            while (!link.read_some().empty()) {
            }
            return;
        }
        // Accepts the login, then sends the case's text.
        link.write("<iq type='result' id='" + t.IdOf("jabber:iq:auth") + "'/>");
        link.write(c.afterLogin);
        while (!link.read_some().empty()) {
        }
    });
    host_->settings.loginOnStartup = 1;
    MJabberSession* session = MakeSession("alice", "127.0.0.1");
    session->SetAgentsTimeout(60000);
    const std::string text = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", c.refusesTheAccount), 0);
    // An empty logLine means no line is awaited.
    if (*c.logLine) {
        ASSERT_TRUE(WaitForLog(c.logLine)) << LogText();
    }
    if (c.streamEnds) {
        EXPECT_TRUE(WaitForEvent(kEventSessionEnded)) << LogText();
        // Only a refused login clears the start-up login and shows one box. A stream error keeps
        // both as they were.
        EXPECT_EQ(host_->settings.loginOnStartup, c.refused ? 0 : 1);
        EXPECT_EQ(Boxes().size(), c.refused ? 1u : 0u);
        return;
    }
    // Serves the window thread for 700 ms, so that a wrongly failed login would show up in the
    // checks below.
    pump_until([] { return false; }, 700);
    EXPECT_EQ(host_->EventCount(kEventSessionEnded), 0) << LogText();
    EXPECT_TRUE(session->IsConnected());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(host_->settings.loginOnStartup, 1);
    EXPECT_FALSE(LogHas("AUTHORIZATION ERROR.")) << LogText();
}

// In the stream error case the text is sent escaped as &lt;b&gt;, so the log line expects it
// decoded as <b>.
INSTANTIATE_TEST_SUITE_P(
    Errors, LoginErrorTest,
    ::testing::Values(
        ErrorCase{"StrayMessageErrorFromTheServer",
                  "<message type='error' from='127.0.0.1'><error code='401' type='auth'>"
                  "<not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>",
                  false, "", false, false},
        ErrorCase{"StrayIqErrorWithoutSender",
                  "<iq type='error' id='9999'><error code='401' type='auth'/></iq>", false, "",
                  false, false},
        ErrorCase{"StreamErrorWithText",
                  "<stream:error><policy-violation xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                  "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>packet sent before "
                  "session start &lt;b&gt;</text></stream:error></stream:stream>",
                  false, "The server ended the connection: packet sent before session start <b>",
                  true, false},
        ErrorCase{"AccountNameTaken", "", true, "ERROR CREATING ACCOUNT.", true, true}),
    [](const auto& info) { return std::string(info.param.name); });
