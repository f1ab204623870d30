// Logins against a real Jabber server: the log lines, the started and ended
// events, the first presence and the queue flush after the roster, refused
// logins, account creation, a server that goes away, and a login that
// follows a disconnect while the old reader waits for the window thread.

#include "session_fixture.h"
#include "support/prosody_server.h"

#include <mutex>
#include <variant>

using namespace palavero_test;

namespace {

// Adds one helper to the shared session fixture, used by every login test here.
class SessionLoginTest : public SessionTest {
  protected:
    // Builds the address the session is given, for example port 5222 gives "localhost:5222". The
    // same text appears in the expected log lines, so the two must match character for character.
    std::string ServerText(const ProsodyServer& server) {
        return "localhost:" + std::to_string(server.c2s_port());
    }
};

// Checks a whole accepted login: the log lines in order, the started event, one first presence
// that carries the status chosen offline, the queued message, a message sent online, and a clean
// close.
TEST_F(SessionLoginTest, LoginLogsItsStepsAnnouncesPresenceAndFlushesTheQueue) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    // A second resource of alice logs in first, so it receives alice's presence broadcasts.
    // Waiting for its own presence makes sure it is online before the session starts.
    WatchingClient watcher(server.jid_text("alice", "Watcher"), "secret");
    ASSERT_TRUE(watcher.WaitFor({"<presence", "alice@localhost/Watcher"})) << watcher.All();

    MJabberSession* session = MakeSession();
    // The server has no agents list: its refusal, not a time-out, leads on.
    session->SetAgentsTimeout(60000);
    // Written while offline: queued, and delivered after the next roster.
    EXPECT_EQ(session->SendChatMessage("alice@localhost/Watcher", "chat", "written offline"), 1);
    // A status chosen while offline goes out with the first presence, once.
    session->SendPresence("Be right back", "away");

    const std::string text = ServerText(server);
    // A return of 0 means the connection was made, not that the login was accepted. Authorizing
    // and the roster follow on the reader and are waited for below.
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0);
    // No failure is recorded yet. Compare kLoginNoServer after a login that finds no server.
    EXPECT_EQ(session->GetLoginState(), 0);
    EXPECT_FALSE(session->IsEncrypted());
    EXPECT_EQ(session->GetUserName(), "alice");

    // WaitForLog serves the window thread until the line appears. LogInOrder then checks that the
    // three steps were logged in this order.
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    EXPECT_TRUE(LogInOrder({"Connecting to Jabber server '" + text + "'...", "AUTHORIZING...",
                            "REQUESTING ROSTER..."}));
    EXPECT_TRUE(WaitForEvent(kEventSessionStarted));

    // The first presence carries the host's status, then the queued message.
    EXPECT_TRUE(
        watcher.WaitFor({"<presence", "alice@localhost/Palavero", "<status>Be right back</status>",
                         "<show>away</show>", "<priority>127</priority>"}))
        << watcher.All();
    EXPECT_TRUE(watcher.WaitFor({"<message", "<body>written offline</body>"})) << watcher.All();
    // Gives a second presence, if one were sent, time to arrive before the count below, so the
    // count of 1 really means "once".
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(watcher.Count({"<presence", "alice@localhost/Palavero"}), 1) << watcher.All();
    EXPECT_TRUE(session->IsConnected());
    EXPECT_EQ(session->GetReaderState(), MJabberSession::kReaderRunning);
    // The session is still up, so no end may have been reported yet.
    EXPECT_EQ(host_->EventCount(kEventSessionEnded), 0);

    // Sent while connected: goes out at once.
    EXPECT_EQ(session->SendChatMessage("alice@localhost/Watcher", "chat", "written online"), 0);
    EXPECT_TRUE(watcher.WaitFor({"<body>written online</body>"})) << watcher.All();

    // The ended event comes first. The reader's state falls to 0 only while the window thread is
    // pumped.
    EXPECT_EQ(session->Disconnect(), 0);
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded));
    EXPECT_TRUE(pump_until([&] { return session->GetReaderState() == 0; }));
    EXPECT_FALSE(session->IsConnected());
    // A clean run shows no message box.
    EXPECT_TRUE(Boxes().empty());
}

