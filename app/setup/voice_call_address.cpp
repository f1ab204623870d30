/*
 * Asks for a voice-call partner's address in a modal dialog. AskVoiceCallAddress fills an
 * AddressState with the settings and the contact and passes its address as the dialog's init
 * parameter. address_proc keeps that pointer in the window's user data, so WM_INITDIALOG and the
 * later OK reach the same state. On OK the typed text goes into the state and, when the save box
 * is checked, into the settings, which are saved before the dialog ends; the function then returns
 * whatever the state holds.
 */
#include <string>

#include "app/settings.h"
#include "app/settings_save.h"
#include "app/setup/setup_dialogs.h"
#include "platform/core/wide_text.h"
#include "platform/window/window.h"

namespace {

constexpr int kAddressEdit = 1047;
constexpr int kSaveAddressBox = 1046;
// Limit passed to both conversions: the stored address shown in the field and the text read back
// from it.
constexpr int kAddressMaxChars = 254;

struct AddressState {
    MSettings* settings;
    std::string contact;
    std::string address;
};

intptr_t address_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        wnd_set_user_data(dialog, lParam);
        auto& state = *reinterpret_cast<AddressState*>(lParam);
        // Reloaded before the lookup, so the address offered is the one in the store now.
        state.settings->Load();
        const std::string stored = state.settings->VoiceCallAddressFor(state.contact);
        if (!stored.empty())
            dlg_set_item_text(dialog, kAddressEdit,
                              wide_from_utf8(stored, kAddressMaxChars).c_str());
        // The save box starts checked each time, so OK stores the address unless the user clears
        // the box.
        dlg_check_button(dialog, kSaveAddressBox, BST_CHECKED);
        return 1;
    }
    case WM_COMMAND: {
        if (LOWORD(wParam) != IDOK)
            return 0;
        auto& state = *reinterpret_cast<AddressState*>(wnd_get_user_data(dialog));
        state.address = utf8_from_wide(dlg_get_item_text(dialog, kAddressEdit, kAddressMaxChars));
        if (dlg_is_button_checked(dialog, kSaveAddressBox) == BST_CHECKED) {
            state.settings->SetVoiceCallAddress(state.contact, state.address);
            SaveSettingsOrTell(*state.settings, dialog);
        }
        dlg_end(dialog, IDOK);
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

std::string AskVoiceCallAddress(const MSetupContext& context, WindowHandle owner,
                                const std::string& jid) {
    AddressState state{context.settings, jid, {}};
    if (state.contact.empty() && context.selectedContact)
        state.contact = context.selectedContact();
    dlg_run(context.module, kVoiceCallAddressDialog, owner, address_proc,
            reinterpret_cast<intptr_t>(&state));
    // Empty unless the OK branch of address_proc ran.
    return state.address;
}
