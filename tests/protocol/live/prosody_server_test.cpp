// The test server itself, checked with raw XML over plain sockets so that a
// fault in the fixture is never mistaken for one in the connection code.

#include "support/prosody_server.h"
#include "support/test_ca.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using palavero_test::ProsodyOptions;
using palavero_test::ProsodyServer;
using Clock = std::chrono::steady_clock;

// Sent as the first write on every raw connection. It opens a client stream addressed to localhost
// and is never closed, so the server keeps the stream open for the stanzas that follow.
const char* const kStreamHeader =
    "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
    "xmlns='jabber:client' to='localhost'>";

// A legacy jabber:iq:auth login with the fixed id a1 and resource raw. User and password are
// pasted in as they are, so they must hold no XML special characters.
std::string auth_iq(const std::string& user, const std::string& password) {
    return "<iq type='set' id='a1'><query xmlns='jabber:iq:auth'><username>" + user +
           "</username><resource>raw</resource><password>" + password + "</password></query></iq>";
}

// An in-band registration request with the fixed id r1. The tests recognise the server's reply by
// that id.
std::string register_iq(const std::string& user, const std::string& password) {
    return "<iq type='set' id='r1'><query xmlns='jabber:iq:register'><username>" + user +
           "</username><password>" + password + "</password></query></iq>";
}

// Whether `xml` holds a start tag `<name ...>` with all of `attributes`
// ("type='result'"), in any order: the server orders attributes as it likes.
bool has_tag(const std::string& xml, const std::string& name,
             const std::vector<std::string>& attributes) {
    // Tries each occurrence of `<name` in turn, so a later tag can match after an earlier one with
    // the same name failed.
    for (size_t at = xml.find("<" + name); at != std::string::npos;
         at = xml.find("<" + name, at + 1)) {
        // The tag text runs from '<' to just before the next '>'. If no '>' has arrived yet,
        // substr takes the rest of the text. For example, "<iq type='result' id='a1'>" gives "<iq
        // type='result' id='a1'".
        std::string tag = xml.substr(at, xml.find('>', at) - at);
        bool all = true;
        for (const auto& a : attributes)
            all = all && tag.find(" " + a) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

// A bare socket client: writes texts, and collects what the server says until
// a wanted piece shows up or five seconds have passed.
class RawClient {
  public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // On failure fd_ is set to -1 so connected() reports it. The stop test relies on this to
        // show that a port no longer accepts.
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void send(const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the whole test binary. The full text must go out in one call.
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }

    // Everything received so far, once it holds `wanted` (or the time is up).
    std::string read_until(const std::string& wanted) {
        return read_until(
            [&](const std::string& got) { return got.find(wanted) != std::string::npos; });
    }
    std::string read_until_tag(const std::string& name,
                               const std::vector<std::string>& attributes) {
        return read_until([&](const std::string& got) { return has_tag(got, name, attributes); });
    }
    std::string read_until(const std::function<bool(const std::string&)>& done) {
        // received_ is never cleared, so each wait returns the whole transcript of this
        // connection, including replies seen by earlier waits. A condition already met returns at
        // once without reading.
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!done(received_) && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms poll slices keep the five-second deadline checked even while the server
            // stays silent. A timeout or interrupted poll just loops.
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            // 0 means the server closed the connection and a negative value is an error. Either
            // way, waiting ends with what has come so far.
            if (n <= 0)
                break;
            received_.append(buffer, static_cast<size_t>(n));
        }
        return received_;
    }

  private:
    int fd_ = -1;
    std::string received_;
};

TEST(ProsodyServer, AccountFromTheToolLogsInWithLegacyAuth) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();

    RawClient good(server.c2s_port());
    ASSERT_TRUE(good.connected());
    good.send(kStreamHeader);
    // The server's stream header answers the `to` of ours with from='localhost'. Waiting for the
    // end of the features makes sure the server is ready for the login.
    EXPECT_NE(good.read_until("</stream:features>").find("from='localhost'"), std::string::npos);
    good.send(auth_iq("alice", "secret"));
    // The wait accepts any iq with id a1, result or error. The type is then checked separately, so
    // a refusal shows the transcript instead of running into the timeout.
    std::string answer = good.read_until_tag("iq", {"id='a1'"});
    EXPECT_TRUE(has_tag(answer, "iq", {"type='result'", "id='a1'"})) << answer;

    // A second connection to the same server and account, this time with the wrong password.
    RawClient bad(server.c2s_port());
    bad.send(kStreamHeader);
    bad.send(auth_iq("alice", "wrong"));
    // The error reply has children (the query and the condition), so waiting for its closing tag
    // catches the whole stanza.
    std::string reply = bad.read_until("</iq>");
    EXPECT_TRUE(has_tag(reply, "iq", {"type='error'", "id='a1'"})) << reply;
    EXPECT_TRUE(has_tag(reply, "not-authorized", {})) << reply;
}

