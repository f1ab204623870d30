#include "support/scripted_peer.h"

#include "support/test_ca.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace palavero_test {

PeerLink::PeerLink(int sock, int limit_ms) : sock_(sock) {
    // Splits the limit into seconds and microseconds: 15000 ms gives {15, 0} and 2500 ms gives {2,
    // 500000}. A receive or send that runs past the limit then fails instead of blocking.
    timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

PeerLink::~PeerLink() {
    if (ssl_ && sock_ >= 0)
        SSL_shutdown(ssl_);
    close();
}

void PeerLink::close() {
    // The SSL object is freed before its context. Resetting all three members lets the destructor
    // call close() again after the script already closed the link, and do nothing.
    if (ssl_)
        SSL_free(ssl_);
    if (ctx_)
        SSL_CTX_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    if (sock_ >= 0)
        ::close(sock_);
    sock_ = -1;
}

std::string PeerLink::read_some(size_t at_most) {
    if (sock_ < 0)
        return {};
    // Allocates the full buffer and shrinks it to what arrived. An error, a timeout and an orderly
    // close (n <= 0) all give an empty string, so callers cannot tell them apart.
    std::string data(at_most, '\0');
    long n = ssl_ ? SSL_read(ssl_, data.data(), static_cast<int>(at_most))
                  : ::recv(sock_, data.data(), at_most, 0);
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return data;
}

std::string PeerLink::read_exact(size_t count) {
    std::string data;
    while (data.size() < count) {
        // Asks only for the bytes still missing, so nothing past `count` is consumed.
        std::string more = read_some(count - data.size());
        if (more.empty())
            break;
        data += more;
    }
    return data;
}

std::string PeerLink::read_until(const std::string& marker) {
    std::string data;
    while (data.find(marker) == std::string::npos) {
        // Reads whole chunks, so the result may hold bytes after the marker. Searching the
        // accumulated data also finds a marker split across two receives.
        std::string more = read_some();
        if (more.empty())
            break;
        data += more;
    }
    return data;
}

bool PeerLink::read_until_goodbye() {
    if (sock_ < 0 || !ssl_)
        return false;
    char buffer[4096];
    for (;;) {
        int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n > 0)
            continue;
        // SSL_ERROR_ZERO_RETURN means the client sent close_notify. A reset, a timeout or a bare
        // close gives another code. Clearing the error queue keeps these failures out of later
        // OpenSSL calls on this thread.
        bool goodbye = SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
        ERR_clear_error();
        return goodbye;
    }
}

bool PeerLink::write(const std::string& bytes) {
    if (sock_ < 0)
        return false;
    // A single SSL_write that succeeds only when it reports the whole buffer written. The plain
    // path below loops over partial sends instead.
    if (ssl_)
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a client that has gone away fail with an error rather than
        // raise SIGPIPE.
        long n = ::send(sock_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PeerLink::accept_tls(const TestCertificate& identity) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_)
        return false;
    BIO* cert_in =
        BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
    BIO* key_in =
        BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_in, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_in, nullptr, nullptr, nullptr);
    // The context takes its own references to the certificate and key, so the parsed copies and
    // the memory BIOs are released right after loading.
    bool loaded = cert && key && SSL_CTX_use_certificate(ctx_, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx_, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_in);
    BIO_free(key_in);
    if (!loaded)
        return false;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, sock_);
    // The handshake blocks on the socket, bounded by the time limits set in the constructor.
    bool ok = SSL_accept(ssl_) == 1;
    ERR_clear_error();
    return ok;
}

std::string PeerLink::requested_name() const {
    const char* name = ssl_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name ? name : "";
}

ScriptedPeer::ScriptedPeer(Script script, int read_limit_ms)
    : script_(std::move(script)), read_limit_ms_(read_limit_ms) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Binding port 0 lets the kernel pick a free port, which getsockname reports. The backlog of 8
    // lets clients connect while an earlier script is still running.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("scripted peer: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set, so the tests never see port 0 while the peer is
    // serving.
    thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    stopping_ = true;
    // The serving thread checks stopping_ between accepts, so join returns within about 50 ms plus
    // whatever time the current script still needs.
    thread_.join();
    ::close(listener_);
}

void ScriptedPeer::serve() {
    // A client that hangs up while the script (or its TLS layer) still writes
    // must end that write with an error, not end the test program.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms poll timeout bounds how long stopping_ can go unnoticed while no client
        // connects.
        if (poll(&p, 1, 50) <= 0)
            continue;
        int sock = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0)
            continue;
        // connections_ counts at accept. finished_ counts only after the script returns and the
        // PeerLink destructor has closed the socket.
        ++connections_;
        {
            PeerLink link(sock, read_limit_ms_);
            script_(link);
        }
        ++finished_;
    }
}

bool ScriptedPeer::wait_finished(int count, int limit_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // The count is checked before the deadline, so a count that is already reached returns true
    // even with a limit of 0.
    while (finished_.load() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool connect_to_loopback(int sock, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return sock >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

int connect_loopback(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // When the connect fails, the socket is closed so no descriptor is left open. When socket()
    // itself fails, -1 is returned directly.
    if (sock >= 0 && !connect_to_loopback(sock, port)) {
        ::close(sock);
        return -1;
    }
    return sock;
}

int open_descriptor_count() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (dirent* entry = readdir(dir)) {
        // Skips "." and "..", leaving one entry per open descriptor.
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count - 1; // the directory's own descriptor
}

} // namespace palavero_test
