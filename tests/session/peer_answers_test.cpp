// What the session answers peers by itself, asked by a second client
// through a real Prosody: ping, software version (with the operating system
// only when the user allows it), service discovery info whose every feature
// is really answered, and requests that must get an error or no answer.

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "protocol/stream_reader.h"
#include "session/peer_answers.h"
#include "session_fixture.h"
#include "support/prosody_server.h"

using palavero_test::ProsodyServer;

namespace {

constexpr const char* kAlice = "alice@localhost/Palavero";

// A client that sends what the test writes and keeps what it receives.
class Asker : public palavero_test::TestClient {
  public:
    Asker(const std::string& jidText, const char* password)
        : TestClient(jidText, password, false) {}
    bool LoggedIn() {
        return pump_until([&] { return Count({"type='result'"}) > 0; }, 15000);
    }
    bool WaitFor(const std::vector<std::string>& parts, int ms = 15000) {
        return pump_until([&] { return Count(parts) > 0; }, ms);
    }
    // The stanzas received that answer the request `id`.
    int Answers(const std::string& id) {
        return Count({"id='" + id + "'", std::string("from='") + kAlice});
    }
};

class PeerAnswersTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(server_.running()) << server_.error();
        for (const char* user : {"alice", "bob"})
            ASSERT_TRUE(server_.add_account(user, "secret")) << server_.error();
        bob_ = std::make_unique<Asker>(server_.jid_text("bob", "Phone"), "secret");
        ASSERT_TRUE(bob_->LoggedIn()) << bob_->All();
        MakeSession();
        session_->SetAgentsTimeout(60000);
        const std::string text = "localhost:" + std::to_string(server_.c2s_port());
        ASSERT_EQ(session_->Login(text.c_str(), "alice", "secret", false), 0) << LogText();
        ASSERT_TRUE(
            pump_until([&] { return session_->GetLoginStep() == LoginState::Online; }, 15000))
            << LogText();
    }
    void TearDown() override {
        bob_.reset();
        SessionTest::TearDown();
    }

    // Bob asks alice's session; the answer that came back with this id.
    std::string Ask(const std::string& id, const std::string& type, const std::string& payload) {
        bob_->Send("<iq type='" + type + "' id='" + id + "' to='" + kAlice + "'>" + payload +
                   "</iq>");
        if (!bob_->WaitFor({"id='" + id + "'", "from='" + std::string(kAlice)}))
            return "";
        for (const std::string& line : Lines(bob_->All()))
            if (line.find("id='" + id + "'") != std::string::npos)
                return line;
        return "";
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }

    ProsodyServer server_;
    std::unique_ptr<Asker> bob_;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(PeerAnswersTest, PingVersionAndDiscoveryAreAnsweredToTheAsker) {
    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"ping", "<ping xmlns='urn:xmpp:ping'/>", {"type='result'"}, {"<error", "<ping"}},
        {"version without the system",
         "<query xmlns='jabber:iq:version'/>",
         {"type='result'", "<query xmlns='jabber:iq:version'>", "<name>Palavero</name>",
          std::string("<version>") + kProgramVersion + "</version>"},
         {"<os>", "<error"}},
        {"disco#info",
         "<query xmlns='http://jabber.org/protocol/disco#info'/>",
         // the server may write the attributes in another order
         {"type='result'", "<identity ", "category='client'", "type='pc'", "name='Palavero'",
          "<feature var='http://jabber.org/protocol/disco#info'/>",
          "<feature var='urn:xmpp:ping'/>", "<feature var='jabber:iq:version'/>",
          "<feature var='jabber:iq:remoteip'/>"},
         {"<error"}},
        {"disco#info of a node this client does not publish",
         "<query xmlns='http://jabber.org/protocol/disco#info' node='urn:example#caps'/>",
         {"type='error'", "item-not-found"},
         {"<identity"}},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "ask-" + std::to_string(++serial);
        const std::string answer = Ask(id, "get", c.payload);
        ASSERT_FALSE(answer.empty()) << bob_->All();
        EXPECT_TRUE(Has(answer, "to='bob@localhost/Phone'")) << answer;
        for (const std::string& part : c.expected)
            EXPECT_TRUE(Has(answer, part)) << part << " in " << answer;
        for (const std::string& part : c.absent)
            EXPECT_FALSE(Has(answer, part)) << part << " in " << answer;
    }
}

// The operating system goes out only when the user allowed it, read at the
// time of the request.
TEST_F(PeerAnswersTest, VersionTellsTheSystemOnlyWhenAllowed) {
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string system = std::string(names.sysname) + " " + names.release;
    host_->settings.shareSystemVersion = 1;
    const std::string shared = Ask("v-on", "get", "<query xmlns='jabber:iq:version'/>");
    EXPECT_TRUE(Has(shared, "<os>" + system + "</os>")) << shared;
    host_->settings.shareSystemVersion = 0;
    const std::string kept = Ask("v-off", "get", "<query xmlns='jabber:iq:version'/>");
    EXPECT_TRUE(Has(kept, "<name>Palavero</name>")) << kept;
    EXPECT_FALSE(Has(kept, "<os>")) << kept;
}

