#pragma once
// Stream management (acknowledged delivery): once enabled, every stanza we
// write is kept, numbered, until the server says it has handled it, and
// every stanza we receive is counted so we can say the same. A stream that
// breaks can be resumed on a new connection: the server tells how far it
// got, and what it never received is written again, so a line is neither
// lost nor sent twice.
//
// The record lives in the conn and outlasts a stream, so that the next
// login can resume it; conn_sm_forget ends it.

#include "protocol/conn.h"

#include <cstdint>

// A stanza the server acknowledged, as it was written (the text lives until
// the callback returns). Called on the reader thread.
typedef void (*conn_acked_callback)(conn c, const char* text);
void conn_on_acked(conn c, conn_acked_callback cb);

// What a stream-management element from the server was.
enum conn_sm_event {
    CONN_SM_NONE = 0, // not one of stream management's elements
    CONN_SM_HANDLED,  // an acknowledgement, or a request for ours (answered)
    CONN_SM_ENABLED,  // management is on (resumable or not)
    CONN_SM_FAILED,   // enabling or resuming was refused
    CONN_SM_RESUMED,  // the old stream goes on; what it missed went out again
};

// Asks the server to manage the stream (resumable when it allows) and
// starts counting what we write.
int conn_sm_enable(conn c);
// Reads an element of the stream; acts on acknowledgements and requests.
int conn_sm_read(conn c, xmlnode element);
// Management is on for the stream (our writes are kept until acknowledged).
bool conn_sm_enabled(conn c);
// The last stream can be resumed: the server gave it an id and allowed it.
bool conn_sm_can_resume(conn c);
// Asks the server to resume the last stream (after SASL, instead of
// binding a resource).
int conn_sm_resume(conn c);
// Ends management and drops what was kept: a new session starts from
// nothing (what mattered of it, the chat lines, is in the lasting queue).
void conn_sm_forget(conn c);
// Asks the server for its acknowledgement now (when something waits for one).
void conn_sm_request_ack(conn c);
// Stanzas written and not yet acknowledged.
std::size_t conn_sm_unacked(conn c);
