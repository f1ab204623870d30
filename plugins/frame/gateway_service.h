#pragma once
// The frame of a gateway service: an account (user name and password) that
// the session hands to the network's gateway, the network's dialogs and the
// address check. Each gateway library derives its own class from it and
// sets the rest through its description.

#include <cstdint>

#include "plugins/frame/account_service.h"

class MGatewayService : public MAccountService {
  public:
    int RunAccountDialog(WindowHandle owner) override;
    const char16_t* GetServer() override;
    std::uint8_t GetCreateAccount() override;
    MServiceAddress RunAddUserDialog(WindowHandle owner) override;
};
