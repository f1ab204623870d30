#include "plugins/frame/gateway_service.h"

#include "plugins/frame/account_store.h"
#include "plugins/frame/address_rules.h"
#include "plugins/frame/service_buffers.h"
#include "plugins/frame/service_description.h"
#include "plugins/frame/service_dialogs.h"

MGatewayService::MGatewayService() {
  AccountLoad();
  changed_ = 0;
}

const char16_t* MGatewayService::GetDisplayName() { return kThisService.displayName; }
const char16_t* MGatewayService::GetServiceId() { return kThisService.serviceId; }

int MGatewayService::RunAccountDialog(WindowHandle owner) {
  if (kThisService.accountDialog == 0) {
    // Nothing to edit, so nothing for the setup dialog to act on.
    changed_ = 0;
    return 0;
  }
  intptr_t result = RunGatewayAccountDialog(owner);
  // The gateway is registered again whatever was edited.
  changed_ = 1;
  return static_cast<int>(result);
}

int MGatewayService::SaveSettings() { return AccountSave(); }
int MGatewayService::LoadSettings() { return AccountLoad(); }

const char16_t* MGatewayService::GetServer() { return u""; }

const char16_t* MGatewayService::GetUserName() {
  if (kThisService.reloadingGetters) AccountLoad();
  return ServiceBuffers().userName;
}

const char16_t* MGatewayService::GetPassword() {
  if (kThisService.reloadingGetters) AccountLoad();
  return ServiceBuffers().password;
}

std::uint8_t MGatewayService::GetCreateAccount() { return 0; }

std::uint8_t MGatewayService::TakeChanged() {
  std::uint8_t was = changed_;
  changed_ = 0;
  return was;
}

MServiceAddress MGatewayService::RunAddUserDialog(WindowHandle owner) {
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

std::uint8_t MGatewayService::ValidateAddress(const char16_t* address, char16_t* message) {
  return CheckAddress(address, message) ? 1 : 0;
}
