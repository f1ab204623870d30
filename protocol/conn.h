#pragma once
// The client end of one Jabber XML stream: socket (plain or secure), stream
// reader, send queue, stanza ids and the two callbacks to the session.
//
// One conn per session, reused for every login. Sending may happen from any
// thread (one send lock per conn); receiving from one reader thread only.
// Each conn has its own receive buffer, so several conns can receive on
// threads of their own.

#include "protocol/jid.h"
#include "protocol/stanza.h"
#include "protocol/stream_reader.h"

struct conn_rec;
typedef conn_rec* conn;

// The state, and what the state callback is told. The state callback hears:
//   0 when no socket could be made, the server ended the stream, a receive
//     failed, or what arrived cannot be read (the conn has then shut down);
//     each end is told once;
//   3 when the server's stream header has arrived (it never undoes 2);
//   2 when a login or account request has gone out.
// conn_state gives the state itself: 3 from conn_open on (our header sent),
// 2 once a login or account request was sent, 0 when closed. conn_create,
// conn_open and conn_shutdown set the state without telling the callback:
// the session asked for those itself.
enum conn_state_number {
    CONN_CLOSED = 0,
    CONN_AUTH_SENT = 2,
    CONN_STREAM_OPEN = 3,
};

// What a send gives back.
enum conn_send_result {
    CONN_SEND_FAILED = -1, // neither sent nor kept: nothing to send (a null text, a node that
                           // does not serialize) or no memory to queue the text
    CONN_SENT = 0,         // handed whole to the socket
    CONN_QUEUED = 1,       // kept in the send queue; goes out with a later conn_flush_queue
};

// The stream reader's limits, under the names the connection has always used.
enum {
    CONN_MAX_DEPTH = STREAM_MAX_DEPTH,
    CONN_MAX_STANZA_BYTES = STREAM_MAX_STANZA_BYTES,
    CONN_MAX_TOKEN_BYTES = STREAM_MAX_TOKEN_BYTES,
};

typedef void (*conn_state_callback)(conn c, int state);
typedef void (*conn_packet_callback)(conn c, stanza s); // the callback owns the stanza's tree

/* life */
conn conn_create(conn existing, const char* jid_text, const char* password, int use_ssl, int socket,
                 int announce_sasl);
// The callback setters.
void conn_on_state(conn c, conn_state_callback cb);
void conn_on_packet(conn c, conn_packet_callback cb);
void conn_set_user_data(conn c, void* data); // for callbacks that need their owner
void* conn_user_data(conn c);
void conn_open(conn c);
// Closes the socket (a secured one says its TLS goodbye first) and leaves the
// state as it is; the reader's next poll then ends the stream.
void conn_close_socket(conn c);
void conn_shutdown(conn c); // state 0, socket closed, half-read stanza dropped
// Shuts down, frees the queue and the record. For owners that, unlike the
// session, do not keep their conn until the process ends.
void conn_free(conn c);

/* fields */
int conn_socket(conn c);
int conn_state(conn c);
jid conn_jid(conn c);
const char* conn_password(conn c);
const char* conn_next_id(conn c); // valid until this thread's next call: copy at once

/* sending: a conn_send_result. Closed or not writable within 100 ms, a text
   is queued. A send that breaks off after part of the text went out counts
   as not sent, and the whole text is queued. A null conn sends and keeps
   nothing, yet gives CONN_QUEUED as it always has. */
int conn_send_node(conn c, xmlnode node); // the caller keeps and drops the node
int conn_send_text(conn c, const char* text);
// Sends now or not at all: CONN_SENT, or CONN_SEND_FAILED with nothing kept.
// For callers that keep what could not go out themselves.
int conn_try_send_text(conn c, const char* text);
// Tries each queued text again, oldest first; those that fail stay queued in
// their order (put back as they are, not copied again).
void conn_flush_queue(conn c);

/* receiving: the reader thread only */
// Waits until the socket is readable (negative timeout: no limit), then
// receives: it does all that conn_receive does, so every stanza the received
// bytes complete has gone to the packet callback before it returns. Gives the
// receive buffer (null before the first receive). A closed conn gives it at
// once, without waiting.
const char* conn_poll(conn c, long timeout_usec);
// One receive on the socket, fed to the stream reader (stanzas go to the
// packet callback before it returns); a closed or failed socket ends the
// stream. Gives the bytes received as text, empty when none.
const char* conn_receive(conn c);
// Gives received bytes to the stream reader, as conn_receive does after each
// receive: 0 while the stream goes on, -1 when it has ended (broken XML, a
// limit hit, or the server closed the stream; the state callback has then
// been told 0 and the conn shut down). A closed conn reads nothing: -1.
int conn_feed(conn c, const char* bytes, int length);

/* request senders: each builds, sends (or queues) and drops one stanza and
   returns the id it took from conn_next_id (copy at once), null for a null
   conn. Every iq get or set carries that id: servers refuse one without. */
const char* conn_send_login(conn c);
const char* conn_send_account_request(conn c);
const char* conn_send_gateway_register(conn c, const char* gateway, const char* user,
                                       const char* password, const char* key);
const char* conn_request_register_form(conn c, const char* gateway);
const char* conn_send_presence(conn c, int kind, const char* to, const char* status,
                               const char* show);
const char* conn_request_roster(conn c);
const char* conn_request_agents(conn c);
// Service discovery: what an address offers (items), and what it is (info).
const char* conn_request_disco_items(conn c, const char* to);
const char* conn_request_disco_info(conn c, const char* to);
const char* conn_request_remote_ip(conn c, const char* contact);
const char* conn_send_remote_ip(conn c, const char* contact);
const char* conn_roster_set(conn c, const char* group, const char* jid_text, const char* name);
const char* conn_roster_remove(conn c, const char* group, const char* jid_text, const char* name);
