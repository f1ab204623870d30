#pragma once
// Roster stanzas for tests and benchmarks, built with the protocol library's
// node builders and read back by the real stream reader.

#include <string>
#include <vector>

#include "protocol/conn.h"
#include "protocol/stanza.h"
#include "protocol/wire_peer.h"

struct RosterItemFields {
    std::string jid;
    std::string name;         // "" for an item without a name
    std::string group;        // "" for an item without a group
    std::string subscription; // "" for none
};

// A roster result ("result") or push ("set") holding the items, serialized.
inline std::string roster_iq_text(int kind, const std::vector<RosterItemFields>& items) {
    xmlnode iq = build_iq(kind, "jabber:iq:roster");
    xmlnode_set_attr(iq, "id", "roster_1");
    xmlnode query = xmlnode_find(iq, "query");
    for (const RosterItemFields& fields : items) {
        xmlnode item = xmlnode_add_element(query, "item");
        xmlnode_set_attr(item, "jid", fields.jid.c_str());
        if (!fields.name.empty())
            xmlnode_set_attr(item, "name", fields.name.c_str());
        if (!fields.subscription.empty())
            xmlnode_set_attr(item, "subscription", fields.subscription.c_str());
        if (!fields.group.empty())
            xmlnode_add_text(xmlnode_add_element(item, "group"), fields.group.c_str(), -1);
    }
    std::string text = xmlnode_serialize(iq);
    xmlnode_drop(iq);
    return text;
}

// A conn whose far end the test writes the server's side into; each stanza
// the stream reader completes is kept for the test.
class ServerBytes {
  public:
    ServerBytes() {
        c = conn_create(nullptr, "user@example.org/Res", "secret", 0, peer.hand_over(), 0);
        conn_set_user_data(c, this);
        conn_on_packet(c, [](conn from, stanza s) {
            static_cast<ServerBytes*>(conn_user_data(from))->kept.push_back(s);
        });
        conn_open(c);
        peer.read(100, 0);
        feed("<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/"
             "streams' xmlns='jabber:client' from='example.org' id='s1'>");
    }
    ~ServerBytes() {
        for (stanza s : kept)
            xmlnode_drop(s->node);
        conn_free(c);
    }
    ServerBytes(const ServerBytes&) = delete;
    ServerBytes& operator=(const ServerBytes&) = delete;

    // The stanzas completed by these bytes.
    std::vector<stanza> feed(const std::string& bytes) {
        const size_t before = kept.size();
        conn_feed(c, bytes.data(), int(bytes.size()));
        return std::vector<stanza>(kept.begin() + std::ptrdiff_t(before), kept.end());
    }

  private:
    WirePeer peer;
    conn c = nullptr;
    std::vector<stanza> kept;
};
