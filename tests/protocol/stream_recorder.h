#pragma once
// A conn on a socket pair that records what its callbacks see: the state
// numbers in order, every delivered stanza (serialized, with its kind and
// subtype) and every dropped one. Kept stanzas stay alive for the test and
// are dropped at the end.

#include "protocol/conn.h"
#include "protocol/stanza.h"
#include "wire_peer.h"

#include <string>
#include <vector>

struct StreamRecorder {
    struct Seen {
        std::string text;
        int kind;
        int subtype;
    };

    struct Dropped {
        std::string name, from, id;
        int limit;
        bool operator==(const Dropped&) const = default;
    };

    WirePeer peer;
    conn c = nullptr;
    std::vector<int> states;
    std::vector<Seen> stanzas;
    std::vector<Dropped> drops;
    std::vector<stanza> kept;
    bool keep = false;
    bool shutdown_on_packet = false;

    explicit StreamRecorder(const char* jid_text = "user@example.org/Res",
                            const char* password = "secret") {
        c = conn_create(nullptr, jid_text, password, 0, peer.hand_over(), 0);
        conn_set_user_data(c, this);
        conn_on_state(c, on_state);
        conn_on_packet(c, on_packet);
        conn_on_drop(c, on_drop);
        conn_open(c);
        peer.read(100, 0); // the client's stream header, written before conn_open returned
    }
    ~StreamRecorder() {
        for (stanza s : kept)
            xmlnode_drop(s->node);
        conn_free(c);
    }

    int feed(const std::string& bytes) { return conn_feed(c, bytes.data(), int(bytes.size())); }

    static StreamRecorder* of(conn c) { return static_cast<StreamRecorder*>(conn_user_data(c)); }
    static void on_state(conn c, int state) { of(c)->states.push_back(state); }
    static void on_drop(conn c, const stream_drop* d) {
        of(c)->drops.push_back({d->name, d->from, d->id, d->limit});
    }
    static void on_packet(conn c, stanza s) {
        StreamRecorder* r = of(c);
        r->stanzas.push_back({xmlnode_serialize(s->node), s->kind, stanza_subtype(s)});
        if (r->keep)
            r->kept.push_back(s);
        else
            xmlnode_drop(s->node);
        if (r->shutdown_on_packet)
            conn_shutdown(c);
    }
};

inline const char* const stream_open =
    "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
    "xmlns='jabber:client' from='example.org' id='s1'>";
