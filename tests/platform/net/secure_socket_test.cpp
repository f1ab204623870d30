// The secure-socket layer against real TLS peers on loopback: which servers
// it accepts, how it carries bytes, and how it fails on peers that misbehave.

#include "platform/net/error_notice.h"
#include "platform/net/secure_socket.h"
#include "support/scripted_peer.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace palavero_test;

namespace {

// What the connection code does: mark, connect in the clear, handshake.
// Returns the secured socket, or -1 with nothing left open.
int open_secure(int port, const char* host) {
    // The order matters: setup marks the socket before connect, connect runs in the clear, then
    // the handshake checks the certificate against `host`. Setup returns the same descriptor on
    // success.
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (secure_socket_setup(sock) != sock) {
        close(sock);
        return -1;
    }
    if (!connect_to_loopback(sock, port) || secure_socket_handshake(sock, host) != 0) {
        // Release before close, so the layer forgets this descriptor before the number can be
        // reused by a later socket.
        secure_socket_release(sock);
        close(sock);
        return -1;
    }
    return sock;
}

void close_secure(int sock) {
    secure_socket_release(sock);
    close(sock);
}

// Collects every box through the error-box handler as "title|text". Its members are static because
// the handler is a plain function, and the mutex guards against boxes raised from other threads.
struct Boxes {
    static std::mutex lock;
    static std::vector<std::string> shown;
    static void record(const char* title, const char* text) {
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back(std::string(title) + "|" + text);
    }
};
std::mutex Boxes::lock;
std::vector<std::string> Boxes::shown;

class SecureSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        secure_socket_set_trust_folder(trusted.path().c_str());
        trusted.write("test-ca.pem", ca.cert_pem());
        // A generous 10 s for normal peers. BrokenHandshakeTest lowers it to fail fast.
        secure_socket_set_handshake_timeout(10000);
        net_set_error_box_handler(&Boxes::record);
        // `shown` is static and outlives each test, so it is cleared for every new test.
        Boxes::shown.clear();
    }
    void TearDown() override {
        net_set_error_box_handler(nullptr);
        secure_socket_set_trust_folder(nullptr);
    }

    TestCa ca;
    CertificateFolder trusted;
};

// Which servers are accepted: the issuer must be trusted and the certificate
// must name what the user typed.
struct TrustCase {
    const char* name;
    const char* certificate_host; // what the server's certificate names
    bool issued_by_trusted_ca;
    const char* typed_host;
    bool accepted;
    // Days of validity for the issued certificate. The Expired case passes -1 and expects a
    // refusal.
    int valid_days = 2;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const TrustCase& c, std::ostream* os) {
    *os << c.name;
}

class TrustTest : public SecureSocketTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustTest, AcceptsOnlyTrustedIssuerAndMatchingName) {
    const TrustCase& c = GetParam();
    // A CA whose certificate never enters the trust folder, used for the UnknownIssuer case.
    TestCa stranger("Someone Else's CA");
    TestCertificate identity =
        (c.issued_by_trusted_ca ? ca : stranger).issue(c.certificate_host, c.valid_days);
    // Compared at the end to catch sockets left open on either the accepted or the refused path.
    int before = open_descriptor_count();

    std::string server_saw;
    bool server_done = false;
    {
        // The peer lives only inside this scope, so its resources are gone before the descriptor
        // count is compared.
        ScriptedPeer peer([&](PeerLink& link) {
            if (link.accept_tls(identity)) {
                server_saw = link.requested_name();
                link.write("hello");
            }
        });
        int sock = open_secure(peer.port(), c.typed_host);
        // A returned descriptor means accepted; -1 means refused.
        EXPECT_EQ(sock >= 0, c.accepted);
        if (sock >= 0) {
            char buffer[16] = {};
            EXPECT_EQ(secure_socket_recv(sock, buffer, sizeof buffer), 5);
            EXPECT_STREQ(buffer, "hello");
            close_secure(sock);
        }
        server_done = peer.wait_finished(1);
    }
    EXPECT_TRUE(server_done);
    // inet_addr gives INADDR_NONE for anything that is not a dotted address, which separates typed
    // host names from typed addresses.
    if (c.accepted && inet_addr(c.typed_host) == INADDR_NONE) {
        EXPECT_EQ(server_saw, c.typed_host) << "the server name is sent for a host name";
    }
    if (c.accepted && inet_addr(c.typed_host) != INADDR_NONE) {
        EXPECT_EQ(server_saw, "") << "an address is never sent as a server name";
    }
    EXPECT_EQ(open_descriptor_count(), before);
    // Boxes are for sockets that cannot be secured at all (see
    // SocketsThatCannotBeSecuredAreExplainedInABox).
    EXPECT_TRUE(Boxes::shown.empty()) << "a refused server is no reason for a box";
}