// Each option switches one thing the client relies on.
TEST(ProsodyServer, OptionsChangeWhatTheServerAccepts) {
    struct Case {
        const char* name;
        std::function<void(ProsodyOptions&)> set;
        std::string request;
        std::string tag;
        std::vector<std::string> attributes;
    };
    // Each case starts from default options. "registration on" therefore relies on registration
    // being enabled by default. The error-code case expects type='auth' with code='401' for a
    // wrong password.
    const Case cases[] = {
        {"registration on",
         [](ProsodyOptions&) {},
         register_iq("newbie", "pw"),
         "iq",
         {"type='result'", "id='r1'"}},
        {"registration off",
         [](ProsodyOptions& o) { o.registration = false; },
         register_iq("newbie", "pw"),
         "iq",
         {"type='error'", "id='r1'"}},
        {"legacy auth off",
         [](ProsodyOptions& o) { o.legacy_auth = false; },
         auth_iq("alice", "secret"),
         "iq",
         {"type='error'", "id='a1'"}},
        {"extra config overrides",
         [](ProsodyOptions& o) {
             // The text is added to the server configuration. Requiring encryption on this
             // unencrypted socket makes the server end the stream with a stream:error instead of
             // answering the login.
             o.extra_config = "c2s_require_encryption = true\n"
                              "allow_unencrypted_plain_auth = false";
         },
         auth_iq("alice", "secret"),
         "stream:error",
         {}},
        {"legacy error codes",
         [](ProsodyOptions& o) { o.legacy_error_codes = true; },
         auth_iq("alice", "wrong"),
         "error",
         {"type='auth'", "code='401'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProsodyOptions options;
        c.set(options);
        // A fresh server for each case keeps one case's options from affecting the next.
        ProsodyServer server(options);
        ASSERT_TRUE(server.running()) << server.error();
        // The account exists in every case. A refusal then comes from the option under test, not
        // from an unknown user.
        ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
        RawClient client(server.c2s_port());
        client.send(kStreamHeader);
        client.send(c.request);
        std::string reply = client.read_until_tag(c.tag, c.attributes);
        // Checked again because read_until also returns when the five seconds run out.
        EXPECT_TRUE(has_tag(reply, c.tag, c.attributes)) << reply;
    }
}

TEST(ProsodyServer, LegacyCodesKeepTheConditionAndCarryText) {
    ProsodyOptions options;
    options.legacy_error_codes = true;
    ProsodyServer server(options);
    ASSERT_TRUE(server.running()) << server.error();
    RawClient client(server.c2s_port());
    client.send(kStreamHeader);
    // A query in a namespace no module handles, which the server answers with service-unavailable.
    client.send("<iq type='get' id='x'><query xmlns='urn:example:nothing'/></iq>");
    std::string reply = client.read_until("</iq>");
    EXPECT_TRUE(has_tag(reply, "error", {"code='503'"})) << reply;
    // The error element's text follows its start tag and comes before the condition element. The
    // server must therefore carry the condition both as text and as an element.
    EXPECT_NE(reply.find("'>service-unavailable<service-unavailable"), std::string::npos) << reply;
}

TEST(ProsodyServer, ServersRunSideBySideAndStopFreesThePort) {
    ProsodyServer first;
    ProsodyServer second;
    ASSERT_TRUE(first.running()) << first.error();
    ASSERT_TRUE(second.running()) << second.error();
    // Each server gets its own port and its own folder, so tests can run in parallel.
    EXPECT_NE(first.c2s_port(), second.c2s_port());
    EXPECT_NE(first.folder(), second.folder());

    std::string folder = first.folder();
    int port = first.c2s_port();
    first.stop();
    EXPECT_FALSE(first.running());
    // After stop() the port refuses connections, while the second server keeps accepting on its
    // own port.
    EXPECT_FALSE(RawClient(port).connected());
    EXPECT_FALSE(std::filesystem::exists(folder)); // nothing failed: nothing kept
    EXPECT_TRUE(RawClient(second.c2s_port()).connected());
}

TEST(ProsodyServer, BrokenConfigurationFailsWithTheServersWords) {
    ProsodyOptions options;
    options.extra_config = "this is not lua";
    // Bounds how long the constructor waits for a server that never comes up.
    options.start_timeout = std::chrono::seconds(5);
    ProsodyServer server(options);
    EXPECT_FALSE(server.running());
    EXPECT_NE(server.error().find("config"), std::string::npos) << server.error();
    // add_account fails while the server is not running.
    EXPECT_FALSE(server.add_account("alice", "secret"));
}

// The direct-TLS port answers a verified handshake with the given certificate.
TEST(ProsodyServer, DirectTlsPortServesTheGivenCertificate) {
    palavero_test::TestCa ca;
    palavero_test::CertificateFolder files;
    // The certificate names localhost, the name the client checks below.
    auto certificate = ca.issue("localhost");
    std::string ca_file = files.write("ca.pem", ca.cert_pem());
    ProsodyOptions options;
    options.tls_certificate_file = files.write("server.pem", certificate.cert_pem);
    options.tls_key_file = files.write("server.key", certificate.key_pem);
    ProsodyServer server(options);
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GT(server.tls_port(), 0);
    EXPECT_NE(server.tls_port(), server.c2s_port());

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr), 1);
    // Only the test CA is loaded as trusted, so verification succeeds only for a chain issued by
    // it.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.tls_port()));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    // SNI selects the name on the server, and SSL_set1_host makes the handshake fail unless the
    // certificate matches localhost.
    SSL_set1_host(ssl, "localhost");
    int handshake = SSL_connect(ssl);
    // On failure, the OpenSSL error text explains why the handshake or verification did not
    // succeed.
    EXPECT_EQ(handshake, 1) << ERR_error_string(ERR_get_error(), nullptr);
    if (handshake == 1) {
        EXPECT_EQ(SSL_get_verify_result(ssl), X509_V_OK);
        std::string header = kStreamHeader;
        ASSERT_GT(SSL_write(ssl, header.data(), static_cast<int>(header.size())), 0);
        char buffer[4096];
        // Reads at most 4095 bytes. The first record should hold the server's stream header, sent
        // in reply over TLS.
        int n = SSL_read(ssl, buffer, sizeof buffer - 1);
        ASSERT_GT(n, 0);
        EXPECT_NE(std::string(buffer, static_cast<size_t>(n)).find("<stream:stream"),
                  std::string::npos);
    }
    // Runs whether or not the handshake succeeded.
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
}

} // namespace
