/*
 * Checks MSettings against the registry store kept in a device folder. It covers the defaults on a
 * fresh device, how values of the wrong type or length read, round trips, the order of the font
 * and voice-call families on save, cutting long texts, the protected proxy password, loading in
 * place while another thread reads, and what failed writes do to Save. RawKey reads and writes the
 * settings key directly, as another tool would. make_writes_fail puts an SQLite trigger in the
 * store's database so that writes of one value abort inside the store.
 */
#include "app/settings.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/temp_device.h"
#include "platform/core/wide_text.h"

namespace {

// Registry names and texts are UTF-16; every name passed here is short.
std::u16string w(const std::string& s) {
    return wide_from_utf8(s, 10000);
}

// Direct access to the settings key, as another tool would have it.
class RawKey {
  public:
    // Opens the settings key once; the handle lives as long as the object and is closed in the
    // destructor.
    RawKey() : key_(reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey)) {}
    ~RawKey() { reg_close_key(key_); }

    // The length argument lets a row store a number in a form other than the four-byte one, such
    // as the one-byte switch form or a two-byte port.
    void set_dword(const std::string& name, std::uint32_t value, std::uint32_t length = 4) {
        ASSERT_EQ(reg_set_value(key_, w(name).c_str(), REG_DWORD, &value, length), REG_OK);
    }
    // The stored size counts the terminating zero at two bytes a unit, so u"abc" is stored as 8
    // bytes.
    void set_text(const std::string& name, const std::u16string& text) {
        ASSERT_EQ(reg_set_value(key_, w(name).c_str(), REG_SZ, text.c_str(), (text.size() + 1) * 2),
                  REG_OK);
    }
    // {type, bytes}; type 0 when missing.
    std::pair<std::uint32_t, std::vector<unsigned char>> get(const std::string& name) {
        // The first query passes no buffer and only learns the type and size; the second fills a
        // buffer of that size.
        std::uint32_t size = 0;
        std::uint32_t type = 0;
        if (reg_query_value(key_, w(name).c_str(), &type, nullptr, &size) != REG_OK)
            return {0, {}};
        std::vector<unsigned char> data(size);
        reg_query_value(key_, w(name).c_str(), nullptr, data.data(), &size);
        return {type, data};
    }
    std::u16string text(const std::string& name) {
        auto [type, data] = get(name);
        if (type != REG_SZ || data.size() < 2)
            return u"<none>";
        return std::u16string(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2 - 1);
    }
    // Gives -1 unless the value is a REG_DWORD of exactly four bytes. Otherwise the bytes are read
    // low first: {0x39, 0x04, 0, 0} gives 1081.
    long number(const std::string& name) {
        auto [type, data] = get(name);
        if (type != REG_DWORD || data.size() != 4)
            return -1;
        // The top byte is widened to long before its shift of 24, so a high bit there does not
        // land in an int's sign bit.
        return data[0] | data[1] << 8 | data[2] << 16 | static_cast<long>(data[3]) << 24;
    }

  private:
    // Owned by this object and closed in the destructor.
    reg_key* key_;
};

