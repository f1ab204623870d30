/*
 * Keeps the native account in the settings key of the registry: two checks say which server and
 * user names are accepted, two writers store the account or only its server, and one reader loads
 * server and user back. Each public function opens its own Key and closes it on return, so calls
 * need no order and share no state besides the registry. Server and user are stored as UTF-16
 * text. The password is sealed with reg_set_protected_text and is never read back here.
 */
#include "tools/account/native_account.h"

#include <cstdint>

#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "platform/core/wide_text.h"

namespace {

// Upper bound in bytes on server, user and password, also passed to wide_from_utf8.
constexpr std::size_t kMaxValueBytes = 126;

// Opens the settings key on construction and closes it on destruction. get() is null when the open
// failed, so callers test it before any use. Copying is deleted so the key is closed only once.
class Key {
  public:
    Key() : key_(reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey)) {}
    ~Key() {
        if (key_)
            reg_close_key(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    reg_key* get() const { return key_; }

  private:
    reg_key* key_;
};

bool WriteText(reg_key* key, const char16_t* name, std::string_view text) {
    // The size given to the registry counts the terminating NUL: "abc" gives (3 + 1) * 2 = 8
    // bytes.
    const std::u16string wide = wide_from_utf8(text, kMaxValueBytes);
    return reg_set_value(key, name, REG_SZ, wide.c_str(),
                         static_cast<std::uint32_t>((wide.size() + 1) * sizeof(char16_t))) ==
           REG_OK;
}

std::string ReadText(reg_key* key, const char16_t* name) {
    char16_t buffer[256] = {};
    // One char16_t is held back from the zeroed buffer, so even a full-length value stays
    // NUL-terminated. `size` comes back in bytes.
    std::uint32_t type = 0, size = sizeof buffer - sizeof(char16_t);
    // A missing value or a value of another type reads as "". The caller cannot tell it from a
    // stored empty text.
    if (reg_query_value(key, name, &type, buffer, &size) != REG_OK || type != REG_SZ)
        return "";
    return utf8_from_wide(wide_until_nul(buffer, size / sizeof(char16_t)));
}

bool IsHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

} // namespace

bool IsAccountServer(std::string_view server) {
    if (server.empty() || server.size() > kMaxValueBytes)
        return false;
    // The host ends at the first colon. A second colon falls into the port and fails the digit
    // check.
    const std::size_t colon = server.find(':');
    const std::string_view host = server.substr(0, colon);
    if (host.empty() || host.front() == '.' || host.front() == '-')
        return false;
    for (char c : host)
        if (!IsHostByte(c))
            return false;
    if (colon == std::string_view::npos)
        return true;
    const std::string_view port = server.substr(colon + 1);
    // At most five digits and no leading zero, so `number` cannot grow past 99999. "host:8080"
    // gives 8080 and is accepted. "host:0" and "host:070" fail here, and "host:70000" fails the
    // range check.
    if (port.empty() || port.size() > 5 || port.front() == '0')
        return false;
    long number = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 65535;
}

bool IsAccountUser(std::string_view user) {
    if (user.empty() || user.size() > kMaxValueBytes)
        return false;
    for (unsigned char c : user)
        if (c <= ' ' || c == 0x7f || c == '@' || c == '/' || c == ':' || c == '"' || c == '\'' ||
            c == '&' || c == '<' || c == '>')
            return false;
    return true;
}

bool WriteNativeAccount(const MNativeAccount& account, std::string_view password,
                        std::string& error) {
    // Every check runs before the registry is opened, so a refused value leaves the store
    // untouched.
    if (!IsAccountServer(account.server)) {
        error = "not a server name (host or host:port): " + account.server;
        return false;
    }
    if (!IsAccountUser(account.user)) {
        error = "not a user name: " + account.user;
        return false;
    }
    if (password.empty() || password.size() > kMaxValueBytes) {
        error = "the password must be 1 to 126 bytes long";
        return false;
    }
    Key key;
    if (!key.get()) {
        error = "cannot open the registry in the device folder";
        return false;
    }
    std::u16string widePassword = wide_from_utf8(password, kMaxValueBytes);
    const bool sealed =
        reg_set_protected_text(key.get(), u"OMBREL.PASSWORD", widePassword) == REG_OK;
    // The wide copy of the password is overwritten once it is sealed, whether or not the sealing
    // worked.
    widePassword.assign(widePassword.size(), u'\0');
    const std::uint8_t on = 1;
    const std::uint32_t wizardDone = 1;
    // The writes run in order and stop at the first failure. A failed seal skips them all, but
    // values written before a later failure stay stored.
    if (!sealed || !WriteText(key.get(), u"OMBREL.SERVER", account.server) ||
        !WriteText(key.get(), u"OMBREL.USERNAME", account.user) ||
        reg_set_value(key.get(), u"LOGIN ON STARTUP", REG_DWORD, &on, 1) != REG_OK ||
        reg_set_value(key.get(), u"SetupWizard", REG_DWORD, &wizardDone, 4) != REG_OK) {
        error = "cannot write the account into the registry (is the device folder writable?)";
        return false;
    }
    return true;
}

bool WriteNativeAccountServer(std::string_view server, std::string& error) {
    if (!IsAccountServer(server)) {
        error = "not a server name (host or host:port): " + std::string(server);
        return false;
    }
    Key key;
    if (!key.get() || !WriteText(key.get(), u"OMBREL.SERVER", server)) {
        error = "cannot write the server into the registry";
        return false;
    }
    return true;
}

bool ReadNativeAccount(MNativeAccount& account) {
    Key key;
    if (!key.get())
        return false;
    account.server = ReadText(key.get(), u"OMBREL.SERVER");
    account.user = ReadText(key.get(), u"OMBREL.USERNAME");
    // Success depends on the user name alone, so the server may come back empty.
    return !account.user.empty();
}
