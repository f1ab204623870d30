// The Jabber stream through a real SOCKS5 proxy to a real server: the socket
// the proxy client hands over carries the whole login.

#include "protocol/secure/live_login.h"
#include "protocol/socks5/socks5_client.h"
#include "support/prosody_server.h"
#include "support/scripted_peer.h"
#include "support/socks_proxy.h"

#include <gtest/gtest.h>

using namespace palavero_test;

namespace {

// Runs a whole XMPP login through a SOCKS5 proxy once per ProxyCase. Each run starts a local XMPP
// server with the account bob and a proxy that demands the case's credentials ("" for none).
// MSocks5Client then connects through the proxy with the client's own credentials, and its socket
// is handed to LiveLogin. A refused case must return nonzero, report socket -1 and leave no
// descriptor open. An accepted case must log in on that same socket, and once the login closes,
// the descriptor count must be back where it started.
struct ProxyCase {
    const char* name;
    const char* proxy_user; // what the proxy demands ("" for nothing)
    const char* proxy_password;
    const char* client_user; // what the client is configured with
    const char* client_password;
    bool connects;
};

// gtest calls this to print a failing parameter, so the case shows by its name instead of as raw
// struct bytes.
void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class Socks5ProsodyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(Socks5ProsodyTest, LogsInThroughTheProxy) {
    const ProxyCase& c = GetParam();
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("bob", "bobs-secret")) << server.error();
    SocksProxy proxy(c.proxy_user, c.proxy_password);
    ASSERT_TRUE(proxy.running());

    // Counting before the connect lets both branches prove nothing leaked: a refused handshake
    // must close its own socket, and the closed login must close the proxy's.
    int before = open_descriptor_count();
    MSocks5Client client;
    int result = client.ConnectThrough("127.0.0.1", static_cast<unsigned short>(proxy.port()),
                                       c.client_user, c.client_password, "localhost",
                                       static_cast<unsigned short>(server.c2s_port()));
    if (!c.connects) {
        EXPECT_NE(result, 0);
        EXPECT_EQ(client.GetSocket(), -1);
        EXPECT_EQ(open_descriptor_count(), before);
        return;
    }
    ASSERT_EQ(result, 0);
    LiveLogin login;
    // The proxy's descriptor goes in as the last argument, and open must hand that same number
    // back rather than dialing the server itself.
    EXPECT_EQ(login.open(server.jid_text("bob", "Palavero"), "bobs-secret", 0, client.GetSocket()),
              client.GetSocket())
        << "the proxy's socket is used as it is";
    EXPECT_TRUE(login.log_in()) << server.log_text();
    login.close();
    EXPECT_EQ(open_descriptor_count(), before) << "the conn closed the proxy's socket";
}

// A proxy that asks nothing accepts a client that has a user configured anyway, while a wrong
// password or missing credentials for a demanding proxy must fail; the lambda turns each case name
// into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Proxies, Socks5ProsodyTest,
    ::testing::Values(
        ProxyCase{"NoAuthentication", "", "", "", "", true},
        ProxyCase{"NoAuthenticationWithUserConfigured", "", "", "someone", "pw", true},
        ProxyCase{"UserAndPassword", "palavero", "proxy-pass", "palavero", "proxy-pass", true},
        ProxyCase{"WrongProxyPassword", "palavero", "proxy-pass", "palavero", "nope", false},
        ProxyCase{"NoCredentialsForAProxyThatWantsThem", "palavero", "proxy-pass", "", "", false}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return info.param.name; });

} // namespace