// Discovery promises only what is served: asking for each listed feature
// gets an answer other than "service-unavailable".
TEST_F(PeerAnswersTest, EveryAdvertisedFeatureIsServed) {
    int serial = 0;
    for (const char* feature : kAnsweredFeatures) {
        SCOPED_TRACE(feature);
        const std::string payload = std::string(feature) == "urn:xmpp:ping"
                                        ? "<ping xmlns='urn:xmpp:ping'/>"
                                        : "<query xmlns='" + std::string(feature) + "'/>";
        const std::string answer = Ask("f-" + std::to_string(++serial), "get", payload);
        ASSERT_FALSE(answer.empty()) << bob_->All();
        EXPECT_FALSE(Has(answer, "service-unavailable")) << answer;
    }
}

// Requests that are not ours, or not requests: an error where a request
// went unserved, nothing where no answer is due (no id, a result, an
// error). A last ping answered proves the ones before it were handled.
TEST_F(PeerAnswersTest, BadRequestsGetTheErrorOrNoAnswer) {
    struct Case {
        const char* name;
        const char* id; // also the request's id attribute, unless `withoutId`
        bool withoutId;
        std::string type;
        std::string payload;
        const char* answer; // the error condition expected, or null for none
    };
    const Case cases[] = {
        {"ping without id", "none-1", true, "get", "<ping xmlns='urn:xmpp:ping'/>", nullptr},
        {"version without id", "none-2", true, "get", "<query xmlns='jabber:iq:version'/>",
         nullptr},
        {"ping as a set", "bad-3", false, "set", "<ping xmlns='urn:xmpp:ping'/>",
         "service-unavailable"},
        {"version as a set", "bad-4", false, "set", "<query xmlns='jabber:iq:version'/>",
         "service-unavailable"},
        {"ping of a foreign namespace", "bad-5", false, "get", "<ping xmlns='urn:example:ping'/>",
         "service-unavailable"},
        {"query of the ping namespace", "bad-6", false, "get", "<query xmlns='urn:xmpp:ping'/>",
         "service-unavailable"},
        {"a foreign query", "bad-7", false, "get", "<query xmlns='urn:example:other'/>",
         "service-unavailable"},
        {"a result", "bad-8", false, "result", "<ping xmlns='urn:xmpp:ping'/>", nullptr},
        {"an error", "bad-9", false, "error",
         "<query xmlns='jabber:iq:version'/><error type='cancel'><service-unavailable "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         nullptr},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        const std::string id = c.withoutId ? "" : std::string(" id='") + c.id + "'";
        // Marked by the id in a child's attribute, so an answer without id is
        // still told apart.
        texts.push_back("<iq type='" + c.type + "'" + id +
                        " from='bob@localhost/Phone' to='alice@localhost/Palavero'>" + c.payload +
                        "</iq>");
    }
    texts.push_back("<iq type='get' id='barrier' from='bob@localhost/Phone' "
                    "to='alice@localhost/Palavero'><ping xmlns='urn:xmpp:ping'/></iq>");
    FeedToDispatch(session_, bob_->Conn(), texts);
    ASSERT_TRUE(bob_->WaitFor({"id='barrier'", "type='result'"})) << bob_->All();

    // An iq without id never reaches bob (the server refuses to pass it on),
    // so what alice's session sent is read from the server's log.
    int answersWithoutId = 0;
    for (const std::string& line : Lines(server_.log_text()))
        if (Has(line, "Received[c2s]: <iq") && Has(line, "to='bob@localhost/Phone'") &&
            !Has(line, " id='"))
            ++answersWithoutId;
    EXPECT_EQ(answersWithoutId, 0) << server_.log_text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withoutId)
            continue;
        if (!c.answer) {
            EXPECT_EQ(bob_->Answers(c.id), 0) << bob_->All();
            continue;
        }
        EXPECT_EQ(bob_->Count({"id='" + std::string(c.id) + "'", "type='error'", c.answer}), 1)
            << bob_->All();
        EXPECT_EQ(bob_->Count({"id='" + std::string(c.id) + "'", "type='result'"}), 0)
            << bob_->All();
    }
}

// The server names no sender: the answer goes back to it without a `to`.
TEST_F(PeerAnswersTest, TheServersPingIsAnsweredWithoutAddress) {
    FeedToDispatch(session_, bob_->Conn(),
                   {"<iq type='get' id='server-ping'><ping xmlns='urn:xmpp:ping'/></iq>"});
    ASSERT_TRUE(pump_until(
        [&] {
            const std::string log = server_.log_text();
            return Has(log, "id='server-ping'") && Has(log, "type='result'");
        },
        10000))
        << server_.log_text();
    const std::string log = server_.log_text();
    const size_t at = log.find("id='server-ping'");
    const size_t line = log.rfind('\n', at);
    const std::string received = log.substr(line + 1, log.find('\n', at) - line - 1);
    EXPECT_TRUE(Has(received, "type='result'")) << received;
    EXPECT_FALSE(Has(received, " to=")) << received;
}

} // namespace
