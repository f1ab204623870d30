// The stream reader: expat's events become one tree per stanza. The root
// element stays open for the whole stream; each of its children is a stanza
// of its own, handed to the stanza callback at its end tag.
//
// A peer can send anything, so every stanza is held to bounds on depth,
// children, attribute and text size and total size. A stanza past one is
// skipped to its end tag with only its depth counted, then reported; only
// faults of the stream itself stop the parser.

#include "protocol/stream_reader.h"

#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <new>
#include <strings.h>

namespace {

struct bounds {
    int depth;
    int children;
    int attribute_bytes;
    int text_bytes;
    long stanza_bytes;
};

constexpr bounds stanza_bounds{STREAM_MAX_DEPTH, STREAM_MAX_CHILDREN, STREAM_MAX_ATTRIBUTE_BYTES,
                               STREAM_MAX_TEXT_BYTES, STREAM_MAX_STANZA_BYTES};
constexpr bounds result_bounds{STREAM_MAX_DEPTH, STREAM_MAX_RESULT_CHILDREN,
                               STREAM_MAX_ATTRIBUTE_BYTES, STREAM_MAX_TEXT_BYTES,
                               STREAM_MAX_RESULT_BYTES};

// Room kept for what a drop reports: the longest element name of any
// stanza, the longest Jabber ID, a generous id.
constexpr size_t name_room = 64;
constexpr size_t from_room = 3072;
constexpr size_t id_room = 256;

} // namespace

struct stream_reader_rec {
    void* user = nullptr;
    stream_header_callback on_header = nullptr;
    stream_stanza_callback on_stanza = nullptr;
    stream_end_callback on_end = nullptr;
    stream_drop_callback on_drop = nullptr;
    char server[from_room] = {}; // whose iq results take the larger bounds; "" for nobody
    char account[from_room] = {};

    XML_Parser parser = nullptr; // made by the first feed of each stream
    xmlnode current = nullptr;   // element being built; null between stanzas and while skipping
    bool skipping = false;       // the current stanza went past a bound: read, not built
    int over = 0;                // which bound (a stream_limit)
    const bounds* limits = &stanza_bounds;   // the current stanza's
    int depth = 0;                           // elements open in the current stanza
    int children[STREAM_MAX_DEPTH + 2] = {}; // child elements so far of each open one
    long stanza_bytes = 0;                   // what the current stanza's tree has taken
    long long stanza_start = 0;              // stream offset of its start tag
    long long fed = 0;                       // bytes given to the parser on this stream
    bool ended = false;                      // no further events count; feeds give -1
    bool in_text = false; // the first piece of the text being read is in the tree
    long text_run = 0;    // bytes of the text being read
    char* text = nullptr; // its later pieces, not yet added to `current`
    int text_length = 0;
    int text_capacity = 0;

    // The current stanza, as a drop reports it.
    char name[name_room] = {};
    char from[from_room] = {};
    char id[id_room] = {};

    // A callback may reset or free the reader while the parser is on the
    // stack; both wait until the parse call has returned.
    bool in_feed = false;
    bool reset_pending = false;
    bool restart_pending = false;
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

void release_text(stream_reader r) {
    std::free(r->text);
    r->text = nullptr;
    r->text_length = r->text_capacity = 0;
    r->in_text = false;
    r->text_run = 0;
}

void drop_tree(stream_reader r) {
    if (!r->current)
        return;
    xmlnode root = r->current;
    while (xmlnode_parent(root))
        root = xmlnode_parent(root);
    xmlnode_drop(root);
    r->current = nullptr;
}

// The current stanza went past a bound: what was built goes at once, and the
// rest is only counted until its end tag.
void skip_stanza(stream_reader r, int limit) {
    drop_tree(r);
    r->skipping = true;
    r->over = limit;
    r->text_length = 0;
    r->in_text = false;
    r->text_run = 0;
}

bool charge(stream_reader r, long bytes) {
    r->stanza_bytes += bytes;
    return r->stanza_bytes <= r->limits->stanza_bytes;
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
    r->text_run = 0;
}

// Keeps at most `room - 1` bytes of `value`, never half a character.
void keep_text(char* to, size_t room, const char* value) {
    size_t length = value ? std::strlen(value) : 0;
    if (length >= room) {
        length = room - 1;
        while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80)
            --length;
    }
    if (length)
        std::memcpy(to, value, length);
    to[length] = '\0';
}

