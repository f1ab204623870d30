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

// Runs the dialog modally over `owner` (user-interface thread). Returns 1
// when a contact was handed to addContact, else 0.
int RunAddUserDialog(ModuleHandle instance, WindowHandle owner, MJabberRoster& roster,
                     MSettings& settings, const MAddUserRequest& request);
