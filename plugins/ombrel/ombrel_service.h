#pragma once
// The user's own Jabber account: server, user name, password, and whether
// to create the account on the server at the next login.

#include <cstdint>

#include "plugins/frame/account_service.h"

class MOmbrelService final : public MAccountService {
  public:
    int RunAccountDialog(WindowHandle owner) override;
    const char16_t* GetServer() override;
    void SetServer(const char16_t* server) override;
    void SetUserName(const char16_t* userName) override;
    void SetPassword(const char16_t* password) override;
    std::uint8_t GetCreateAccount() override;
    MServiceAddress RunAddUserDialog(WindowHandle owner) override;
};

// Whether a Jabber user name is free of the characters the server refuses.
bool IsAcceptableJabberUserName(const char16_t* userName);
