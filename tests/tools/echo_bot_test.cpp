// The echo contact against a real server: it answers chats and plain
// messages with the same text, leaves headlines and errors unanswered,
// accepts whoever subscribes, and reports a refused login.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/conn.h"
#include "protocol/stanza.h"
#include "support/prosody_server.h"
#include "tools/echo/echo_bot.h"

namespace {

using Clock = std::chrono::steady_clock;

// One received stanza: its element name, its type, from and id attributes ("" when absent), and
// its body.
struct Seen {
    std::string name, type, from, body, id;
};

// A plain client that records what it receives.
class Peer {
  public:
    Peer(const palavero_test::ProsodyServer& server, const std::string& user) {
        c_ = conn_create(nullptr, server.jid_text(user, "test").c_str(), "secret", 0, -1, 0);
        conn_set_user_data(c_, this);
        // Each stanza is copied into seen_ and its node is dropped. This runs inside conn_poll, on
        // the thread that calls WaitFor.
        conn_on_packet(c_, [](conn c, stanza s) {
            auto* self = static_cast<Peer*>(conn_user_data(c));
            auto attr = [&](const char* n) {
                const char* v = xmlnode_attr(s->node, n);
                return std::string(v ? v : "");
            };
            self->seen_.push_back(
                {xmlnode_name(s->node), attr("type"), attr("from"), stanza_body(s), attr("id")});
            xmlnode_drop(s->node);
        });
    }
    ~Peer() { conn_free(c_); }

    bool LogIn() {
        conn_open(c_);
        // The login's id picks out the server's answer, so only a result to this login counts.
        const std::string id = conn_send_login(c_);
        if (!WaitFor([&](const Seen& s) { return s.id == id && s.type == "result"; }))
            return false;
        // Presence goes out only after the login has been answered.
        conn_send_presence(c_, STYPE_AVAILABLE, nullptr, nullptr, nullptr);
        return true;
    }
    void Send(const char* type, const std::string& to, const char* body) {
        xmlnode m = build_message(type, to.c_str(), nullptr, body, nullptr);
        conn_send_node(c_, m);
        xmlnode_drop(m);
    }
    void SendPresence(int kind, const std::string& to) {
        conn_send_presence(c_, kind, to.c_str(), nullptr, nullptr);
    }
    // The first stanza from `start` on that matches, polling for up to `limit`.
    const Seen* WaitFor(const std::function<bool(const Seen&)>& match,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Every stanza seen so far is checked, not only new ones, so an earlier match returns at
        // once. The returned pointer points into seen_, and the next poll that adds a stanza can
        // invalidate it. A time-out or a closed connection gives nullptr.
        const auto end = Clock::now() + limit;
        while (true) {
            for (const Seen& s : seen_)
                if (match(s))
                    return &s;
            if (Clock::now() > end || conn_state(c_) == CONN_CLOSED)
                return nullptr;
            conn_poll(c_, 50000);
        }
    }

  private:
    conn c_;
    std::vector<Seen> seen_;
};

class EchoBotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixture makes a fresh server for each test; both accounts exist before any test
        // starts the bot.
        ASSERT_TRUE(server.running()) << server.error();
        ASSERT_TRUE(server.add_account("echo", "botpass"));
        ASSERT_TRUE(server.add_account("alice", "secret"));
    }
    void TearDown() override {
        // The bot's Run loop is told to stop and is joined here, before the fixture's bot is
        // destroyed.
        stop = true;
        if (runner.joinable())
            runner.join();
    }
    void StartBot() {
        bot = std::make_unique<MEchoBot>(server.jid_text("echo", "echo"), "botpass");
        ASSERT_TRUE(bot->Connect(10000)) << bot->Error();
        // Run watches stop, which TearDown sets.
        runner = std::thread([this] { bot->Run(stop); });
    }

    palavero_test::ProsodyServer server;
    std::unique_ptr<MEchoBot> bot;
    std::atomic<bool> stop{false};
    std::thread runner;
};

TEST_F(EchoBotTest, AnswersChatsAndPlainMessagesWithTheSameText) {
    StartBot();
    Peer alice(server, "alice");
    ASSERT_TRUE(alice.LogIn());
    const std::string echo = server.bare_jid("echo");
    struct Case {
        const char* type;
        const char* body;
        const char* answerType;
    } cases[] = {
        {"chat", "Hello echo", "chat"},
        {"normal", "a plain message", "normal"},
        {"chat", "<b>&amp; markup</b> stays text", "chat"},
        {"chat", "Grüße, 世界", "chat"},
    };
    // The cases include markup characters and non-ASCII text, which must come back unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        alice.Send(c.type, echo, c.body);
        const Seen* answer = alice.WaitFor([&](const Seen& s) {
            // An answer is matched by its body and by a from address that begins with the bot's
            // bare address, whatever the resource.
            return s.name == "message" && s.from.rfind(echo, 0) == 0 && s.body == c.body;
        });
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->type, c.answerType);
    }
}

TEST_F(EchoBotTest, LeavesHeadlinesAndErrorsUnanswered) {
    StartBot();
    Peer alice(server, "alice");
    ASSERT_TRUE(alice.LogIn());
    const std::string echo = server.bare_jid("echo");
    alice.Send("headline", echo, "news");
    alice.Send("error", echo, "broken");
    alice.Send("groupchat", echo, "room talk");
    alice.Send("chat", echo, "marker");
    // Answers come in order: once the marker is back, the others would be too.
    ASSERT_NE(alice.WaitFor([](const Seen& s) { return s.body == "marker"; }), nullptr);
    // Nothing matches here, so this only polls for 300 ms to let any late answers arrive.
    alice.WaitFor([](const Seen&) { return false; }, std::chrono::milliseconds(300));
    // A zero limit checks what has already arrived, with at most one more poll.
    EXPECT_EQ(alice.WaitFor(
                  [](const Seen& s) {
                      return s.body == "news" || s.body == "broken" || s.body == "room talk";
                  },
                  std::chrono::milliseconds(0)),
              nullptr);
    // Only the marker was answered.
    EXPECT_EQ(bot->Answered(), 1);
}

TEST_F(EchoBotTest, AcceptsASubscriptionAndAsksBack) {
    StartBot();
    Peer alice(server, "alice");
    ASSERT_TRUE(alice.LogIn());
    alice.SendPresence(STYPE_SUBSCRIBE, server.bare_jid("echo"));
    // Accepted: the server passes on the bot's presence at once.
    const std::string echo = server.bare_jid("echo");
    EXPECT_NE(alice.WaitFor([&](const Seen& s) {
        // An available presence has no type. It comes from the bot's full address, which is the
        // bare address followed by "/".
        return s.name == "presence" && s.type.empty() && s.from.rfind(echo + "/", 0) == 0;
    }),
              nullptr);
    // The bot's own subscribe request comes from its bare address.
    EXPECT_NE(alice.WaitFor([&](const Seen& s) { return s.type == "subscribe" && s.from == echo; }),
              nullptr);
}

TEST_F(EchoBotTest, ARefusedLoginIsReported) {
    MEchoBot wrong(server.jid_text("echo", "echo"), "not the password");
    // A wrong password gives an error that mentions the refusal.
    EXPECT_FALSE(wrong.Connect(10000));
    EXPECT_NE(wrong.Error().find("refused"), std::string::npos) << wrong.Error();

    // Port 1 on localhost, where no server is started: connecting fails within three seconds and
    // leaves some error.
    MEchoBot nowhere("echo@localhost:1/echo", "x");
    EXPECT_FALSE(nowhere.Connect(3000));
    EXPECT_FALSE(nowhere.Error().empty());
}

} // namespace
