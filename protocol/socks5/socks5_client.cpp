/*
 * Runs the SOCKS5 client handshake over a blocking TCP socket. OpenProxy resolves the proxy and
 * connects to it. ConnectThrough then bounds each receive and calls Negotiate, which offers two
 * methods, logs in if the proxy picks user name and password, and asks for a connection to the
 * target's resolved IPv4 address. The reply code becomes 0 or a socket-style error number.
 * m_proxyAddress first holds the proxy's address and is then overwritten with the target's while
 * the request is built.
 */
#include "protocol/socks5/socks5_client.h"

#include "protocol/net.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Failure values, numbered as the socket errors they stand for.
constexpr int kNetworkUnreachable = 10051;
constexpr int kHostUnreachable = 10065;
constexpr int kConnectionRefused = 10061;
constexpr int kTimedOut = 10060;
constexpr int kConnectionAborted = 10053;

constexpr unsigned char kVersion = 0x05;
constexpr unsigned char kMethodNone = 0x00;
constexpr unsigned char kMethodPassword = 0x02;
constexpr unsigned char kNoAcceptableMethod = 0xFF;
constexpr unsigned char kPasswordVersion = 0x01;
constexpr unsigned char kCommandConnect = 0x01;
constexpr unsigned char kAddressIPv4 = 0x01;
constexpr unsigned char kAddressName = 0x03;
constexpr unsigned char kAddressIPv6 = 0x04;

// A proxy that stops answering must not hold the login for ever.
constexpr int kReplyWaitSeconds = 30;

// MSG_NOSIGNAL makes a send to a proxy that has closed return -1 instead of raising SIGPIPE.
long send_bytes(int sock, const unsigned char* bytes, size_t length) {
    return ::send(sock, bytes, length, MSG_NOSIGNAL);
}

long receive_once(int sock, unsigned char* buffer, size_t size) {
    return ::recv(sock, buffer, size, 0);
}

