#pragma once
// What every service library does alike with its account: the stored user
// name and password under the description's value names, the mark that the
// account was edited, and the address check of the description. The gateway
// frame and the native account derive from it and add their own dialogs.

#include <cstdint>

#include "plugins/jabber_service.h"

class MAccountService : public MJabberService {
  public:
    // Loads the stored account.
    MAccountService();

    const char16_t* GetDisplayName() override;
    const char16_t* GetServiceId() override;
    int SaveSettings() override;
    int LoadSettings() override;
    const char16_t* GetUserName() override;
    const char16_t* GetPassword() override;
    std::uint8_t TakeChanged() override;
    std::uint8_t ValidateAddress(const char16_t* address, char16_t* message) override;

  protected:
    // Sets the mark that TakeChanged hands out and clears.
    void SetChanged(bool changed) { changed_ = changed ? 1 : 0; }

  private:
    std::uint8_t changed_ = 0;
};