// One refused login: how the server words its error, whether an account is to be created, the log
// lines expected in order, and the text of the single box.
struct RefusedLogin {
    const char* name;
    bool legacyErrorCodes; // numeric codes, or only the named condition
    bool createAccount;
    std::vector<std::string> lines;
    const char16_t* boxText;
};

class RefusedLoginTest : public SessionLoginTest,
                         public ::testing::WithParamInterface<RefusedLogin> {};

// Each case logs in with a wrong password against a running server and expects a warning box and
// no more automatic logins.
TEST_P(RefusedLoginTest, TellsTheUserStopsReconnectingAndCloses) {
    const RefusedLogin& c = GetParam();
    ProsodyOptions options;
    options.legacy_error_codes = c.legacyErrorCodes;
    ProsodyServer server(options);
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    // Set beforehand, so that the refusal can be seen clearing it to 0.
    host_->settings.loginOnStartup = 1;

    MJabberSession* session = MakeSession();
    // With createAccount set, "alice" already exists, so the creation is what gets refused.
    ASSERT_EQ(session->Login(ServerText(server).c_str(), "alice", "wrong", c.createAccount), 0);
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded)) << LogText();
    EXPECT_TRUE(LogInOrder(c.lines));

    // The wrong password leads to exactly one box, owned by the log window.
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << LogText();
    EXPECT_EQ(boxes[0].text, c.boxText);
    EXPECT_EQ(boxes[0].caption, u"Palavero");
    // Only the icon bits are compared, so the box may carry any other flags.
    EXPECT_EQ(boxes[0].flags & MB_ICONMASK, uint32_t(MB_ICONWARNING));
    EXPECT_EQ(boxes[0].owner, log_->Hwnd());
    EXPECT_EQ(host_->settings.loginOnStartup, 0);
    EXPECT_FALSE(session->IsConnected());
    // Nothing but the refused request went out: no roster was asked for.
    EXPECT_FALSE(LogHas("REQUESTING ROSTER..."));
}

const char16_t kAuthBox[] =
    u"Error logging onto your account. Please make sure your password and username are correct.";
const char16_t kAccountBox[] = u"Error creating new account. The specified account name may "
                               u"already be in use. Please choose a different username.";

// The lambda turns each case's name into the test's name. LogInOrder checks only the listed lines,
// so the NumericCode case asks for fewer lines than NamedCondition.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLoginTest,
    ::testing::Values(RefusedLogin{"NamedCondition",
                                   false,
                                   false,
                                   {"AUTHORIZING...", "AUTHORIZATION ERROR.",
                                    "CHECK USERNAME AND PASSWORD.", "Please run the Setup Wizard"},
                                   kAuthBox},
                      RefusedLogin{"NumericCode",
                                   true,
                                   false,
                                   {"AUTHORIZATION ERROR.", "CHECK USERNAME AND PASSWORD."},
                                   kAuthBox},
                      RefusedLogin{"AccountTaken",
                                   false,
                                   true,
                                   {"ERROR CREATING ACCOUNT.",
                                    "THE SPECIFIED ACCOUNT NAME MAY ALREADY BE IN USE.",
                                    "Please run the Setup Wizard"},
                                   kAccountBox}),
    [](const auto& info) { return std::string(info.param.name); });

// No account is added to the server beforehand: the session has to create carol's account itself
// before it can log in.
TEST_F(SessionLoginTest, CreatesTheAccountAndLogsIntoIt) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();

    MJabberSession* session = MakeSession("carol");
    ASSERT_EQ(session->Login(ServerText(server).c_str(), "carol", "fresh-pass", true), 0);
    // The creating flag is already set when Login returns, before the reader has sent anything.
    EXPECT_TRUE(session->IsCreatingAccount());
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    EXPECT_TRUE(Boxes().empty()) << LogText();
    session->Disconnect();
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded));

    // The account exists now: an ordinary login with its password works.
    WatchingClient check(server.jid_text("carol", "Check"), "fresh-pass");
    EXPECT_TRUE(check.WaitFor({"<presence", "carol@localhost/Check"})) << check.All();
}

