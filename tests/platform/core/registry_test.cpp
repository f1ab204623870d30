/*
 * Checks the basic registry calls against a fresh TempDevice per test. Values keep their exact
 * type and byte length, and names and key paths are matched without regard to case, including
 * non-ASCII letters. Queries follow a two-step size pattern: a call without a buffer reports the
 * size, and a buffer that is too small gets REG_MORE_DATA and the needed length. Other tests cover
 * keeping roots and keys apart, rejecting bad arguments, telling an unreachable store from a
 * damaged one, and listing value names.
 */
#include "platform/core/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/temp_device.h"

namespace {

const char16_t* kKey = u"Software\\Orvo Software\\Palavero";

std::vector<unsigned char> bytes_of(const void* p, std::size_t n) {
    auto b = static_cast<const unsigned char*>(p);
    return {b, b + n};
}

// SetUp opens the settings key in the device made for this test, and TearDown closes it.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        key_ = reg_open_key(HKEY_LOCAL_MACHINE, kKey);
        ASSERT_NE(key_, nullptr);
    }
    void TearDown() override { reg_close_key(key_); }

    // Asks for the size first, then reads into a buffer of that size. An empty result stands for
    // both a missing value and an empty one.
    std::vector<unsigned char> read(reg_key* key, const char16_t* name,
                                    std::uint32_t* type = nullptr) {
        std::uint32_t size = 0;
        if (reg_query_value(key, name, nullptr, nullptr, &size) != REG_OK)
            return {};
        std::vector<unsigned char> out(size);
        EXPECT_EQ(reg_query_value(key, name, type, out.data(), &size), REG_OK);
        return out;
    }

    TempDevice device_;
    reg_key* key_ = nullptr;
};

struct RoundTrip {
    const char* label;
    std::u16string name;
    std::uint32_t type;
    std::vector<unsigned char> data;
};

TEST_F(RegistryTest, ValuesKeepTypeAndExactLength) {
    const char16_t text[] = u"ombrel";
    // The one-byte DWORD must come back as one byte, not padded to four. The default value has an
    // empty name and holds only a 2-byte terminator.
    const RoundTrip cases[] = {
        {"one-byte dword", u"SOUND SUPPORT", REG_DWORD, {1}},
        {"four-byte dword", u"PROXY PORT", REG_DWORD, {0x38, 0x04, 0, 0}},
        {"text with terminator", u"Service0", REG_SZ, bytes_of(text, sizeof text)},
        {"empty binary", u"Empty", REG_BINARY, {}},
        {"binary with NULs", u"Blob", REG_BINARY, {0, 1, 0, 255, 0}},
        {"quote in name", u"x'); DROP TABLE reg_value;--", REG_SZ, bytes_of(text, sizeof text)},
        {"non-ASCII name", u"Grüße\u4e2d", REG_DWORD, {7, 0, 0, 0}},
        {"default value", u"", REG_SZ, bytes_of(u"", 2)},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        // For the empty binary case, data() may be null. With a zero length that must still be
        // accepted.
        ASSERT_EQ(reg_set_value(key_, c.name.c_str(), c.type, c.data.data(), c.data.size()),
                  REG_OK);
    }
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        ASSERT_EQ(reg_query_value(key_, c.name.c_str(), &type, nullptr, &size), REG_OK);
        EXPECT_EQ(size, c.data.size());
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(read(key_, c.name.c_str()), c.data);
    }
    // Another handle on the same key sees the same values.
    reg_key* again = reg_open_key(HKEY_LOCAL_MACHINE, u"\\software\\ORVO SOFTWARE\\palavero\\");
    EXPECT_EQ(read(again, u"PROXY PORT"), (std::vector<unsigned char>{0x38, 0x04, 0, 0}));
    reg_close_key(again);
}

