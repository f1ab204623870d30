// Channel binding against a real TLS server on loopback: both ends must
// arrive at the same bytes, or a server checking a SCRAM-...-PLUS login
// would refuse it. The server side is computed here with OpenSSL directly.

#include "platform/net/secure_socket.h"
#include "support/scripted_peer.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

using namespace palavero_test;

namespace {

// What the server thread hands back to the test. `handshake_done` stays false and both strings
// stay empty when accept or the handshake fails, so a failed handshake shows up as its own
// assertion and not as a binding mismatch.
struct ServerBinding {
    bool handshake_done = false;
    std::string type;
    std::string data;
};

// Accepts one connection, speaks TLS at exactly `version` and works out the
// binding the way a server does: the exporter for TLS 1.3, and for TLS 1.2
// the client's Finished, which comes first in a full handshake.
ServerBinding serve_once(int listener, const TestCertificate& identity, int version) {
    ServerBinding result;
    // Blocks until the client thread connects. If accept fails, the default result (no handshake)
    // is returned.
    int sock = ::accept(listener, nullptr, nullptr);
    if (sock < 0)
        return result;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // Pinning the minimum and maximum to the same version forces the parameterized version. The
    // client cannot negotiate another one, so the expected binding type and length follow from
    // `version` alone.
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    // A length of -1 makes the buffer read up to the terminating NUL, which `std::string::data()`
    // provides. Load failures are not checked here; they surface as a failed SSL_accept and
    // `handshake_done` stays false.
    BIO* cert_in = BIO_new_mem_buf(identity.cert_pem.data(), -1);
    BIO* key_in = BIO_new_mem_buf(identity.key_pem.data(), -1);
    X509* cert = PEM_read_bio_X509(cert_in, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_in, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, sock);
    if (SSL_accept(ssl) == 1) {
        result.handshake_done = true;
        unsigned char bytes[64];
        if (version == TLS1_3_VERSION) {
            static const char kLabel[] = "EXPORTER-Channel-Binding";
            // The exporter takes 32 bytes with this label and no context (`nullptr`, 0,
            // `use_context` 0). `sizeof kLabel - 1` drops the trailing NUL from the label length.
            if (SSL_export_keying_material(ssl, bytes, 32, kLabel, sizeof kLabel - 1, nullptr, 0,
                                           0) == 1) {
                result.type = "tls-exporter";
                result.data.assign(reinterpret_cast<char*>(bytes), 32);
            }
        } else {
            // On the server, the peer's Finished is the client's, the first Finished of a full
            // handshake. The returned length is the real message length, copied at most up to
            // `sizeof bytes`; the test expects 12.
            size_t n = SSL_get_peer_finished(ssl, bytes, sizeof bytes);
            result.type = "tls-unique";
            result.data.assign(reinterpret_cast<char*>(bytes), n);
        }
        // Stay until the client is done asking.
        char sink[16];
        // Returns once the client sends "done" or closes the connection.
        SSL_read(ssl, sink, sizeof sink);
    }
    // The SSL object goes before its context. The certificate and key were added to the context by
    // reference, so the local handles are still released here.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_in);
    BIO_free(key_in);
    // Drops any errors a failed handshake left queued on this thread's OpenSSL error queue.
    ERR_clear_error();
    ::close(sock);
    return result;
}

int listen_loopback(int* port) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

// The parameter is an OpenSSL protocol version constant, passed straight to `serve_once`.
class ChannelBindingTest : public ::testing::TestWithParam<int> {
  protected:
    // The test CA's certificate goes into the client's trust folder, so certificates issued by
    // `ca` are accepted. TearDown resets the folder to its default.
    void SetUp() override {
        secure_socket_set_trust_folder(trusted.path().c_str());
        trusted.write("test-ca.pem", ca.cert_pem());
    }
    void TearDown() override { secure_socket_set_trust_folder(nullptr); }

    TestCa ca;
    CertificateFolder trusted;
};

TEST_P(ChannelBindingTest, BothEndsAgree) {
    const int version = GetParam();
    TestCertificate identity = ca.issue("localhost");
    int port = 0;
    int listener = listen_loopback(&port);
    ASSERT_GE(listener, 0);
    // `serve_once` blocks in accept and SSL_accept, so it runs on its own thread while this thread
    // connects. It captures by reference, so `server.get()` must come before these locals go away.
    auto server =
        std::async(std::launch::async, [&] { return serve_once(listener, identity, version); });

    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(secure_socket_setup(sock), sock);
    char type[16] = "unset";
    unsigned char data[64];
    size_t length = sizeof data;
    // `type` is pre-filled so the check shows that a refused call reports -1 before any handshake
    // has happened.
    EXPECT_EQ(secure_socket_channel_binding(sock, type, data, &length), -1)
        << "nothing to bind to before the handshake";
    ASSERT_TRUE(connect_to_loopback(sock, port));
    ASSERT_EQ(secure_socket_handshake(sock, "localhost"), 0);

    ASSERT_EQ(secure_socket_channel_binding(sock, type, data, &length), 0);
    std::string ours(reinterpret_cast<char*>(data), length);

    // One byte short of what the binding needs, e.g. 11 for a 12-byte tls-unique. The call must
    // refuse instead of truncating.
    size_t too_small = length - 1;
    EXPECT_EQ(secure_socket_channel_binding(sock, type, data, &too_small), -1);

    // Unblocks the server's SSL_read so `serve_once` can return and `server.get()` completes.
    secure_socket_send(sock, "done", 4);
    ServerBinding theirs = server.get();
    ASSERT_TRUE(theirs.handshake_done);
    EXPECT_EQ(std::string(type), theirs.type);
    EXPECT_EQ(ours, theirs.data);
    // 32 bytes for tls-exporter, and 12 for tls-unique as the server computed it.
    EXPECT_EQ(ours.size(), version == TLS1_3_VERSION ? 32u : 12u);
    // Equal but all-zero buffers on both ends would pass the comparison above, so this rules them
    // out.
    EXPECT_NE(ours, std::string(ours.size(), '\0'));

    secure_socket_release(sock);
    // The earlier successful call overwrote `length`, so it is reset to the full buffer size.
    length = sizeof data;
    EXPECT_EQ(secure_socket_channel_binding(sock, type, data, &length), -1)
        << "a released socket has no binding";
    ::close(sock);
    ::close(listener);
}

// The name generator turns the raw version constants into readable test names, Tls12 and Tls13.
INSTANTIATE_TEST_SUITE_P(Versions, ChannelBindingTest,
                         ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == TLS1_3_VERSION ? std::string("Tls13")
                                                                 : std::string("Tls12");
                         });

// `secure_socket_setup` is never called on this socket, so the layer has nothing for it. An
// invalid descriptor is refused the same way.
TEST(ChannelBinding, PlainSocketHasNone) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    char type[16];
    unsigned char data[64];
    size_t length = sizeof data;
    EXPECT_EQ(secure_socket_channel_binding(sock, type, data, &length), -1);
    EXPECT_EQ(secure_socket_channel_binding(-1, type, data, &length), -1);
    ::close(sock);
}

} // namespace
