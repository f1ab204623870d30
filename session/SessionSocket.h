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

class MSessionHost;

// How securing a connected socket ended.
enum class SecureOutcome {
    Secured, // the stream goes on, encrypted
    // The layer could not be set up, the peer does not speak TLS, the
    // certificate was refused, or the user refused it when asked. The caller
    // closes the socket (net_close) and ends the attempt as before.
    Failed,
    // The user has just trusted the certificate the server showed and its
    // file is written, but this connection is spent: the handshake failed
    // on it (the server has given up on it, and the user may have taken
    // minutes to answer). The caller closes the socket and connects again
    // from the start (TCP, and for STARTTLS the stream up to <proceed/>),
    // then calls this once more, with a null asker: the new handshake now
    // passes without a question, and a server that shows yet another
    // certificate is refused rather than asked about again and again.
    TrustedConnectAgain,
};

// The TLS handshake on an already connected socket, checked against `host`
// (the name the user typed). Any thread; for STARTTLS, the reader's.
//
// A certificate that fails only because nothing trusts its issuer (an
// unknown CA, or self-signed) is put to `asker` (null: never ask), saying
// whether another certificate was trusted for this host before. Trusting
// stores the server's own certificate as the host's file in the trust folder
// (trust_store.h), replacing the former one; from then on it is a trusted
// anchor like any file there, for this certificate only, not for others
// its issuer signs. A certificate out of date, made for another name, or
// wrong in any other way is refused without a question: trusting a file
// cannot cure that. Nothing is trusted without the user's answer.
SecureOutcome SecureConnectedSocket(int sock, const std::string& host, MSessionHost* asker);
