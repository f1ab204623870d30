#pragma once
// Opens a TCP connection to a server through a SOCKS5 proxy (version 5, with
// no authentication or user name and password) and hands over the socket.
// The Jabber stream then runs over that socket as if connected directly.
//
// The target's name is resolved here and only its IPv4 address goes to the
// proxy. Each reply must come in one receive (one in pieces counts as too
// short), and every receive waits at most 30 s, so a proxy that stops
// answering cannot hold up the login; the time limit is removed again
// before the socket is handed over.

#include <netinet/in.h>

class MSocks5Client {
  public:
    MSocks5Client();
    // Leaves the socket open: after a successful ConnectThrough it belongs to
    // whoever took it with GetSocket.
    virtual ~MSocks5Client();

    // Connects to the proxy: 1, or -1 on any failure. A host starting with a
    // digit 1 to 9 is a dotted IPv4 address; any other is looked up by name.
    int OpenProxy(const char* proxyHost, int proxyPort);

    // 0 when the proxy has opened the connection to the target; otherwise
    // non-zero: -1 (no proxy, unknown target, failed send), 10061 (method
    // refused, login refused, short or failed reply, connection refused),
    // 10051, 10065, 10060 or 10053 for the proxy's other reply codes. After a
    // failure the socket to the proxy is closed and GetSocket gives -1.
    int ConnectThrough(const char* proxyHost, unsigned short proxyPort, const char* userName,
                       const char* password, const char* targetHost, unsigned short targetPort);

    int GetSocket() const { return m_socket; }

  private:
    int Negotiate(const char* userName, const char* password, const char* targetHost,
                  unsigned short targetPort);

    int m_socket;
    sockaddr_in m_proxyAddress; // reused for the target while the request is built
};
