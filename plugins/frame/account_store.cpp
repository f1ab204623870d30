/*
 * Reads and writes the account values in the settings key under HKEY_LOCAL_MACHINE, using the
 * value names from kThisService. AccountLoad reads into local ReadBuffers, which wipe themselves
 * at scope exit, and then copies the texts into ServiceBuffers. AccountSave reads those buffers
 * back out. Both stop at the first value that fails, because the reads and writes are chained with
 * short-circuit &&. The server value takes part only when the description names one.
 */
#include "plugins/frame/account_store.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "plugins/frame/service_buffers.h"
#include "plugins/frame/service_description.h"

namespace {

// Texts are read with a 255-byte buffer, so a stored text keeps at most 126
// characters and its terminator; longer ones are cut when saved.
constexpr std::uint32_t kValueBytes = 255;
constexpr std::size_t kStoredChars = 126;

struct ReadBuffer {
    // 255 / 2 + 1 is 128 units, or 256 bytes. That is one byte more than the 255 the query is
    // allowed to write, so a reply never reaches the end of the array.
    char16_t text[kValueBytes / 2 + 1] = {};
    ~ReadBuffer() { std::memset(text, 0, sizeof text); } // may have held a password
};

// Stops at the first NUL or after bytes / 2 units, whichever comes first. A value stored without a
// terminator still gives a bounded view, and an odd trailing byte is dropped: 11 bytes give at
// most 5 units.
std::u16string_view until_nul(const char16_t* text, std::uint32_t bytes) {
    std::size_t n = 0;
    while (n < bytes / 2 && text[n])
        ++n;
    return {text, n};
}

bool read_text(reg_key* key, const char16_t* name, ReadBuffer& out, std::u16string_view& text) {
    std::uint32_t size = kValueBytes;
    std::uint32_t type = 0;
    // A value of any other type fails just as a missing value does, and the caller's view stays
    // empty.
    if (reg_query_value(key, name, &type, out.text, &size) != REG_OK || type != REG_SZ)
        return false;
    text = until_nul(out.text, size);
    return true;
}

bool read_password(reg_key* key, const char16_t* name, ReadBuffer& out, std::u16string_view& text) {
    std::uint32_t size = kValueBytes;
    if (reg_query_protected_text(key, name, out.text, &size) != REG_OK)
        return false;
    text = until_nul(out.text, size);
    return true;
}

bool write_text(reg_key* key, const char16_t* name, std::u16string_view text) {
    // The cut avoids splitting a surrogate pair. The stored size counts the terminator: 126
    // characters take (126 + 1) * 2 = 254 bytes, which fits the 255-byte read.
    std::u16string value(CutText(text, kStoredChars));
    return reg_set_value(key, name, REG_SZ, value.c_str(),
                         static_cast<std::uint32_t>((value.size() + 1) * sizeof(char16_t))) ==
           REG_OK;
}

bool write_password(reg_key* key, const char16_t* name, std::u16string_view text) {
    return reg_set_protected_text(key, name, CutText(text, kStoredChars)) == REG_OK;
}

} // namespace

int AccountLoad() {
    const MServiceDescription& d = kThisService;
    ReadBuffer user, password, server;
    std::u16string_view userText, passwordText, serverText;
    bool ok = false;
    // If the key cannot be opened, ok stays false and every view stays empty, so the buffers below
    // are reset to empty text.
    if (reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey)) {
        // Because of short-circuit evaluation, a failed user-name read leaves the password and
        // server unread, and their views stay empty.
        ok = read_text(key, d.userNameValue, user, userText) &&
             read_password(key, d.passwordValue, password, passwordText) &&
             (!d.serverValue || read_text(key, d.serverValue, server, serverText));
        reg_close_key(key);
    }
    MServiceBuffers& b = ServiceBuffers();
    // The views point into the ReadBuffers, so they must be copied out here, before those buffers
    // wipe themselves at the end of the function. StoreText runs whatever ok says.
    StoreText(b.userName, userText);
    StoreText(b.password, passwordText);
    if (d.serverValue)
        StoreText(b.server, serverText);
    return ok ? 1 : 0;
}

int AccountSave() {
    const MServiceDescription& d = kThisService;
    const MServiceBuffers& b = ServiceBuffers();
    // Without the key nothing is written and the result is 0.
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    if (!key)
        return 0;
    bool ok = write_text(key, d.userNameValue, TextOf(b.userName)) &&
              write_password(key, d.passwordValue, TextOf(b.password)) &&
              (!d.serverValue || write_text(key, d.serverValue, TextOf(b.server)));
    reg_close_key(key);
    return ok ? 1 : 0;
}