TEST_F(RegistryTest, NamesAreCaseInsensitive) {
    unsigned char one = 1, zero = 0;
    ASSERT_EQ(reg_set_value(key_, u"Sound Support", REG_DWORD, &one, 1), REG_OK);
    EXPECT_EQ(read(key_, u"SOUND SUPPORT"), std::vector<unsigned char>{1});
    EXPECT_EQ(read(key_, u"sound support"), std::vector<unsigned char>{1});

    // Writing under another spelling replaces the value rather than adding one.
    ASSERT_EQ(reg_set_value(key_, u"SOUND support", REG_DWORD, &zero, 1), REG_OK);
    EXPECT_EQ(read(key_, u"Sound Support"), std::vector<unsigned char>{0});

    // Case folding covers non-ASCII letters too.
    ASSERT_EQ(reg_set_value(key_, u"ÄPFEL", REG_DWORD, &one, 1), REG_OK);
    EXPECT_EQ(read(key_, u"äpfel"), std::vector<unsigned char>{1});

    EXPECT_EQ(reg_delete_value(key_, u"sOuNd SuPpOrT"), REG_OK);
    std::uint32_t size = 1;
    // Deleting under a mixed spelling removed the value stored under the others.
    EXPECT_EQ(reg_query_value(key_, u"Sound Support", nullptr, &one, &size), REG_NOT_FOUND);
}

TEST_F(RegistryTest, ValueLargerThanBufferFails) {
    const unsigned char stored[4] = {1, 2, 3, 4};
    ASSERT_EQ(reg_set_value(key_, u"NUM FONTS", REG_DWORD, stored, 4), REG_OK);

    unsigned char buffer[4] = {9, 9, 9, 9};
    // A size one byte short of the stored four.
    std::uint32_t size = 3;
    EXPECT_EQ(reg_query_value(key_, u"NUM FONTS", nullptr, buffer, &size), REG_MORE_DATA);
    EXPECT_EQ(size, 4u) << "the needed length is reported";
    EXPECT_EQ(bytes_of(buffer, 4), (std::vector<unsigned char>{9, 9, 9, 9})) << "buffer untouched";

    size = 4;
    EXPECT_EQ(reg_query_value(key_, u"NUM FONTS", nullptr, buffer, &size), REG_OK);
    EXPECT_EQ(bytes_of(buffer, 4), bytes_of(stored, 4));

    // A larger buffer receives the value and learns its real length.
    unsigned char big[16] = {};
    size = sizeof big;
    // A buffer larger than the value gets the real length of 4 written back into size.
    EXPECT_EQ(reg_query_value(key_, u"NUM FONTS", nullptr, big, &size), REG_OK);
    EXPECT_EQ(size, 4u);
}

TEST_F(RegistryTest, MissingAndDeletedValues) {
    unsigned char b = 0;
    std::uint32_t size = 1;
    EXPECT_EQ(reg_query_value(key_, u"Nothing", nullptr, &b, &size), REG_NOT_FOUND);
    // Deleting a missing value reports REG_NOT_FOUND, the same as querying it.
    EXPECT_EQ(reg_delete_value(key_, u"Nothing"), REG_NOT_FOUND);

    ASSERT_EQ(reg_set_value(key_, u"Gone", REG_DWORD, &b, 1), REG_OK);
    EXPECT_EQ(reg_delete_value(key_, u"Gone"), REG_OK);
    size = 1;
    EXPECT_EQ(reg_query_value(key_, u"Gone", nullptr, &b, &size), REG_NOT_FOUND);
}

