#pragma once
// The elements of the standard login that are not stanzas: the server's
// stream features, STARTTLS, the SASL exchange and stream management, and
// the requests that bind a resource and start the session.

#include "protocol/conn.h"

#include <cstdint>

// Namespaces the standard login speaks.
#define NS_STREAM_TLS "urn:ietf:params:xml:ns:xmpp-tls"
#define NS_STREAM_SASL "urn:ietf:params:xml:ns:xmpp-sasl"
#define NS_STREAM_BIND "urn:ietf:params:xml:ns:xmpp-bind"
#define NS_STREAM_SESSION "urn:ietf:params:xml:ns:xmpp-session"
#define NS_STREAM_MANAGEMENT "urn:xmpp:sm:3"
#define NS_FEATURE_REGISTER "http://jabber.org/features/iq-register"

enum { STREAM_FEATURES_MAX_MECHANISMS = 16, STREAM_FEATURES_MECHANISM_ROOM = 21 };

// What a server's <stream:features/> offers. A mechanism name longer than
// SASL allows (20 characters), or past the 16th, is passed over.
struct stream_features {
    bool starttls = false;
    bool starttls_required = false;
    int mechanism_count = 0;
    char mechanisms[STREAM_FEATURES_MAX_MECHANISMS][STREAM_FEATURES_MECHANISM_ROOM] = {};
    bool bind = false;
    bool session = false;          // offered
    bool session_optional = false; // offered, and the server does not need it
    bool registration = false;     // in-band account creation
    bool stream_management = false;
};

// The element's local name ("features" for "stream:features") and whether
// its namespace is `xmlns` (its own attribute, or the stream prefix's).
bool stream_element_is(xmlnode element, const char* local_name, const char* xmlns);
// Reads a features element; false when `element` is not one.
bool stream_features_read(xmlnode element, stream_features* out);

/* the standard stream's own elements; each returns a conn_send_result */
// Our stream header says version 1.0 from now on (standard login).
void conn_set_standard(conn c, int on);
int conn_is_standard(conn c);
// A new stream on the same socket, after STARTTLS or SASL: the reader
// forgets the old document (from the reader's callback, once the current
// receive is handled) and our header goes out again.
void conn_restart_stream(conn c);
int conn_send_starttls(conn c);
// While the socket changes to TLS, nothing else may be written on it (a
// byte in clear breaks the handshake): other threads' texts are queued.
void conn_pause_sending(conn c, int paused);
int conn_send_sasl_auth(conn c, const char* mechanism, const char* text);
int conn_send_sasl_response(conn c, const char* text);
// The resource binding and session requests: the id, or null.
const char* conn_send_bind(conn c, const char* resource);
const char* conn_send_session(conn c);
// In-band account creation as the standard stream does it: user name and
// password only.
const char* conn_send_registration(conn c);
