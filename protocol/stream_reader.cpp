// The stream reader: expat's events become one tree per stanza. The root
// element stays open for the whole connection; each of its children is a
// stanza of its own, handed to the packet callback at its end tag.
//
// A server can send anything, so the reader holds two limits: a stanza nested
// deeper than CONN_MAX_DEPTH, or one taking more than CONN_MAX_STANZA_BYTES
// on the wire or in memory, stops the parser, which the connection then
// treats as the end of the stream.

#include "protocol/conn_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// What a node costs in its pool beyond its name and data, roughly.
constexpr long node_cost = 96;

// Above this, the pending-text buffer is given back after each stanza rather
// than kept for the next one.
constexpr int text_keep = 64 * 1024;

void fail(conn c) {
    c->reader_failed = true;
    if (c->parser)
        XML_StopParser(c->parser, XML_FALSE);
}

bool charge(conn c, long bytes) {
    c->stanza_bytes += bytes;
    if (c->stanza_bytes <= CONN_MAX_STANZA_BYTES)
        return true;
    fail(c);
    return false;
}

// Character data arrives in many pieces (expat splits at line ends and
// entities). Gathering the pieces and adding them once keeps a long text
// linear instead of copying it again for every piece.
void flush_text(conn c) {
    if (c->text_length && c->current)
        xmlnode_add_text(c->current, c->text, c->text_length);
    c->text_length = 0;
}

void release_text(conn c) {
    std::free(c->text);
    c->text = nullptr;
    c->text_length = c->text_capacity = 0;
}

// Everything up to the end of the event being handled has been turned into
// events; what lies beyond is what the parser still holds.
void mark_consumed(conn c) {
    if (c->parser)
        c->consumed = XML_GetCurrentByteIndex(c->parser) + XML_GetCurrentByteCount(c->parser);
}

void mark_boundary(conn c) {
    if (c->parser)
        c->boundary = XML_GetCurrentByteIndex(c->parser);
}

void copy_attributes(conn c, xmlnode element, const char** attributes) {
    for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
        if (!charge(c, node_cost + long(std::strlen(pair[0]) + std::strlen(pair[1]))))
            return;
        xmlnode_append_attr(element, pair[0], pair[1]);
    }
}

} // namespace

void conn_on_element_start(void* user, const char* name, const char** attributes) {
    conn c = static_cast<conn>(user);
    if (!c || c->reader_failed)
        return;
    mark_consumed(c);
    if (c->current) {
        if (c->depth >= CONN_MAX_DEPTH) {
            fail(c);
            return;
        }
        flush_text(c);
        if (!charge(c, node_cost + long(std::strlen(name))))
            return;
        xmlnode child = xmlnode_add_element(c->current, name);
        copy_attributes(c, child, attributes);
        c->current = child;
        ++c->depth;
        return;
    }

    c->stanza_bytes = 0;
    xmlnode top = xmlnode_make(name);
    if (std::strcmp(name, "stream:stream") == 0) {
        // The server's stream header: nobody keeps its tree.
        xmlnode_drop(top);
        mark_boundary(c);
        if (c->on_state)
            c->on_state(c, CONN_STREAM_OPEN);
        return;
    }
    c->current = top;
    c->depth = 1;
    if (!charge(c, node_cost + long(std::strlen(name))))
        return;
    copy_attributes(c, top, attributes);
}

void conn_on_text(void* user, const char* text, int length) {
    conn c = static_cast<conn>(user);
    if (!c || c->reader_failed)
        return;
    mark_consumed(c);
    if (!c->current) {
        // Keep-alive whitespace between stanzas: dropped, but it shows the
        // stream is between stanzas.
        mark_boundary(c);
        return;
    }
    if (length <= 0 || !charge(c, length))
        return;
    if (c->text_length + length > c->text_capacity) {
        int capacity = c->text_capacity ? c->text_capacity : 256;
        while (capacity < c->text_length + length)
            capacity *= 2;
        auto* grown = static_cast<char*>(std::realloc(c->text, size_t(capacity)));
        if (!grown) {
            fail(c);
            return;
        }
        c->text = grown;
        c->text_capacity = capacity;
    }
    std::memcpy(c->text + c->text_length, text, size_t(length));
    c->text_length += length;
}

void conn_on_element_end(void* user, const char*) {
    conn c = static_cast<conn>(user);
    if (!c || c->reader_failed)
        return;
    mark_consumed(c);
    if (!c->current) {
        // The root closed: the server has ended the stream.
        if (c->on_state)
            c->on_state(c, CONN_CLOSED);
        return;
    }
    flush_text(c);
    xmlnode parent = xmlnode_parent(c->current);
    if (parent) {
        c->current = parent;
        --c->depth;
        return;
    }
    // A complete stanza. The reader lets go of it before the callback runs,
    // so a callback that ends the connection cannot free it twice.
    xmlnode done = c->current;
    c->current = nullptr;
    c->depth = 0;
    c->stanza_bytes = 0;
    mark_boundary(c);
    if (c->text_capacity > text_keep)
        release_text(c);
    if (c->on_packet)
        c->on_packet(c, stanza_wrap(done));
    else
        xmlnode_drop(done);
}

namespace {

// A Jabber stream never carries a document type. One that did could declare
// entities that a few bytes on the wire expand into megabytes inside the
// parser, before any of the limits above sees a byte of it.
void refuse_doctype(void* user, const char*, const char*, const char*, int) {
    fail(static_cast<conn>(user));
}

} // namespace

void reader_start(conn c) {
    reader_stop(c);
    c->parser = XML_ParserCreate(nullptr);
    if (!c->parser)
        return;
#if PALAVERO_EXPAT_HAS_REPARSE_DEFERRAL
    // Newer expat holds back the tail of a buffer until more bytes arrive; a
    // server's last stanza would then wait for the next keep-alive. Each
    // receive must deliver every stanza it completes.
    XML_SetReparseDeferralEnabled(c->parser, XML_FALSE);
#endif
    XML_SetUserData(c->parser, c);
    XML_SetElementHandler(c->parser, conn_on_element_start, conn_on_element_end);
    XML_SetCharacterDataHandler(c->parser, conn_on_text);
    XML_SetStartDoctypeDeclHandler(c->parser, refuse_doctype);
    c->fed = c->boundary = c->consumed = 0;
    c->reader_failed = false;
}

void reader_stop(conn c) {
    if (c->parser) {
        XML_ParserFree(c->parser);
        c->parser = nullptr;
    }
    if (c->current) {
        // A stanza cut off by the end of the stream: its whole tree goes.
        xmlnode root = c->current;
        while (xmlnode_parent(root))
            root = xmlnode_parent(root);
        xmlnode_drop(root);
        c->current = nullptr;
    }
    c->depth = 0;
    c->stanza_bytes = 0;
    c->reader_failed = false;
    release_text(c);
}
