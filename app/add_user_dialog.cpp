/*
 * Runs the add-user dialog modally. RunAddUserDialog builds an AddUserState on its stack, holding
 * its own copy of the service list, and passes the state's address through dlg_run. On
 * WM_INITDIALOG, add_user_proc files that address under the dialog handle and fill lists services
 * and groups. On OK, confirm picks the plug-in, asks it for an address, checks the address and
 * hands the completed JID to addContact. The state's map entry is dropped on OK, on cancel, on
 * WM_DESTROY, or after dlg_run returns.
 */
#include "app/add_user_dialog.h"

#include <iterator>
#include <unordered_map>

#include "app/service_host/service_host.h"
#include "app/settings.h"
#include "platform/core/wide_text.h"
#include "plugins/jabber_service.h"
#include "roster/MJabberRoster.h"

namespace {

enum : int {
    kServiceCombo = 1006,
    kGroupCombo = 1007,
    kNicknameEdit = 1008,
    kConfirmCommand = 40137,
    kCancelCommand = 40124,
    kTextChars = 255,
};

struct AddUserState {
    MJabberRoster* roster;
    MSettings* settings;
    const MAddUserRequest* request;
    std::vector<MJabberAgent> services; // the dialog's own copy while it is open
    // Set to 1 only when addContact was called; RunAddUserDialog returns it.
    int added = 0;
};

// Dialogs run modally on the user-interface thread only; each open one
// finds its state here.
std::unordered_map<WindowHandle, AddUserState*>& open_dialogs() {
    // A function-local static, so the map is built on first use.
    static std::unordered_map<WindowHandle, AddUserState*> dialogs;
    return dialogs;
}

void fill(WindowHandle dialog, AddUserState& state) {
    // Services are listed in the order of state.services, the order confirm uses to map the
    // selection back. The first one is preselected.
    for (const MJabberAgent& service : state.services) {
        const std::u16string name = wide_from_utf8(service.name, kTextChars);
        dlg_send_item(dialog, kServiceCombo, CB_ADDSTRING, 0,
                      reinterpret_cast<intptr_t>(name.c_str()));
    }
    dlg_send_item(dialog, kServiceCombo, CB_SETCURSEL, 0);

    // count counts only the groups listed, so friends is a combo position. Example: Active Chats,
    // Work, Friends lists Work at 0 and Friends at 1, so 1 is chosen. With no Friends group, the
    // first listed group is chosen.
    int friends = -1, count = 0;
    for (const MRosterGroup& group : state.roster->GetGroups()) {
        if (group.name == kActiveChatsGroup)
            continue;
        const std::u16string name = wide_from_utf8(group.name, kTextChars);
        dlg_send_item(dialog, kGroupCombo, CB_ADDSTRING, 0,
                      reinterpret_cast<intptr_t>(name.c_str()));
        if (group.name == "Friends" && friends < 0)
            friends = count;
        ++count;
    }
    dlg_send_item(dialog, kGroupCombo, CB_SETCURSEL, friends >= 0 ? friends : 0);
}

// True when the dialog is done (added or given up), false to keep it open.
bool confirm(WindowHandle dialog, AddUserState& state) {
    const std::string group = utf8_from_wide(dlg_get_item_text(dialog, kGroupCombo, kTextChars));
    const std::string nickname =
        utf8_from_wide(dlg_get_item_text(dialog, kNicknameEdit, kTextChars));
    // An empty nickname ends the dialog with nothing added, as does a selection outside the list.
    if (nickname.empty())
        return true;
    // The entry chosen, by its place in the list: two services may share a
    // name, and the native entry has no agent behind it.
    const intptr_t chosen = dlg_send_item(dialog, kServiceCombo, CB_GETCURSEL);
    if (chosen < 0 || size_t(chosen) >= state.services.size())
        return true;
    const MJabberAgent& agent = state.services[size_t(chosen)];

    std::string domain = agent.jid;
    MJabberService* plugin = nullptr;
    // An entry with an empty service, or one whose service has no plug-in, falls back to the jud
    // plug-in. The domain then comes from that plug-in's server. Without the jud plug-in the
    // dialog just ends.
    if (!agent.service.empty())
        plugin =
            FindServiceById(*state.settings, wide_from_utf8(agent.service, kTextChars).c_str());
    if (!plugin) {
        plugin = FindServiceById(*state.settings, u"jud");
        if (!plugin)
            return true;
        const char16_t* server = plugin->GetServer();
        domain = server ? utf8_from_wide(wide_until_nul(server, kTextChars), kTextChars) : "";
        // The server may be typed with a port ("host:5223"); an address never
        // carries one.
        const size_t colon = domain.rfind(':');
        // Only an all-digit tail after the last colon is cut: host:5223 gives host, while host:
        // and a:b1 stay as they are.
        if (colon != std::string::npos && colon + 1 < domain.size() &&
            domain.find_first_not_of("0123456789", colon + 1) == std::string::npos)
            domain.erase(colon);
    }

    const MServiceAddress answer = plugin->RunAddUserDialog(dialog);
    // A missing or empty address ends the dialog with nothing added.
    if (!answer.address || !answer.address[0])
        return true;
    const std::u16string address(wide_until_nul(answer.address, kTextChars));
    // The plug-in writes its refusal text into this buffer. The last slot is forced to nul before
    // the text is shown, so an unterminated message still ends inside the buffer.
    char16_t message[kServiceMessageChars] = {};
    if (!plugin->ValidateAddress(address.c_str(), message)) {
        message[kServiceMessageChars - 1] = 0;
        msgbox_show(dialog, message, u"Invalid Address", MB_OK | MB_ICONWARNING);
        // Returning false keeps the dialog open for another try.
        return false;
    }
    std::string jid = utf8_from_wide(address, kTextChars);
    // Example: bob with domain host becomes bob@host. An address already holding @ is kept as
    // typed.
    if (jid.find('@') == std::string::npos)
        jid += "@" + domain;
    // Without an addContact callback, added stays 0, but the dialog still closes.
    if (state.request->addContact) {
        state.request->addContact(group, jid, nickname);
        state.added = 1;
    }
    return true;
}

intptr_t add_user_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        auto* state = reinterpret_cast<AddUserState*>(lParam);
        open_dialogs()[dialog] = state;
        fill(dialog, *state);
        return 1;
    }
    // Messages that arrive before WM_INITDIALOG, or for dialogs not in the map, get default
    // handling.
    auto found = open_dialogs().find(dialog);
    if (found == open_dialogs().end())
        return 0;
    AddUserState& state = *found->second;
    if (message == WM_DESTROY) {
        open_dialogs().erase(found);
        return 0;
    }
    if (message != WM_COMMAND)
        return 0;
    switch (LOWORD(wParam)) {
    case IDOK:
    case kConfirmCommand:
        if (confirm(dialog, state)) {
            // The entry is dropped before dlg_end, so no later message for this dialog reaches a
            // state whose lifetime ends when RunAddUserDialog returns.
            open_dialogs().erase(dialog);
            dlg_end(dialog, IDOK);
        }
        return 1;
    case IDCANCEL:
    case kCancelCommand:
        open_dialogs().erase(dialog);
        dlg_end(dialog, IDCANCEL);
        return 1;
    default:
        return 0;
    }
}

} // namespace

std::vector<MJabberAgent> AddUserServices(const MJabberRoster& roster, const MSettings& settings) {
    std::vector<MJabberAgent> services = roster.GetAgents();
    // The native entry is appended after the roster's agents only when the jud plug-in is loaded.
    // It is built from its display name and empty strings.
    if (MJabberService* native = FindServiceById(settings, u"jud")) {
        const char16_t* name = native->GetDisplayName();
        services.emplace_back("", name ? utf8_from_wide(wide_until_nul(name, kTextChars)) : "", "",
                              "");
    }
    return services;
}

int RunAddUserDialog(ModuleHandle instance, WindowHandle owner, MJabberRoster& roster,
                     MSettings& settings, const MAddUserRequest& request) {
    AddUserState state{&roster, &settings, &request, AddUserServices(roster, settings), 0};
    dlg_run(instance, kAddUserDialog, owner, add_user_proc, reinterpret_cast<intptr_t>(&state));
    // However the dialog ended, its state goes with this frame.
    for (auto it = open_dialogs().begin(); it != open_dialogs().end();)
        it = it->second == &state ? open_dialogs().erase(it) : std::next(it);
    return state.added;
}
