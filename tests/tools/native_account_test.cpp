// The account writer of the first run: what it accepts, and that what it
// stores is what the program reads (sealed password, wizard done, login at
// start-up).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "tools/account/native_account.h"

namespace {

namespace fs = std::filesystem;

// Each text is checked both as a server and as a user name.
TEST(NativeAccount, ServerAndUserRules) {
    struct Case {
        const char* text;
        bool server, user;
    } cases[] = {
        {"localhost", true, true},
        {"localhost:5222", true, false},
        {"jabber.example.org:65535", true, false},
        {"host:65536", false, false},
        {"host:0", false, false},
        {"host:05222", false, false},
        {"host:", false, false},
        {":5222", false, false},
        {"-host", false, true},
        {"ho st", false, false},
        {"a@b", false, false},
        {"me/home", false, false},
        {"jo.anne_1", false, true},
        {"Jürgen", false, true},
        {"", false, false},
    };
    // Servers take a host with an optional port from 1 to 65535 and no leading zero, and refuse a
    // leading hyphen. User names refuse ':', '@', '/', spaces and the empty string, but take
    // hyphens, dots, underscores and non-ASCII letters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsAccountServer(c.text), c.server);
        EXPECT_EQ(IsAccountUser(c.text), c.user);
    }
    // User names are limited to 126 characters: 126 passes and 127 fails.
    EXPECT_TRUE(IsAccountUser(std::string(126, 'u')));
    EXPECT_FALSE(IsAccountUser(std::string(127, 'u')));
}

class NativeAccountStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder is named after the process and the test, so runs side by side do not share
        // it.
        dir = fs::temp_directory_path() /
              ("palavero_account_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an earlier run are removed, so each test starts with an empty store, as the
        // first ReadNativeAccount check expects.
        fs::remove_all(dir);
        setenv("PALAVERO_DEVICE_DIR", dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(NativeAccountStore, WritesWhatTheProgramReads) {
    MNativeAccount none;
    // Nothing has been written yet, so reading fails.
    EXPECT_FALSE(ReadNativeAccount(none));

    std::string error;
    ASSERT_TRUE(WriteNativeAccount({"localhost:5333", "newcomer"}, "s3cret pass", error)) << error;
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    ASSERT_NE(key, nullptr);
    // The password is sealed in the store and opens to the same text.
    unsigned char raw[512];
    // size goes in as the buffer's size and comes back as the number of bytes stored.
    std::uint32_t type = 0, size = sizeof raw;
    ASSERT_EQ(reg_query_value(key, u"OMBREL.PASSWORD", &type, raw, &size), REG_OK);
    // The stored bytes are a sealed blob, not the password's text.
    EXPECT_TRUE(is_protected_blob(raw, size));
    char16_t password[128];
    // The size is counted in bytes: 128 char16_t make 256.
    size = sizeof password;
    ASSERT_EQ(reg_query_protected_text(key, u"OMBREL.PASSWORD", password, &size), REG_OK);
    EXPECT_EQ(std::u16string(password), u"s3cret pass");
    std::uint32_t wizard = 0;
    size = sizeof wizard;
    ASSERT_EQ(reg_query_value(key, u"SetupWizard", &type, &wizard, &size), REG_OK);
    EXPECT_EQ(type, uint32_t(REG_DWORD));
    EXPECT_EQ(wizard, 1u);
    // This value is read into a single byte.
    std::uint8_t login = 0;
    size = sizeof login;
    ASSERT_EQ(reg_query_value(key, u"LOGIN ON STARTUP", &type, &login, &size), REG_OK);
    EXPECT_EQ(login, 1u);
    reg_close_key(key);

    MNativeAccount stored;
    ASSERT_TRUE(ReadNativeAccount(stored));
    EXPECT_EQ(stored.server, "localhost:5333");
    EXPECT_EQ(stored.user, "newcomer");

    // A new port changes the server only.
    ASSERT_TRUE(WriteNativeAccountServer("localhost:6444", error)) << error;
    ASSERT_TRUE(ReadNativeAccount(stored));
    EXPECT_EQ(stored.server, "localhost:6444");
    EXPECT_EQ(stored.user, "newcomer");
}

TEST_F(NativeAccountStore, RefusesBadValuesAndWritesNothing) {
    std::string error;
    // Only this first refusal's message is checked; the later calls reuse error.
    EXPECT_FALSE(WriteNativeAccount({"local host", "me"}, "pw", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(WriteNativeAccount({"localhost", "me@x"}, "pw", error));
    // An empty password and one of 127 characters are both refused.
    EXPECT_FALSE(WriteNativeAccount({"localhost", "me"}, "", error));
    EXPECT_FALSE(WriteNativeAccount({"localhost", "me"}, std::string(127, 'p'), error));
    // 99999 lies beyond the port range.
    EXPECT_FALSE(WriteNativeAccountServer("localhost:99999", error));
    MNativeAccount stored;
    // None of the refused calls left an account behind.
    EXPECT_FALSE(ReadNativeAccount(stored));
}

} // namespace
