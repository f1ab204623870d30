// What incoming stanzas do: messages into the right chat panes, the roster
// result and pushes into the model, presence and subscriptions, headlines,
// the remote-address request, a flood, and stanzas that must be dropped.
// Against a real Prosody with plain second clients.

#include <gtest/gtest.h>

#include "dispatch_fixture.h"
#include "platform/core/wide_text.h"
#include "support/loopback_relay.h"
#include "support/prosody_server.h"

using palavero_test::ProsodyServer;

namespace {

class DispatchTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        delete host_;
        dispatchHost_ = new DispatchHost(group_, frame_);
        host_ = dispatchHost_;
        host_->log = log_;
    }

    std::string ServerText() { return "localhost:" + std::to_string(server_.c2s_port()); }

    // Accounts, alice's watching client, and bob put into alice's roster by
    // a raw client of hers, so the session's roster result carries him.
    void StartWithBobInRoster() {
        ASSERT_TRUE(server_.running()) << server_.error();
        for (const char* user : {"alice", "bob", "mallory"})
            ASSERT_TRUE(server_.add_account(user, "secret")) << server_.error();
        watcher_ = std::make_unique<WatchingClient>(server_.jid_text("alice", "Watcher"), "secret");
        ASSERT_TRUE(watcher_->WaitFor({"<presence", "alice@localhost/Watcher"})) << watcher_->All();
        watcherRaw_ = std::make_unique<RawClient>(server_.jid_text("alice", "Setup"), "secret");
        ASSERT_TRUE(watcherRaw_->LoggedIn());
        watcherRaw_->Send("<iq type='set' id='r1'><query xmlns='jabber:iq:roster'><item "
                          "jid='bob@localhost' name='Bobby'><group>Friends</group></item>"
                          "</query></iq>");
        ASSERT_TRUE(watcherRaw_->WaitFor({"id='r1'", "type='result'"})) << watcherRaw_->All();
    }

    // Logs the session in as alice and waits until her first presence went
    // out, which follows the roster result.
    void LogIn(const std::string& serverText = "") {
        MakeSession();
        session_->SetAgentsTimeout(60000);
        const std::string text = serverText.empty() ? ServerText() : serverText;
        dispatchHost_->session = session_;
        ASSERT_EQ(session_->Login(text.c_str(), "alice", "secret", false), 0);
        ASSERT_TRUE(watcher_->WaitFor({"<presence", "alice@localhost/Palavero", "<priority>127<"}))
            << watcher_->All() << LogText();
    }

    ProsodyServer server_;
    DispatchHost* dispatchHost_ = nullptr;
    std::unique_ptr<WatchingClient> watcher_;
    std::unique_ptr<RawClient> watcherRaw_;
};

std::string Message(const std::string& to, const std::string& body, const std::string& extra = "") {
    return "<message type='chat' to='" + to + "'><body>" + body + "</body>" + extra + "</message>";
}