// The server goes away after the login is accepted. The reader must notice this, report the end,
// stop, and leave the next login to fail cleanly.
TEST_F(SessionLoginTest, ServerStoppedUnderTheClientEndsTheReader) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeSession();
    ASSERT_EQ(session->Login(ServerText(server).c_str(), "alice", "secret", false), 0);
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    ASSERT_TRUE(WaitForEvent(kEventSessionStarted));

    server.stop();
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded));
    EXPECT_TRUE(pump_until([&] { return session->GetReaderState() == 0; }));
    EXPECT_FALSE(session->IsConnected());
    // The next login finds no server and says so.
    EXPECT_EQ(session->Login(ServerText(server).c_str(), "alice", "secret", false), -1);
    EXPECT_EQ(session->GetLoginState(), MJabberSession::kLoginNoServer);
    EXPECT_TRUE(LogHas("Cannot connect to Jabber server"));
}

// Login is called from a second thread while this thread pumps window messages, as a reconnect
// would do. A disconnect followed by a login is then also run from that thread.
TEST_F(SessionLoginTest, LoginFromAnotherThreadWhileTheWindowThreadRuns) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeSession();
    // As the reconnect thread does; this thread goes on serving the windows.
    std::atomic<int> result{99};
    std::thread reconnect(
        [&] { result = session->Login(ServerText(server).c_str(), "alice", "secret", false); });
    // This thread is joined only once the result has changed. Until then it keeps serving the
    // window thread, for up to 30 seconds.
    EXPECT_TRUE(pump_until([&] { return result != 99; }, 30000));
    reconnect.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    EXPECT_TRUE(WaitForEvent(kEventSessionStarted));

    // Once more from that thread: the previous reader is waited for off the
    // window thread too.
    result = 99;
    std::thread again([&] {
        session->Disconnect();
        result = session->Login(ServerText(server).c_str(), "alice", "secret", false);
    });
    EXPECT_TRUE(pump_until([&] { return result != 99; }, 30000));
    again.join();
    EXPECT_EQ(result, 0);
    // This end event belongs to the first session, closed by the Disconnect in the thread.
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded));
    // Each accepted login reports one start, so two starts mean the second login got through as
    // well.
    EXPECT_TRUE(pump_until([&] { return host_->EventCount(kEventSessionStarted) == 2; }));
}

// Disconnect and Login follow each other with no pumping in between. Login itself must then serve
// the messages that the first reader is waiting on, or the first reader never ends.
TEST_F(SessionLoginTest, LoginAfterDisconnectServesTheOldReadersWindowMessages) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    MJabberSession* session = MakeSession();
    // The label names this test.
    Watchdog watchdog(std::chrono::seconds(90), "login after disconnect");

    ASSERT_EQ(session->Login(ServerText(server).c_str(), "alice", "secret", false), 0);
    // Not serving the window thread: the reader is soon stuck writing
    // "AUTHORIZING..." into the log pane, which only this thread can do.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The reader is still blocked on the log pane, so the line has not been written yet.
    EXPECT_FALSE(LogHas("AUTHORIZING..."));

    session->Disconnect();
    ASSERT_EQ(session->Login(ServerText(server).c_str(), "alice", "secret", false), 0);
    // The first reader ends only after Login has served its pending log write.
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded)); // the first reader's end
    ASSERT_TRUE(WaitForLog("REQUESTING ROSTER...")) << LogText();
    EXPECT_TRUE(pump_until([&] { return host_->EventCount(kEventSessionStarted) == 2; }));
    EXPECT_EQ(session->GetReaderState(), MJabberSession::kReaderRunning);
    EXPECT_TRUE(session->IsConnected());
    EXPECT_TRUE(Boxes().empty()) << LogText();
}