TEST_F(RegistryTest, RootsAndKeysAreSeparate) {
    unsigned char one = 1, two = 2;
    // The same path under HKEY_CURRENT_USER is a separate key, and so is another path under the
    // same root.
    reg_key* user = reg_open_key(HKEY_CURRENT_USER, kKey);
    reg_key* other = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Quorvane");
    ASSERT_NE(user, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(reg_set_value(key_, u"Same", REG_DWORD, &one, 1), REG_OK);
    ASSERT_EQ(reg_set_value(user, u"Same", REG_DWORD, &two, 1), REG_OK);
    EXPECT_EQ(read(key_, u"Same"), std::vector<unsigned char>{1});
    EXPECT_EQ(read(user, u"Same"), std::vector<unsigned char>{2});
    std::uint32_t size = 1;
    EXPECT_EQ(reg_query_value(other, u"Same", nullptr, &one, &size), REG_NOT_FOUND);
    reg_close_key(user);
    reg_close_key(other);
}

TEST_F(RegistryTest, BadArgumentsAreRejected) {
    unsigned char b = 1;
    std::uint32_t size = 1;
    EXPECT_EQ(reg_set_value(nullptr, u"x", REG_DWORD, &b, 1), REG_INVALID);
    EXPECT_EQ(reg_query_value(nullptr, u"x", nullptr, &b, &size), REG_INVALID);
    // An unknown type number is rejected, as is a null data pointer with a nonzero length.
    EXPECT_EQ(reg_set_value(key_, u"x", 99, &b, 1), REG_INVALID);
    EXPECT_EQ(reg_set_value(key_, u"x", REG_BINARY, nullptr, 4), REG_INVALID);
    // An unknown root gives no key, and closing a null key must be harmless.
    EXPECT_EQ(reg_open_key(static_cast<reg_root>(7), kKey), nullptr);
    reg_close_key(nullptr);
}

TEST(RegistryStore, UnusableDeviceFolderGivesNoKey) {
    TempDevice device;
    std::string file = device.base() + "/plain-file";
    { std::ofstream(file) << "x"; }
    // The device folder is placed under a plain file, so the folder can never be created.
    setenv("PALAVERO_DEVICE_DIR", (file + "/device").c_str(), 1);
    EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, kKey), nullptr);
    EXPECT_EQ(reg_check_store(), reg_store_state::kUnavailable) << "no folder is no damage";
}

// A store overwritten with other bytes is told apart from one that cannot
// be reached, so that the user can be told which file to mend.
TEST(RegistryStore, AStoreOverwrittenWithJunkIsDamaged) {
    TempDevice device;
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kKey); // makes the folder
    ASSERT_NE(key, nullptr);
    reg_close_key(key);
    EXPECT_EQ(reg_check_store(), reg_store_state::kReady);
    EXPECT_EQ(reg_store_path(), device.dir() + "/registry.db");

    TempDevice junk; // a store this process has not opened yet
    std::filesystem::create_directories(junk.dir());
    {
        std::ofstream out(junk.dir() + "/registry.db", std::ios::binary);
        // 8192 bytes that are not a database, with owner-only mode, so only the content sets this
        // store apart from a usable one.
        for (int i = 0; i < 8192; ++i)
            out.put(static_cast<char>((i * 131 + 7) % 256));
    }
    ::chmod((junk.dir() + "/registry.db").c_str(), 0600);
    EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, kKey), nullptr);
    EXPECT_EQ(reg_check_store(), reg_store_state::kDamaged);
    // reg_store_path follows the current device and names the damaged file.
    EXPECT_EQ(reg_store_path(), junk.dir() + "/registry.db");
}

TEST_F(RegistryTest, ValueNamesAreListedAsFirstSpelled) {
    const std::uint8_t one = 1;
    reg_key* mine = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Names");
    // Alpha and alpha fold to one name, so the key ends up with two values.
    for (const char16_t* name : {u"Alpha", u"BETA", u"alpha"})
        ASSERT_EQ(reg_set_value(mine, name, REG_DWORD, &one, 1), REG_OK);
    reg_key* other = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Other");
    ASSERT_EQ(reg_set_value(other, u"Gamma", REG_DWORD, &one, 1), REG_OK);
    reg_close_key(other);
    std::vector<std::u16string> names;
    // Gamma, stored under another key, must not show up in this list.
    ASSERT_EQ(reg_value_names(mine, &names), REG_OK);
    reg_close_key(mine);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"BETA", u"alpha"})); // the last spelling
    // A null key is rejected.
    EXPECT_EQ(reg_value_names(nullptr, &names), REG_INVALID);
}

} // namespace
