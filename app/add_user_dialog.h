#pragma once
// The add-user dialog (resource 106): which service the person is on, the
// group and the nickname; the chosen service's plug-in then asks for the
// address in its own terms and checks it. The contact goes to the server;
// the roster follows the server's push, never this dialog.

#include <functional>
#include <string>
#include <vector>

#include "platform/window/window.h"
#include "roster/MRosterEntry.h"

class MJabberRoster;
class MSettings;

inline constexpr int kAddUserDialog = 106;

struct MAddUserRequest {
    // The session's AddContact (group, jid, nickname).
    std::function<void(const std::string& group, const std::string& jid,
                       const std::string& nickname)>
        addContact;
};

// The services the dialog offers: the model's agents in order and, when the
// native plug-in is loaded, its display name with no agent behind it.
std::vector<MJabberAgent> AddUserServices(const MJabberRoster& roster, const MSettings& settings);

// Runs the dialog modally over `owner` (user-interface thread). The groups
// offered are the model's except "Active Chats", with "Friends" chosen when
// present. The chosen service is taken by its place in the list (two may
// share a name); its plug-in (the native one for the native entry or a
// gateway without a plug-in) asks for the address. A refused address shows
// "Invalid Address" over the dialog, which stays open; an address without
// "@" is completed with the agent's JID (the native server, without a port,
// when the native plug-in asked). Returns 1 when a contact was
// handed to addContact, else 0.
int RunAddUserDialog(ModuleHandle instance, WindowHandle owner, MJabberRoster& roster,
                     MSettings& settings, const MAddUserRequest& request);
