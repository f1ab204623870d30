// The connection and its request senders against a real Jabber server: login,
// account creation, roster, chat between two connections, the send queue
// across a reconnect, and the end of a stream the server closes.

#include "protocol/conn.h"
#include "protocol/stanza.h"
#include "support/prosody_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using palavero_test::ProsodyOptions;
using palavero_test::ProsodyServer;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(10);

// What a test needs of a received stanza, copied out before the tree is
// dropped.
struct Received {
    std::string name;
    std::string id;
    std::string from;
    int subtype = 0;
    std::string query_namespace;
    std::string body;
    int error_code = 0;
    std::vector<std::string> roster_text; // "jid|name|group" per item
    std::string xml;
};

std::string text_or_empty(const char* text) {
    return text ? text : "";
}

// One conn with callbacks that record what the server sends.
class Client {
  public:
    Client(const ProsodyServer& server, const std::string& user, const std::string& password)
        : server_(server), user_(user), password_(password) {
        c_ = conn_create(nullptr, server.jid_text(user, "Palavero").c_str(), password.c_str(), 0,
                         -1, 0);
        install();
    }
    ~Client() { conn_free(c_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    conn handle() const { return c_; }
    const std::vector<int>& states() const { return states_; }
    const std::vector<Received>& stanzas() const { return stanzas_; }
    std::string full_jid() const { return server_.bare_jid(user_) + "/Palavero"; }

    // A fresh login on the same conn, as the session does for every login.
    void recreate() {
        conn_create(c_, server_.jid_text(user_, "Palavero").c_str(), password_.c_str(), 0, -1, 0);
        install();
    }

    // Opens the stream and waits for the server's stream header.
    bool open() {
        conn_open(c_);
        return conn_socket(c_) >= 0 && poll_until([&] { return saw_state(CONN_STREAM_OPEN); });
    }

    // Sends the login and waits for its answer; the answer, or null.
    const Received* login() {
        std::string id = text_or_empty(conn_send_login(c_));
        return wait_for(
            [&](const Received& r) { return r.name == "iq" && r.id == id && !id.empty(); });
    }

    bool open_and_login() {
        if (!open())
            return false;
        const Received* answer = login();
        return answer && answer->subtype == STYPE_RESULT;
    }

    // Polls until `done` holds, the stream ends or the deadline passes.
    bool poll_until(const std::function<bool()>& done) {
        auto deadline = Clock::now() + kDeadline;
        while (!done()) {
            if (Clock::now() >= deadline || conn_state(c_) == CONN_CLOSED)
                return done();
            conn_poll(c_, 50000);
        }
        return true;
    }

    // The first stanza received from `start` on that matches.
    const Received* wait_for(const std::function<bool(const Received&)>& match, size_t start = 0) {
        const Received* found = nullptr;
        poll_until([&] {
            for (size_t i = start; i < stanzas_.size() && !found; ++i)
                if (match(stanzas_[i]))
                    found = &stanzas_[i];
            return found != nullptr;
        });
        return found;
    }

    bool saw_state(int state) const {
        for (int s : states_)
            if (s == state)
                return true;
        return false;
    }

  private:
    void install() {
        conn_set_user_data(c_, this);
        conn_on_state(c_, [](conn c, int state) {
            static_cast<Client*>(conn_user_data(c))->states_.push_back(state);
        });
        conn_on_packet(c_, [](conn c, stanza s) {
            static_cast<Client*>(conn_user_data(c))->record(s);
            xmlnode_drop(s->node);
        });
    }

    void record(stanza s) {
        Received r;
        r.name = text_or_empty(xmlnode_name(s->node));
        r.id = text_or_empty(xmlnode_attr(s->node, "id"));
        r.from = stanza_from(s);
        r.subtype = stanza_subtype(s);
        r.query_namespace = stanza_namespace(stanza_query(s));
        r.body = stanza_body(s);
        r.error_code = stanza_error(s).code;
        r.xml = text_or_empty(xmlnode_serialize(s->node));
        if (r.name == "iq" && r.query_namespace == "jabber:iq:roster") {
            roster_entry* list = stanza_roster_items(stanza_query(s));
            for (roster_entry* e = list; e; e = e->next)
                r.roster_text.push_back(text_or_empty(e->jid) + "|" + text_or_empty(e->name) + "|" +
                                        text_or_empty(e->group));
            roster_entry_free(list);
        }
        stanzas_.push_back(std::move(r));
    }

    const ProsodyServer& server_;
    std::string user_;
    std::string password_;
    conn c_ = nullptr;
    std::vector<int> states_;
    std::vector<Received> stanzas_;
};

// Builds, sends and drops one chat message; what conn_send_node returned.
int send_chat(conn c, const std::string& to, const std::string& body) {
    xmlnode message = build_message("chat", to.c_str(), nullptr, body.c_str(), nullptr);
    int result = conn_send_node(c, message);
    xmlnode_drop(message);
    return result;
}

std::vector<std::string> chat_bodies(const std::vector<Received>& stanzas) {
    std::vector<std::string> bodies;
    for (const auto& r : stanzas)
        if (r.name == "message" && r.subtype == STYPE_CHAT)
            bodies.push_back(r.body);
    return bodies;
}

class ConnLive : public ::testing::Test {
  protected:
    // A stock server: it names refusals by condition, never by number, and
    // the client must still read a refused login as 401.
    static ProsodyOptions options() { return ProsodyOptions{}; }
    void SetUp() override {
        ASSERT_TRUE(server_.running()) << server_.error();
        ASSERT_TRUE(server_.add_account("alice", "secret")) << server_.error();
        ASSERT_TRUE(server_.add_account("bob", "hunter2")) << server_.error();
    }
    ProsodyServer server_{options()};
};

TEST_F(ConnLive, LoginIsAnsweredUnderItsId) {
    struct Case {
        const char* password;
        int subtype;
        int code;
    };
    const Case cases[] = {
        {"secret", STYPE_RESULT, 0},
        {"wrong", STYPE_ERROR, 401},
        {"", STYPE_ERROR, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("password '") + c.password + "'");
        Client client(server_, "alice", c.password);
        ASSERT_TRUE(client.open());
        const Received* answer = client.login();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->id, "1"); // the first id after conn_create
        EXPECT_EQ(answer->subtype, c.subtype) << answer->xml;
        EXPECT_EQ(answer->error_code, c.code) << answer->xml;
        EXPECT_EQ(client.states(), (std::vector<int>{CONN_STREAM_OPEN, CONN_AUTH_SENT}));
    }
}

TEST_F(ConnLive, AccountRequestCreatesAnAccountThatCanLogIn) {
    {
        Client creator(server_, "carol", "pa<ss>&'word");
        ASSERT_TRUE(creator.open());
        // As the session does: the account request and the login at once.
        std::string account_id = text_or_empty(conn_send_account_request(creator.handle()));
        std::string login_id = text_or_empty(conn_send_login(creator.handle()));
        ASSERT_NE(account_id, login_id);
        const Received* created =
            creator.wait_for([&](const Received& r) { return r.id == account_id; });
        const Received* logged_in =
            creator.wait_for([&](const Received& r) { return r.id == login_id; });
        ASSERT_NE(created, nullptr);
        ASSERT_NE(logged_in, nullptr);
        EXPECT_EQ(created->subtype, STYPE_RESULT) << created->xml;
        EXPECT_EQ(logged_in->subtype, STYPE_RESULT) << logged_in->xml;
    }
    Client again(server_, "carol", "pa<ss>&'word");
    EXPECT_TRUE(again.open_and_login());

    Client taken(server_, "alice", "other");
    ASSERT_TRUE(taken.open());
    std::string id = text_or_empty(conn_send_account_request(taken.handle()));
    const Received* refused = taken.wait_for([&](const Received& r) { return r.id == id; });
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->subtype, STYPE_ERROR);
    EXPECT_EQ(refused->error_code, 409) << refused->xml;
}

