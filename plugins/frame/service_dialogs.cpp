/*
 * Runs the two dialogs that the gateway plug-ins share, loading each template from the library's
 * module by the ids in kThisService. Each dialog procedure copies edits into the shared service
 * buffers only on a confirming command: IDOK, or a nonzero id from the description's extra list.
 * Any other command returns 0 and leaves the buffers alone. ReadDialogEdit keeps every read within
 * kEditMaxChars.
 */
#include "plugins/frame/service_dialogs.h"

#include <string>

#include "platform/window/window.h"
#include "plugins/frame/account_store.h"
#include "plugins/frame/service_buffers.h"
#include "plugins/frame/service_description.h"
#include "plugins/frame/service_module.h"

namespace {

constexpr int kUserNameEdit = 1001;
constexpr int kPasswordEdit = 1002;

intptr_t account_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    MServiceBuffers& b = ServiceBuffers();
    switch (message) {
    case WM_INITDIALOG:
        dlg_set_item_text(dialog, kUserNameEdit, b.userName);
        dlg_set_item_text(dialog, kPasswordEdit, b.password);
        return 1;
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        // Any other command returns 0 without ending the dialog, and the buffers keep their
        // earlier values.
        if (!IsOkCommand(id, kThisService.accountOkIds))
            return 0;
        ReadDialogEdit(dialog, kUserNameEdit, b.userName);
        ReadDialogEdit(dialog, kPasswordEdit, b.password);
        // The confirming id passed here is what dlg_run hands back as RunGatewayAccountDialog's
        // result.
        dlg_end(dialog, id);
        AccountSave(); // a failed save is not the dialog's to report
        return 1;
    }
    default:
        return 0;
    }
}

intptr_t add_user_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
    case WM_INITDIALOG:
        return 1;
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (!IsOkCommand(id, kThisService.addUserOkIds))
            return 0;
        // The edit id comes from the description because it differs by plug-in: 1006 for ombrel,
        // 1001 for the gateways.
        ReadDialogEdit(dialog, kThisService.addressEdit, ServiceBuffers().address);
        dlg_end(dialog, id);
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

void ReadDialogEdit(WindowHandle dialog, int id, char16_t (&buffer)[kServiceBufferChars]) {
    // Asks for one character more than an edit may hold, then cuts the text to kEditMaxChars
    // before it is stored in the fixed-size buffer.
    std::u16string text = dlg_get_item_text(dialog, id, kEditMaxChars + 1);
    StoreText(buffer, CutText(text, kEditMaxChars));
}

intptr_t RunGatewayAccountDialog(WindowHandle owner) {
    // A description with accountDialog 0, as tessim's has, gives -1 without calling dlg_run.
    if (kThisService.accountDialog == 0)
        return -1;
    return dlg_run(ServiceModule(), kThisService.accountDialog, owner, account_proc);
}

intptr_t RunAddUserDialogInto(WindowHandle owner) {
    // A dialog that could not be shown must not hand back the last address.
    StoreText(ServiceBuffers().address, u"");
    // Only a confirming command refills the address buffer, so for any other ending it stays "".
    return dlg_run(ServiceModule(), kThisService.addUserDialog, owner, add_user_proc);
}
