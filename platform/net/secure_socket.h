#pragma once
// The secure-socket layer: TLS on a TCP socket, known by its socket handle.
// A socket is first marked for securing, then connected in the clear, then
// the handshake is performed explicitly; from then on its bytes go through
// secure_socket_send and secure_socket_recv.
//
// A server is accepted only when its certificate chains to a trusted issuer
// and names the host the user typed. Trusted issuers are the system's store
// plus every PEM certificate in the trust folder (the user's own CAs, for a
// private server). A certificate in the folder is trusted as an anchor even
// when it is not a CA's: a server certificate the user trusted is enough on
// its own, without its unknown issuer. Only TLS 1.2 and later are spoken.
//
// Any thread may send while the reader thread receives: the layer keeps the
// two from running into each other on one socket, and a receive that waits
// for the rest of a record does not hold up senders.

#include <cstddef>
#include <string>

// Marks a fresh socket to be secured (nothing is sent yet). Returns the
// socket, or -1 after telling the user why in one of three boxes
// (error_notice.h): "setsockopt" (not a TCP socket, or no TLS context can be
// made), "cert_hook" (the trust store cannot be set up), "set_flags" (no TLS
// object can be attached to the socket).
int secure_socket_setup(int sock);

// After the TCP connect: the TLS handshake, accepting the server only when its
// certificate chains to a trusted issuer, is in date and matches `host`
// (subject alternative names, no partial wildcards). With a report, says
// what was wrong with the certificate and what it was. A host given as an IP
// address must appear as an address in the certificate and is not sent as
// the server name; any other host is sent (SNI). 0 or -1, without a box. A
// failed handshake leaves the socket plain again (not secure); the caller
// still closes it. A peer that stalls cannot hold it longer than the
// handshake time limit.
struct secure_handshake_report;
int secure_socket_handshake(int sock, const char* host, secure_handshake_report* report = nullptr);

/* why a handshake failed, and what the server showed */
// What is wrong with the server's certificate, as bits. Only the first two
// can be cured by trusting a certificate file; a certificate past its date
// or made for another name stays refused whoever trusts it.
enum : unsigned {
    SECURE_CERT_UNKNOWN_ISSUER = 1u << 0, // leads to no trusted issuer
    SECURE_CERT_SELF_SIGNED = 1u << 1,    // its own issuer, and not trusted
    SECURE_CERT_EXPIRED = 1u << 2,        // past its end date (it or an issuer)
    SECURE_CERT_NOT_YET_VALID = 1u << 3,  // before its start date
    SECURE_CERT_NAME_MISMATCH = 1u << 4,  // names another host than the one typed
    SECURE_CERT_OTHER = 1u << 5,          // bad signature, wrong purpose, revoked...
};
inline constexpr unsigned SECURE_CERT_ISSUER_ONLY =
    SECURE_CERT_UNKNOWN_ISSUER | SECURE_CERT_SELF_SIGNED;

// A certificate as a person checks it. Every text comes from the server:
// show it as plain text only.
struct secure_certificate {
    std::string subject;      // "CN=chat.example.org, O=Example" (at most 1024 chars)
    std::string issuer;       // the same for who signed it
    std::string not_before;   // "2026-12-14 08:00:00 UTC"
    std::string not_after;    //
    std::string sha256;       // "AB:12:...": 32 upper-case hex pairs
    std::string pem;          // the certificate alone, as a PEM block
    bool self_signed = false; // issued by itself (subject and key of its own issuer)
};

// What one handshake found.
struct secure_handshake_report {
    // The server showed a certificate; `certificate` describes it (also
    // after a refusal).
    bool certificate_seen = false;
    secure_certificate certificate;
    // SECURE_CERT_* bits. 0 after a failed handshake: the failure was not
    // the certificate (no TLS, cut off, timed out, no common cipher).
    unsigned problems = 0;
};

// The facts of the first certificate in a PEM text; false when it holds none.
bool secure_certificate_from_pem(const std::string& pem, secure_certificate* facts);

bool secure_socket_is_secure(int sock); // set up and not yet released
// All of it, or -1; a peer that went away gives -1, never SIGPIPE.
long secure_socket_send(int sock, const void* data, size_t length);
long secure_socket_recv(int sock, void* buffer, size_t size); // 0 closed, -1 failure
// Decrypted bytes already held for this socket: they do not make the socket
// readable, so a poll must look here first.
size_t secure_socket_pending(int sock);
// Sends the TLS closing alert, so the peer sees a deliberate end rather than a
// cut connection, and ends the socket's traffic: later sends fail and
// receives report the end. Call it before shutting the socket down, while the
// alert can still go out; the socket stays marked secure until released, so
// nothing is ever sent on it in the clear. A peer that has stopped reading
// gets one short wait for the alert, not more.
void secure_socket_shutdown(int sock);
void secure_socket_release(int sock); // before the socket is closed; says goodbye if not yet done

/* channel binding */
// What ties a login's SCRAM-...-PLUS exchange to this very TLS connection, so
// a go-between that holds its own TLS session to the server cannot relay
// the login. TLS 1.3 gives "tls-exporter" (32 bytes of exported keying
// material); TLS 1.2 gives "tls-unique" (the first Finished message of the
// handshake, ours as the client), and nothing for a resumed session, where
// that message would be the server's and the binding is known to be weak.
// `type` receives the name (NUL-terminated); `length` holds the capacity of
// `data` on the way in and the bytes used on the way out. 0, or -1 when the
// socket is not secured, the handshake has not succeeded, the buffer is too
// small, or the connection offers no binding.
int secure_socket_channel_binding(int sock, char type[16], unsigned char* data, size_t* length);

/* trust */
// The folder whose PEM files name extra trusted issuers; the program passes
// <device folder>/Certificates at start-up. Every setup checks the folder's
// files (names, sizes, change times) and builds the shared TLS context anew
// when they changed, so a file added while running counts from the next
// connection on without reading the system store each time. Files holding
// no PEM certificate are passed over. Null goes back to
// the default: Certificates in the device folder (platform/core's
// device_location). A folder inside the device folder is read beneath it:
// links that lead out of the device folder are not followed.
void secure_socket_set_trust_folder(const char* path);
const char* secure_socket_trust_folder(); // valid until the next set

// How long a handshake may take in all; 10 s unless changed.
void secure_socket_set_handshake_timeout(int milliseconds);
