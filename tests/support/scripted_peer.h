#pragma once
// A peer on loopback that plays a script written by the test: it accepts
// connections one at a time and hands each to the script, which reads what
// the client sent and answers byte by byte, optionally after a TLS handshake
// of its own. Used for proxies and servers that misbehave on purpose.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace palavero_test {

struct TestCertificate;

// One accepted connection, as the script sees it. Every read gives up after
// the link's time limit, so a client that stops talking cannot hang a test.
class PeerLink {
  public:
    PeerLink(int sock, int limit_ms);
    ~PeerLink();
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    // Exactly `count` bytes, or fewer when the client closed or went silent.
    std::string read_exact(size_t count);
    // Whatever one receive brings (empty when closed or silent).
    std::string read_some(size_t at_most = 4096);
    // Reads until `marker` has arrived; everything read so far.
    std::string read_until(const std::string& marker);
    bool write(const std::string& bytes);
    // Reads until the client ends the connection. True when it ended with a
    // TLS goodbye (the close_notify alert); false for a bare close or reset,
    // a plain link, or a client that went silent.
    bool read_until_goodbye();
    // Server side of a TLS handshake with this certificate. False when the
    // client refused or broke off.
    bool accept_tls(const TestCertificate& identity);
    // The server name the client asked for in its handshake ("" for none).
    std::string requested_name() const;
    void close(); // ends the connection now, without a TLS goodbye
    int socket() const { return sock_; }

  private:
    int sock_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

class ScriptedPeer {
  public:
    using Script = std::function<void(PeerLink&)>;

    // Listens on 127.0.0.1 at a free port and runs `script` for every
    // connection, one after the other, until destroyed.
    explicit ScriptedPeer(Script script, int read_limit_ms = 15000);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    // Waits until `count` scripts have finished (at most `limit_ms`).
    bool wait_finished(int count, int limit_ms = 15000) const;

  private:
    void serve();

    Script script_;
    int read_limit_ms_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> finished_{0};
    std::thread thread_;
};

// Connects `sock` to 127.0.0.1:port; false when that fails.
bool connect_to_loopback(int sock, int port);
// A new TCP socket connected to 127.0.0.1:port, or -1 (nothing left open).
int connect_loopback(int port);

// Descriptors open in this process now, to show that a failure leaked none.
int open_descriptor_count();

} // namespace palavero_test
