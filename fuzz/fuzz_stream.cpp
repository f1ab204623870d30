// Feeds arbitrary bytes through the stream reader the way receives would
// arrive, then runs every reader over each stanza it delivers and reads what
// each drop reports.
//
// Input: the first four bytes choose the chunk sizes (cycled), the rest is
// what the server sends. NUL bytes, which XML never holds, cut the rest into
// segments: the 1st, 3rd, 5th... are sent as they are; each of the others is
// sent again and again, as often as its first two bytes say. So a few bytes
// stand for a stanza past any bound (deep, wide, a long attribute, a large tree)
// and the reader's skipping is fuzzed as well as its building.

#include "protocol/stanza.h"
#include "protocol/stream_reader.h"
#include "protocol/xmlnode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Past the longest attribute an ordinary stanza may hold, and past its tree
// size with small elements. Only a text needs more to be skipped, and its
// skipping is the same; a cap four times higher made the fuzzer seven times
// slower.
constexpr size_t max_expanded = STREAM_MAX_ATTRIBUTE_BYTES + 64 * 1024;

void read_everything(stanza s) {
    stanza_subtype(s);
    stanza_from(s);
    stanza_status(s);
    stanza_body(s);
    stanza_thread(s);
    stanza_subject(s);
    stanza_url(s);
    stanza_key(s);
    stanza_host(s);
    stanza_error(s);
    stanza_namespace(s);
    stanza_namespace_kind(s);
    for (stanza q : {s, stanza_query(s)}) {
        stanza_namespace_kind(q);
        stanza_key(q);
        agent_entry_free(stanza_agents(q));
        roster_entry_free(stanza_roster_items(q));
    }
    xmlnode_find(s->node, "?xmlns");
    xmlnode_find(s->node, "x/url");
    xmlnode_find(s->node, "item?jid=a");
    xmlnode_serialize(s->node);
}

void on_stanza(void*, stanza s) {
    read_everything(s);
    xmlnode_drop(s->node);
}

void on_drop(void*, const stream_drop* drop) {
    // Every text must be a whole string (the sanitiser watches the reads).
    volatile size_t lengths =
        std::strlen(drop->name) + std::strlen(drop->from) + std::strlen(drop->id);
    (void)lengths;
    if (drop->limit < STREAM_LIMIT_DEPTH || drop->limit > STREAM_LIMIT_SIZE)
        __builtin_trap();
}

std::string expand(const uint8_t* data, size_t size) {
    std::string out;
    bool repeat = false;
    size_t at = 0;
    while (at <= size && out.size() < max_expanded) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
        const size_t stop = end ? size_t(end - data) : size;
        const char* segment = reinterpret_cast<const char*>(data + at);
        size_t length = stop - at;
        if (!repeat) {
            out.append(segment, length);
        } else if (length > 2) {
            const size_t times = size_t(data[at]) << 8 | data[at + 1];
            segment += 2;
            length -= 2;
            for (size_t i = 0; i < times && out.size() < max_expanded; ++i)
                out.append(segment, length);
        }
        repeat = !repeat;
        at = stop + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    size_t chunks[4];
    for (int i = 0; i < 4; ++i)
        chunks[i] = 1 + size_t(data[i]) * 16; // 1 .. 4081
    const std::string bytes = expand(data + 4, size - 4);

    stream_reader reader = stream_reader_new(nullptr, nullptr, on_stanza, nullptr);
    stream_reader_on_drop(reader, on_drop);
    // The server's own results take the larger bounds.
    stream_reader_set_server(reader, "example.org", "me@example.org");
    size_t at = 0;
    for (int i = 0; at < bytes.size(); ++i) {
        size_t n = chunks[i % 4];
        if (n > bytes.size() - at)
            n = bytes.size() - at;
        if (stream_reader_feed(reader, bytes.data() + at, int(n)) != 0)
            break;
        at += n;
    }
    stream_reader_free(reader);
    return 0;
}
