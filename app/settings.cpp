/*
 * Loads and saves the options of MSettings through one registry key under HKEY_LOCAL_MACHINE. Each
 * Load or Save opens the key through a SettingsKey held for that call. It handles the switches,
 * then the proxy port, texts and sealed password, then the two keyed families, fonts and
 * voice-call addresses, each stored as a count followed by indexed values. Loading goes through
 * update and update_entry, so a field already equal to the stored value is not reassigned. The
 * lookup and set methods at the end touch only the maps in memory, and Save must be called to
 * store them.
 */
#include "app/settings.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/wide_text.h"

namespace {

// Texts are read with a 255-byte buffer, so at most 126 wide characters and
// the terminator fit; they are cut to that length when saved.
constexpr std::uint32_t kTextBufferBytes = 255;
constexpr std::size_t kTextMaxChars = 126;
// The counts of the families come from outside; a damaged count must not
// keep the start-up reading for hours. No dialog ever stores this many.
constexpr std::uint32_t kMaxFamilyEntries = 1024;

// Builds a value name from an ASCII prefix and an index, so "FONTFACE" and 3 give u"FONTFACE3".
// Each byte is widened to one char16_t, which holds only for ASCII text.
std::u16string indexed(const char* prefix, std::size_t i) {
    std::string name = prefix + std::to_string(i);
    return std::u16string(name.begin(), name.end());
}

// Other threads read the options without a lock while the user-interface
// thread loads them again, so a load writes only what changed: an unchanged
// text keeps its storage, and a reader never copies a freed string.
void update(std::string& field, std::string value) {
    if (field != value)
        field = std::move(value);
}

// Inserts a missing key, and assigns only when the stored value differs by the value type's ==.
// Entries the store lacks are never removed, so a load merges into the map rather than replacing
// it.
template <typename Value>
void update_entry(std::map<std::string, Value>& map, const std::string& key, const Value& value) {
    auto it = map.find(key);
    if (it == map.end())
        map.emplace(key, value);
    else if (!(it->second == value))
        it->second = value;
}

// A key held open for one load or save.
class SettingsKey {
  public:
    // When opening fails, key_ is null: every read below then stores its fallback or an empty
    // text, and every write returns false.
    SettingsKey() : key_(reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey)) {}
    ~SettingsKey() { reg_close_key(key_); }
    // Copying is deleted so that only one destructor closes the handle.
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;

    // Reads of any other type or length count as missing: the value is kept.
    void ReadSwitch(const char16_t* name, MSwitch& value, std::uint8_t fallback) const {
        std::uint8_t byte = 0;
        std::uint32_t size = 1;
        std::uint32_t type = 0;
        // A failed read, another type or a size other than one byte stores the fallback instead of
        // keeping the old value.
        bool ok = key_ && reg_query_value(key_, name, &type, &byte, &size) == REG_OK &&
                  type == REG_DWORD && size == 1;
        value = ok ? byte : fallback;
    }
    template <typename Int> void ReadNumber(const char16_t* name, Int& value, Int fallback) const {
        unsigned char b[4] = {};
        std::uint32_t size = 4;
        std::uint32_t type = 0;
        bool ok = key_ && reg_query_value(key_, name, &type, b, &size) == REG_OK &&
                  type == REG_DWORD && size == 4;
        // Bytes are joined least significant first, so 38 04 00 00 in hex gives 0x438, that is
        // 1080. Anything but a four-byte REG_DWORD stores the fallback.
        std::uint32_t n =
            b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        value = ok ? static_cast<Int>(n) : fallback;
    }
    void ReadText(const char16_t* name, std::string& value) const {
        char16_t buffer[kTextBufferBytes / 2 + 1] = {};
        std::uint32_t size = kTextBufferBytes;
        std::uint32_t type = 0;
        bool ok =
            key_ && reg_query_value(key_, name, &type, buffer, &size) == REG_OK && type == REG_SZ;
        // A failed read, or a value other than REG_SZ, clears the field. size comes back in bytes:
        // ten characters plus the terminator give 22, passed on as 11 characters.
        update(value, ok ? utf8_from_wide(wide_until_nul(buffer, size / 2)) : std::string());
    }
    void ReadPassword(const char16_t* name, std::string& value) const {
        char16_t buffer[kTextBufferBytes / 2 + 1] = {};
        std::uint32_t size = kTextBufferBytes;
        // The same clearing on failure applies to the sealed password.
        bool ok = key_ && reg_query_protected_text(key_, name, buffer, &size) == REG_OK;
        update(value, ok ? utf8_from_wide(wide_until_nul(buffer, size / 2)) : std::string());
        // The stack copy of the plain password is zeroed before it goes out of scope.
        std::memset(buffer, 0, sizeof buffer);
    }