const char* attribute(const char** attributes, const char* name) {
    for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
        if (std::strcmp(pair[0], name) == 0)
            return pair[1];
    }
    return nullptr;
}

// An iq result that only the server can have sent.
bool from_the_server(stream_reader r, const char* name, const char** attributes) {
    const char* type = attribute(attributes, "type");
    if (std::strcmp(name, "iq") != 0 || !type || std::strcmp(type, "result") != 0)
        return false;
    const char* from = attribute(attributes, "from");
    return !from || (*r->server && strcasecmp(from, r->server) == 0) ||
           (*r->account && strcasecmp(from, r->account) == 0);
}

bool attributes_fit(stream_reader r, const char** attributes) {
    for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
        if (std::strlen(pair[1]) > size_t(r->limits->attribute_bytes))
            return false;
    }
    return true;
}

// False when the tree would grow past the stanza's bound.
bool copy_attributes(stream_reader r, xmlnode element, const char** attributes) {
    for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
        const size_t name_length = std::strlen(pair[0]);
        const size_t value_length = std::strlen(pair[1]);
        if (!charge(r, node_cost + long(name_length + value_length)))
            return false;
        xmlnode_append_attr_n(element, pair[0], name_length, pair[1], value_length);
    }
    return true;
}

void begin_stanza(stream_reader r, const char* name, const char** attributes) {
    r->stanza_start = XML_GetCurrentByteIndex(r->parser);
    r->stanza_bytes = 0;
    r->depth = 1;
    r->children[1] = 0;
    r->skipping = false;
    r->limits = from_the_server(r, name, attributes) ? &result_bounds : &stanza_bounds;
    keep_text(r->name, sizeof r->name, name);
    keep_text(r->from, sizeof r->from, attribute(attributes, "from"));
    keep_text(r->id, sizeof r->id, attribute(attributes, "id"));

    if (!attributes_fit(r, attributes)) {
        skip_stanza(r, STREAM_LIMIT_ATTRIBUTE);
        return;
    }
    r->current = xmlnode_make(name);
    if (!charge(r, node_cost + long(std::strlen(name))) ||
        !copy_attributes(r, r->current, attributes))
        skip_stanza(r, STREAM_LIMIT_SIZE);
}

// A child element of the stanza being built; `depth` already counts it.
void begin_child(stream_reader r, const char* name, const char** attributes) {
    if (r->depth > r->limits->depth) {
        skip_stanza(r, STREAM_LIMIT_DEPTH);
        return;
    }
    if (++r->children[r->depth - 1] > r->limits->children) {
        skip_stanza(r, STREAM_LIMIT_CHILDREN);
        return;
    }
    if (!attributes_fit(r, attributes)) {
        skip_stanza(r, STREAM_LIMIT_ATTRIBUTE);
        return;
    }
    flush_text(r);
    const size_t length = std::strlen(name);
    if (!charge(r, node_cost + long(length))) {
        skip_stanza(r, STREAM_LIMIT_SIZE);
        return;
    }
    xmlnode child = xmlnode_add_element_n(r->current, name, length);
    r->current = child;
    r->children[r->depth] = 0;
    if (!copy_attributes(r, child, attributes))
        skip_stanza(r, STREAM_LIMIT_SIZE);
}

void XMLCALL on_element_start(void* user, const char* name, const char** attributes) {
    auto r = static_cast<stream_reader>(user);
    if (r->ended)
        return;
    if (r->skipping) {
        if (++r->depth > STREAM_MAX_NESTING)
            end_stream(r);
        return;
    }
    if (r->current) {
        ++r->depth;
        begin_child(r, name, attributes);
        return;
    }
    if (std::strcmp(name, "stream:stream") == 0) {
        // The server's stream header: nobody keeps its tree.
        if (r->on_header)
            r->on_header(r->user);
        return;
    }
    begin_stanza(r, name, attributes);
}

