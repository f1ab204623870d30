/*
 * Runs the service setup dialog and its nested advanced page. Each dialog keeps the pointer given
 * to dlg_run as user data: an MSetupContext for the setup dialog, and the MSettings itself for the
 * advanced page. Each shows the current options on WM_INITDIALOG, and on OK copies the controls
 * back, ends the dialog and saves. After the setup dialog closes, RunServiceSetup asks each
 * account whether it changed. A change of the service with id jud logs the session off and on
 * again; a change of any other registers again with the gateway the context names for it.
 */
#include <cstdlib>
#include <string>

#include "app/service_host/service_host.h"
#include "app/settings.h"
#include "app/settings_save.h"
#include "app/setup/setup_dialogs.h"
#include "platform/core/wide_text.h"
#include "platform/window/window.h"
#include "plugins/jabber_service.h"
#include "ui/MWndHandler.h"

namespace {

// Service setup dialog.
constexpr int kSoundSupportBox = 1014;
constexpr int kSoundEnterBox = 1016;
constexpr int kSoundFirstMessageBox = 1017;
constexpr int kSoundMessageBox = 1018;
constexpr int kServiceList = 1001;
constexpr int kServiceSetupButton = 1004;
constexpr int kAdvancedButton = 1019;
constexpr int kAdvancedCommand = 40142;
constexpr int kSetupOkCommand = 40143;

// Advanced page.
constexpr int kEnableProxyBox = 1016;
constexpr int kProxyServerEdit = 1020;
constexpr int kProxyPortEdit = 1026;
constexpr int kProxyUserEdit = 1027;
constexpr int kProxyPasswordEdit = 1028;
constexpr int kCheckVersionBox = 1015;
constexpr int kLoginOnStartupBox = 1023;
constexpr int kEncryptBox = 1025;
constexpr int kSaslBox = 1031;
constexpr int kBringToFrontBox = 1022;
constexpr int kTimestampBox = 1030;
constexpr int kPopupsBox = 1056;
constexpr int kDesktopNotificationsBox = 1057;
constexpr int kShareSystemVersionBox = 1058;
constexpr int kAdvancedOkCommand = 40150;
// Texts typed into the page are cut to this many characters.
constexpr int kEditMaxChars = 254;

struct AdvancedState {
    MSettings* settings;
};

void set_box(WindowHandle dialog, int id, std::uint8_t on) {
    dlg_check_button(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
}

std::uint8_t box(WindowHandle dialog, int id) {
    return dlg_is_button_checked(dialog, id) == BST_CHECKED ? 1 : 0;
}

void set_edit(WindowHandle dialog, int id, const std::string& text) {
    dlg_set_item_text(dialog, id, wide_from_utf8(text, kEditMaxChars).c_str());
}

std::string edit(WindowHandle dialog, int id) {
    return utf8_from_wide(dlg_get_item_text(dialog, id, kEditMaxChars));
}

// The port as typed: leading digits, 0 when there are none (or too many to
// be a port).
std::int32_t port_from_text(const std::string& text) {
    std::int32_t port = 0;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // Leading spaces and tabs are skipped, and reading stops at the first non-digit. " 8080x"
    // gives 8080, while "70000" passes 65535 at its fifth digit and gives 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        port = port * 10 + (text[i] - '0');
        if (port > 65535)
            return 0;
    }
    return port;
}

intptr_t advanced_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // lParam here is the MSettings passed by RunAdvancedSetup, not an MSetupContext as in the
        // setup dialog.
        wnd_set_user_data(dialog, lParam);
        const MSettings& s = *reinterpret_cast<MSettings*>(lParam);
        set_edit(dialog, kProxyServerEdit, s.proxyServer);
        set_edit(dialog, kProxyPortEdit, std::to_string(s.proxyPort));
        set_box(dialog, kEnableProxyBox, s.enableProxy);
        set_edit(dialog, kProxyUserEdit, s.proxyUserName);
        set_edit(dialog, kProxyPasswordEdit, s.proxyPassword);
        set_box(dialog, kBringToFrontBox, s.bringToFront);
        set_box(dialog, kLoginOnStartupBox, s.loginOnStartup);
        set_box(dialog, kEncryptBox, s.encryptSessions);
        set_box(dialog, kCheckVersionBox, s.checkVersion);
        set_box(dialog, kPopupsBox, 0);
        // The pop-ups box is shown unchecked and disabled whatever is stored, so OK reads 0 for
        // it.
        wnd_enable(dlg_item(dialog, kPopupsBox), false);
        set_box(dialog, kTimestampBox, s.addTimestamp);
        set_box(dialog, kSaslBox, s.useSasl);
        set_box(dialog, kDesktopNotificationsBox, s.showNotifications);
        set_box(dialog, kShareSystemVersionBox, s.shareSystemVersion);
        return 1;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id != IDOK && id != kAdvancedOkCommand)
            return 0;
        MSettings& s = *reinterpret_cast<MSettings*>(wnd_get_user_data(dialog));
        s.bringToFront = box(dialog, kBringToFrontBox);
        s.loginOnStartup = box(dialog, kLoginOnStartupBox);
        s.encryptSessions = box(dialog, kEncryptBox);
        s.checkVersion = box(dialog, kCheckVersionBox);
        s.enablePopups = box(dialog, kPopupsBox);
        s.addTimestamp = box(dialog, kTimestampBox);
        s.useSasl = box(dialog, kSaslBox);
        s.showNotifications = box(dialog, kDesktopNotificationsBox);
        s.shareSystemVersion = box(dialog, kShareSystemVersionBox);
        s.enableProxy = box(dialog, kEnableProxyBox);
        s.proxyServer = edit(dialog, kProxyServerEdit);
        // A port that is empty, not a number or over 65535 is stored as 0.
        s.proxyPort = port_from_text(edit(dialog, kProxyPortEdit));
        s.proxyUserName = edit(dialog, kProxyUserEdit);
        s.proxyPassword = edit(dialog, kProxyPasswordEdit);
        dlg_end(dialog, id);
        // Every field is copied before the save, so the store receives the page as a whole. A
        // failed save still leaves the new values in memory.
        SaveSettingsOrTell(s, dialog);
        return 1;
    }
    default:
        return 0;
    }
}

