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
// ids of the contacts store (contacts_store_list); only the first is used.
// A store that cannot be opened is told in two boxes, "POOM Login Failed.
// Please reinstall POOM." (or "CoInitializeEx Failed. ..." without a device
// folder), then "Unable to launch Palavero", and the button pressed in the
// second (IDOK or IDCANCEL) is returned. A contact that is gone or whose
// card is damaged ends the command without a word. Otherwise 0.
int CePimCommand(WindowHandle owner, int itemType, unsigned int count, const contact_id* items,
                 void* reserved);
}
