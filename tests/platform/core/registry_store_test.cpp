// The registry's store as it lies on disk: stores written by earlier builds.

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "platform/core/temp_device.h"
#include "platform/core/wide_text.h"

namespace {

// One number value to write into an old-style store.
struct OldValue {
    std::u16string key; // as the caller spelled it, without outer backslashes
    std::u16string name;
    std::uint32_t number;
};

// Writes a store the way earlier builds did: names folded by the old rule,
// no folding version recorded.
void write_old_store(const std::string& path, const std::vector<OldValue>& values) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The table is keyed by root and the folded key and value names. The name column keeps the
    // caller's spelling.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE reg_value(root INTEGER NOT NULL, key_fold BLOB NOT NULL,"
                           " name_fold BLOB NOT NULL, name BLOB NOT NULL, type INTEGER NOT NULL,"
                           " data BLOB NOT NULL, PRIMARY KEY(root, key_fold, name_fold));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    // Every row goes to root 1, which the reads below reach through HKEY_LOCAL_MACHINE.
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO reg_value VALUES(1, ?1, ?2, ?3, 4, ?4)", -1,
                                 &insert, nullptr),
              SQLITE_OK);
    for (const OldValue& v : values) {
        // Only the two fold columns use the old folding rule.
        std::u16string key = wide_fold_legacy(v.key);
        std::u16string name = wide_fold_legacy(v.name);
        sqlite3_reset(insert);
        // Lengths are in bytes: two per UTF-16 unit. SQLITE_STATIC is enough here because the step
        // runs before key and name go out of scope.
        sqlite3_bind_blob(insert, 1, key.data(), static_cast<int>(key.size() * 2), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 3, v.name.data(), static_cast<int>(v.name.size() * 2),
                          SQLITE_STATIC);
        // The number is stored as its four raw bytes.
        sqlite3_bind_blob(insert, 4, &v.number, 4, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// Returns 0 for a missing key or value, so a case expecting 0 asserts that the name is not found.
std::uint32_t read_number(const std::u16string& key_path, const std::u16string& name) {
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, key_path.c_str());
    if (!key)
        return 0;
    std::uint32_t value = 0;
    std::uint32_t size = 4;
    int rc = reg_query_value(key, name.c_str(), nullptr, &value, &size);
    reg_close_key(key);
    return rc == REG_OK ? value : 0;
}

// Names stored under the old, narrower folding are found by every spelling
// the new folding equates with them, in key paths and value names alike.
TEST(RegistryStore, NamesStoredByEarlierBuildsAreStillFound) {
    TempDevice device;
    // The store is written before any registry call, so the device folder is made here.
    ASSERT_EQ(::mkdir(device.dir().c_str(), 0700), 0);
    const std::u16string settings = kSettingsRegistryKey;
    write_old_store(device.dir() + "/registry.db", {
                                                       {settings, u"SOUND SUPPORT", 1},
                                                       {settings, u"ΆΡΗΣ", 2},
                                                       {settings, u"µ-Proxy", 3},
                                                       {settings, u"İSTANBUL", 4},
                                                       {settings, u"ſtate", 5},
                                                       {u"Software\\Ώρα", u"Ölçü", 6},
                                                   });
    struct Case {
        std::u16string key;
        std::u16string name;
        std::uint32_t number;
    };
    const Case cases[] = {
        {settings, u"sound support", 1}, {settings, u"ΆΡΗΣ", 2},         {settings, u"άρης", 2},
        {settings, u"ΆΡΗς", 2},          {settings, u"μ-proxy", 3},      {settings, u"Μ-PROXY", 3},
        {settings, u"µ-Proxy", 3},       {settings, u"İstanbul", 4},     {settings, u"ıstanbul", 4},
        {settings, u"istanbul", 0},      {settings, u"STATE", 5},        {settings, u"ſtate", 5},
        {u"software\\ώρα", u"ölçü", 6},  {u"SOFTWARE\\ΏΡΑ", u"ÖLÇÜ", 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_number(c.key, c.name), c.number)
            << utf8_from_wide(c.key) << " / " << utf8_from_wide(c.name);

    // And a value set now replaces the old one instead of standing beside it.
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    ASSERT_NE(key, nullptr);
    std::uint32_t seven = 7;
    // The new spelling folds to the stored name, so the write must update the old row. The old
    // spelling then reads 7.
    ASSERT_EQ(reg_set_value(key, u"άρης", REG_DWORD, &seven, 4), REG_OK);
    reg_close_key(key);
    EXPECT_EQ(read_number(settings, u"ΆΡΗΣ"), 7u);
}

} // namespace