// The host the session sees, recording the login's states on their way to
// the presenter.
class StateRecorder : public MSessionHost {
  public:
    // Holds a reference to the presenter, which must outlive this recorder. Every call is
    // forwarded to it.
    explicit StateRecorder(MSessionHost& inner) : inner_(inner) {}
    MConnectionSettings ConnectionSettings() override { return inner_.ConnectionSettings(); }
    MJabberRoster* Roster() override { return inner_.Roster(); }
    std::string StatusText() override { return inner_.StatusText(); }
    std::string StatusShow() override { return inner_.StatusShow(); }
    // Only LoginProgress events are recorded. Every event, recorded or not, is still passed on
    // unchanged, so the presenter behaves as without the recorder.
    void Report(const SessionEvent& event) override {
        if (auto* progress = std::get_if<LoginProgress>(&event)) {
            // Report runs on the reader's thread while the test thread reads States, so both take
            // the lock.
            std::lock_guard<std::mutex> hold(lock_);
            states_.push_back(LoginStateName(progress->state));
        }
        inner_.Report(event);
    }
    // Returns a copy taken under the lock, so the caller can compare it while the reader goes on
    // appending.
    std::vector<std::string> States() {
        std::lock_guard<std::mutex> hold(lock_);
        return states_;
    }

  private:
    MSessionHost& inner_;
    std::mutex lock_;
    std::vector<std::string> states_;
};

// One login and the states it must pass through, checked by name.
struct StatesCase {
    const char* name;
    const char* password;
    bool serverUp;
    // What Login itself returns: 0 if it connected, -1 if it did not.
    int loginResult;
    std::vector<std::string> states; // in order, up to where the login settles
    const char* settled;             // the state it settles in
    // What GetLoginState reports once the login has settled.
    int loginState;
};

class LoginStatesTest : public SessionLoginTest,
                        public ::testing::WithParamInterface<StatesCase> {};

// Puts a StateRecorder between the session and the presenter, then checks the exact list of
// reported states, the step the login settles in, and the step left after Disconnect.
TEST_P(LoginStatesTest, TheLoginPassesItsStatesInOrder) {
    const StatesCase& c = GetParam();
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    const std::string text = ServerText(server);
    // The address text is kept from before the stop, so the NoServer case connects to a port where
    // nothing listens.
    if (!c.serverUp)
        server.stop();
    // The session is built by hand rather than with MakeSession, so that the recorder can be its
    // host.
    presenter_ = new MSessionPresenter(*host_);
    StateRecorder recorder(*presenter_);
    // Also kept in session_ for the fixture. It is deleted and cleared at the end of this test.
    auto* session = new MJabberSession(&recorder, "alice", "localhost", "Palavero", "");
    session_ = session;
    // Prosody has no agents list, so its refusal, not this time-out, moves the Accepted case on to
    // the roster.
    session->SetAgentsTimeout(60000);
    ASSERT_EQ(session->Login(text.c_str(), "alice", c.password, false), c.loginResult);
    // Waits for at least as many states as expected. The equality below then also fails on any
    // extra state.
    EXPECT_TRUE(pump_until([&] { return recorder.States().size() >= c.states.size(); }))
        << LogText();
    EXPECT_EQ(recorder.States(), c.states) << LogText();
    EXPECT_TRUE(pump_until(
        [&] { return LoginStateName(session->GetLoginStep()) == std::string(c.settled); }));
    EXPECT_EQ(session->GetLoginState(), c.loginState);

    // Closing leads back to Idle, unless the login failed: that stays said.
    session->Disconnect();
    EXPECT_TRUE(pump_until([&] { return session->GetReaderState() == 0; }));
    // Accepted expects Idle after the close; Refused and NoServer expect Failed to stay.
    const std::string after = c.settled == std::string("Online") ? "Idle" : c.settled;
    EXPECT_EQ(LoginStateName(session->GetLoginStep()), after);
    delete session;
    session_ = nullptr;
}

// Only NoServer makes Login itself return -1. Refused connects, so Login returns 0 and the failure
// comes later on the reader.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginStatesTest,
    ::testing::Values(
        StatesCase{"Accepted",
                   "secret",
                   true,
                   0,
                   {"Connecting", "StreamOpen", "Authenticating", "AgentsRequested",
                    "RosterRequested", "Online"},
                   "Online",
                   0},
        StatesCase{"Refused",
                   "wrong",
                   true,
                   0,
                   {"Connecting", "StreamOpen", "Authenticating", "Failed"},
                   "Failed",
                   0},
        StatesCase{"NoServer", "secret", false, -1, {"Connecting", "Failed"}, "Failed", 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
