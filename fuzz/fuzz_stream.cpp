// Feeds arbitrary bytes through the stream reader the way receives would
// arrive, then runs every reader over each stanza it delivers.
//
// Input: the first four bytes choose the chunk sizes (cycled), the rest is
// what the server sends.

#include "protocol/stanza.h"
#include "protocol/stream_reader.h"
#include "protocol/xmlnode.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    size_t chunks[4];
    for (int i = 0; i < 4; ++i)
        chunks[i] = 1 + size_t(data[i]) * 16; // 1 .. 4081
    data += 4;
    size -= 4;

    stream_reader reader = stream_reader_new(nullptr, nullptr, on_stanza, nullptr);
    size_t at = 0;
    for (int i = 0; at < size; ++i) {
        size_t n = chunks[i % 4];
        if (n > size - at)
            n = size - at;
        if (stream_reader_feed(reader, reinterpret_cast<const char*>(data) + at, int(n)) != 0)
            break;
        at += n;
    }
    stream_reader_free(reader);
    return 0;
}
