#include "roster/roster_dispatch.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "protocol/jid.h"
#include "roster/MJabberRoster.h"
#include "roster/roster_names.h"

namespace {

std::string_view text_of(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

// One roster item as the server sent it, with every group it names.
struct RosterItem {
    std::string_view jid;
    std::string_view name;
    std::string_view subscription;
    std::vector<std::string_view> groups; // none: "Contacts"
};

void apply_one(MJabberRoster& roster, const RosterItem& item) {
    // An entry with an empty JID would read as "not found" to every lookup.
    if (item.jid.empty())
        return;
    // Most programs create items without a name; such a contact is shown
    // under its address rather than not at all.
    const std::string name =
        item.name.empty() ? roster_default_nickname(item.jid) : std::string(item.name);
    if (name.find("/register") != std::string::npos)
        return;
    if (item.subscription == "remove") {
        for (std::string_view group : item.groups)
            roster.RemoveContact(group, item.jid);
        if (!item.groups.empty())
            return;
        // Servers send a removal with neither name nor group: the contact
        // leaves every group that holds it, not only "Contacts".
        for (const std::string& held : roster.GroupsHolding(item.jid))
            roster.RemoveContact(held, item.jid);
        return;
    }
    const std::vector<std::string_view> contacts{std::string_view(kContactsGroup)};
    const std::vector<std::string_view>& groups = item.groups.empty() ? contacts : item.groups;
    for (std::string_view group : groups) {
        roster.AddGroup(group);
        roster.AddContact(group, name, item.jid);
    }
    // An item names all its groups: one it was in and is no longer (moved
    // by another client, or given its first group after a nameless grant)
    // lets it go. "Active Chats" and "Services" are the program's, not the
    // server's.
    for (const std::string& held : roster.GroupsHolding(item.jid)) {
        if (held == kActiveChatsGroup || held == kServicesGroup)
            continue;
        bool named = false;
        for (std::string_view group : groups)
            named = named || roster_equal_nocase(roster_cut(group), held);
        if (!named)
            roster.RemoveContact(held, item.jid);
    }
}

void add_group(RosterItem& item, std::string_view group) {
    if (group.empty())
        return; // an empty group is no group
    for (std::string_view seen : item.groups)
        if (seen == group)
            return;
    item.groups.push_back(group);
}

// The item element's fields; its texts live in the stanza's pool.
RosterItem read_item(xmlnode element) {
    RosterItem item{text_of(xmlnode_attr(element, "jid")),
                    text_of(xmlnode_attr(element, "name")),
                    text_of(xmlnode_attr(element, "subscription")),
                    {}};
    add_group(item, text_of(xmlnode_attr(element, "group")));
    for (xmlnode c = xmlnode_first_child(element); c; c = xmlnode_next_sibling(c))
        if (xmlnode_kind(c) == XMLNODE_ELEMENT && std::strcmp(xmlnode_name(c), "group") == 0)
            add_group(item, text_of(xmlnode_text(c)));
    return item;
}

} // namespace

void ApplyRosterItems(MJabberRoster& roster, roster_entry* items) {
    for (const roster_entry* entry = items; entry; entry = entry->next) {
        RosterItem item{
            text_of(entry->jid), text_of(entry->name), text_of(entry->subscription), {}};
        add_group(item, text_of(entry->group));
        apply_one(roster, item);
    }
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
    // Read here rather than through the protocol's item list, which keeps
    // one group per item: a contact in two groups is shown in both.
    for (xmlnode c = xmlnode_first_child(query->node); c; c = xmlnode_next_sibling(c))
        if (xmlnode_kind(c) == XMLNODE_ELEMENT)
            apply_one(roster, read_item(c));
}

PresenceShow PresenceShowOf(stanza presence) {
    return presence_show_from(
        text_of(xmlnode_find_text(presence ? presence->node : nullptr, "show")));
}
