#pragma once
// The stream reader: the bytes of one endless XML stream in, one tree per
// stanza out. The root element (the server's stream header) stays open for
// the whole stream; each of its children is a stanza, handed on at its end tag.
//
// A reader knows nothing of sockets: whoever owns it feeds it what arrived.
// All three callbacks run inside stream_reader_feed, on the feeding thread.

#include "protocol/stanza.h"

struct stream_reader_rec;
typedef stream_reader_rec* stream_reader;

typedef void (*stream_header_callback)(void* user);           // the root has opened
typedef void (*stream_stanza_callback)(void* user, stanza s); // owns the stanza's tree
typedef void (*stream_end_callback)(void* user);              // the root has closed

// Limits on what one stanza may take. A stream that nests deeper, sends a
// bigger stanza (counted on the wire and in the tree built from it), or sends
// a single tag or other piece of markup longer than the token limit (the
// parser rescans an unfinished piece on every feed) is ended as if it were
// broken XML.
enum {
    STREAM_MAX_DEPTH = 256,
    STREAM_MAX_STANZA_BYTES = 4 * 1024 * 1024,
    STREAM_MAX_TOKEN_BYTES = 256 * 1024,
};

// Null callbacks are allowed; without a stanza callback trees are dropped.
stream_reader stream_reader_new(void* user, stream_header_callback on_header,
                                stream_stanza_callback on_stanza, stream_end_callback on_end);
// Forgets the document read so far (and any half-read stanza): the next feed
// starts a new stream. Called from a callback, it takes effect when the feed
// returns, and that feed reports the end.
void stream_reader_reset(stream_reader r);
// 0 while the stream goes on; -1 once it has ended (broken XML, a limit hit,
// a document type, the root closed, or a reset from a callback). After -1
// every feed gives -1 until the next reset.
int stream_reader_feed(stream_reader r, const char* bytes, int length);
void stream_reader_free(stream_reader r); // from a callback: freed when the feed returns
