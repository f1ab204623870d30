// The stream reader: expat's events become one tree per stanza. The root
// element stays open for the whole stream; each of its children is a stanza
// of its own, handed to the stanza callback at its end tag.
//
// A server can send anything, so the reader holds limits on depth, stanza
// size and the size of one piece of markup; hitting one stops the parser and
// ends the stream.

#include "protocol/stream_reader.h"

#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <new>

struct stream_reader_rec {
    void* user = nullptr;
    stream_header_callback on_header = nullptr;
    stream_stanza_callback on_stanza = nullptr;
    stream_end_callback on_end = nullptr;

    XML_Parser parser = nullptr; // made by the first feed of each stream
    xmlnode current = nullptr;   // element being read; null between stanzas
    int depth = 0;               // elements open in the current stanza
    long stanza_bytes = 0;       // what the current stanza's tree has taken
    long long fed = 0;           // bytes given to the parser on this stream
    long long boundary = 0;      // stream offset where the last stanza ended
    bool ended = false;          // no further events count; feeds give -1
    bool in_text = false;        // the first piece of the text being read is in the tree
    char* text = nullptr;        // its later pieces, not yet added to `current`
    int text_length = 0;
    int text_capacity = 0;

    // A callback may reset or free the reader while the parser is on the
    // stack; both wait until the parse call has returned.
    bool in_feed = false;
    bool reset_pending = false;
    bool free_pending = false;
};

namespace {

// What a node costs in its pool beyond its name and data, roughly.
constexpr long node_cost = 96;

// Above this, the pending-text buffer is given back after each stanza rather
// than kept for the next one.
constexpr int text_keep = 64 * 1024;

void end_stream(stream_reader r) {
    r->ended = true;
    if (r->parser)
        XML_StopParser(r->parser, XML_FALSE);
}

bool charge(stream_reader r, long bytes) {
    r->stanza_bytes += bytes;
    if (r->stanza_bytes <= STREAM_MAX_STANZA_BYTES)
        return true;
    end_stream(r);
    return false;
}

// Character data arrives in pieces (expat splits at line ends and
// entities). Most texts are one piece, which goes into the tree at once;
// the later pieces of a longer one are gathered and added together, which
// keeps a long text linear instead of copying it again for every piece.
void flush_text(stream_reader r) {
    if (r->text_length && r->current)
        xmlnode_add_text(r->current, r->text, r->text_length);
    r->text_length = 0;
    r->in_text = false;
}

void release_text(stream_reader r) {
    std::free(r->text);
    r->text = nullptr;
    r->text_length = r->text_capacity = 0;
    r->in_text = false;
}

void mark_boundary(stream_reader r) {
    r->boundary = XML_GetCurrentByteIndex(r->parser);
}

void copy_attributes(stream_reader r, xmlnode element, const char** attributes) {
    for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
        const size_t name_length = std::strlen(pair[0]);
        const size_t value_length = std::strlen(pair[1]);
        if (!charge(r, node_cost + long(name_length + value_length)))
            return;
        xmlnode_append_attr_n(element, pair[0], name_length, pair[1], value_length);
    }
}

void XMLCALL on_element_start(void* user, const char* name, const char** attributes) {
    auto r = static_cast<stream_reader>(user);
    if (r->ended)
        return;
    if (r->current) {
        if (r->depth >= STREAM_MAX_DEPTH) {
            end_stream(r);
            return;
        }
        flush_text(r);
        const size_t length = std::strlen(name);
        if (!charge(r, node_cost + long(length)))
            return;
        xmlnode child = xmlnode_add_element_n(r->current, name, length);
        copy_attributes(r, child, attributes);
        r->current = child;
        ++r->depth;
        return;
    }

    r->stanza_bytes = 0;
    if (std::strcmp(name, "stream:stream") == 0) {
        // The server's stream header: nobody keeps its tree.
        mark_boundary(r);
        if (r->on_header)
            r->on_header(r->user);
        return;
    }
    r->current = xmlnode_make(name);
    r->depth = 1;
    if (!charge(r, node_cost + long(std::strlen(name))))
        return;
    copy_attributes(r, r->current, attributes);
}

void XMLCALL on_character_data(void* user, const char* text, int length) {
    auto r = static_cast<stream_reader>(user);
    if (r->ended)
        return;
    if (!r->current) {
        // Keep-alive whitespace between stanzas: dropped, but it shows the
        // stream is between stanzas.
        mark_boundary(r);
        return;
    }
    if (length <= 0 || !charge(r, length))
        return;
    if (!r->in_text) {
        xmlnode_add_text(r->current, text, length);
        r->in_text = true;
        return;
    }
    if (r->text_length + length > r->text_capacity) {
        int capacity = r->text_capacity ? r->text_capacity : 256;
        while (capacity < r->text_length + length)
            capacity *= 2;
        auto* grown = static_cast<char*>(std::realloc(r->text, size_t(capacity)));
        if (!grown) {
            end_stream(r);
            return;
        }
        r->text = grown;
        r->text_capacity = capacity;
    }
    std::memcpy(r->text + r->text_length, text, size_t(length));
    r->text_length += length;
}