// While the bound is set, a receive that waits longer returns -1, which the callers count as a
// short reply; 0 seconds removes the bound.
void set_receive_wait(int sock, int seconds) {
    timeval wait{seconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// Codes 3 to 6 each have their own number; 1, 2 and anything above 6 all become
// kConnectionAborted.
int reply_code_result(unsigned char code) {
    switch (code) {
    case 0:
        return 0;
    case 3:
        return kNetworkUnreachable;
    case 4:
        return kHostUnreachable;
    case 5:
        return kConnectionRefused;
    case 6:
        return kTimedOut;
    default:
        return kConnectionAborted;
    }
}

// A reply whose bound address is longer than an IPv4 one has bytes left
// after the first ten; they are not part of the stream that follows, so
// they are read off here.
bool drain_long_address(int sock, const unsigned char* reply) {
    // Only ten bytes were read, the size of an IPv4 reply (4 header, 4 address, 2 port). An IPv6
    // reply is 22 bytes, leaving 12. A name reply is 4 + 1 length byte + name + 2, so a 20-byte
    // name gives 27 bytes, and 17 remain: reply[4] - 3.
    size_t rest = 0;
    if (reply[3] == kAddressIPv6)
        rest = 22 - 10;
    if (reply[3] == kAddressName)
        rest = reply[4] >= 3 ? reply[4] - 3u : 0;
    unsigned char scratch[256];
    while (rest > 0) {
        // At most `rest` bytes are asked for, so no byte of the stream that follows is consumed;
        // `rest` never exceeds 252, which fits in scratch.
        long n = receive_once(sock, scratch, rest);
        if (n <= 0)
            return false;
        rest -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

MSocks5Client::MSocks5Client() : m_socket(-1), m_proxyAddress{} {}

MSocks5Client::~MSocks5Client() = default;

int MSocks5Client::OpenProxy(const char* proxyHost, int proxyPort) {
    if (!proxyHost)
        return -1;
    // Cleared on every call, since an earlier Negotiate may have left a target's address in the
    // same structure.
    std::memset(&m_proxyAddress, 0, sizeof m_proxyAddress);
    m_proxyAddress.sin_family = AF_INET;
    m_proxyAddress.sin_port = htons(static_cast<unsigned short>(proxyPort));
    if (proxyHost[0] >= '1' && proxyHost[0] <= '9') {
        if (inet_pton(AF_INET, proxyHost, &m_proxyAddress.sin_addr) != 1)
            return -1;
    } else if (!resolve_host(proxyHost, &m_proxyAddress.sin_addr)) {
        return -1;
    }

    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    if (connect(sock, reinterpret_cast<sockaddr*>(&m_proxyAddress), sizeof m_proxyAddress) != 0) {
        close(sock);
        return -1;
    }
    // The socket is kept only after connect succeeds; on a failure it is closed and m_socket keeps
    // its old value.
    m_socket = sock;
    return 1;
}

int MSocks5Client::ConnectThrough(const char* proxyHost, unsigned short proxyPort,
                                  const char* userName, const char* password,
                                  const char* targetHost, unsigned short targetPort) {
    if (OpenProxy(proxyHost, proxyPort) != 1)
        return -1;
    set_receive_wait(m_socket, kReplyWaitSeconds);
    int result = Negotiate(userName, password, targetHost, targetPort);
    if (result == 0) {
        set_receive_wait(m_socket, 0); // the stream's own receives wait as they please
    } else {
        close(m_socket);
        m_socket = -1;
    }
    return result;
}

int MSocks5Client::Negotiate(const char* userName, const char* password, const char* targetHost,
                             unsigned short targetPort) {
    // Version, number of methods (2), then the two methods; the proxy answers with the version and
    // the method it chose.
    const unsigned char greeting[] = {kVersion, 0x02, kMethodPassword, kMethodNone};
    long sent = send_bytes(m_socket, greeting, sizeof greeting);
    if (sent < 0)
        return static_cast<int>(sent);

    unsigned char choice[2];
    if (receive_once(m_socket, choice, sizeof choice) < 2 || choice[1] == kNoAcceptableMethod) {
        return kConnectionRefused;
    }

    if (choice[1] == kMethodPassword) {
        // Each field carries its length in one byte; longer texts are cut
        // rather than sent with a length that does not match.
        std::string user = userName ? userName : "";
        std::string pass = password ? password : "";
        if (user.size() > 255)
            user.resize(255);
        if (pass.size() > 255)
            pass.resize(255);
        std::string login;
        // Layout: version, user length, user, password length, password. A 3-byte user and a
        // 6-byte password make 1+1+3+1+6 = 12 bytes.
        login += static_cast<char>(kPasswordVersion);
        login += static_cast<char>(user.size());
        login += user;
        login += static_cast<char>(pass.size());
        login += pass;
        sent = send_bytes(m_socket, reinterpret_cast<const unsigned char*>(login.data()),
                          login.size());
        if (sent < 0)
            return static_cast<int>(sent);
        unsigned char status[2];
        if (receive_once(m_socket, status, sizeof status) < 2 || status[1] != 0) {
            return kConnectionRefused;
        }
    }

    // The proxy is always given an address found here, never a name.
    if (!resolve_host(targetHost, &m_proxyAddress.sin_addr))
        return -1;
    // htons puts the port in network order, so it can be copied byte for byte into the request.
    m_proxyAddress.sin_port = htons(targetPort);

    // Byte 2 is reserved and stays 0; bytes 4–7 take the address and bytes 8–9 the port.
    unsigned char request[10] = {kVersion, kCommandConnect, 0x00, kAddressIPv4};
    std::memcpy(request + 4, &m_proxyAddress.sin_addr, 4);
    std::memcpy(request + 8, &m_proxyAddress.sin_port, 2);
    sent = send_bytes(m_socket, request, sizeof request);
    if (sent < 0)
        return static_cast<int>(sent);

    unsigned char reply[10];
    if (receive_once(m_socket, reply, sizeof reply) < 10)
        return kConnectionRefused;
    int result = reply_code_result(reply[1]);
    // Extra address bytes are read off only on success; after a failure ConnectThrough closes the
    // socket anyway.
    if (result == 0 && !drain_long_address(m_socket, reply))
        return kConnectionRefused;
    return result;
}