TEST_F(DispatchTest, MessagesReachThePaneOfTheirFullSenderWithTheRosterName) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    host_->settings.soundSupport = 1;
    host_->settings.soundMessage = 1;
    host_->settings.bringToFront = 1;
    LogIn();
    // The roster result reached the model.
    std::string group;
    EXPECT_EQ(dispatchHost_->roster.FindEntry(std::string("bob@localhost"), "", &group).nickname,
              "Bobby");
    EXPECT_EQ(group, "Friends");

    RawClient bob(server_.jid_text("bob", "Phone"), "secret");
    ASSERT_TRUE(bob.LoggedIn());
    RawClient mallory(server_.jid_text("mallory", "x"), "secret");
    ASSERT_TRUE(mallory.LoggedIn());

    // Empty body: no pane.
    bob.Send("<message type='chat' to='alice@localhost/Palavero'><subject>only a "
             "subject</subject></message>");
    bob.Send(
        Message("alice@localhost/Palavero", "hi &lt;b&gt;there&lt;/b&gt;", "<thread>t-1</thread>"));
    ASSERT_TRUE(pump_until([&] { return dispatchHost_->FindChatWindow("bob@localhost/Phone"); }));
    MChatWnd* bobPane = dispatchHost_->FindChatWindow("bob@localhost/Phone");
    ASSERT_TRUE(pump_until(
        [&] { return DispatchHost::Shown(bobPane).find("there") != std::string::npos; }));
    EXPECT_NE(DispatchHost::Shown(bobPane).find("Bobby says:"), std::string::npos)
        << DispatchHost::Shown(bobPane);
    EXPECT_NE(DispatchHost::Shown(bobPane).find("Bobby says: hi there"), std::string::npos)
        << DispatchHost::Shown(bobPane);
    EXPECT_EQ(bobPane->Thread(), "t-1");
    EXPECT_EQ(dispatchHost_->Opened(), 1); // the subject-only message opened nothing
    // Not the current pane when it arrived: brought forward.
    EXPECT_TRUE(pump_until([&] { return bobPane->IsCurrent(); }));

    // Another resource of the same contact gets a pane of its own.
    RawClient bobLaptop(server_.jid_text("bob", "Laptop"), "secret");
    ASSERT_TRUE(bobLaptop.LoggedIn());
    bobLaptop.Send(Message("alice@localhost/Palavero", "from the laptop"));
    // A stranger is shown by the user part of the address, safely.
    mallory.Send(Message("alice@localhost/Palavero", "&lt;img src=x onerror=alert(1)&gt;"));
    ASSERT_TRUE(pump_until([&] {
        return dispatchHost_->FindChatWindow("bob@localhost/Laptop") &&
               dispatchHost_->FindChatWindow("mallory@localhost/x");
    }));
    MChatWnd* strangerPane = dispatchHost_->FindChatWindow("mallory@localhost/x");
    ASSERT_TRUE(pump_until(
        [&] { return DispatchHost::Shown(strangerPane).find("onerror") != std::string::npos; }));
    EXPECT_NE(DispatchHost::Shown(strangerPane).find("mallory says:"), std::string::npos)
        << DispatchHost::Shown(strangerPane);
    EXPECT_NE(DispatchHost::Shown(strangerPane).find("<img src=x onerror=alert(1)>"),
              std::string::npos);
    EXPECT_EQ(dispatchHost_->Opened(), 3);
    EXPECT_TRUE(pump_until([&] { return dispatchHost_->SoundCount("\\WINDOWS\\alarm3.wav") == 3; }))
        << dispatchHost_->SoundCount("\\WINDOWS\\alarm3.wav");

    // A roster push (another client of alice adds carol) reaches the model.
    // The user was announced once, after the login's roster; a push does not
    // announce again (each would reach every contact).
    int presences = watcher_->Count({"<presence", "alice@localhost/Palavero", "<priority>127<"});
    watcherRaw_->Send("<iq type='set' id='r2'><query xmlns='jabber:iq:roster'><item "
                      "jid='carol@localhost' name='Carol'/></query></iq>");
    ASSERT_TRUE(pump_until([&] {
        return dispatchHost_->roster.FindEntry(std::string("carol@localhost"), "", &group)
                   .nickname == "Carol";
    }));
    EXPECT_EQ(group, "Contacts");
    pump_until([] { return false; }, 500);
    EXPECT_EQ(watcher_->Count({"<presence", "alice@localhost/Palavero", "<priority>127<"}),
              presences);
}

