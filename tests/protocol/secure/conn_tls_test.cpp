// The connection over TLS against a scripted server on loopback: the stream
// opens, logs in and reads over the secure layer, stanzas held inside the
// layer are not left waiting for the next poll, and refused servers end the
// attempt without a box.

#include "platform/net/error_notice.h"
#include "platform/net/secure_socket.h"
#include "protocol/conn.h"
#include "protocol/pool.h"
#include "support/scripted_peer.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

using namespace palavero_test;

namespace {

const char kServerHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
    "xmlns='jabber:client' from='localhost' id='s1'>";

struct Recorder {
    std::vector<int> states;
    std::vector<std::string> packets; // element name and id

    static Recorder& of(conn c) { return *static_cast<Recorder*>(conn_user_data(c)); }
    static void on_state(conn c, int state) { of(c).states.push_back(state); }
    static void on_packet(conn c, stanza s) {
        const char* id = xmlnode_attr(s->node, "id");
        of(c).packets.push_back(std::string(xmlnode_name(s->node)) + "#" + (id ? id : ""));
        pool_drop(s->p);
    }
};

// One conn for the whole program, reused by every test as by every login.
conn shared_conn = nullptr;

int box_count = 0;
void count_box(const char*, const char*) {
    ++box_count;
}

class ConnTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        trusted.write("ca.pem", ca.cert_pem());
        secure_socket_set_trust_folder(trusted.path().c_str());
        secure_socket_set_handshake_timeout(3000);
        net_set_error_box_handler(&count_box);
        box_count = 0;
    }
    void TearDown() override {
        net_set_error_box_handler(nullptr);
        secure_socket_set_trust_folder(nullptr);
    }

    conn open(int port, const std::string& host = "localhost") {
        std::string jid_text = "tester@" + host + ":" + std::to_string(port) + "/Palavero";
        conn c = conn_create(shared_conn, jid_text.c_str(), "secret", 1, -1, 0);
        shared_conn = c;
        conn_set_user_data(c, &record);
        conn_on_state(c, &Recorder::on_state);
        conn_on_packet(c, &Recorder::on_packet);
        conn_open(c);
        return c;
    }

    // Polls as the reader thread does until `done` or the time runs out.
    template <typename Done> bool poll_until(conn c, Done done, int limit_ms = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || conn_socket(c) < 0)
                return done();
            conn_poll(c, 200000);
        }
        return true;
    }

    TestCa ca;
    CertificateFolder trusted;
    Recorder record;
};

TEST_F(ConnTlsTest, StreamLogsInAndReadsOverTls) {
    TestCertificate identity = ca.issue("localhost");
    std::string header_seen, login_seen;
    ScriptedPeer server([&](PeerLink& link) {
        if (!link.accept_tls(identity))
            return;
        header_seen = link.read_until("'localhost'>");
        link.write(kServerHeader);
        login_seen = link.read_until("</iq>");
        // A stanza longer than one receive, then a short one, in one write:
        // the short one ends up decrypted inside the layer, where the socket
        // itself shows nothing to the poll.
        std::string roster = "<iq type='result' id='1'><query xmlns='jabber:iq:roster'>";
        for (int i = 0; roster.size() < 6000; ++i) {
            roster += "<item jid='friend" + std::to_string(i) + "@localhost' name='Friend'/>";
        }
        roster += "</query></iq><message id='m2' from='a@localhost'><body>hi</body></message>";
        link.write(roster);
        link.read_until("</stream:stream>");
    });

    conn c = open(server.port());
    ASSERT_GE(conn_socket(c), 0);
    ASSERT_TRUE(poll_until(c, [&] { return !record.states.empty(); }));
    EXPECT_EQ(record.states.front(), CONN_STREAM_OPEN);
    EXPECT_EQ(std::string(conn_send_login(c) ? "sent" : "not sent"), "sent");

    ASSERT_TRUE(poll_until(c, [&] { return !record.packets.empty(); }));
    // The second stanza sits decrypted in the layer: one poll with a long
    // wait must find it at once instead of sleeping.
    auto started = std::chrono::steady_clock::now();
    if (record.packets.size() < 2)
        conn_poll(c, 5000000);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, std::chrono::seconds(2));
    std::vector<std::string> expected = {"iq#1", "message#m2"};
    EXPECT_EQ(record.packets, expected);

    EXPECT_EQ(conn_send_text(c, "</stream:stream>"), 0);
    server.wait_finished(1);
    EXPECT_NE(header_seen.find("<stream:stream"), std::string::npos);
    EXPECT_NE(login_seen.find("tester"), std::string::npos);
    EXPECT_NE(login_seen.find("secret"), std::string::npos);
    conn_shutdown(c);
    EXPECT_EQ(box_count, 0);
}