std::u16string selected_service_name(WindowHandle dialog) {
    // Returns an empty name when nothing is selected or the text cannot be fetched.
    const intptr_t index = dlg_send_item(dialog, kServiceList, CB_GETCURSEL);
    if (index < 0)
        return {};
    char16_t name[256] = {};
    if (dlg_send_item(dialog, kServiceList, CB_GETLBTEXT, static_cast<uintptr_t>(index),
                      reinterpret_cast<intptr_t>(name)) == CB_ERR)
        return {};
    return name;
}

intptr_t setup_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        wnd_set_user_data(dialog, lParam);
        const MSetupContext& c = *reinterpret_cast<const MSetupContext*>(lParam);
        MSettings& s = *c.settings;
        // The settings are reloaded before the controls are filled, so the dialog shows what the
        // store holds.
        s.Load();
        for (MJabberService* service : s.services)
            dlg_send_item(dialog, kServiceList, CB_ADDSTRING, 0,
                          reinterpret_cast<intptr_t>(service->GetDisplayName()));
        // The first service is preselected, so the setup button works without a choice.
        dlg_send_item(dialog, kServiceList, CB_SETCURSEL, 0);
        set_box(dialog, kSoundSupportBox, s.soundSupport);
        set_box(dialog, kSoundEnterBox, s.soundEnter);
        set_box(dialog, kSoundFirstMessageBox, s.soundFirstMessage);
        set_box(dialog, kSoundMessageBox, s.soundMessage);
        return 1;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const MSetupContext& c = *reinterpret_cast<const MSetupContext*>(wnd_get_user_data(dialog));
        MSettings& s = *c.settings;
        if (id == kServiceSetupButton) {
            const std::u16string name = selected_service_name(dialog);
            // An empty name skips the lookup, and a name no service matches does nothing.
            if (MJabberService* service =
                    name.empty() ? nullptr : FindServiceByName(s, name.c_str()))
                service->RunAccountDialog(dialog);
            return 1;
        }
        if (id == kAdvancedButton || id == kAdvancedCommand) {
            // The advanced page saves on its own OK, apart from this dialog's outcome.
            RunAdvancedSetup(s, c.module, dialog);
            return 1;
        }
        // Any other command returns 0 and stores nothing.
        if (id != IDOK && id != kSetupOkCommand)
            return 0;
        s.soundSupport = box(dialog, kSoundSupportBox);
        s.soundEnter = box(dialog, kSoundEnterBox);
        s.soundFirstMessage = box(dialog, kSoundFirstMessageBox);
        s.soundMessage = box(dialog, kSoundMessageBox);
        dlg_end(dialog, id);
        // The roster is brought to front only when the context supplies the callback.
        if (c.bringRosterToFront)
            c.bringRosterToFront();
        SaveSettingsOrTell(s, dialog);
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

void RunAdvancedSetup(MSettings& settings, ModuleHandle module, WindowHandle owner) {
    dlg_run(module, kAdvancedSetupDialog, owner, advanced_proc,
            reinterpret_cast<intptr_t>(&settings));
}

void RunServiceSetup(const MSetupContext& context) {
    dlg_run(context.module, kServiceSetupDialog, context.owner, setup_proc,
            reinterpret_cast<intptr_t>(&context));
    if (MWndHandler* current = MWndHandler::GetCurrent())
        current->RequestBringToFront();

    MSettings& s = *context.settings;
    // The jud service's TakeChanged decides the reconnect. logOff and logOn each run only when
    // set.
    if (MJabberService* native = FindServiceById(s, u"jud"); native && native->TakeChanged()) {
        if (context.logOff)
            context.logOff();
        if (context.logOn)
            context.logOn();
    }
    // Every other account that changed registers again with its gateway.
    for (MJabberService* service : s.services) {
        if (!service->TakeChanged())
            continue;
        const std::string id = utf8_from_wide(service->GetServiceId());
        const std::string gateway = context.gatewayFor ? context.gatewayFor(id) : std::string();
        if (!gateway.empty() && context.requestRegistration)
            context.requestRegistration(gateway);
    }
}
