/*
 * Fills in the gateway-specific service calls on top of MAccountService. RunAccountDialog runs the
 * description's account dialog and sets the edit mark after any run. Without a dialog it clears
 * the mark and returns 0. RunAddUserDialog lets the dialog fill the address buffer and returns a
 * pointer into ServiceBuffers, shaped first when the description asks for it.
 */
#include "plugins/frame/gateway_service.h"

#include "plugins/frame/address_rules.h"
#include "plugins/frame/service_buffers.h"
#include "plugins/frame/service_description.h"
#include "plugins/frame/service_dialogs.h"

int MGatewayService::RunAccountDialog(WindowHandle owner) {
    if (kThisService.accountDialog == 0) {
        // Nothing to edit, so nothing for the setup dialog to act on.
        SetChanged(false);
        return 0;
    }
    intptr_t result = RunGatewayAccountDialog(owner);
    // The gateway is registered again whatever was edited.
    SetChanged(true);
    return static_cast<int>(result);
}

const char16_t* MGatewayService::GetServer() {
    return u"";
}

std::uint8_t MGatewayService::GetCreateAccount() {
    return 0;
}

MServiceAddress MGatewayService::RunAddUserDialog(WindowHandle owner) {
    // The record is static, so each call overwrites the same record and leaves its second field at
    // 0.
    static MServiceAddress result{nullptr, 0};
    MServiceBuffers& b = ServiceBuffers();
    RunAddUserDialogInto(owner);
    if (kThisService.shapesAddress) {
        StoreText(b.shapedAddress, ShapeMsnAddress(TextOf(b.address)));
        result.address = b.shapedAddress;
    } else {
        result.address = b.address;
    }
    return result;
}
