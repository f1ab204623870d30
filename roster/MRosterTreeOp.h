#pragma once
// One change the roster model asks of the tree that shows it, as a value:
// what kind of change, and each text it needs by name, so no caller has to
// pass seven texts in a row in the order one operation happens to want.
// Texts are UTF-8, cut as the model cuts them.

#include <string>

#include "roster/MRosterEntry.h"

enum class GroupPosition { Sorted, Last };

struct MRosterTreeOp {
    enum Kind {
        // A group item named `group` at `position`, unless one of that name
        // (ignoring case) exists.
        EnsureGroup,
        // An item for `jid` in `group`, unless the group shows that JID (with
        // a fitting resource) already; the group item is made when missing.
        AddContact,
        // Every item of `jid` whose resource fits, in any group, shows the
        // new state and `status` (empty: none); with none, one is added to
        // `group` first. An empty `detail` keeps the one shown before.
        UpdateContacts,
        // The items of `jid` in `group` go.
        RemoveContact,
    };
    Kind kind = EnsureGroup;
    std::string group;
    std::string nickname;
    std::string jid;
    std::string service; // gateway type, for the icon
    std::string resource;
    std::string status;                       // shown in parentheses
    std::string detail;                       // shown after " - "
    int online = 0;                           // 1 available
    PresenceShow show = PresenceShow::Normal; // for the icon while available
    GroupPosition position = GroupPosition::Sorted;
};