// Together the cases show that names match regardless of case, that addresses and names only match
// their own kind of certificate entry, that an empty host is refused even with a good certificate,
// and that an expired certificate is refused.
INSTANTIATE_TEST_SUITE_P(
    Servers, TrustTest,
    ::testing::Values(
        TrustCase{"TrustedIssuerRightName", "localhost", true, "localhost", true},
        TrustCase{"NameMatchIgnoresCase", "localhost", true, "LocalHost", true},
        TrustCase{"UnknownIssuer", "localhost", false, "localhost", false},
        TrustCase{"CertificateForAnotherHost", "jabber.example.org", true, "localhost", false},
        TrustCase{"TypedAddressMatchesAddressCertificate", "127.0.0.1", true, "127.0.0.1", true},
        TrustCase{"TypedAddressAgainstNameCertificate", "localhost", true, "127.0.0.1", false},
        TrustCase{"TypedNameAgainstAddressCertificate", "127.0.0.1", true, "localhost", false},
        TrustCase{"NoHostToCheck", "localhost", true, "", false},
        TrustCase{"Expired", "localhost", true, "localhost", false, -1}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return info.param.name; });

TEST_F(SecureSocketTest, RefusedWhenTheTrustFolderLacksTheIssuer) {
    // The only file in this folder is not a certificate, so the issuer of `identity` is unknown.
    CertificateFolder empty;
    empty.write("notes.txt", "not a certificate\n");
    secure_socket_set_trust_folder(empty.path().c_str());
    TestCertificate identity = ca.issue("localhost");
    ScriptedPeer peer([&](PeerLink& link) { link.accept_tls(identity); });
    EXPECT_EQ(open_secure(peer.port(), "localhost"), -1);
}

TEST_F(SecureSocketTest, SelfSignedServerIsTrustedOnlyOnceItsCertificateIsInTheFolder) {
    TestCertificate identity = self_signed_certificate("localhost");
    ScriptedPeer peer([&](PeerLink& link) { link.accept_tls(identity); });
    // The same peer is connected three times. The certificate file is added between the first and
    // second attempt, so the folder is consulted per connection.
    EXPECT_EQ(open_secure(peer.port(), "localhost"), -1);
    trusted.write("my-server.pem", identity.cert_pem);
    int sock = open_secure(peer.port(), "localhost");
    EXPECT_GE(sock, 0);
    if (sock >= 0)
        close_secure(sock);
    // The certificate names localhost, so typing the address still fails even though the
    // certificate itself is trusted.
    EXPECT_EQ(open_secure(peer.port(), "127.0.0.1"), -1) << "still only for the name it carries";
}

