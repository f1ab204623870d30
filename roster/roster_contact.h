// Whether an address belongs to someone the user keeps as a contact.
#pragma once

#include <string_view>

#include "roster/MJabberRoster.h"

// True when the roster holds this bare address in a group of the user's:
// not only under "Active Chats" (strangers who merely wrote) or "Services"
// (the gateways). Those are the senders trusted with the user's presence
// and address, and given panes without limit.
inline bool roster_holds_contact(const MJabberRoster& roster, std::string_view bareJid) {
    if (bareJid.empty())
        return false;
    for (const std::string& group : roster.GroupsHolding(bareJid))
        if (group != kActiveChatsGroup && group != kServicesGroup)
            return true;
    return false;
}