TEST_F(ConnLive, RosterRequestReturnsItemsSetBefore) {
    Client alice(server_, "alice", "secret");
    ASSERT_TRUE(alice.open_and_login());
    auto roster_result = [](const Received& r) {
        return r.name == "iq" && r.subtype == STYPE_RESULT &&
               r.query_namespace == "jabber:iq:roster";
    };

    conn_request_roster(alice.handle());
    const Received* empty = alice.wait_for(roster_result);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->roster_text.empty()) << empty->xml;

    conn_roster_set(alice.handle(), "Friends", "bob@localhost", "Bob");
    conn_roster_set(alice.handle(), "", "dave@localhost", "");
    size_t after_sets = alice.stanzas().size();
    conn_request_roster(alice.handle());
    const Received* full = alice.wait_for(roster_result, after_sets);
    ASSERT_NE(full, nullptr);
    std::vector<std::string> items = full->roster_text;
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"bob@localhost|Bob|Friends", "dave@localhost||"}))
        << full->xml;
}

TEST_F(ConnLive, TwoConnectionsExchangeChatMessages) {
    Client alice(server_, "alice", "secret");
    Client bob(server_, "bob", "hunter2");
    ASSERT_TRUE(alice.open_and_login());
    ASSERT_TRUE(bob.open_and_login());

    const std::string body = "Hi <Bob> & \"friends\" \xc3\xbc\xe2\x82\xac";
    EXPECT_EQ(send_chat(alice.handle(), bob.full_jid(), body), 0);
    const Received* got = bob.wait_for([](const Received& r) { return r.name == "message"; });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->subtype, STYPE_CHAT);
    EXPECT_EQ(got->from, alice.full_jid());
    EXPECT_EQ(got->body, body);

    EXPECT_EQ(send_chat(bob.handle(), alice.full_jid(), "and back"), 0);
    const Received* reply = alice.wait_for([](const Received& r) { return r.name == "message"; });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->body, "and back");
    EXPECT_EQ(reply->from, bob.full_jid());
}