// Makes every later write of one value fail inside the store itself.
void make_writes_fail(const std::string& device_dir, const std::string& name) {
    // The name is folded the way the store folds it, then each UTF-16 unit is written as hex, low
    // byte first, to match the name_fold column's bytes. For example, a unit of 0x41 becomes
    // "4100".
    std::u16string folded = wide_fold(w(name));
    std::string hex;
    for (char16_t c : folded) {
        char b[5];
        std::snprintf(b, sizeof b, "%02X%02X", c & 0xFF, c >> 8);
        hex += b;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((device_dir + "/registry.db").c_str(), &db), SQLITE_OK);
    // The trigger name carries a hash of the value name, so two calls for different values create
    // two triggers. BEFORE INSERT with RAISE(ABORT) makes every later insert of that folded name
    // fail.
    std::string sql = "CREATE TRIGGER fail_" + std::to_string(std::hash<std::string>{}(name)) +
                      " BEFORE INSERT ON reg_value WHEN NEW.name_fold = X'" + hex +
                      "' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Each test gets its own TempDevice, so stored values never carry over from one test to the next.
class SettingsTest : public ::testing::Test {
  protected:
    TempDevice device_;
};

TEST_F(SettingsTest, FreshDeviceHasTheDefaults) {
    MSettings s;
    EXPECT_TRUE(s.services.empty());
    const std::pair<const char*, std::uint8_t> switches[] = {
        {"soundSupport", s.soundSupport},           {"soundEnter", s.soundEnter},
        {"soundFirstMessage", s.soundFirstMessage}, {"soundMessage", s.soundMessage},
        {"checkVersion", s.checkVersion},           {"bringToFront", s.bringToFront},
        {"loginOnStartup", s.loginOnStartup},       {"enableProxy", s.enableProxy},
        {"encryptSessions", s.encryptSessions},     {"enablePopups", s.enablePopups},
        {"addTimestamp", s.addTimestamp},           {"useSasl", s.useSasl},
        {"showNotifications", s.showNotifications}, {"shareSystemVersion", s.shareSystemVersion},
    };
    // Index i here belongs to switches[i]; the two arrays must be kept in the same order.
    const std::uint8_t expected[] = {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0};
    for (std::size_t i = 0; i < std::size(switches); ++i)
        EXPECT_EQ(switches[i].second, expected[i]) << switches[i].first;
    EXPECT_EQ(s.proxyPort, 1080);
    EXPECT_EQ(s.proxyServer, "");
    EXPECT_EQ(s.proxyUserName, "");
    EXPECT_EQ(s.proxyPassword, "");
    EXPECT_TRUE(s.fonts.empty());
    EXPECT_TRUE(s.voiceCallAddresses.empty());
    // An unknown window class gives an empty face with size -1, and an unknown contact gives an
    // empty address.
    EXPECT_EQ(s.FontFor("CHATWND"), (MFontEntry{"", -1}));
    EXPECT_EQ(s.VoiceCallAddressFor("a@b"), "");
}

// A value of the wrong length or type is skipped and the default stays. SOUND SUPPORT stored as a
// four-byte 0 leaves soundSupport at 1, and a four-byte 1 leaves enableProxy at 0. The one-byte 0
// is taken. CHECK VERSION stored as text keeps 1, and a two-byte port keeps 1080.
TEST_F(SettingsTest, SwitchesOfAnyOtherLengthOrTypeReadAsMissing) {
    RawKey raw;
    raw.set_dword("SOUND SUPPORT", 0, 4); // four bytes, as another tool might write it
    raw.set_dword("ENABLE PROXY", 1, 4);
    raw.set_dword("BRING TO FRONT", 0, 1); // the proper one-byte form
    raw.set_text("CHECK VERSION", u"0");
    raw.set_dword("PROXY PORT", 5000, 2); // a number must be four bytes
    MSettings s;
    EXPECT_EQ(s.soundSupport, 1);
    EXPECT_EQ(s.enableProxy, 0);
    EXPECT_EQ(s.bringToFront, 0);
    EXPECT_EQ(s.checkVersion, 1);
    EXPECT_EQ(s.proxyPort, 1080);
}

// Non-ASCII UTF-8 in the fields must come back unchanged after passing through the UTF-16 store.
TEST_F(SettingsTest, SaveThenLoadRoundTrips) {
    MSettings s;
    s.soundSupport = 0;
    s.soundMessage = 0;
    s.enableProxy = 1;
    s.useSasl = 1;
    s.showNotifications = 0;
    s.shareSystemVersion = 1;
    s.proxyPort = 1081;
    s.proxyServer = "proxy.example.org";
    s.proxyUserName = "Zürich ✓";
    s.proxyPassword = "pä$$";
    s.SetFontFor("CHATWND", "Tahoma", 13);
    s.SetVoiceCallAddress("ann@example.org", "192.0.2.7");
    ASSERT_EQ(s.Save(), 1);

    RawKey raw;
    // A switch is saved as a REG_DWORD holding a single byte.
    EXPECT_EQ(raw.get("SOUND SUPPORT"),
              (std::pair<std::uint32_t, std::vector<unsigned char>>{REG_DWORD, {0}}));
    EXPECT_EQ(raw.number("PROXY PORT"), 1081);
    EXPECT_EQ(raw.text("PROXY USERNAME"), u"Zürich ✓");

    MSettings t;
    EXPECT_EQ(t.soundSupport, 0);
    EXPECT_EQ(t.soundMessage, 0);
    EXPECT_EQ(t.soundEnter, 1);
    EXPECT_EQ(t.enableProxy, 1);
    EXPECT_EQ(t.useSasl, 1);
    EXPECT_EQ(t.showNotifications, 0);
    EXPECT_EQ(t.shareSystemVersion, 1);
    EXPECT_EQ(t.proxyPort, 1081);
    EXPECT_EQ(t.proxyServer, "proxy.example.org");
    EXPECT_EQ(t.proxyUserName, "Zürich ✓");
    EXPECT_EQ(t.proxyPassword, "pä$$");
    EXPECT_EQ(t.FontFor("CHATWND"), (MFontEntry{"Tahoma", 13}));
    EXPECT_EQ(t.VoiceCallAddressFor("ann@example.org"), "192.0.2.7");
}

// Both entries name CHATWND, so the later index replaces the earlier one, leaving one entry.
TEST_F(SettingsTest, TwoFontEntriesOfOneClassKeepTheLaterOne) {
    RawKey raw;
    raw.set_dword("NUM FONTS", 2);
    raw.set_text("FONTWNDCLASS0", u"CHATWND");
    raw.set_text("FONTFACE0", u"Courier");
    raw.set_dword("FONTSIZE0", 10);
    raw.set_text("FONTWNDCLASS1", u"CHATWND");
    raw.set_text("FONTFACE1", u"Tahoma");
    raw.set_dword("FONTSIZE1", 20);
    MSettings s;
    ASSERT_EQ(s.fonts.size(), 1u);
    EXPECT_EQ(s.FontFor("CHATWND"), (MFontEntry{"Tahoma", 20}));
}

// Save writes the fonts sorted by class as byte strings, upper case before lower case. "Zeta" was
// stored at index 1 with size 11, the new "alph" has 9, "alpha" was at index 2 with 12, and "zeta"
// at index 0 with 10. The voice-call addresses are sorted as well, so ann@x comes before bob@x.
TEST_F(SettingsTest, SaveWritesTheFamiliesInKeyOrderFromIndexZero) {
    RawKey raw;
    // Stored out of order, and with a stale fourth index past the count.
    raw.set_dword("NUM FONTS", 3);
    const char* classes[] = {"zeta", "Zeta", "alpha"};
    for (int i = 0; i < 3; ++i) {
        raw.set_text("FONTWNDCLASS" + std::to_string(i), w(classes[i]));
        raw.set_text("FONTFACE" + std::to_string(i), w(std::string("face-") + classes[i]));
        raw.set_dword("FONTSIZE" + std::to_string(i), 10 + i);
    }
    MSettings s;
    s.SetFontFor("alph", "face-alph", 9); // a prefix sorts before the longer key
    s.SetVoiceCallAddress("bob@x", "192.0.2.2");
    s.SetVoiceCallAddress("ann@x", "192.0.2.1");
    ASSERT_EQ(s.Save(), 1);

    // Three loaded families plus the one added here.
    EXPECT_EQ(raw.number("NUM FONTS"), 4);
    const std::pair<const char*, long> expected[] = {
        {"Zeta", 11}, {"alph", 9}, {"alpha", 12}, {"zeta", 10}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(raw.text("FONTWNDCLASS" + std::to_string(i)), w(expected[i].first));
        EXPECT_EQ(raw.text("FONTFACE" + std::to_string(i)),
                  w(std::string("face-") + expected[i].first));
        EXPECT_EQ(raw.number("FONTSIZE" + std::to_string(i)), expected[i].second);
    }
    EXPECT_EQ(raw.number("NUM EKKO USERS"), 2);
    EXPECT_EQ(raw.text("EKKOUSER0"), u"ann@x");
    EXPECT_EQ(raw.text("EKKOUSERIP0"), u"192.0.2.1");
    EXPECT_EQ(raw.text("EKKOUSER1"), u"bob@x");
}

// 126 characters plus the terminator are stored as 127 units, 254 bytes; the 130-character
// password is cut the same way.
TEST_F(SettingsTest, LongTextsAreCutTo126CharactersWhenSaved) {
    MSettings s;
    s.proxyServer = std::string(200, 'p');
    s.proxyPassword = std::string(130, 'k');
    ASSERT_EQ(s.Save(), 1);
    RawKey raw;
    EXPECT_EQ(raw.get("PROXY SERVER").second.size(), 127u * 2);
    MSettings t;
    EXPECT_EQ(t.proxyServer, std::string(126, 'p'));
    EXPECT_EQ(t.proxyPassword, std::string(126, 'k'));

    // A stored text too long for the read buffer counts as missing.
    raw.set_text("PROXY SERVER", std::u16string(127, u'q'));
    // Loading into an object that already holds a server empties it, rather than keeping the
    // earlier value.
    t.Load();
    EXPECT_EQ(t.proxyServer, "");
}

// The password is saved as a REG_BINARY blob that is_protected_blob recognises; a REG_SZ value
// under that name is still read as plain text.
TEST_F(SettingsTest, ProxyPasswordIsProtectedAtRest) {
    MSettings s;
    s.proxyPassword = "hunter2-proxy";
    ASSERT_EQ(s.Save(), 1);
    RawKey raw;
    auto [type, data] = raw.get("PROXY PASSWORD");
    EXPECT_EQ(type, static_cast<std::uint32_t>(REG_BINARY));
    EXPECT_TRUE(is_protected_blob(data.data(), data.size()));

    // What earlier builds stored in the clear still reads.
    raw.set_text("PROXY PASSWORD", u"plain-old");
    EXPECT_EQ(MSettings().proxyPassword, "plain-old");
}

// However the value is stored, loading gives 0; saving still writes the field as one byte.
TEST_F(SettingsTest, PopupsAreNeverLoadedButAreSaved) {
    RawKey raw;
    raw.set_dword("ENABLE POPUPS", 1, 1);
    MSettings s;
    EXPECT_EQ(s.enablePopups, 0);
    s.enablePopups = 1;
    ASSERT_EQ(s.Save(), 1);
    EXPECT_EQ(raw.get("ENABLE POPUPS").second, std::vector<unsigned char>{1});
    EXPECT_EQ(MSettings().enablePopups, 0);
}

// Load sets the single values from the store again but only adds to the font and voice-call
// families, so in-memory entries with no stored one stay.
TEST_F(SettingsTest, LoadMergesFamiliesAndResetsTheRest) {
    MSettings s;
    ASSERT_EQ(s.Save(), 1);
    s.loginOnStartup = 0; // as after "Log Off": in memory only
    s.SetFontFor("LOGWND", "Arial", 11);
    s.Load();
    EXPECT_EQ(s.loginOnStartup, 1);
    EXPECT_EQ(s.FontFor("LOGWND"), (MFontEntry{"Arial", 11})) << "loading never removes entries";
    EXPECT_EQ(MSettings().loginOnStartup, 1) << "a restart sees the stored value";
}

// The login reads the proxy fields on its own thread while a dialog on the
// user-interface thread loads the options again. A load that finds a value
// unchanged must leave it alone, or the reader copies a freed string.
TEST_F(SettingsTest, LoadLeavesUnchangedTextsInPlaceForReadersOnOtherThreads) {
    const std::string server(60, 's'), user(60, 'u'), password(60, 'p'), address(60, 'a');
    {
        MSettings s;
        s.proxyServer = server;
        s.proxyUserName = user;
        s.proxyPassword = password;
        s.SetVoiceCallAddress("ann@example.org", address);
        ASSERT_EQ(s.Save(), 1);
    }
    // The buffer addresses are taken before and after Load; equal addresses show that Load did not
    // assign an equal string over the old one.
    MSettings s;
    const char* before[] = {s.proxyServer.data(), s.proxyUserName.data(), s.proxyPassword.data(),
                            s.voiceCallAddresses.at("ann@example.org").data()};
    s.Load();
    const char* after[] = {s.proxyServer.data(), s.proxyUserName.data(), s.proxyPassword.data(),
                           s.voiceCallAddresses.at("ann@example.org").data()};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(before[i], after[i]) << "field " << i << " was replaced";

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    // Copies every field while the main thread loads 100 times; any copy that differs from what
    // was saved counts as wrong.
    std::thread reader([&] {
        while (!stop) {
            if (std::string(s.proxyServer) != server || std::string(s.proxyUserName) != user ||
                std::string(s.proxyPassword) != password ||
                s.VoiceCallAddressFor("ann@example.org") != address)
                ++wrong;
        }
    });
    for (int i = 0; i < 100; ++i)
        s.Load();
    stop = true;
    reader.join();
    EXPECT_EQ(wrong, 0);

    // A value that did change is still taken.
    RawKey().set_text("PROXY SERVER", u"other.example.org");
    // The new value replaces the old one even though earlier loads left the fields in place.
    s.Load();
    EXPECT_EQ(s.proxyServer, "other.example.org");
}

// Save writes in a fixed order: PROXY PORT comes before PROXY SERVER and is written, and PROXY
// USERNAME comes after and keeps the empty text from the first save.
TEST_F(SettingsTest, SaveStopsAtTheFirstFailedWrite) {
    MSettings s;
    ASSERT_EQ(s.Save(), 1);
    make_writes_fail(device_.dir(), "PROXY SERVER");
    s.proxyPort = 2000;
    s.proxyServer = "new.example.org";
    s.proxyUserName = "newuser";
    EXPECT_EQ(s.Save(), 0);
    RawKey raw;
    EXPECT_EQ(raw.number("PROXY PORT"), 2000) << "written before the failure";
    EXPECT_EQ(raw.text("PROXY USERNAME"), u"") << "after the failure: the old value stays";
}

// Only the two count writes fail. The entries themselves are still written, NUM FONTS stays
// missing and reads as -1, and Save returns 0.
TEST_F(SettingsTest, FailedCountsDoNotStopTheSave) {
    MSettings s;
    make_writes_fail(device_.dir(), "NUM FONTS");
    make_writes_fail(device_.dir(), "NUM EKKO USERS");
    s.SetFontFor("CHATWND", "Tahoma", 13);
    s.SetVoiceCallAddress("ann@x", "192.0.2.1");
    EXPECT_EQ(s.Save(), 0) << "the failed counts are still reported";
    RawKey raw;
    EXPECT_EQ(raw.number("NUM FONTS"), -1);
    EXPECT_EQ(raw.text("FONTWNDCLASS0"), u"CHATWND");
    EXPECT_EQ(raw.text("EKKOUSERIP0"), u"192.0.2.1");
}

// The device folder would sit under a regular file, so the store cannot be opened; loading gives
// the defaults and Save returns 0.
TEST(SettingsStore, UnusableRegistryGivesDefaultsAndFailedSave) {
    TempDevice device;
    std::string file = device.base() + "/plain-file";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fclose(f);
    }
    setenv("PALAVERO_DEVICE_DIR", (file + "/device").c_str(), 1);
    MSettings s;
    EXPECT_EQ(s.soundSupport, 1);
    EXPECT_EQ(s.proxyPort, 1080);
    EXPECT_EQ(s.Save(), 0);
}

} // namespace