TEST_F(DispatchTest, SubscriptionsAreGrantedAndPresenceUpdatesRosterPanesAndSounds) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    host_->settings.soundSupport = 1;
    host_->settings.soundEnter = 1;
    LogIn();

    RawClient bob(server_.jid_text("bob", "Phone"), "secret");
    ASSERT_TRUE(bob.LoggedIn());
    bob.Announce();
    // Bob asks for alice's presence: granted at once, without asking anyone.
    bob.Send("<presence type='subscribe' to='alice@localhost'/>");
    ASSERT_TRUE(bob.WaitFor({"type='subscribed'", "from='alice@localhost'"})) << bob.All();
    // Alice's other client asks for bob's; bob grants it, and the session
    // answers his "subscribed" with one of its own.
    watcherRaw_->Send("<presence type='subscribe' to='bob@localhost'/>");
    ASSERT_TRUE(bob.WaitFor({"type='subscribe'", "from='alice@localhost'"})) << bob.All();
    bob.Send("<presence type='subscribed' to='alice@localhost'/>");

    // A pane for exactly bob's full address hears of it; one for the bare
    // address does not.
    MChatWnd* fullPane = dispatchHost_->OpenChatWindow("bob@localhost/Phone");
    MChatWnd* barePane = dispatchHost_->OpenChatWindow("bob@localhost");
    ASSERT_TRUE(fullPane && barePane);

    bob.Send("<presence><status>lunch</status></presence>");
    ASSERT_TRUE(pump_until([&] { return dispatchHost_->view.Status("bob@localhost") == "lunch"; }))
        << LogText();
    EXPECT_TRUE(dispatchHost_->roster.IsOnline("bob@localhost", "Phone"));
    ASSERT_TRUE(pump_until(
        [&] { return DispatchHost::Shown(fullPane).find("is online.") != std::string::npos; }));
    EXPECT_NE(DispatchHost::Shown(fullPane).find("Bobby (bob@localhost)"), std::string::npos)
        << DispatchHost::Shown(fullPane);

    // A new status text: the entry changes, the sound plays again, no second
    // line. (The server may pass on a presence of its own meanwhile, as the
    // subscription completes, so the sounds are counted from below.)
    const int enterSounds = dispatchHost_->SoundCount("\\WINDOWS\\alarm1.wav");
    EXPECT_GE(enterSounds, 1);
    bob.Send("<presence><status>back</status></presence>");
    ASSERT_TRUE(pump_until([&] { return dispatchHost_->view.Status("bob@localhost") == "back"; }));
    EXPECT_TRUE(pump_until([&] {
        return dispatchHost_->SoundCount("\\WINDOWS\\alarm1.wav") >= enterSounds + 1;
    })) << dispatchHost_->SoundCount("\\WINDOWS\\alarm1.wav");

    bob.Send("<presence type='unavailable'/>");
    ASSERT_TRUE(
        pump_until([&] { return !dispatchHost_->roster.IsOnline("bob@localhost", "Phone"); }));
    ASSERT_TRUE(pump_until(
        [&] { return DispatchHost::Shown(fullPane).find("is offline.") != std::string::npos; }));
    // The server may also say the bare address went offline; the exit sound
    // plays for each.
    EXPECT_GE(dispatchHost_->SoundCount("\\WINDOWS\\alarm2.wav"), 1);
    const std::string shown = DispatchHost::Shown(fullPane);
    EXPECT_EQ(shown.find("is online."), shown.rfind("is online.")) << shown;
    EXPECT_EQ(DispatchHost::Shown(barePane).find("is online."), std::string::npos)
        << DispatchHost::Shown(barePane);
}

