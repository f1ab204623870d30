/*
 * Implements the account part that every service library shares, working only through the account
 * store, the address rules and this library's kThisService. The constructor loads the stored
 * account into the shared buffers. The getters return pointers into those buffers and reload them
 * first when the description sets reloadingGetters. TakeChanged hands out the edit mark and resets
 * it, so a second call returns 0 until SetChanged sets the mark again.
 */
#include "plugins/frame/account_service.h"

#include "plugins/frame/account_store.h"
#include "plugins/frame/address_rules.h"
#include "plugins/frame/service_buffers.h"
#include "plugins/frame/service_description.h"

MAccountService::MAccountService() {
    AccountLoad();
    changed_ = 0;
}

const char16_t* MAccountService::GetDisplayName() {
    return kThisService.displayName;
}
const char16_t* MAccountService::GetServiceId() {
    return kThisService.serviceId;
}

int MAccountService::SaveSettings() {
    return AccountSave();
}
int MAccountService::LoadSettings() {
    return AccountLoad();
}

const char16_t* MAccountService::GetUserName() {
    // A reload rewrites the buffer in place, so a pointer returned by an earlier call now shows
    // the newly loaded text.
    if (kThisService.reloadingGetters)
        AccountLoad();
    return ServiceBuffers().userName;
}

const char16_t* MAccountService::GetPassword() {
    if (kThisService.reloadingGetters)
        AccountLoad();
    return ServiceBuffers().password;
}

std::uint8_t MAccountService::TakeChanged() {
    std::uint8_t was = changed_;
    changed_ = 0;
    return was;
}

std::uint8_t MAccountService::ValidateAddress(const char16_t* address, char16_t* message) {
    // The bool from CheckAddress becomes 1 or 0 for the one-byte interface.
    return CheckAddress(address, message) ? 1 : 0;
}
