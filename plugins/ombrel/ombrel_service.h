#pragma once
// The user's own Jabber account: server, user name, password, and whether
// to create the account on the server at the next login.

#include <cstdint>

#include "plugins/jabber_service.h"

class MOmbrelService final : public MJabberService {
 public:
  MOmbrelService();

  const char16_t* GetDisplayName() override;
  const char16_t* GetServiceId() override;
  int RunAccountDialog(WindowHandle owner) override;
  int SaveSettings() override;
  int LoadSettings() override;
  const char16_t* GetServer() override;
  const char16_t* GetUserName() override;
  const char16_t* GetPassword() override;
  void SetServer(const char16_t* server) override;
  void SetUserName(const char16_t* userName) override;
  void SetPassword(const char16_t* password) override;
  std::uint8_t GetCreateAccount() override;
  std::uint8_t TakeChanged() override;
  MServiceAddress RunAddUserDialog(WindowHandle owner) override;
  std::uint8_t ValidateAddress(const char16_t* address, char16_t* message) override;

 private:
  std::uint8_t changed_ = 0;
};

// Whether a Jabber user name is free of the characters the server refuses.
bool IsAcceptableJabberUserName(const char16_t* userName);
