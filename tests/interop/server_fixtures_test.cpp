// The test servers themselves, checked by a client of another library so
// that a fault in a fixture is never mistaken for one in our own code:
// accounts made by the fixture log in and a wrong password does not, direct
// TLS with the test CA, a restart on the same ports that keeps the accounts,
// and nothing left running once the object is gone.

#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Servers, ServerFixtureTest, ::testing::ValuesIn(kAllServers),
                         [](const auto& info) { return std::string(ServerName(info.param)); });

} // namespace