// The voice call's address exchange. A stranger may not learn the device's
// address; a contact's query starts the answering program and gets the
// address. The user's own query is answered only by the exact address
// asked: an address starts the call; a refusal asks the user.
TEST_F(DispatchTest, RemoteAddressesAreExchangedWithContactsOnly) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    LogIn();
    RawClient bob(server_.jid_text("bob", "Phone"), "secret");
    RawClient bobDesk(server_.jid_text("bob", "Desk"), "secret");
    RawClient mallory(server_.jid_text("mallory", "x"), "secret");
    ASSERT_TRUE(bob.LoggedIn() && bobDesk.LoggedIn() && mallory.LoggedIn());
    const std::string query = "<query xmlns='jabber:iq:remoteip'/></iq>";
    mallory.Send("<iq type='get' id='ip-m' to='alice@localhost/Palavero'>" + query);
    ASSERT_TRUE(mallory.WaitFor({"id='ip-m'", "type='error'", "forbidden"})) << mallory.All();
    EXPECT_EQ(mallory.Count({"<host>"}), 0) << mallory.All();

    bob.Send("<iq type='get' id='ip-b' to='alice@localhost/Palavero'>" + query);
    ASSERT_TRUE(bob.WaitFor({"type='result'", "jabber:iq:remoteip", "<host>"})) << bob.All();
    EXPECT_EQ(dispatchHost_->VoiceAnswers(), std::vector<std::string>{"bob@localhost/Phone"});

    // Alice calls bob's phone; his desk answers first and is not taken.
    ASSERT_EQ(session_->RequestRemoteIp("bob@localhost/Phone"), 0);
    ASSERT_TRUE(bob.WaitFor({"type='get'", "jabber:iq:remoteip", "from='alice@localhost"}))
        << bob.All();
    bobDesk.Send("<iq type='result' id='a1' to='alice@localhost/Palavero'>"
                 "<query xmlns='jabber:iq:remoteip'/><host>10.9.9.9</host></iq>");
    bob.Send("<iq type='result' id='a2' to='alice@localhost/Palavero'>"
             "<query xmlns='jabber:iq:remoteip'/><host>10.1.2.3</host></iq>");
    ASSERT_TRUE(pump_until([&] { return !dispatchHost_->VoiceCalls().empty(); })) << LogText();
    pump_until([] { return false; }, 300);
    using Call = std::pair<std::string, std::string>;
    EXPECT_EQ(dispatchHost_->VoiceCalls(),
              (std::vector<Call>{{"bob@localhost/Phone", "10.1.2.3"}}));

    // Refused: the program asks the user (no address handed on).
    ASSERT_EQ(session_->RequestRemoteIp("bob@localhost/Phone"), 0);
    bob.Send("<iq type='error' id='a3' to='alice@localhost/Palavero'>"
             "<query xmlns='jabber:iq:remoteip'/><error code='501' type='cancel'>"
             "<feature-not-implemented xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
             "</error></iq>");
    ASSERT_TRUE(pump_until([&] { return dispatchHost_->VoiceCalls().size() == 2; })) << LogText();
    EXPECT_EQ(dispatchHost_->VoiceCalls()[1], (Call{"bob@localhost/Phone", ""}));
}

// Every request the program does not serve is answered with an error, from
// a contact and a stranger alike, so no peer waits for a time-out.
TEST_F(DispatchTest, UnservedRequestsAreAnsweredWithAnError) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    LogIn();
    RawClient bob(server_.jid_text("bob", "Phone"), "secret");
    RawClient mallory(server_.jid_text("mallory", "x"), "secret");
    ASSERT_TRUE(bob.LoggedIn() && mallory.LoggedIn());
    struct Case {
        const char* name;
        RawClient* sender;
        std::string request; // the iq's type and child
    };
    const Case cases[] = {
        {"contact get", &bob, "type='get'><query xmlns='urn:example:unknown'/>"},
        {"contact set", &bob, "type='set'><query xmlns='urn:example:unknown'/>"},
        {"stranger get", &mallory, "type='get'><query xmlns='jabber:iq:last'/>"},
        {"stranger set", &mallory, "type='set'><query xmlns='jabber:iq:private'/>"},
        {"no query child", &mallory, "type='get'><time xmlns='urn:xmpp:time'/>"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "unserved-" + std::to_string(++serial);
        c.sender->Send("<iq id='" + id + "' to='alice@localhost/Palavero' " + c.request + "</iq>");
        EXPECT_TRUE(c.sender->WaitFor({"id='" + id + "'", "type='error'", "service-unavailable"}))
            << c.sender->All();
    }
}

