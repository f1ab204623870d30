#pragma once
// The dialogs that every plug-in shows the same way: the gateways' account
// dialog (user name edit 1001, password edit 1002) and the add-user dialog
// (one edit). Neither can be cancelled; they end through OK or one of the
// library's extra OK commands.

#include <cstdint>

#include "platform/window/wintypes.h"
#include "plugins/frame/service_buffers.h"

// Runs the account dialog of the description; the confirmed values are
// kept and saved. Returns the command that ended it, or -1 when the library
// has no such dialog.
intptr_t RunGatewayAccountDialog(WindowHandle owner);

// Runs the add-user dialog; the typed text lands in the address buffer,
// which is emptied first. Returns the command that ended it, or -1.
intptr_t RunAddUserDialogInto(WindowHandle owner);

// Reads a dialog's edit into one of the library's buffers, cut to what an
// edit may hold.
void ReadDialogEdit(WindowHandle dialog, int id, char16_t (&buffer)[kServiceBufferChars]);

// Whether a WM_COMMAND id confirms a dialog with these extra ids.
template <typename Ids> bool IsOkCommand(int id, const Ids& extra) {
    if (id == IDOK)
        return true;
    for (int e : extra)
        if (e != 0 && e == id)
            return true;
    return false;
}