TEST_F(ConnTlsTest, ServerClosingEndsTheStreamOnce) {
    TestCertificate identity = ca.issue("localhost");
    ScriptedPeer server([&](PeerLink& link) {
        if (!link.accept_tls(identity))
            return;
        link.read_until("'localhost'>");
        link.write(kServerHeader); // then the TLS connection is closed
    });
    conn c = open(server.port());
    ASSERT_GE(conn_socket(c), 0);
    poll_until(c, [&] { return conn_socket(c) < 0; });
    EXPECT_EQ(conn_socket(c), -1);
    std::vector<int> expected = {CONN_STREAM_OPEN, CONN_CLOSED};
    EXPECT_EQ(record.states, expected);
    EXPECT_EQ(conn_send_text(c, "<presence/>"), 1) << "queued for the next login";
}

struct RefusedServerCase {
    const char* name;
    bool trusted_issuer;
    const char* certificate_host;
};

void PrintTo(const RefusedServerCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnTlsRefusalTest : public ConnTlsTest,
                           public ::testing::WithParamInterface<RefusedServerCase> {};

TEST_P(ConnTlsRefusalTest, NoSocketNoBoxOneClosedReport) {
    TestCa stranger("Stranger CA");
    TestCertificate identity =
        (GetParam().trusted_issuer ? ca : stranger).issue(GetParam().certificate_host);
    int before = open_descriptor_count();
    {
        ScriptedPeer server([&](PeerLink& link) { link.accept_tls(identity); });
        conn c = open(server.port());
        EXPECT_EQ(conn_socket(c), -1);
        std::vector<int> expected = {CONN_CLOSED};
        EXPECT_EQ(record.states, expected);
        EXPECT_EQ(conn_send_text(c, "<presence/>"), 1);
        server.wait_finished(1);
    }
    EXPECT_EQ(box_count, 0);
    EXPECT_EQ(open_descriptor_count(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ConnTlsRefusalTest,
    ::testing::Values(RefusedServerCase{"UnknownIssuer", false, "localhost"},
                      RefusedServerCase{"OtherHostName", true, "chat.example.net"}),
    [](const ::testing::TestParamInfo<RefusedServerCase>& info) { return info.param.name; });

// However the conn lets go of a secured socket, the server hears the TLS
// goodbye before the connection closes, not a cut (which it would log as an
// unexpected end of the stream).
TEST_F(ConnTlsTest, ClosingSaysTheTlsGoodbyeFirst) {
    const struct {
        const char* name;
        void (*close)(conn);
    } cases[] = {
        {"disconnect", conn_close_socket},
        {"shutdown", conn_shutdown},
        {"new login on the same conn",
         [](conn c) { conn_create(c, "tester@localhost:1/Palavero", "secret", 1, -1, 0); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TestCertificate identity = ca.issue("localhost");
        std::atomic<int> goodbye{-1};
        ScriptedPeer server([&](PeerLink& link) {
            if (!link.accept_tls(identity))
                return;
            link.read_until("'localhost'>");
            link.write(kServerHeader);
            goodbye = link.read_until_goodbye() ? 1 : 0;
        });
        record.states.clear();
        conn c = open(server.port());
        ASSERT_GE(conn_socket(c), 0);
        ASSERT_TRUE(poll_until(c, [&] { return !record.states.empty(); }));
        k.close(c);
        EXPECT_EQ(conn_socket(c), -1);
        ASSERT_TRUE(server.wait_finished(1));
        EXPECT_EQ(goodbye.load(), 1);
    }
    EXPECT_EQ(box_count, 0);
}

} // namespace