// The server's roster pushes are answered and applied; a push from another
// client, even one of the account's own resources, is refused and changes
// nothing.
TEST_F(DispatchTest, RosterPushesAreAnsweredAndOnlyTheServersAreApplied) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    // In front of the server, to read what the session answers it.
    Relay relay(server_.c2s_port());
    ASSERT_TRUE(relay.Up());
    LogIn("localhost:" + std::to_string(relay.port()));
    ASSERT_TRUE(server_.add_account("carol", "secret"));

    // The server pushes what another client of the account adds.
    watcherRaw_->Send("<iq type='set' id='r2'><query xmlns='jabber:iq:roster'><item "
                      "jid='carol@localhost' name='Caro'/></query></iq>");
    ASSERT_TRUE(pump_until([&] {
        return dispatchHost_->roster.FindEntry(std::string("carol@localhost"), "").nickname ==
               "Caro";
    }));
    // The session answers nothing else with a result.
    EXPECT_TRUE(pump_until([&] {
        return relay.ClientBytes().find("<iq type='result'") != std::string::npos;
    })) << relay.ClientBytes();

    // The same push sent straight to the session by another resource.
    watcherRaw_->Send("<iq type='set' id='evil' to='alice@localhost/Palavero'><query "
                      "xmlns='jabber:iq:roster'><item jid='mallory@localhost' name='Evil'/>"
                      "</query></iq>");
    ASSERT_TRUE(watcherRaw_->WaitFor({"id='evil'", "type='error'"})) << watcherRaw_->All();
    EXPECT_TRUE(dispatchHost_->roster.FindEntry(std::string("mallory@localhost"), "").jid.empty());
}

TEST_F(DispatchTest, HeadlinesAreFiledUnderTheRosterNameOrTheBareAddress) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    LogIn();
    RawClient bob(server_.jid_text("bob", "Feed"), "secret");
    RawClient mallory(server_.jid_text("mallory", "x"), "secret");
    ASSERT_TRUE(bob.LoggedIn() && mallory.LoggedIn());
    bob.Send("<message type='headline' to='alice@localhost/Palavero'><subject>News</subject>"
             "<body>It &amp; more</body><x xmlns='jabber:x:oob'><url>https://example.org/a</url>"
             "</x></message>");
    ASSERT_TRUE(pump_until([&] { return dispatchHost_->Headlines().size() == 1; }));
    mallory.Send("<message type='headline' to='alice@localhost/Palavero'><subject>Ad</subject>"
                 "<body>buy</body></message>");
    ASSERT_TRUE(pump_until([&] { return dispatchHost_->Headlines().size() == 2; }));
    std::vector<Headline> got = dispatchHost_->Headlines();
    EXPECT_EQ(got[0].source, "Bobby");
    EXPECT_EQ(got[0].subject, "News");
    EXPECT_EQ(got[0].body, "It & more");
    EXPECT_EQ(got[0].url, "https://example.org/a");
    EXPECT_EQ(got[1].source, "mallory@localhost");
    EXPECT_EQ(got[1].url, "");
    EXPECT_EQ(dispatchHost_->Opened(), 0); // headlines open no chat pane
}

