/*
 * Keeps the user's own Jabber account in the shared buffers, using the ids and value names fixed
 * by the description. Its account dialog adds a server edit and a create-account check to the
 * shared one. It refuses a user name that holds a forbidden character and keeps the dialog open.
 * RunAccountDialog reads the stored values through the getters before and after the dialog, and
 * reports a change only when they differ. RunAddUserDialog wraps the shared add-user dialog and
 * returns the address buffer through a static result.
 */
#include "plugins/ombrel/ombrel_service.h"

#include <new>
#include <string>
#include <string_view>

#include "platform/window/window.h"
#include "plugins/frame/account_store.h"
#include "plugins/frame/address_rules.h"
#include "plugins/frame/service_buffers.h"
#include "plugins/frame/service_description.h"
#include "plugins/frame/service_dialogs.h"
#include "plugins/frame/service_export.h"
#include "plugins/frame/service_module.h"

// IsOkCommand skips the 0 in accountOkIds, so only IDOK and 1007 confirm the account dialog, while
// IDOK, 1007 and 32778 confirm the add-user dialog.
constinit const MServiceDescription kThisService = {
    .moduleName = "ombrel",
    .displayName = u"Jabber Service",
    .serviceId = u"jud",
    .userNameValue = u"OMBREL.USERNAME",
    .passwordValue = u"OMBREL.PASSWORD",
    .serverValue = u"OMBREL.SERVER",
    .reloadingGetters = true,
    .accountDialog = 129,
    .accountOkIds = {1007, 0},
    .addUserDialog = 130,
    .addUserOkIds = {1007, 32778},
    .addressEdit = 1006,
    .addressRule = AcceptsAlphanumericOrWithAt,
    .refusalForm = u"\"username\", or \"username@servername\"",
    .shapesAddress = false,
};

namespace {

constexpr int kServerEdit = 1000;
constexpr int kUserNameEdit = 1001;
constexpr int kPasswordEdit = 1002;
constexpr int kCreateAccountCheck = 1005;

constexpr char16_t kForbiddenInUserName[] = u" \t:@><\\/|'\"%";
constexpr char16_t kBadUserNameText[] = u"Please choose another username. Your Jabber username "
                                        u"cannot contain spaces, tabs or any of the "
                                        u"following characters:\":@><\\/|'\"%\"";

// Kept in memory only: the choice holds for later log-ons until the dialog
// is confirmed again.
std::uint8_t g_createAccount = 0;

intptr_t account_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    MServiceBuffers& b = ServiceBuffers();
    switch (message) {
    case WM_INITDIALOG:
        dlg_set_item_text(dialog, kServerEdit, b.server);
        dlg_set_item_text(dialog, kUserNameEdit, b.userName);
        dlg_set_item_text(dialog, kPasswordEdit, b.password);
        return 1;
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (!IsOkCommand(id, kThisService.accountOkIds))
            return 0;
        ReadDialogEdit(dialog, kServerEdit, b.server);
        ReadDialogEdit(dialog, kUserNameEdit, b.userName);
        ReadDialogEdit(dialog, kPasswordEdit, b.password);
        // The edits and the check are read into memory before the name is checked, so a refused
        // name still changes g_createAccount. Only an accepted name reaches AccountSave.
        g_createAccount = dlg_is_button_checked(dialog, kCreateAccountCheck) == BST_CHECKED ? 1 : 0;
        if (!IsAcceptableJabberUserName(b.userName)) {
            // The dialog stays open for another name; nothing is stored.
            msgbox_show(dialog, kBadUserNameText, u"Bad Username", MB_OK);
            return 1;
        }
        dlg_end(dialog, id);
        AccountSave();
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

// A null or empty name is accepted, because find_first_of on an empty view gives npos. For
// example, "bob@host" is refused for its '@', while "bob.smith" passes.
bool IsAcceptableJabberUserName(const char16_t* userName) {
    if (!userName)
        return true;
    return std::u16string_view(userName).find_first_of(kForbiddenInUserName) ==
           std::u16string_view::npos;
}

int MOmbrelService::RunAccountDialog(WindowHandle owner) {
    // Compared through the reloading getters, so what counts is what was
    // stored, not what was typed and refused.
    std::u16string userName(GetUserName());
    std::u16string password(GetPassword());
    std::u16string server(GetServer());
    intptr_t result = dlg_run(ServiceModule(), kThisService.accountDialog, owner, account_proc);
    // The getters reload from the store, so values typed and then refused in the dialog compare as
    // unchanged.
    bool same = userName == GetUserName() && password == GetPassword() && server == GetServer();
    // The password copy is overwritten with as many zeros as it has characters before the string
    // is destroyed.
    password.assign(password.size(), u'\0');
    SetChanged(!same);
    // No change gives 0, however the dialog ended.
    if (same)
        return 0;
    // A change is never reported as 0 or below. For example, a dlg_run result of -1 becomes 1,
    // while a positive confirming id is passed through as it is.
    return result > 0 ? static_cast<int>(result) : 1;
}

// Each call reloads the account, so the buffer the returned pointer refers to may hold new text
// after the call.
const char16_t* MOmbrelService::GetServer() {
    AccountLoad();
    return ServiceBuffers().server;
}

// A null text is stored as "", and the same holds for the two setters below. None of them saves.
void MOmbrelService::SetServer(const char16_t* server) {
    StoreText(ServiceBuffers().server, server ? server : u"");
}
void MOmbrelService::SetUserName(const char16_t* userName) {
    StoreText(ServiceBuffers().userName, userName ? userName : u"");
}
void MOmbrelService::SetPassword(const char16_t* password) {
    StoreText(ServiceBuffers().password, password ? password : u"");
}

// The flag is set on every confirming press of the account dialog, including one whose user name
// was refused.
std::uint8_t MOmbrelService::GetCreateAccount() {
    return g_createAccount;
}

MServiceAddress MOmbrelService::RunAddUserDialog(WindowHandle owner) {
    static MServiceAddress result{nullptr, 0};
    // The dialog's result is ignored. An unconfirmed dialog leaves the emptied buffer, so the
    // caller reads "".
    RunAddUserDialogInto(owner);
    result.address = ServiceBuffers().address;
    // Both fields point to the same address buffer, and the interface's reserved field is wide
    // enough to hold this pointer.
    result.reserved = reinterpret_cast<std::intptr_t>(ServiceBuffers().address);
    return result;
}

PALAVERO_SERVICE_EXPORT MJabberService* CreateJabberService() {
    // The nothrow form gives null when memory runs out, which the interface allows as "cannot be
    // made".
    return new (std::nothrow) MOmbrelService;
}
