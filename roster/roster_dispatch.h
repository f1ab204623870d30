#pragma once
// Roster results and pushes from the server, applied to the roster model.
// The session's dispatcher hands over the items of every iq result or set of
// the roster namespace; the model then tells the roster window.

#include "protocol/stanza.h"

class MJabberRoster;

// For each item in order: no group means "Contacts"; an item without a name,
// whose name holds "/register" (a gateway's own registration), or without a
// JID is skipped; subscription "remove" takes the contact out of the group,
// anything else adds the group and the contact. Frees the list.
void ApplyRosterItems(MJabberRoster& roster, roster_entry* items);
// The same for the items of a received roster result or push; the stanza
// (the iq or its query) stays the caller's.
void ApplyRosterItems(MJabberRoster& roster, stanza received);