TEST_F(SecureSocketTest, StrayFilesInTheTrustFolderDoNotSpoilTheRest) {
    // A malformed PEM body and a binary file sit beside the bundle. The bundle puts the needed
    // issuer second, so every certificate in a file must be loaded, not only the first.
    trusted.write("broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    trusted.write("random.bin", std::string("\x00\xff\x10garbage", 10));
    TestCa second("Second Private CA");
    // Two issuers in one file, the one that matters second.
    trusted.write("bundle.pem", TestCa("Unrelated CA").cert_pem() + second.cert_pem());
    TestCertificate identity = second.issue("localhost");
    ScriptedPeer peer([&](PeerLink& link) { link.accept_tls(identity); });
    int sock = open_secure(peer.port(), "localhost");
    EXPECT_GE(sock, 0);
    if (sock >= 0)
        close_secure(sock);
}

TEST_F(SecureSocketTest, DefaultTrustFolderFollowsTheDeviceFolder) {
    CertificateFolder device;
    std::string folder = device.path() + "/Certificates";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    TestCa own("Device CA");
    { std::ofstream(folder + "/own.pem") << own.cert_pem(); }
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    const char* old = std::getenv("PALAVERO_DEVICE_DIR");
    std::string saved = old ? old : "";
    setenv("PALAVERO_DEVICE_DIR", device.path().c_str(), 1);
    // Passing nullptr selects the default folder, which is derived from PALAVERO_DEVICE_DIR plus
    // "/Certificates". The variable is set first so the default picks it up.
    secure_socket_set_trust_folder(nullptr);
    EXPECT_EQ(std::string(secure_socket_trust_folder()), folder);

    TestCertificate identity = own.issue("localhost");
    ScriptedPeer peer([&](PeerLink& link) { link.accept_tls(identity); });
    int sock = open_secure(peer.port(), "localhost");
    EXPECT_GE(sock, 0);
    if (sock >= 0)
        close_secure(sock);

    // Restores the environment so later tests see the variable as it was before this test.
    if (old)
        setenv("PALAVERO_DEVICE_DIR", saved.c_str(), 1);
    else
        unsetenv("PALAVERO_DEVICE_DIR");
}

// Peers that break the handshake: each must end in a prompt -1, with nothing
// left open and no box.
struct BrokenPeerCase {
    const char* name;
    // Each case carries its own peer behaviour, run against one connection.
    std::function<void(PeerLink&)> script;
};

void PrintTo(const BrokenPeerCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenHandshakeTest : public SecureSocketTest,
                            public ::testing::WithParamInterface<BrokenPeerCase> {};

TEST_P(BrokenHandshakeTest, FailsCleanly) {
    // 700 ms is short, so the silent and truncated cases end on the client's own timeout. The 5 s
    // bound below catches a client that waits longer than that.
    secure_socket_set_handshake_timeout(700);
    int before = open_descriptor_count();
    auto started = std::chrono::steady_clock::now();
    {
        ScriptedPeer peer(GetParam().script, 3000);
        EXPECT_EQ(open_secure(peer.port(), "localhost"), -1);
    }
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(5));
    // Equal counts mean the failed handshake left no descriptor or layer resource behind.
    EXPECT_EQ(open_descriptor_count(), before);
    EXPECT_TRUE(Boxes::shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BrokenHandshakeTest,
    ::testing::Values(
        BrokenPeerCase{"ClosesAtOnce", [](PeerLink& link) { link.close(); }},
        BrokenPeerCase{"ClosesAfterHello",
                       [](PeerLink& link) {
                           // Reads the ClientHello first, so the client fails mid-handshake and
                           // not on connect.
                           link.read_some();
                           link.close();
                       }},
        BrokenPeerCase{"AnswersWithGarbage",
                       [](PeerLink& link) {
                           link.read_some();
                           // Bytes that form no valid handshake reply, followed by stream XML.
                           link.write(std::string(300, '\x17') + "<stream:stream>");
                       }},
        BrokenPeerCase{"AnswersInPlainXml",
                       [](PeerLink& link) {
                           link.read_some();
                           // A server speaking XMPP in the clear where TLS was expected.
                           link.write("<?xml version='1.0'?><stream:stream xmlns='jabber:client'>");
                       }},
        BrokenPeerCase{"TruncatedServerHello",
                       [](PeerLink& link) {
                           link.read_some();
                           // A handshake record header promising more than comes.
                           link.write(std::string("\x16\x03\x03\x40\x00\x02\x00\x3f\xfc", 9));
                           link.read_some(); // stays silent until the client gives up
                       }},
        BrokenPeerCase{"SilentPeer", [](PeerLink& link) { link.read_until("never sent"); }}),
    [](const ::testing::TestParamInfo<BrokenPeerCase>& info) { return info.param.name; });

TEST_F(SecureSocketTest, BytesHeldByTheLayerAreReportedAsPending) {
    TestCertificate identity = ca.issue("localhost");
    ScriptedPeer peer([&](PeerLink& link) {
        if (!link.accept_tls(identity))
            return;
        // Both stanzas are written together, 44 bytes; the client reads only the first 22.
        link.write("<message>one</message><message>two</message>");
        link.read_some(); // keep the connection until the client is done
    });
    int sock = open_secure(peer.port(), "localhost");
    ASSERT_GE(sock, 0);
    char buffer[64] = {};
    ASSERT_EQ(secure_socket_recv(sock, buffer, 22), 22);
    EXPECT_EQ(std::string(buffer, 22), "<message>one</message>");
    // The rest of the record is already decrypted: the socket shows nothing,
    // so only the layer can tell the poll that a stanza waits.
    pollfd p{sock, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    // The 22 bytes of the second stanza are still held by the layer: 44 written minus 22 read.
    EXPECT_EQ(secure_socket_pending(sock), 22u);
    EXPECT_EQ(secure_socket_recv(sock, buffer, sizeof buffer), 22);
    EXPECT_EQ(secure_socket_pending(sock), 0u);
    // Ends the peer's read_some so its script can finish before the socket is closed.
    secure_socket_send(sock, "bye", 3);
    close_secure(sock);
}

TEST_F(SecureSocketTest, LargeTextsGoOutWholeAndComeBackIntact) {
    TestCertificate identity = ca.issue("localhost");
    ScriptedPeer peer([&](PeerLink& link) {
        if (!link.accept_tls(identity))
            return;
        std::string got = link.read_until("</end>");
        link.write(got);
    });
    int sock = open_secure(peer.port(), "localhost");
    ASSERT_GE(sock, 0);
    std::string text;
    // Builds about 300 KB of text, far more than one TLS record carries. The send must cover it
    // all and report the full length.
    for (int i = 0; text.size() < 300000; ++i)
        text += "<body>line " + std::to_string(i) + "</body>";
    text += "</end>";
    EXPECT_EQ(secure_socket_send(sock, text.data(), text.size()), static_cast<long>(text.size()));
    std::string echoed;
    char buffer[4096];
    // Each recv returns at most 4096 bytes, so the echo is reassembled in a loop. A result of 0 or
    // -1 stops the loop instead of hanging.
    while (echoed.size() < text.size()) {
        long n = secure_socket_recv(sock, buffer, sizeof buffer);
        if (n <= 0)
            break;
        echoed.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(echoed, text);
    close_secure(sock);
}

TEST_F(SecureSocketTest, AWaitingReaderDoesNotHoldUpSenders) {
    TestCertificate identity = ca.issue("localhost");
    ScriptedPeer peer([&](PeerLink& link) {
        if (!link.accept_tls(identity))
            return;
        // Half a record first: the reader is then inside the layer waiting for
        // the rest while the sender must still get through.
        std::string ping = link.read_until("ping");
        if (ping.find("ping") != std::string::npos)
            link.write("pong");
    });
    int sock = open_secure(peer.port(), "localhost");
    ASSERT_GE(sock, 0);
    // The reader blocks inside the layer until "pong" arrives.
    auto reader = std::async(std::launch::async, [sock] {
        char buffer[16] = {};
        long n = secure_socket_recv(sock, buffer, sizeof buffer);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    });
    // The 100 ms gives the reader time to block first, so the send happens while a receive is in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the reader block
    auto sender =
        std::async(std::launch::async, [sock] { return secure_socket_send(sock, "ping", 4); });
    // The peer answers only after "ping" arrives. If the send were held up behind the blocked
    // reader, both futures would time out here.
    ASSERT_EQ(sender.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(sender.get(), 4);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(reader.get(), "pong");
    close_secure(sock);
}

TEST_F(SecureSocketTest, ReleaseEndsAReceiveWaitingInAnotherThread) {
    TestCertificate identity = ca.issue("localhost");
    ScriptedPeer peer([&](PeerLink& link) {
        if (link.accept_tls(identity))
            link.read_some();
    });
    int sock = open_secure(peer.port(), "localhost");
    ASSERT_GE(sock, 0);
    auto reader = std::async(std::launch::async, [sock] {
        char buffer[16];
        return secure_socket_recv(sock, buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Released from this thread while the reader is blocked in recv, which must make that recv
    // return -1.
    secure_socket_release(sock);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(reader.get(), -1);
    EXPECT_FALSE(secure_socket_is_secure(sock));
    EXPECT_EQ(secure_socket_send(sock, "x", 1), -1);
    // Release does not close the descriptor; the test still closes it.
    close(sock);
}

TEST_F(SecureSocketTest, PeerClosingTheStreamReadsAsClosed) {
    TestCertificate identity = ca.issue("localhost");
    // `polite` selects whether the peer ends with a closing alert or just drops the connection.
    // Both must read as end of stream.
    for (bool polite : {true, false}) {
        ScriptedPeer peer([&](PeerLink& link) {
            if (!link.accept_tls(identity))
                return;
            link.write("</stream:stream>");
            if (!polite)
                link.close(); // no closing alert
        });
        int sock = open_secure(peer.port(), "localhost");
        ASSERT_GE(sock, 0);
        char buffer[64];
        // 16 is the length of "</stream:stream>".
        EXPECT_EQ(secure_socket_recv(sock, buffer, sizeof buffer), 16);
        EXPECT_EQ(secure_socket_recv(sock, buffer, sizeof buffer), 0) << "polite " << polite;
        // Writing to a peer that has gone fails without ending the program.
        peer.wait_finished(1);
        long sent = 0;
        // The first sends after the peer has gone may still be accepted locally, so the loop
        // retries up to 50 times until one returns -1.
        for (int i = 0; i < 50 && sent >= 0; ++i)
            sent = secure_socket_send(sock, "<x/>", 4);
        EXPECT_EQ(sent, -1);
        close_secure(sock);
    }
}

TEST_F(SecureSocketTest, SocketsThatCannotBeSecuredAreExplainedInABox) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // An invalid descriptor, a pipe end and a UDP socket cannot be secured. Each must fail setup
    // and raise exactly one box with this exact text.
    for (int sock : {-1, pipe_ends[0], udp}) {
        Boxes::shown.clear();
        EXPECT_EQ(secure_socket_setup(sock), -1);
        EXPECT_FALSE(secure_socket_is_secure(sock));
        ASSERT_EQ(Boxes::shown.size(), 1u);
        EXPECT_EQ(Boxes::shown[0],
                  "Error|Error Initializing SSL Library (setsockopt)\nYou must install the "
                  "Microsoft High Encryption Pack on your device before using encryption.");
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    close(udp);
}

TEST_F(SecureSocketTest, PlainSocketsAreNotTouched) {
    ScriptedPeer peer([](PeerLink& link) { link.write("plain"); });
    // A plain connection that never went through secure_socket_setup.
    int sock = connect_loopback(peer.port());
    ASSERT_GE(sock, 0);
    EXPECT_FALSE(secure_socket_is_secure(sock));
    EXPECT_EQ(secure_socket_handshake(sock, "localhost"), -1);
    char buffer[8];
    EXPECT_EQ(secure_socket_recv(sock, buffer, sizeof buffer), -1);
    EXPECT_EQ(secure_socket_pending(sock), 0u);
    // The layer's refused recv consumed nothing, so the raw recv still gets the 5 bytes of
    // "plain".
    EXPECT_EQ(recv(sock, buffer, sizeof buffer, 0), 5) << "the plain bytes are still there";
    close(sock);
}

TEST_F(SecureSocketTest, AFailedHandshakeLeavesTheSocketPlain) {
    TestCa stranger("Stranger");
    TestCertificate identity = stranger.issue("localhost");
    ScriptedPeer peer([&](PeerLink& link) { link.accept_tls(identity); });
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(secure_socket_setup(sock), sock);
    // Setup alone marks the socket secure, before any connection exists.
    EXPECT_TRUE(secure_socket_is_secure(sock));
    ASSERT_TRUE(connect_to_loopback(sock, peer.port()));
    // The issuer is not in the trust folder, so the handshake fails. That failure also drops the
    // mark, and a later send returns -1.
    EXPECT_EQ(secure_socket_handshake(sock, "localhost"), -1);
    EXPECT_FALSE(secure_socket_is_secure(sock));
    EXPECT_EQ(secure_socket_send(sock, "x", 1), -1);
    close(sock);
}

} // namespace
