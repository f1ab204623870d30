#pragma once
// The frame of a gateway service: an account (user name and password) that
// the session hands to the network's gateway, the network's dialogs and the
// address check. Each gateway library derives its own class from it and
// sets the rest through its description.

#include <cstdint>

#include "plugins/jabber_service.h"

class MGatewayService : public MJabberService {
 public:
  // Loads the stored account.
  MGatewayService();

  const char16_t* GetDisplayName() override;
  const char16_t* GetServiceId() override;
  int RunAccountDialog(WindowHandle owner) override;
  int SaveSettings() override;
  int LoadSettings() override;
  const char16_t* GetServer() override;
  const char16_t* GetUserName() override;
  const char16_t* GetPassword() override;
  std::uint8_t GetCreateAccount() override;
  std::uint8_t TakeChanged() override;
  MServiceAddress RunAddUserDialog(WindowHandle owner) override;
  std::uint8_t ValidateAddress(const char16_t* address, char16_t* message) override;

 private:
  std::uint8_t changed_ = 0;
};