TEST_F(ConnLive, TextsQueuedWhileClosedGoOutInOrderAfterTheNextLogin) {
    Client bob(server_, "bob", "hunter2");
    ASSERT_TRUE(bob.open_and_login());
    Client alice(server_, "alice", "secret");
    ASSERT_TRUE(alice.open_and_login());

    // The user disconnects; the reader then sees the socket gone.
    conn_close_socket(alice.handle());
    conn_poll(alice.handle(), 0);
    ASSERT_EQ(conn_state(alice.handle()), CONN_CLOSED);

    const std::vector<std::string> bodies = {"first", "second", "third"};
    for (const auto& b : bodies)
        EXPECT_EQ(send_chat(alice.handle(), bob.full_jid(), b), 1) << b;

    alice.recreate();
    ASSERT_TRUE(alice.open());
    // The queue waits for the flush: sent before the login, the messages
    // would be refused by the server.
    const Received* login = alice.login();
    ASSERT_NE(login, nullptr);
    ASSERT_EQ(login->subtype, STYPE_RESULT) << login->xml;
    conn_flush_queue(alice.handle());

    bob.poll_until([&] { return chat_bodies(bob.stanzas()).size() >= bodies.size(); });
    EXPECT_EQ(chat_bodies(bob.stanzas()), bodies);
    // Nothing bounced back to the sender.
    for (const auto& r : alice.stanzas())
        EXPECT_NE(r.subtype, STYPE_ERROR) << r.xml;
}

// The server ends the stream (its closing tag, then the end of the TCP
// stream); the conn then closes for good and stays quiet however often it is
// polled, and later texts wait in the queue.
TEST_F(ConnLive, ServerShutdownClosesTheConnection) {
    Client alice(server_, "alice", "secret");
    ASSERT_TRUE(alice.open_and_login());
    server_.stop();
    EXPECT_TRUE(alice.poll_until([&] { return conn_state(alice.handle()) == CONN_CLOSED; }));
    EXPECT_EQ(conn_socket(alice.handle()), -1);
    ASSERT_FALSE(alice.states().empty());
    EXPECT_EQ(alice.states().back(), CONN_CLOSED);

    size_t reported = alice.states().size();
    for (int i = 0; i < 3; ++i)
        conn_poll(alice.handle(), 1000);
    EXPECT_EQ(alice.states().size(), reported);
    EXPECT_EQ(send_chat(alice.handle(), "bob@localhost", "later"), 1);
}

} // namespace
