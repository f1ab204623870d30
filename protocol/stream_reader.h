#pragma once
// The stream reader: the bytes of one endless XML stream in, one tree per
// stanza out. The root element (the server's stream header) stays open for
// the whole stream; each of its children is a stanza, handed on at its end tag.
//
// A reader knows nothing of sockets: whoever owns it feeds it what arrived.
// All callbacks run inside stream_reader_feed, on the feeding thread.

#include "protocol/stanza.h"

struct stream_reader_rec;
typedef stream_reader_rec* stream_reader;

// Bounds on one stanza. A stanza past any of them is read to its end without
// being built (only its depth is counted, so skipping it takes no memory),
// reported to the drop callback, and the stream goes on: one correspondent's
// oversized message must not take the user offline.
enum {
    STREAM_MAX_DEPTH = 256,                    // elements open at once, the stanza's own counted
    STREAM_MAX_CHILDREN = 10000,               // child elements of any one element
    STREAM_MAX_ATTRIBUTE_BYTES = 256 * 1024,   // one attribute's value
    STREAM_MAX_TEXT_BYTES = 1024 * 1024,       // one run of text between two tags
    STREAM_MAX_STANZA_BYTES = 4 * 1024 * 1024, // its tree, and separately its bytes on the wire
};

// The server's own answers get larger bounds: an iq of type "result" without
// a `from`, or from the server's domain or the account's bare address, which
// only the server can send (it stamps every other sender's address). A roster
// result of 50,000 items is one such stanza.
enum {
    STREAM_MAX_RESULT_CHILDREN = 100000,
    STREAM_MAX_RESULT_BYTES = 64 * 1024 * 1024,
};

// Faults of the stream itself, which end it as broken XML does: nesting past
// this depth (the parser keeps a record of every open element, skipped or
// not), and a single tag or other piece of markup longer than the token limit
// (the parser gathers it whole and rescans it on every feed).
enum {
    STREAM_MAX_NESTING = 4096,
    STREAM_MAX_TOKEN_BYTES = 1024 * 1024,
};

// Which bound a dropped stanza went past.
enum stream_limit {
    STREAM_LIMIT_DEPTH = 1,
    STREAM_LIMIT_CHILDREN,
    STREAM_LIMIT_ATTRIBUTE,
    STREAM_LIMIT_TEXT,
    STREAM_LIMIT_SIZE,
};

// What the reader knew of a stanza it dropped. Texts are as received (cut at a
// character boundary when longer than any address or id may be), "" when the
// stanza had no such attribute; they live until the callback returns.
struct stream_drop {
    const char* name; // the stanza's element name
    const char* from;
    const char* id;
    int limit; // a stream_limit
};

typedef void (*stream_header_callback)(void* user);                        // the root has opened
typedef void (*stream_stanza_callback)(void* user, stanza s);              // owns the stanza's tree
typedef void (*stream_end_callback)(void* user);                           // the root has closed
typedef void (*stream_drop_callback)(void* user, const stream_drop* drop); // at its end tag

// Null callbacks are allowed; without a stanza callback trees are dropped.
stream_reader stream_reader_new(void* user, stream_header_callback on_header,
                                stream_stanza_callback on_stanza, stream_end_callback on_end);
void stream_reader_on_drop(stream_reader r, stream_drop_callback on_drop);
// Whose iq results take the larger bounds: the server's domain and the
// account's bare address (either may be null). Kept across resets.
void stream_reader_set_server(stream_reader r, const char* domain, const char* account);
// Forgets the document read so far (and any half-read stanza): the next feed
// starts a new stream. Called from a callback, it takes effect when the feed
// returns, and that feed reports the end.
void stream_reader_reset(stream_reader r);
// A new document follows on the same connection (after STARTTLS or a SASL
// login): like a reset, but a feed it is called from reports the stream as
// going on. Bytes of that feed after the current element are not read; the
// peer sends none before it has our new header.
void stream_reader_restart(stream_reader r);
// 0 while the stream goes on (dropped stanzas included); -1 once it has ended
// (broken XML, a document type, a fault of the stream above, the root closed,
// or a reset from a callback). After -1 every feed gives -1 until the next
// reset.
int stream_reader_feed(stream_reader r, const char* bytes, int length);
void stream_reader_free(stream_reader r); // from a callback: freed when the feed returns
