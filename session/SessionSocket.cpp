// Connecting with a time limit, and TLS on a socket that is already connected
// (directly or through a proxy).

#include "session/SessionSocket.h"

#include "platform/net/secure_socket.h"
#include "platform/net/trust_store.h"
#include "protocol/net.h"
#include "session/MSessionHost.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for a non-blocking connect to finish; false on time-out or failure.
bool FinishConnect(int sock, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd pfd{sock, POLLOUT, 0};
        int n = ::poll(&pfd, 1, int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        return getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
}

} // namespace

int ConnectWithin(const std::string& host, int port, int timeoutMs) {
    if (port <= 0 || port > 65535)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!resolve_host(host.c_str(), &address.sin_addr))
        return -1;
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);

    // The system's own limit for an unanswered connect is minutes; the
    // reconnect thread and the user should hear of a dead server sooner.
    int flags = fcntl(sock, F_GETFL);
    bool connected = false;
    if (flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0) {
        int rc = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
        connected = rc == 0 || (errno == EINPROGRESS && FinishConnect(sock, timeoutMs));
        connected = connected && fcntl(sock, F_SETFL, flags) == 0;
    }
    if (!connected) {
        ::close(sock);
        return -1;
    }
    return sock;
}

SecureOutcome SecureConnectedSocket(int sock, const std::string& host, MSessionHost* asker) {
    if (sock < 0 || secure_socket_setup(sock) < 0)
        return SecureOutcome::Failed;
    secure_handshake_report report;
    if (secure_socket_handshake(sock, host.c_str(), &report) == 0)
        return SecureOutcome::Secured;
    const unsigned problems = report.problems;
    if (!asker || !report.certificate_seen || problems == 0 ||
        (problems & ~SECURE_CERT_ISSUER_ONLY) != 0)
        return SecureOutcome::Failed;

    // The host's file already holds this very certificate and it still does
    // not pass: asking again could not change that.
    const secure_certificate& shown = report.certificate;
    const std::string stored = trust_store_read(host);
    secure_certificate before;
    const bool hadOne = secure_certificate_from_pem(stored, &before);
    if (hadOne && before.sha256 == shown.sha256)
        return SecureOutcome::Failed;

    // The server gets nothing more on this connection while the user reads.
    ::shutdown(sock, SHUT_RDWR);
    const MServerCertificate asked{
        host,         shown.subject, shown.issuer,     shown.not_before, shown.not_after,
        shown.sha256, shown.pem,     shown.self_signed};
    const bool changed = !stored.empty();
    if (!asker->TrustCertificate(asked, changed))
        return SecureOutcome::Failed;
    return trust_store_write(host, shown.pem) ? SecureOutcome::TrustedConnectAgain
                                              : SecureOutcome::Failed;
}
