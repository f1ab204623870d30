// The test servers themselves, checked by a client of another library so
// that a fault in a fixture is never mistaken for one in our own code:
// accounts made by the fixture log in and a wrong password does not, direct
// TLS with the test CA, a restart on the same ports that keeps the accounts,
// and nothing left running once the object is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <signal.h>

#include "interop/interop_peer.h"
#include "interop/interop_servers.h"
#include "support/test_ca.h"
#include "support/wait_for.h"

using namespace palavero_test;

namespace {

constexpr auto kPeerLimit = std::chrono::seconds(30);

class ServerFixtureTest : public ::testing::TestWithParam<ServerKind> {
  protected:
    std::unique_ptr<TestServer> Start(const TlsFiles& tls = {}) {
        auto server = StartServer(GetParam(), tls);
        if (server->running())
            std::cout << ServerName(GetParam()) << " started in " << server->start_time().count()
                      << " ms\n";
        return server;
    }
    static bool LogsIn(InteropPeer& peer) {
        return wait_for([&] { return peer.Ready() || peer.Gone(); }, kPeerLimit) && peer.Ready();
    }
};

TEST_P(ServerFixtureTest, AccountsLogInAndAWrongPasswordIsRefused) {
    auto server = Start();
    ASSERT_TRUE(server->running()) << server->error();
    ASSERT_TRUE(server->add_accounts({{"alice", "secret"}, {"bob", "other"}})) << server->error();
    // Given again, an account takes the new password.
    ASSERT_TRUE(server->add_account("bob", "changed")) << server->error();

    InteropPeer alice("alice@localhost/one", "secret", server->c2s_port());
    EXPECT_TRUE(LogsIn(alice)) << alice.Transcript();
    InteropPeer bob("bob@localhost/one", "changed", server->c2s_port());
    EXPECT_TRUE(LogsIn(bob)) << bob.Transcript();
    InteropPeer stale("bob@localhost/two", "other", server->c2s_port());
    EXPECT_TRUE(wait_for([&] { return stale.Has("failed_auth"); }, kPeerLimit))
        << stale.Transcript();
    EXPECT_FALSE(stale.Ready());
}

TEST_P(ServerFixtureTest, DirectTlsServesTheTestCasCertificate) {
    TestCa ca;
    CertificateFolder files;
    TestCertificate identity = ca.issue("localhost");
    TlsFiles tls{files.write("server.crt", identity.cert_pem),
                 files.write("server.key", identity.key_pem)};
    const std::string ca_file = files.write("ca.pem", ca.cert_pem());
    auto server = Start(tls);
    ASSERT_TRUE(server->running()) << server->error();
    ASSERT_NE(server->tls_port(), 0);
    ASSERT_NE(server->tls_port(), server->c2s_port());
    ASSERT_TRUE(server->add_account("alice", "secret")) << server->error();

    InteropPeer secure("alice@localhost/tls", "secret", server->tls_port(), ca_file);
    EXPECT_TRUE(LogsIn(secure)) << secure.Transcript();
    // The plain port still speaks plain XML.
    InteropPeer plain("alice@localhost/plain", "secret", server->c2s_port());
    EXPECT_TRUE(LogsIn(plain)) << plain.Transcript();
}

TEST_P(ServerFixtureTest, RestartKeepsPortsAndAccounts) {
    auto server = Start();
    ASSERT_TRUE(server->running()) << server->error();
    ASSERT_TRUE(server->add_account("alice", "secret")) << server->error();
    const int port = server->c2s_port();
    {
        InteropPeer before("alice@localhost/a", "secret", port);
        ASSERT_TRUE(LogsIn(before)) << before.Transcript();
        ASSERT_TRUE(server->restart()) << server->error();
        // The restart ended the stream of a client that was logged in.
        EXPECT_TRUE(wait_for([&] { return before.Gone(); }, kPeerLimit)) << before.Transcript();
    }
    std::cout << ServerName(GetParam()) << " restarted in " << server->start_time().count()
              << " ms\n";
    EXPECT_EQ(server->c2s_port(), port);
    InteropPeer after("alice@localhost/b", "secret", port);
    EXPECT_TRUE(LogsIn(after)) << after.Transcript();
}

TEST_P(ServerFixtureTest, NothingListensOnceTheObjectIsGone) {
    int port = 0;
    {
        auto server = Start();
        ASSERT_TRUE(server->running()) << server->error();
        port = server->c2s_port();
        ASSERT_TRUE(accepts_connections(port));
    }
    EXPECT_FALSE(accepts_connections(port));
}

// The stream features a peer was offered, in order: before TLS (STARTTLS
// only), inside TLS, after authentication.
std::vector<std::string> Features(const InteropPeer& peer) {
    std::vector<std::string> found;
    for (const auto& line : peer.Lines("stanza"))
        if (line[1].rfind("<stream:features", 0) == 0)
            found.push_back(line[1]);
    return found;
}

// The SASL mechanisms a features element offers, in its order.
std::vector<std::string> Mechanisms(const std::string& features) {
    std::vector<std::string> names;
    const std::string open = "<mechanism>", close = "</mechanism>";
    for (size_t at = features.find(open); at != std::string::npos;
         at = features.find(open, at + 1)) {
        const size_t from = at + open.size();
        names.push_back(features.substr(from, features.find(close, from) - from));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Offers(const std::string& features, const std::string& text) {
    return features.find(text) != std::string::npos;
}

// What each server offers for the standard login as shipped, found by
// reading its features; a server update that changes it shows here first.
struct StockOffer {
    ServerKind kind;
    bool starttlsRequired;
    std::vector<std::string> mechanismsBeforeTls; // sorted
    std::vector<std::string> mechanismsInTls;     // sorted
    bool streamManagement;                        // "urn:xmpp:sm:3"
};

const StockOffer kStockOffers[] = {
    {ServerKind::Prosody, true, {}, {"PLAIN", "SCRAM-SHA-1"}, true},
    {ServerKind::Ejabberd, true, {}, {"PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-1-PLUS"}, true},
    // Only a draft of stream management from before its namespace was
    // settled ("xep-0198.html#ns"), which no client speaks today.
    {ServerKind::Jabberd2,
     false,
     {"DIGEST-MD5", "PLAIN"},
     {"DIGEST-MD5", "EXTERNAL", "PLAIN"},
     false},
};

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text.empty() ? "none" : text;
}

// The standard login as each server ships it, read by the other library's
// client over STARTTLS and over direct TLS: what the plain stream offers,
// the SASL mechanisms and in-band registration inside TLS, and stream
// management once logged in.
TEST_P(ServerFixtureTest, StockLoginOffersWhatTheServerShipsWith) {
    const StockOffer& expected = *std::find_if(std::begin(kStockOffers), std::end(kStockOffers),
                                               [](const auto& o) { return o.kind == GetParam(); });
    TestCa ca;
    CertificateFolder files;
    TestCertificate identity = ca.issue("localhost");
    TlsFiles tls{files.write("server.crt", identity.cert_pem),
                 files.write("server.key", identity.key_pem)};
    const std::string ca_file = files.write("ca.pem", ca.cert_pem());
    auto server = StartServer(GetParam(), tls, LoginMode::Standard);
    ASSERT_TRUE(server->running()) << server->error();
    ASSERT_TRUE(server->add_account("alice", "secret")) << server->error();

    InteropPeer starttls("alice@localhost/starttls", "secret", server->c2s_port(), ca_file,
                         InteropPeer::Tls::StartTls);
    ASSERT_TRUE(LogsIn(starttls)) << starttls.Transcript();
    const auto offered = Features(starttls);
    ASSERT_EQ(offered.size(), 3u) << starttls.Transcript();
    const std::string &plain = offered[0], &secured = offered[1], &bound = offered[2];
    EXPECT_TRUE(Offers(plain, "urn:ietf:params:xml:ns:xmpp-tls")) << plain;
    EXPECT_EQ(Offers(plain, "<required"), expected.starttlsRequired) << plain;
    EXPECT_EQ(Mechanisms(plain), expected.mechanismsBeforeTls) << plain;
    EXPECT_EQ(Mechanisms(secured), expected.mechanismsInTls) << secured;
    EXPECT_TRUE(Offers(secured, "http://jabber.org/features/iq-register")) << secured;
    EXPECT_TRUE(Offers(bound, "urn:ietf:params:xml:ns:xmpp-bind")) << bound;
    EXPECT_EQ(Offers(bound, "urn:xmpp:sm:3"), expected.streamManagement) << bound;
    // Said for the record.
    std::cout << ServerName(GetParam()) << " offers: STARTTLS"
              << (Offers(plain, "<required") ? " (required)" : " (optional)")
              << "; before TLS: " << Joined(Mechanisms(plain))
              << "; inside TLS: " << Joined(Mechanisms(secured)) << "; channel-binding types: "
              << (Offers(secured, "urn:xmpp:sasl-cb:0") ? secured : std::string("not announced"))
              << "; stream management: " << (Offers(bound, "urn:xmpp:sm:3") ? "yes" : "no") << "\n";

    // None of the three announces its channel-binding types, so they are
    // tried: each -PLUS mechanism with each type, under TLS 1.2 and 1.3.
    const std::string probe = files.path() + "/probe.txt";
    std::string error;
    EXPECT_TRUE(
        run_to_end({python_interpreter(), interop_script("sasl_probe.py"), "127.0.0.1",
                    std::to_string(server->c2s_port()), ca_file, "localhost", "alice", "secret"},
                   {}, probe, std::chrono::seconds(60), &error))
        << error;
    std::cout << read_text(probe);

    InteropPeer direct("alice@localhost/direct", "secret", server->tls_port(), ca_file);
    ASSERT_TRUE(LogsIn(direct)) << direct.Transcript();
    const auto directOffered = Features(direct);
    ASSERT_EQ(directOffered.size(), 2u) << direct.Transcript();
    EXPECT_EQ(Mechanisms(directOffered[0]), expected.mechanismsInTls) << directOffered[0];
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerFixtureTest, ::testing::ValuesIn(kAllServers),
                         [](const auto& info) { return std::string(ServerName(info.param)); });

} // namespace
