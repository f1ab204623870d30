#pragma once
// The service plug-in interface, shared by the program and every plug-in
// library. The program reaches a network only through these sixteen virtual
// operations; their ORDER is the contract across the library boundary, so
// never insert, remove or reorder one, and keep the destructor last.
//
// Texts crossing the boundary are terminated UTF-16. Pointers that a plug-in
// returns point into its own static buffers: they stay valid for the life of
// the process, their contents change when the account is reloaded or edited,
// and the caller copies what it keeps.
//
// The object is made by the plug-in's CreateJabberService and is never
// deleted by the program; the library is never unloaded.

#include <cstdint>

#include "platform/window/wintypes.h"

// What the add-user dialog returns, by value. The program reads only the
// address; `reserved` is wide enough to hold a pointer, which the native
// account puts there.
struct MServiceAddress {
    const char16_t* address;
    std::intptr_t reserved;
};

class MJabberService {
  public:
    // Human-readable network name ("Jabber Service").
    virtual const char16_t* GetDisplayName() = 0; // 0
    // Short lower-case id ("jud", "msn", ...); compared case-insensitively.
    virtual const char16_t* GetServiceId() = 0; // 1
    // Modal account dialog; stores and saves what the user confirms.
    virtual int RunAccountDialog(WindowHandle owner) = 0; // 2
    // 1 when every value was written / read, else 0.
    virtual int SaveSettings() = 0; // 3
    virtual int LoadSettings() = 0; // 4
    // The native account's server; "" for gateways.
    virtual const char16_t* GetServer() = 0;   // 5
    virtual const char16_t* GetUserName() = 0; // 6
    virtual const char16_t* GetPassword() = 0; // 7
    // In memory only; the caller saves with SaveSettings. Gateways keep
    // these empty defaults.
    virtual void SetServer(const char16_t*) {}   // 8
    virtual void SetUserName(const char16_t*) {} // 9
    virtual void SetPassword(const char16_t*) {} // 10
    // 1 when a new account is to be created at the next login.
    virtual std::uint8_t GetCreateAccount() = 0; // 11
    // Whether the account was edited since the last call; clears the mark.
    virtual std::uint8_t TakeChanged() = 0; // 12
    // Modal add-user dialog; the typed address, shaped for the gateway.
    virtual MServiceAddress RunAddUserDialog(WindowHandle owner) = 0; // 13
    // 1 when the address is acceptable (message set to ""), else 0 with the
    // network's explanation copied into message (room for 256 characters).
    virtual std::uint8_t ValidateAddress(const char16_t* address, char16_t* message) = 0; // 14
    virtual ~MJabberService() = default;                                                  // 15
};

// The one symbol a plug-in library exports: a new service object, or null
// when it cannot be made.
using CreateJabberServiceFn = MJabberService* (*)();
inline constexpr char kCreateJabberServiceSymbol[] = "CreateJabberService";
// Room the caller gives ValidateAddress for its message, terminator included.
inline constexpr int kServiceMessageChars = 256;