    bool WriteSwitch(const char16_t* name, std::uint8_t value) const {
        return key_ && reg_set_value(key_, name, REG_DWORD, &value, 1) == REG_OK;
    }
    bool WriteNumber(const char16_t* name, std::int32_t value) const {
        auto n = static_cast<std::uint32_t>(value);
        // Split least significant byte first, the order ReadNumber joins them in; -1 is written as
        // FF FF FF FF.
        unsigned char b[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                              static_cast<unsigned char>(n >> 16),
                              static_cast<unsigned char>(n >> 24)};
        return key_ && reg_set_value(key_, name, REG_DWORD, b, 4) == REG_OK;
    }
    bool WriteText(const char16_t* name, const std::string& value) const {
        // The text is cut to kTextMaxChars, and the byte count includes the terminator. So "abc"
        // is stored as 8 bytes and the longest text as 254, within the 255-byte read buffer.
        std::u16string wide = wide_from_utf8(value, kTextMaxChars);
        return key_ &&
               reg_set_value(key_, name, REG_SZ, wide.c_str(),
                             static_cast<std::uint32_t>((wide.size() + 1) * sizeof(char16_t))) ==
                   REG_OK;
    }
    bool WritePassword(const char16_t* name, const std::string& value) const {
        return key_ &&
               reg_set_protected_text(key_, name, wide_from_utf8(value, kTextMaxChars)) == REG_OK;
    }

  private:
    reg_key* key_;
};

} // namespace

// A new MSettings holds the stored options, or the defaults given to each read.
MSettings::MSettings() {
    Load();
}

int MSettings::Load() {
    SettingsKey key;
    key.ReadSwitch(u"CHECK VERSION", checkVersion, 1);
    key.ReadSwitch(u"SOUND SUPPORT", soundSupport, 1);
    key.ReadSwitch(u"SOUND ENTER SUPPORT", soundEnter, 1);
    key.ReadSwitch(u"SOUND FIRST MESSAGE SUPPORT", soundFirstMessage, 1);
    key.ReadSwitch(u"SOUND MESSAGE SUPPORT", soundMessage, 1);
    key.ReadSwitch(u"ENABLE PROXY", enableProxy, 0);
    key.ReadSwitch(u"BRING TO FRONT", bringToFront, 1);
    key.ReadSwitch(u"LOGIN ON STARTUP", loginOnStartup, 1);
    key.ReadSwitch(u"ENCRYPT SESSIONS", encryptSessions, 0);
    key.ReadSwitch(u"ADD TIMESTAMP", addTimestamp, 0);
    key.ReadSwitch(u"USE SASL", useSasl, 0);
    // Pop-ups are forced off on every load and never read back, though Save writes them.
    enablePopups = 0;
    key.ReadSwitch(u"SHOW NOTIFICATIONS", showNotifications, 1);
    key.ReadSwitch(u"SHARE SYSTEM VERSION", shareSystemVersion, 0);
    key.ReadNumber<std::int32_t>(u"PROXY PORT", proxyPort, 1080);
    key.ReadText(u"PROXY SERVER", proxyServer);
    key.ReadText(u"PROXY USERNAME", proxyUserName);
    key.ReadPassword(u"PROXY PASSWORD", proxyPassword);

    // The families merge into what is in memory; a later index with the same
    // key wins.
    std::uint32_t count = 0;
    // A missing count reads as 0, so no entries are read; a count of 5000 is cut to 1024.
    key.ReadNumber<std::uint32_t>(u"NUM FONTS", count, 0);
    count = std::min(count, kMaxFamilyEntries);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string windowClass;
        // entry and windowClass start empty for each index. A missing face or class gives an empty
        // text, and a missing size gives 0.
        MFontEntry entry;
        key.ReadText(indexed("FONTFACE", i).c_str(), entry.face);
        key.ReadNumber<int>(indexed("FONTSIZE", i).c_str(), entry.size, 0);
        key.ReadText(indexed("FONTWNDCLASS", i).c_str(), windowClass);
        update_entry(fonts, windowClass, entry);
    }
    // count is reused here, with the same cap and the same missing-as-zero rule.
    key.ReadNumber<std::uint32_t>(u"NUM EKKO USERS", count, 0);
    count = std::min(count, kMaxFamilyEntries);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string jid;
        std::string address;
        key.ReadText(indexed("EKKOUSER", i).c_str(), jid);
        key.ReadText(indexed("EKKOUSERIP", i).c_str(), address);
        update_entry(voiceCallAddresses, jid, address);
    }
    return 1;
}