void XMLCALL on_character_data(void* user, const char* text, int length) {
    auto r = static_cast<stream_reader>(user);
    // Keep-alive whitespace between stanzas and the text of a skipped one
    // are not kept.
    if (r->ended || !r->current || length <= 0)
        return;
    r->text_run += length;
    if (r->text_run > r->limits->text_bytes) {
        skip_stanza(r, STREAM_LIMIT_TEXT);
        return;
    }
    if (!charge(r, length)) {
        skip_stanza(r, STREAM_LIMIT_SIZE);
        return;
    }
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
            skip_stanza(r, STREAM_LIMIT_SIZE);
            return;
        }
        r->text = grown;
        r->text_capacity = capacity;
    }
    std::memcpy(r->text + r->text_length, text, size_t(length));
    r->text_length += length;
}

void end_skipped_stanza(stream_reader r) {
    r->skipping = false;
    r->stanza_bytes = 0;
    if (r->text_capacity > text_keep)
        release_text(r);
    if (r->on_drop) {
        const stream_drop drop{r->name, r->from, r->id, r->over};
        r->on_drop(r->user, &drop);
    }
}

void XMLCALL on_element_end(void* user, const char*) {
    auto r = static_cast<stream_reader>(user);
    if (r->ended)
        return;
    if (r->skipping) {
        if (--r->depth == 0)
            end_skipped_stanza(r);
        return;
    }
    if (!r->current) {
        // The root closed: the stream is over.
        end_stream(r);
        if (r->on_end)
            r->on_end(r->user);
        return;
    }
    flush_text(r);
    --r->depth;
    xmlnode parent = xmlnode_parent(r->current);
    if (parent) {
        r->current = parent;
        return;
    }
    // A complete stanza. The reader lets go of it before the callback runs,
    // so a callback that resets the reader cannot free it twice.
    xmlnode done = r->current;
    r->current = nullptr;
    r->stanza_bytes = 0;
    if (r->text_capacity > text_keep)
        release_text(r);
    if (r->on_stanza)
        r->on_stanza(r->user, stanza_wrap(done));
    else
        xmlnode_drop(done);
}

// A Jabber stream never carries a document type. One that did could declare
// entities that a few bytes on the wire expand into megabytes inside the
// parser, before any of the bounds above sees a byte of it.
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

// An address too long for its room is no Jabber ID: nobody is trusted then,
// rather than whoever matches a part of it.
void keep_whole(char* to, size_t room, const char* value) {
    const size_t length = value ? std::strlen(value) : 0;
    keep_text(to, room, length < room ? value : nullptr);
}

void forget_stream(stream_reader r) {
    if (r->parser) {
        XML_ParserFree(r->parser);
        r->parser = nullptr;
    }
    // A stanza cut off by the end of the stream: its whole tree goes.
    drop_tree(r);
    r->skipping = false;
    r->depth = 0;
    r->stanza_bytes = 0;
    r->fed = r->stanza_start = 0;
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

void stream_reader_on_drop(stream_reader r, stream_drop_callback on_drop) {
    if (r)
        r->on_drop = on_drop;
}

void stream_reader_set_server(stream_reader r, const char* domain, const char* account) {
    if (!r)
        return;
    keep_whole(r->server, sizeof r->server, domain);
    keep_whole(r->account, sizeof r->account, account);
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

void stream_reader_restart(stream_reader r) {
    if (!r)
        return;
    if (r->in_feed) {
        r->restart_pending = true;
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
        r->restart_pending = false;
        forget_stream(r);
        return -1;
    }
    if (r->restart_pending) {
        r->restart_pending = false;
        forget_stream(r);
        return 0;
    }
    // Outside its handlers the parser reports the position just past its
    // last parse event: what lies beyond is markup it is still gathering.
    // Asked once per feed rather than at every event.
    const XML_Index done = XML_GetCurrentByteIndex(r->parser);
    const long long gathering = done < 0 ? r->fed : r->fed - done;
    // Broken XML, a fault found in a handler, or a piece of markup that the
    // parser is still gathering past its limit: the stream cannot go on.
    if (status == XML_STATUS_ERROR || r->ended || gathering > STREAM_MAX_TOKEN_BYTES) {
        r->ended = true;
        return -1;
    }
    // Bytes the tree does not show (markup, comments inside the stanza)
    // count against its size as well.
    if (r->current && r->fed - r->stanza_start > r->limits->stanza_bytes)
        skip_stanza(r, STREAM_LIMIT_SIZE);
    return 0;
}
