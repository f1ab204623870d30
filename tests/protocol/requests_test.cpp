#include "protocol/net.h"
#include "stream_recorder.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct SenderCase {
    const char* name;
    std::function<const char*(conn)> send;
    std::string wire;     // with %ID% where the id goes
    const char* returned; // the id text returned, or null when none is expected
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
         "<resource>Res</resource><password>secret</password></query></iq>",
         "1"},
        {"presence",
         [](conn c) {
             return conn_send_presence(c, STYPE_SUBSCRIBE, "b@x", "Normal Subscription Request",
                                       nullptr);
         },
         "<presence type='subscribe' to='b@x'><status>Normal Subscription "
         "Request</status></presence>",
         "2"},
        {"account", conn_send_account_request,
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:register'><username>user</username>"
         "<resource>Res</resource><password>secret</password></query></iq>",
         "3"},
        {"gateway register",
         [](conn c) { return conn_send_gateway_register(c, "icq.x", "123", "pw", ""); },
         "<iq type='set' id='%ID%' to='icq.x'><query "
         "xmlns='jabber:iq:register'><username>123</username>"
         "<password>pw</password></query></iq>",
         "4"},
        {"gateway register with key",
         [](conn c) { return conn_send_gateway_register(c, "icq.x", nullptr, "", "k1"); },
         "<iq type='set' id='%ID%' to='icq.x'><query "
         "xmlns='jabber:iq:register'><key>k1</key></query></iq>",
         "5"},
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
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:roster'><item jid='b@x' name='Bee &amp; "
         "co'>"
         "<group>Friends</group></item></query></iq>",
         "11"},
        {"roster set without group",
         [](conn c) { return conn_roster_set(c, nullptr, "b@x", nullptr); },
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:roster'><item jid='b@x'/></query></iq>",
         "12"},
        {"roster remove", [](conn c) { return conn_roster_remove(c, "", "b@x", ""); },
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:roster'><item jid='b@x' "
         "subscription='remove'/>"
         "</query></iq>",
         "13"},
        {"roster remove with name and group",
         [](conn c) { return conn_roster_remove(c, "G", "b@x", "Bee"); },
         "<iq type='set' id='%ID%'><query xmlns='jabber:iq:roster'><item jid='b@x' name='Bee' "
         "subscription='remove'><group>G</group></item></query></iq>",
         "14"},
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
         "<iq type='set' id='2'><query "
         "xmlns='jabber:iq:register'><username>user</username><resource/>"
         "<password>pw</password></query></iq>"},
        {"example.org/R", nullptr,
         "<iq type='set' id='1'><query "
         "xmlns='jabber:iq:auth'><resource>R</resource><password/></query></iq>",
         "<iq type='set' id='2'><query "
         "xmlns='jabber:iq:register'><resource>R</resource></query></iq>"},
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

// The reader thread and the user-interface thread both send requests. Each
// request must go out with an id of its own, and the id a sender returns must
// be the one its stanza carried, or an answer is matched to the wrong request.
TEST(Requests, SendersOnTwoThreadsGetDistinctIdsAndReturnTheirOwn) {
    StreamRecorder r;
    constexpr int per_thread = 5000;
    std::string wire;
    std::thread reader([&] {
        std::string closing = "</iq>";
        size_t seen = 0;
        while (seen < 2 * per_thread) {
            std::string got = r.peer.read(2000);
            if (got.empty())
                break;
            wire += got;
            seen = 0;
            for (size_t at = wire.find(closing); at != std::string::npos;
                 at = wire.find(closing, at + 1))
                ++seen;
        }
    });
    std::vector<std::string> returned[2];
    auto send = [&](int who, const char* gateway) {
        for (int i = 0; i < per_thread; ++i)
            returned[who].push_back(conn_request_register_form(r.c, gateway));
    };
    std::thread a(send, 0, "a.x");
    std::thread b(send, 1, "b.x");
    a.join();
    b.join();
    reader.join();

    // Every id on the wire once, and each returned id is the one on the
    // stanza sent to that sender's gateway.
    std::set<std::string> wire_ids;
    size_t at = 0;
    const std::string marker = "<iq type='get' id='";
    while ((at = wire.find(marker, at)) != std::string::npos) {
        at += marker.size();
        size_t end = wire.find('\'', at);
        std::string id = wire.substr(at, end - at);
        std::string to = wire.substr(end + 6, 3);
        EXPECT_TRUE(wire_ids.insert(id + " " + to).second) << "id " << id << " sent twice";
    }
    ASSERT_EQ(wire_ids.size(), size_t(2 * per_thread));
    std::set<std::string> ids_only;
    for (const auto& entry : wire_ids)
        ids_only.insert(entry.substr(0, entry.find(' ')));
    EXPECT_EQ(ids_only.size(), size_t(2 * per_thread)) << "an id went out on two stanzas";
    for (int who : {0, 1}) {
        const char* gateway = who == 0 ? "a.x" : "b.x";
        for (const std::string& id : returned[who])
            ASSERT_TRUE(wire_ids.count(id + " " + gateway))
                << "returned " << id << " to " << gateway;
    }
}

// The address handed to the other client for a voice call must be one it can
// reach: never the loopback, which is what this host's own name often
// resolves to, while the machine has a real interface.
TEST(Requests, LocalAddressIsNotTheLoopbackWhenTheHostHasAnInterface) {
    std::set<std::string> interfaces;
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
        interfaces.insert(text);
    }
    freeifaddrs(list);
    if (interfaces.empty())
        GTEST_SKIP() << "this machine has no interface but the loopback";
    // A host whose own name does not resolve has no address to give at all
    // (the answer then goes out without one); that case is not this test's.
    char name[80] = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* resolved = nullptr;
    if (gethostname(name, sizeof name - 1) != 0 ||
        getaddrinfo(name, nullptr, &hints, &resolved) != 0)
        GTEST_SKIP() << "this host's name does not resolve";
    freeaddrinfo(resolved);

    char* ip = local_ip_text();
    ASSERT_NE(ip, nullptr);
    std::string address = ip;
    std::free(ip);
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    EXPECT_NE(ntohl(parsed.s_addr) >> 24, 127u) << address;
}

TEST(Requests, OfflineRequestsAreQueued) {
    conn c = conn_create(nullptr, "user@example.org/Res", "pw", 0, -1, 0);
    EXPECT_STREQ(conn_request_roster(c), "1");
    conn_free(c); // the queued text is freed with the conn (leak checker)
    EXPECT_EQ(conn_request_roster(nullptr), nullptr);
    EXPECT_EQ(conn_send_login(nullptr), nullptr);
}

} // namespace