// Ten thousand messages, then ten thousand presences, from one contact:
// every message line reaches the pane in order, every presence is counted.
TEST_F(DispatchTest, FloodOfMessagesAndPresencesLosesNothing) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    host_->settings.soundSupport = 1;
    host_->settings.soundEnter = 1;
    LogIn();
    RawClient bob(server_.jid_text("bob", "Phone"), "secret");
    ASSERT_TRUE(bob.LoggedIn());
    bob.Announce();
    bob.Send("<presence type='subscribe' to='alice@localhost'/>");
    watcherRaw_->Send("<presence type='subscribe' to='bob@localhost'/>");
    ASSERT_TRUE(bob.WaitFor({"type='subscribe'", "from='alice@localhost'"})) << bob.All();
    bob.Send("<presence type='subscribed' to='alice@localhost'/>");
    ASSERT_TRUE(bob.WaitFor({"type='subscribed'", "from='alice@localhost'"})) << bob.All();
    // Bob's current presence reaches alice once she is subscribed.
    ASSERT_TRUE(
        pump_until([&] { return dispatchHost_->roster.IsOnline("bob@localhost", "Phone"); }));
    const int before = dispatchHost_->SoundCount("\\WINDOWS\\alarm1.wav");

    constexpr int kCount = 10000;
    std::thread sender([&] {
        for (int i = 0; i < kCount; ++i)
            bob.Send(Message("alice@localhost/Palavero", "m" + std::to_string(i) + "."));
        for (int i = 0; i < kCount; ++i)
            bob.Send("<presence><status>s" + std::to_string(i) + "</status></presence>");
    });
    const std::string last = "s" + std::to_string(kCount - 1);
    const bool allPresences =
        pump_until([&] { return dispatchHost_->view.Status("bob@localhost") == last; }, 240000);
    sender.join();
    ASSERT_TRUE(allPresences) << dispatchHost_->view.Status("bob@localhost");
    // The model shows a presence on the reader thread; its sound follows on
    // the window thread, once the event has crossed over.
    pump_until(
        [&] { return dispatchHost_->SoundCount("\\WINDOWS\\alarm1.wav") >= before + kCount; },
        10000);
    // Each flood presence reached the roster once, in order, and played the
    // enter sound (the server may add a presence of its own around them).
    std::vector<std::string> flood;
    for (const std::string& status : dispatchHost_->view.History("bob@localhost"))
        if (status.size() > 1 && status[0] == 's' &&
            std::isdigit(static_cast<unsigned char>(status[1])))
            flood.push_back(status);
    ASSERT_EQ(flood.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(flood[i], "s" + std::to_string(i));
    EXPECT_GE(dispatchHost_->SoundCount("\\WINDOWS\\alarm1.wav"), before + kCount);

    MChatWnd* pane = dispatchHost_->FindChatWindow("bob@localhost/Phone");
    ASSERT_NE(pane, nullptr);
    const std::string shown = DispatchHost::Shown(pane);
    size_t at = 0;
    int inOrder = 0;
    for (int i = 0; i < kCount; ++i) {
        size_t found = shown.find("m" + std::to_string(i) + ".", at);
        if (found == std::string::npos)
            break;
        at = found;
        ++inOrder;
    }
    EXPECT_EQ(inOrder, kCount);
}

// Stanzas the server would not normally pass on, handed to the dispatch
// directly: each is dropped without a pane, a headline or a roster change.
TEST_F(DispatchTest, MalformedStanzasAreDropped) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    LogIn();
    const std::vector<std::string> cases = {
        "<message type='chat'><body>no sender</body></message>",
        "<message type='chat' from=''><body>empty sender</body></message>",
        "<message type='chat' from='bob@@localhost/x'><body>two ats</body></message>",
        "<message type='chat' from='bob@local host/x'><body>space in server</body></message>",
        "<message type='chat' from='bob@localhost/a&#9;b'><body>control byte</body></message>",
        "<message type='chat' from='bob@localhost/x'><body></body></message>",
        "<message type='headline'><body>no sender</body></message>",
        "<presence/>",
        "<presence from='@localhost'/>",
        "<presence type='unavailable' from='/x'/>",
        "<presence type='subscribe'/>",
        "<presence type='subscribe' from='icq.localhost/registered'/>",
        "<iq type='get' id='q'><query xmlns='jabber:iq:remoteip'/></iq>",
        // A roster push from someone other than the server or the account.
        "<iq type='set' from='mallory@localhost/x' id='p'><query xmlns='jabber:iq:roster'>"
        "<item jid='evil@localhost' name='Evil'/></query></iq>",
        "<message type='groupchat' from='room@localhost/x'><body>ignored</body></message>",
    };
    RawClient probe(server_.jid_text("mallory", "probe"), "secret");
    ASSERT_TRUE(probe.LoggedIn());
    int presences = watcher_->Count({"<presence", "alice@localhost/Palavero", "<priority>127<"});
    FeedToDispatch(session_, probe.Conn(), cases);
    pump_until([] { return false; }, 300);
    EXPECT_EQ(dispatchHost_->Opened(), 0);
    EXPECT_TRUE(dispatchHost_->Headlines().empty());
    EXPECT_TRUE(dispatchHost_->roster.FindEntry(std::string("evil@localhost"), "").jid.empty());
    EXPECT_EQ(watcher_->Count({"<presence", "alice@localhost/Palavero", "<priority>127<"}),
              presences);
}