void XMLCALL on_element_end(void* user, const char*) {
    auto r = static_cast<stream_reader>(user);
    if (r->ended)
        return;
    if (!r->current) {
        // The root closed: the stream is over.
        end_stream(r);
        if (r->on_end)
            r->on_end(r->user);
        return;
    }
    flush_text(r);
    xmlnode parent = xmlnode_parent(r->current);
    if (parent) {
        r->current = parent;
        --r->depth;
        return;
    }
    // A complete stanza. The reader lets go of it before the callback runs,
    // so a callback that resets the reader cannot free it twice.
    xmlnode done = r->current;
    r->current = nullptr;
    r->depth = 0;
    r->stanza_bytes = 0;
    mark_boundary(r);
    if (r->text_capacity > text_keep)
        release_text(r);
    if (r->on_stanza)
        r->on_stanza(r->user, stanza_wrap(done));
    else
        xmlnode_drop(done);
}

// A Jabber stream never carries a document type. One that did could declare
// entities that a few bytes on the wire expand into megabytes inside the
// parser, before any of the limits above sees a byte of it.
void XMLCALL refuse_doctype(void* user, const char*, const char*, const char*, int) {
    end_stream(static_cast<stream_reader>(user));
}

bool make_parser(stream_reader r) {
    r->parser = XML_ParserCreate(nullptr);
    if (!r->parser)
        return false;
#if PALAVERO_EXPAT_HAS_REPARSE_DEFERRAL
    // Newer expat holds back the tail of a buffer until more bytes arrive; a
    // server's last stanza would then wait for the next keep-alive. Each
    // feed must deliver every stanza it completes.
    XML_SetReparseDeferralEnabled(r->parser, XML_FALSE);
#endif
    XML_SetUserData(r->parser, r);
    XML_SetElementHandler(r->parser, on_element_start, on_element_end);
    XML_SetCharacterDataHandler(r->parser, on_character_data);
    XML_SetStartDoctypeDeclHandler(r->parser, refuse_doctype);
    return true;
}

void forget_stream(stream_reader r) {
    if (r->parser) {
        XML_ParserFree(r->parser);
        r->parser = nullptr;
    }
    if (r->current) {
        // A stanza cut off by the end of the stream: its whole tree goes.
        xmlnode root = r->current;
        while (xmlnode_parent(root))
            root = xmlnode_parent(root);
        xmlnode_drop(root);
        r->current = nullptr;
    }
    r->depth = 0;
    r->stanza_bytes = 0;
    r->fed = r->boundary = 0;
    r->ended = false;
    release_text(r);
}

} // namespace

stream_reader stream_reader_new(void* user, stream_header_callback on_header,
                                stream_stanza_callback on_stanza, stream_end_callback on_end) {
    auto r = new (std::nothrow) stream_reader_rec;
    if (!r)
        return nullptr;
    r->user = user;
    r->on_header = on_header;
    r->on_stanza = on_stanza;
    r->on_end = on_end;
    return r;
}

void stream_reader_reset(stream_reader r) {
    if (!r)
        return;
    if (r->in_feed) {
        r->reset_pending = true;
        end_stream(r);
        return;
    }
    forget_stream(r);
}

void stream_reader_free(stream_reader r) {
    if (!r)
        return;
    if (r->in_feed) {
        r->free_pending = true;
        end_stream(r);
        return;
    }
    forget_stream(r);
    delete r;
}

int stream_reader_feed(stream_reader r, const char* bytes, int length) {
    if (!r || !bytes || length < 0 || r->in_feed || r->ended)
        return -1;
    if (!r->parser && !make_parser(r))
        return -1;
    r->in_feed = true;
    XML_Status status = XML_Parse(r->parser, bytes, length, XML_FALSE);
    r->in_feed = false;
    r->fed += length;
    if (r->free_pending) {
        forget_stream(r);
        delete r;
        return -1;
    }
    if (r->reset_pending) {
        r->reset_pending = false;
        forget_stream(r);
        return -1;
    }
    // Outside its handlers the parser reports the position just past its
    // last parse event: what lies beyond is markup it is still gathering.
    // Asked once per feed rather than at every event.
    const XML_Index done = XML_GetCurrentByteIndex(r->parser);
    const long long gathering = done < 0 ? r->fed : r->fed - done;
    // Broken XML, a limit hit in a handler, or a stanza or piece of markup
    // that the parser is still gathering past its limit: the stream cannot go
    // on.
    if (status == XML_STATUS_ERROR || r->ended || r->fed - r->boundary > STREAM_MAX_STANZA_BYTES ||
        gathering > STREAM_MAX_TOKEN_BYTES) {
        r->ended = true;
        return -1;
    }
    return 0;
}
