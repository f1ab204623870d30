#include "roster/roster_dispatch.h"

#include <cstring>
#include <string_view>

#include "roster/MJabberRoster.h"

namespace {

std::string_view text_of(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

void apply_one(MJabberRoster& roster, const roster_entry& item) {
    const std::string_view name = text_of(item.name);
    if (name.find("/register") != std::string_view::npos)
        return;
    // An entry with an empty JID would read as "not found" to every lookup.
    const std::string_view jid = text_of(item.jid);
    if (jid.empty())
        return;
    const std::string_view named = text_of(item.group);
    const std::string_view group = named.empty() ? std::string_view(kContactsGroup) : named;
    if (text_of(item.subscription) == "remove") {
        if (!named.empty()) {
            roster.RemoveContact(group, jid);
            return;
        }
        // Servers send a removal with neither name nor group: the contact
        // leaves every group that holds it, not only "Contacts".
        for (const std::string& held : roster.GroupsHolding(jid))
            roster.RemoveContact(held, jid);
        return;
    }
    if (name.empty())
        return;
    roster.AddGroup(group);
    roster.AddContact(group, name, jid);
}

} // namespace

void ApplyRosterItems(MJabberRoster& roster, roster_entry* items) {
    for (const roster_entry* item = items; item; item = item->next)
        apply_one(roster, *item);
    roster_entry_free(items);
}

void ApplyRosterItems(MJabberRoster& roster, stanza received) {
    if (!received)
        return;
    // The items are the children of the query; a stanza that is the query
    // already is its own, and an iq without a query carries none.
    stanza query = received;
    if (std::strcmp(xmlnode_name(received->node), "query") != 0) {
        query = stanza_query(received);
        if (query == received)
            return;
    }
    ApplyRosterItems(roster, stanza_roster_items(query));
}