// A gateway refusing its registration: three lines naming the agent when
// the roster knows it, nothing otherwise; the login stays up either way.
TEST_F(DispatchTest, GatewayRefusalLogsOnlyForAKnownAgent) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    LogIn();
    dispatchHost_->roster.SetAgents({MJabberAgent("icq.localhost", "ICQ Transport", "", "icq")});
    RawClient probe(server_.jid_text("mallory", "probe"), "secret");
    ASSERT_TRUE(probe.LoggedIn());
    FeedToDispatch(session_, probe.Conn(),
                   {"<iq type='error' from='aim.localhost'><error code='401'/></iq>",
                    "<iq type='error' from='icq.localhost'><error code='401'/></iq>"});
    EXPECT_TRUE(LogInOrder(
        {"Error logging into the ICQ Transport.", "Please check the settings for this service"}));
    EXPECT_EQ(LogText().find("aim"), std::string::npos);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(session_->GetReaderState(), MJabberSession::kReaderRunning);
}

} // namespace

// Someone outside the roster who asks to see alice's presence is put to the
// user once, however often he asks; nothing is granted before the answer,
// and the answer is what goes out.
struct QuestionCase {
    const char* name;
    int answer;            // the user's button
    const char* goesOut;   // the presence type mallory then receives
    const char* neverSent; // ... and the one he must not
};