int MSettings::Save() {
    SettingsKey key;
    // The switches are copied to plain bytes. The first failed write returns 0, and the values
    // written before it stay stored.
    const std::pair<const char16_t*, std::uint8_t> switches[] = {
        {u"CHECK VERSION", checkVersion},
        {u"SOUND SUPPORT", soundSupport},
        {u"SOUND ENTER SUPPORT", soundEnter},
        {u"SOUND FIRST MESSAGE SUPPORT", soundFirstMessage},
        {u"SOUND MESSAGE SUPPORT", soundMessage},
        {u"ENABLE PROXY", enableProxy},
        {u"BRING TO FRONT", bringToFront},
        {u"LOGIN ON STARTUP", loginOnStartup},
        {u"ENCRYPT SESSIONS", encryptSessions},
        {u"ADD TIMESTAMP", addTimestamp},
        {u"USE SASL", useSasl},
        {u"ENABLE POPUPS", enablePopups},
        {u"SHOW NOTIFICATIONS", showNotifications},
        {u"SHARE SYSTEM VERSION", shareSystemVersion},
    };
    for (const auto& [name, value] : switches)
        if (!key.WriteSwitch(name, value))
            return 0;
    if (!key.WriteNumber(u"PROXY PORT", proxyPort) ||
        !key.WriteText(u"PROXY SERVER", proxyServer) ||
        !key.WriteText(u"PROXY USERNAME", proxyUserName) ||
        !key.WritePassword(u"PROXY PASSWORD", proxyPassword))
        return 0;

    // A failed count does not stop the save: the entries are still written,
    // and the result still tells that something was not.
    bool countsWritten = key.WriteNumber(u"NUM FONTS", static_cast<std::int32_t>(fonts.size()));
    // Indices follow the map's key order, so each save numbers the entries 0 to size-1 afresh.
    // Values under higher indices from an earlier, larger save stay in the key, but Load reads
    // only up to the stored count.
    std::size_t i = 0;
    for (const auto& [windowClass, entry] : fonts) {
        if (!key.WriteText(indexed("FONTFACE", i).c_str(), entry.face) ||
            !key.WriteNumber(indexed("FONTSIZE", i).c_str(), entry.size) ||
            !key.WriteText(indexed("FONTWNDCLASS", i).c_str(), windowClass))
            return 0;
        ++i;
    }
    // &= keeps a failure of the first count even when the second write succeeds.
    countsWritten &=
        key.WriteNumber(u"NUM EKKO USERS", static_cast<std::int32_t>(voiceCallAddresses.size()));
    i = 0;
    for (const auto& [jid, address] : voiceCallAddresses) {
        if (!key.WriteText(indexed("EKKOUSER", i).c_str(), jid) ||
            !key.WriteText(indexed("EKKOUSERIP", i).c_str(), address))
            return 0;
        ++i;
    }
    return countsWritten ? 1 : 0;
}

MFontEntry MSettings::FontFor(const std::string& windowClass) const {
    auto it = fonts.find(windowClass);
    return it != fonts.end() ? it->second : MFontEntry{"", -1};
}

void MSettings::SetFontFor(const std::string& windowClass, const std::string& face, int size) {
    // Changes memory only; nothing reaches the store until Save.
    fonts[windowClass] = MFontEntry{face, size};
}

std::string MSettings::VoiceCallAddressFor(const std::string& jid) const {
    auto it = voiceCallAddresses.find(jid);
    return it != voiceCallAddresses.end() ? it->second : std::string();
}

void MSettings::SetVoiceCallAddress(const std::string& jid, const std::string& address) {
    voiceCallAddresses[jid] = address;
}
