#include <cstdint>

#include "app/service_host/service_host.h"
#include "app/settings.h"
#include "app/setup/setup_dialogs.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "platform/window/window.h"
#include "plugins/jabber_service.h"
#include "ui/MWndHandler.h"

namespace {

// The wizard's own OK command besides the frame's button.
constexpr int kWizardOkCommand = 40077;

// The networks the wizard offers, in the order their dialogs follow the
// native account's.
struct Network {
    int checkBox;
    const char16_t* serviceId;
};
constexpr Network kNetworks[] = {{1009, u"aim"}, {1010, u"icq"}, {1011, u"yahoo"}, {1012, u"msn"}};

void run_account_dialog(MSettings& settings, const char16_t* serviceId, WindowHandle owner) {
    // A network whose plug-in is not loaded is passed by.
    if (MJabberService* service = FindServiceById(settings, serviceId))
        service->RunAccountDialog(owner);
}

bool is_blank(const char16_t* text) {
    for (; text && *text; ++text)
        if (*text != u' ' && *text != u'\t')
            return false;
    return true;
}

// The first start needs an account to log on with: without a server and a
// user name the program would only fail to connect to nowhere, again and
// again. The native account's dialog is asked again until both are stored.
void run_native_account_dialog(MSettings& settings, WindowHandle owner) {
    MJabberService* service = FindServiceById(settings, u"jud");
    if (!service)
        return;
    while (true) {
        service->RunAccountDialog(owner);
        if (!is_blank(service->GetServer()) && !is_blank(service->GetUserName()))
            return;
        msgbox_show(owner, kWizardNeedsAccountText, u"Palavero", MB_OK | MB_ICONWARNING);
    }
}

intptr_t wizard_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_INITDIALOG:
        wnd_set_user_data(dialog, lParam);
        return 1;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id != IDOK && id != kWizardOkCommand)
            return 0; // no way out but OK
        auto* settings = reinterpret_cast<MSettings*>(wnd_get_user_data(dialog));
        run_native_account_dialog(*settings, dialog);
        for (const Network& network : kNetworks)
            if (dlg_is_button_checked(dialog, network.checkBox) == BST_CHECKED)
                run_account_dialog(*settings, network.serviceId, dialog);
        dlg_end(dialog, id);
        return 1;
    }
    default:
        return 0;
    }
}

void mark_wizard_run() {
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    const unsigned char one[4] = {1, 0, 0, 0};
    if (key)
        reg_set_value(key, kSetupWizardValue, REG_DWORD, one, sizeof one);
    reg_close_key(key);
}

} // namespace

bool SetupWizardHasRun() {
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    unsigned char value[4] = {};
    std::uint32_t size = sizeof value;
    std::uint32_t type = 0;
    const bool read = key &&
                      reg_query_value(key, kSetupWizardValue, &type, value, &size) == REG_OK &&
                      type == REG_DWORD && size == sizeof value;
    reg_close_key(key);
    return read && (value[0] | value[1] | value[2] | value[3]) != 0;
}

void RunSetupWizard(const MSetupContext& context) {
    dlg_run(context.module, kWizardDialog, context.owner, wizard_proc,
            reinterpret_cast<intptr_t>(context.settings));
    if (MWndHandler* current = MWndHandler::GetCurrent())
        current->RequestBringToFront();
    mark_wizard_run();
}

bool RunSetupWizardOnFirstStart(const MSetupContext& context) {
    if (SetupWizardHasRun())
        return false;
    RunSetupWizard(context);
    return true;
}