class StrangerSubscriptionTest : public DispatchTest,
                                 public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(StrangerSubscriptionTest, IsAskedOnceAndAnsweredAsTheUserChose) {
    const QuestionCase c = GetParam();
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    LogIn();
    RawClient mallory(server_.jid_text("mallory", "x"), "secret");
    RawClient bob(server_.jid_text("bob", "Phone"), "secret");
    ASSERT_TRUE(mallory.LoggedIn() && bob.LoggedIn());
    mallory.Announce();

    std::vector<MessageBoxInfo> questions;
    bool contactLineWhileAsked = false;
    int grantedBeforeAnswer = -1;
    msgbox_set_hook([&](const MessageBoxInfo& box) {
        questions.push_back(box);
        // While the user thinks, the reader goes on: a contact's line arrives.
        bob.Send(Message("alice@localhost/Palavero", "while asked"));
        contactLineWhileAsked = pump_until([&] { return dispatchHost_->Opened() == 1; }, 10000);
        grantedBeforeAnswer = mallory.Count({"type='subscribed'"});
        return c.answer;
    });
    for (int i = 0; i < 3; ++i)
        mallory.Send("<presence type='subscribe' to='alice@localhost'/>");
    ASSERT_TRUE(mallory.WaitFor({std::string("type='") + c.goesOut + "'", "from='alice@localhost"}))
        << mallory.All() << LogText();
    pump_until([] { return false; }, 500);
    EXPECT_EQ(mallory.Count({std::string("type='") + c.neverSent + "'"}), 0) << mallory.All();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].flags & MB_TYPEMASK, uint32_t(MB_YESNO));
    EXPECT_NE(questions[0].text.find(u"mallory@localhost"), std::u16string::npos);
    EXPECT_TRUE(contactLineWhileAsked);
    EXPECT_EQ(grantedBeforeAnswer, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StrangerSubscriptionTest,
    ::testing::Values(QuestionCase{"Allowed", IDYES, "subscribed", "unsubscribed"},
                      QuestionCase{"Denied", IDNO, "unsubscribed", "subscribed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Strangers get at most a few panes: one per stranger, not one per resource
// he writes from, and none beyond the limit, whose lines go to the log pane.
// A line sent twice with the same long id (a queue sent again after a
// crash) is shown once; short ids, which some clients reuse, are not taken
// as the same line.
TEST_F(DispatchTest, StrangersOpenFewPanesAndARepeatedLineShowsOnce) {
    StartWithBobInRoster();
    if (HasFatalFailure())
        return;
    const int strangers = int(kMaxStrangerPanes) + 1;
    for (int i = 0; i < strangers; ++i)
        ASSERT_TRUE(server_.add_account("s" + std::to_string(i), "secret"));
    LogIn();

    // One stranger writing from five resources: one pane holds all.
    std::vector<std::unique_ptr<RawClient>> resources;
    for (int r = 0; r < 5; ++r) {
        resources.push_back(std::make_unique<RawClient>(
            server_.jid_text("mallory", "r" + std::to_string(r)), "secret"));
        ASSERT_TRUE(resources.back()->LoggedIn());
        resources.back()->Send(Message("alice@localhost/Palavero", "line " + std::to_string(r)));
        ASSERT_TRUE(pump_until([&] {
            MChatWnd* pane = dispatchHost_->FindChatWindow("mallory@localhost/r0");
            return pane &&
                   DispatchHost::Shown(pane).find("line " + std::to_string(r)) != std::string::npos;
        })) << r;
    }
    EXPECT_EQ(dispatchHost_->Opened(), 1);
    std::vector<std::unique_ptr<RawClient>> others;
    for (int i = 0; i < strangers; ++i) {
        others.push_back(std::make_unique<RawClient>(
            server_.jid_text("s" + std::to_string(i), "r" + std::to_string(i)), "secret"));
        ASSERT_TRUE(others.back()->LoggedIn());
        others.back()->Send(
            Message("alice@localhost/Palavero", "hello from s" + std::to_string(i)));
    }
    const std::string last = "hello from s" + std::to_string(strangers - 1);
    ASSERT_TRUE(WaitForLog(last)) << LogText();
    // mallory's pane and two more strangers'; the rest wrote into the log.
    EXPECT_EQ(dispatchHost_->Opened(), int(kMaxStrangerPanes));
    EXPECT_TRUE(LogHas("not in your contacts")) << LogText();

    RawClient bob(server_.jid_text("bob", "Phone"), "secret");
    ASSERT_TRUE(bob.LoggedIn());
    const std::string longId = " id='m0123456789abcdef01234567'";
    for (const std::string& id : {longId, longId, std::string(" id='1'"), std::string(" id='1'")})
        bob.Send("<message type='chat' to='alice@localhost/Palavero'" + id + "><body>twice" +
                 (id == longId ? "L" : "S") + "</body></message>");
    bob.Send(Message("alice@localhost/Palavero", "end"));
    MChatWnd* pane = nullptr;
    ASSERT_TRUE(pump_until([&] {
        pane = dispatchHost_->FindChatWindow("bob@localhost/Phone");
        return pane && DispatchHost::Shown(pane).find("end") != std::string::npos;
    }));
    const std::string shown = DispatchHost::Shown(pane);
    auto count = [&](const std::string& text) {
        int n = 0;
        for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("twiceL"), 1) << shown;
    EXPECT_EQ(count("twiceS"), 2) << shown;
}
