// The socket a login runs on, made by the session itself rather than by the
// connection, so that a server that never answers costs a bounded wait and
// the log can say whether the port was silent or the secure handshake failed.
// The connection takes the socket over as a pre-connected one; its sends and
// receives go through the secure-socket layer whenever the socket was secured.
#pragma once

#include <string>

// A TCP socket connected to host:port (IPv4), blocking, with the options the
// stream wants (no delay, keep-alive); -1 when the name does not resolve or
// no connection is made within timeoutMs.
int ConnectWithin(const std::string& host, int port, int timeoutMs);

// The TLS handshake on an already connected socket, checked against `host`
// (the name the user typed). False when the layer cannot be set up, the
// certificate is refused or the peer does not speak TLS; the caller then
// closes the socket with net_close.
bool SecureConnectedSocket(int sock, const std::string& host);
