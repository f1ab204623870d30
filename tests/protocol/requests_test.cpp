#include "stream_recorder.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

struct SenderCase {
    const char* name;
    std::function<const char*(conn)> send;
    std::string wire;       // with %ID% where the id goes
    const char* returned;   // the id text returned, or null when none is expected
};

std::string with_id(std::string text, const std::string& id) {
    size_t at = text.find("%ID%");
    if (at != std::string::npos)
        text.replace(at, 4, id);
    return text;
}

std::string remote_ip_answer() {
    std::string host;
    if (char* ip = local_ip_text()) {
        host = std::string("<host>") + ip + "</host>";
        std::free(ip);
    }
    return "<iq type='result' id='%ID%' to='b@x/R'><query xmlns='jabber:iq:remoteip'/>" + host +
           "</iq>";
}

// The senders in one sequence on one conn: each must produce exactly its
// text, and the ids count up across all of them (a presence uses one unseen).
TEST(Requests, EachSenderWritesItsStanzaWithTheNextId) {
    StreamRecorder r;
    const SenderCase cases[] = {
        {"login", conn_send_login,
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:auth'><username>user</username>"
         "<resource>Res</resource><password>secret</password></query></iq>", "1"},
        {"presence", [](conn c) { return conn_send_presence(c, STYPE_SUBSCRIBE, "b@x", "Normal Subscription Request", nullptr); },
         "<presence type='subscribe' to='b@x'><status>Normal Subscription Request</status></presence>", "2"},
        {"account", conn_send_account_request,
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:register'><username>user</username>"
         "<resource>Res</resource><password>secret</password></query></iq>", "3"},
        {"gateway register", [](conn c) { return conn_send_gateway_register(c, "icq.x", "123", "pw", ""); },
         "<iq type='set' id='%ID%' to='icq.x'><query xmlns='jabber:iq:register'><username>123</username>"
         "<password>pw</password></query></iq>", "4"},
        {"gateway register with key", [](conn c) { return conn_send_gateway_register(c, "icq.x", nullptr, "", "k1"); },
         "<iq type='set' id='%ID%' to='icq.x'><query xmlns='jabber:iq:register'><key>k1</key></query></iq>", "5"},
        {"register form", [](conn c) { return conn_request_register_form(c, "icq.x"); },
         "<iq type='get' id='%ID%' to='icq.x'><query xmlns='jabber:iq:register'/></iq>", "6"},
        {"roster", conn_request_roster,
         "<iq type='get' id='%ID%'><query xmlns='jabber:iq:roster'/></iq>", "7"},
        {"agents", conn_request_agents,
         "<iq type='get' id='%ID%'><query xmlns='jabber:iq:agents'/></iq>", "8"},
        {"remote ip request", [](conn c) { return conn_request_remote_ip(c, "b@x/R"); },
         "<iq type='get' id='%ID%' to='b@x/R'><query xmlns='jabber:iq:remoteip'/></iq>", "9"},
        {"remote ip answer", [](conn c) { return conn_send_remote_ip(c, "b@x/R"); },
         remote_ip_answer(), "10"},
        {"roster set", [](conn c) { return conn_roster_set(c, "Friends", "b@x", "Bee & co"); },
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:roster'><item jid='b@x' name='Bee &amp; co'>"
         "<group>Friends</group></item></query></iq>", "11"},
        {"roster set without group", [](conn c) { return conn_roster_set(c, nullptr, "b@x", nullptr); },
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:roster'><item jid='b@x'/></query></iq>", "12"},
        {"roster remove", [](conn c) { return conn_roster_remove(c, "", "b@x", ""); },
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:roster'><item jid='b@x' subscription='remove'/>"
         "</query></iq>", "13"},
        {"roster remove with name and group", [](conn c) { return conn_roster_remove(c, "G", "b@x", "Bee"); },
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:roster'><item jid='b@x' name='Bee' "
         "subscription='remove'><group>G</group></item></query></iq>", "14"},
    };
    for (const SenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const char* id = c.send(r.c);
        ASSERT_NE(id, nullptr);
        EXPECT_STREQ(id, c.returned);
        EXPECT_EQ(r.peer.read(), with_id(c.wire, c.returned));
    }
}

TEST(Requests, LoginAndAccountRequestReportStateTwo) {
    StreamRecorder r;
    conn_send_account_request(r.c);
    EXPECT_EQ(conn_state(r.c), CONN_AUTH_SENT);
    conn_send_login(r.c);
    EXPECT_EQ(r.states, (std::vector<int>{CONN_AUTH_SENT, CONN_AUTH_SENT}));
}

TEST(Requests, LoginShapesFollowTheJid) {
    const struct {
        const char* jid;
        const char* password;
        const char* login;
        const char* account;
    } cases[] = {
        {"user@example.org", "pw",
         "<iq type='set' id='1'><query xmlns='jabber:iq:auth'><username>user</username><resource/>"
         "<password>pw</password></query></iq>",
         "<iq type='set' id='2'><query xmlns='jabber:iq:register'><username>user</username><resource/>"
         "<password>pw</password></query></iq>"},
        {"example.org/R", nullptr,
         "<iq type='set' id='1'><query xmlns='jabber:iq:auth'><resource>R</resource><password/></query></iq>",
         "<iq type='set' id='2'><query xmlns='jabber:iq:register'><resource>R</resource></query></iq>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jid);
        StreamRecorder r(c.jid, c.password);
        conn_send_login(r.c);
        EXPECT_EQ(r.peer.read(), c.login);
        conn_send_account_request(r.c);
        EXPECT_EQ(r.peer.read(), c.account);
    }
}

TEST(Requests, OfflineRequestsAreQueued) {
    conn c = conn_create(nullptr, "user@example.org/Res", "pw", 0, -1, 0);
    EXPECT_STREQ(conn_request_roster(c), "1");
    conn_free(c);  // the queued text is freed with the conn (leak checker)
    EXPECT_EQ(conn_request_roster(nullptr), nullptr);
    EXPECT_EQ(conn_send_login(nullptr), nullptr);
}

}  // namespace
