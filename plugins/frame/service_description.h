#pragma once
// What one plug-in library sets on top of the common frame. The frame is
// compiled into every library separately, and each library defines the one
// description below; nothing is shared between plug-ins at run time.

#include <array>
#include <string_view>

// Rules that a contact's network address must meet, applied to the address
// as narrow text; an empty address never reaches them.
using MAddressRule = bool (*)(std::string_view address);

struct MServiceDescription {
    const char* moduleName; // the library's name; its dialogs live under it
    const char16_t* displayName;
    const char16_t* serviceId;
    // Registry value names; serverValue only for the native account.
    const char16_t* userNameValue;
    const char16_t* passwordValue;
    const char16_t* serverValue;
    // Getters that read the account from the registry again on every call,
    // so that an edit made through another object or process shows at once.
    bool reloadingGetters;
    int accountDialog;               // 0: the network has no account dialog
    std::array<int, 2> accountOkIds; // accepted besides IDOK; 0 = unused
    int addUserDialog;
    std::array<int, 2> addUserOkIds;
    int addressEdit; // the add-user dialog's one edit
    MAddressRule addressRule;
    // The form(s) named in the refusal, quotes included.
    const char16_t* refusalForm;
    // MSN gateways take user@domain as user%domain.
    bool shapesAddress;
};

// Defined by each plug-in library.
extern const MServiceDescription kThisService;
