#pragma once
// The contacts command of the add-in library (lumisk): the address book
// calls it with the contacts the user selected, and a chat with the first
// one starts. The address book owns the window layer (it has called
// wnd_init); the command's message boxes go through it.

#include <cstdint>

#include "platform/core/contacts_store.h"
#include "platform/window/wintypes.h"

extern "C" {
// owner and itemType are the address book's and are not used; items are
// ids of the contacts store (contacts_store_list). Returns 0 when the
// command ran to its end, or, when the store could not be opened, the
// button pressed in the "Unable to launch Palavero" box (IDOK or IDCANCEL).
int CePimCommand(WindowHandle owner, int itemType, unsigned int count, const contact_id* items,
                 void* reserved);
}
