// TCP sockets for the connection. A socket marked secure at connect time
// carries all its bytes through the secure-socket layer from then on.

#include "protocol/net.h"

#include "platform/net/secure_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int wait_for(int sock, short events, long timeout_usec) {
    if (sock < 0)
        return 0;
    pollfd pfd{sock, events, 0};
    int timeout_ms = timeout_usec < 0 ? -1 : int((timeout_usec + 999) / 1000);
    for (;;) {
        int n = ::poll(&pfd, 1, timeout_ms);
        if (n < 0 && errno == EINTR)
            continue; // a signal is not the peer's doing; keep the full wait simple
        return n;
    }
}

} // namespace

bool resolve_host(const char* host, in_addr* out) {
    if (!host || !*host || !out)
        return false;
    if (inet_pton(AF_INET, host, out) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    bool ok = false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            *out = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
            ok = true;
            break;
        }
    }
    freeaddrinfo(found);
    return ok;
}

int net_connect(int port, const char* host, int use_ssl) {
    if (port <= 0 || port > 65535)
        return -1;
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    int one = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        ::close(sock);
        return -1;
    }
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);

    if (use_ssl && secure_socket_setup(sock) < 0) {
        ::close(sock);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!resolve_host(host, &address.sin_addr) ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        net_close(sock);
        return -1;
    }
    if (use_ssl && secure_socket_handshake(sock, host) != 0) {
        net_close(sock);
        return -1;
    }
    return sock;
}

long net_send(int sock, const char* data, size_t length) {
    if (sock < 0 || !data)
        return -1;
    if (secure_socket_is_secure(sock))
        return secure_socket_send(sock, data, length);
    // A peer that went away must give an error here, not end the program.
    return ::send(sock, data, length, MSG_NOSIGNAL);
}

long net_recv(int sock, char* buffer, size_t size) {
    if (sock < 0 || !buffer)
        return -1;
    if (secure_socket_is_secure(sock))
        return secure_socket_recv(sock, buffer, size);
    for (;;) {
        long n = ::recv(sock, buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool net_wait_readable(int sock, long timeout_usec) {
    if (sock < 0)
        return false;
    if (secure_socket_pending(sock) > 0)
        return true;
    return wait_for(sock, POLLIN, timeout_usec) > 0;
}

bool net_wait_writable(int sock, long timeout_usec) {
    return wait_for(sock, POLLOUT, timeout_usec) > 0;
}

void net_shutdown(int sock) {
    if (sock < 0)
        return;
    // The goodbye first: once the socket is shut down it cannot carry it.
    secure_socket_shutdown(sock);
    ::shutdown(sock, SHUT_RDWR);
}

void net_close(int sock) {
    if (sock < 0)
        return;
    secure_socket_release(sock);
    // Wakes a reader blocked on this socket in another thread, which a plain
    // close does not do.
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

namespace {

bool is_loopback(in_addr address) {
    return (ntohl(address.s_addr) >> 24) == 127;
}

// The IPv4 address of the first interface that is up and not the loopback.
bool interface_address(in_addr* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        in_addr address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (is_loopback(address))
            continue;
        *out = address;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

} // namespace

char* local_ip_text() {
    char host[80];
    if (gethostname(host, sizeof host) != 0)
        return nullptr;
    host[sizeof host - 1] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return nullptr;
    in_addr address{};
    bool have = false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr)
            continue;
        in_addr candidate = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
        if (!have || (is_loopback(address) && !is_loopback(candidate))) {
            address = candidate;
            have = true;
        }
        if (!is_loopback(address))
            break;
    }
    freeaddrinfo(found);
    if (!have)
        return nullptr;
    // Many systems map their own name to a loopback address, which tells the
    // other client nothing it can reach; the address of a real interface does.
    if (is_loopback(address))
        interface_address(&address);
    char* text = static_cast<char*>(std::malloc(80));
    if (text && !inet_ntop(AF_INET, &address, text, 80)) {
        std::free(text);
        text = nullptr;
    }
    return text;
}
