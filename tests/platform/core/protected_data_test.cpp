/*
 * Checks the sealing of secrets in the registry. reg_set_protected_text stores text as a
 * REG_BINARY blob sealed with AES-256-GCM under a 32-byte key kept in .palavero/protect.key in the
 * device folder, and reg_query_protected_text opens such a blob. The OpenSSL helpers seal and open
 * the same layout independently: a 5-byte header, a 12-byte nonce, the cipher text and a 16-byte
 * tag, with the header as additional data. Further tests cover old clear text values, damaged
 * blobs, short buffers, key file permissions, lost or replaced keys, threads racing to make the
 * first key, and whether the clear password can be found in the store's files.
 */
#include "platform/core/protected_data.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/temp_device.h"

namespace {

const char16_t* kKey = u"Software\\Orvo Software\\Palavero";

// Each test gets a fresh TempDevice. SetUp opens the settings key in it and TearDown closes that
// key.
class ProtectedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        key_ = reg_open_key(HKEY_LOCAL_MACHINE, kKey);
        ASSERT_NE(key_, nullptr);
    }
    void TearDown() override { reg_close_key(key_); }

    // The text read back, or "<error N>".
    std::u16string read_password(const char16_t* name, std::uint32_t buffer_bytes = 255) {
        // size is in bytes and the buffer is in char16_t units. With the default of 255 bytes, the
        // buffer holds 128 units and the call is told 255.
        std::vector<char16_t> buffer(buffer_bytes / 2 + 1, u'#');
        std::uint32_t size = buffer_bytes;
        int rc = reg_query_protected_text(key_, name, buffer.data(), &size);
        // A failure becomes text, so each test compares a single string and a mismatch shows the
        // code.
        if (rc != REG_OK) {
            std::string e = "<error " + std::to_string(rc) + ">";
            return std::u16string(e.begin(), e.end());
        }
        // The result is read up to the first NUL, so it depends on the query writing a terminator.
        return std::u16string(buffer.data());
    }

    TempDevice device_;
    reg_key* key_ = nullptr;
};

TEST_F(ProtectedTest, TextsRoundTripSealed) {
    // The longest case is 126 characters, which is 252 bytes plus a 2-byte terminator, or 254
    // bytes. That fits the default 255-byte buffer.
    const std::u16string cases[] = {u"", u"s3cret", u"pässwörd \u263A", std::u16string(126, u'x')};
    for (const std::u16string& text : cases) {
        ASSERT_EQ(reg_set_protected_text(key_, u"PROXY PASSWORD", text), REG_OK);
        // The value is read back under a lower-case spelling, so the lookup must ignore case.
        EXPECT_EQ(read_password(u"proxy password"), text);

        std::uint32_t type = 0;
        std::uint32_t size = 0;
        // With a null data pointer, the query reports only the type and the byte size.
        ASSERT_EQ(reg_query_value(key_, u"PROXY PASSWORD", &type, nullptr, &size), REG_OK);
        EXPECT_EQ(type, static_cast<std::uint32_t>(REG_BINARY));
        std::vector<unsigned char> blob(size);
        ASSERT_EQ(reg_query_value(key_, u"PROXY PASSWORD", nullptr, blob.data(), &size), REG_OK);
        // The raw stored bytes must be recognized as a sealed blob, not as text.
        EXPECT_TRUE(is_protected_blob(blob.data(), blob.size()));
    }
}

TEST_F(ProtectedTest, SameTextSealsDifferentlyEachTime) {
    std::vector<unsigned char> a, b;
    ASSERT_TRUE(protect_bytes("same", 4, a));
    ASSERT_TRUE(protect_bytes("same", 4, b));
    // Sealing the same four bytes twice gives different blobs, so each seal carries fresh random
    // input. Either blob still opens.
    EXPECT_NE(a, b);
    std::vector<unsigned char> plain;
    ASSERT_TRUE(unprotect_bytes(b.data(), b.size(), plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "same");
}

// The key, as the sealing found or made it.
std::vector<unsigned char> device_key(const TempDevice& device) {
    // The key is read straight from the device folder, and its raw bytes are the AES key.
    const std::string bytes = TempDevice::read_file(device.dir() + "/.palavero/protect.key");
    return {bytes.begin(), bytes.end()};
}

// AES-256-GCM through the library's general interface, as earlier builds
// sealed: header, nonce, text, tag, the header as additional data.
std::vector<unsigned char> seal_with_evp(const std::vector<unsigned char>& key,
                                         const std::string& text) {
    // Layout offsets: the header takes bytes 0 to 4, the nonce 5 to 16, and the cipher text starts
    // at 17. For "earlier build" (13 bytes), the blob is 5 + 12 + 13 + 16 = 46 bytes.
    const unsigned char header[5] = {'P', 'L', 'V', 'P', 1};
    const unsigned char nonce[12] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<unsigned char> blob(5 + 12 + text.size() + 16);
    std::memcpy(blob.data(), header, 5);
    std::memcpy(blob.data() + 5, nonce, 12);
    unsigned char* out = blob.data() + 17;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The first update has no output buffer, so it feeds the header in only as authenticated data.
    // GCM gives cipher text as long as the input and Final adds no bytes, so the tag is written
    // right after the text.
    const bool ok =
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &len, header, 5) == 1 &&
        EVP_EncryptUpdate(ctx, out, &len, reinterpret_cast<const unsigned char*>(text.data()),
                          int(text.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out + text.size(), &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + text.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // An empty result marks failure, and the test asserts against that.
    return ok ? blob : std::vector<unsigned char>();
}

std::string open_with_evp(const std::vector<unsigned char>& key,
                          const std::vector<unsigned char>& blob) {
    // The text length is the blob minus 33 bytes of overhead. For example, the 37-byte blob of
    // "ours" gives 4.
    const size_t size = blob.size() - 5 - 12 - 16;
    std::string text(size, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The tag is the last 16 bytes. It must be set before DecryptFinal, which checks it.
    std::vector<unsigned char> tag(blob.end() - 16, blob.end());
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), blob.data() + 5) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &len, blob.data(), 5) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(text.data()), &len,
                          blob.data() + 17, int(size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx, nullptr, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // On a failed tag check, a marker that cannot be confused with any test text is returned.
    return ok ? text : "<not opened>";
}

// The sealing is standard AES-256-GCM: what earlier builds stored still
// opens, and what this one stores opens with any implementation.
TEST_F(ProtectedTest, SealingMatchesTheStandardCipher) {
    std::vector<unsigned char> ours;
    ASSERT_TRUE(protect_bytes("ours", 4, ours));
    const std::vector<unsigned char> key = device_key(device_);
    // 32 bytes is the key length that AES-256 needs.
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(open_with_evp(key, ours), "ours");

    const std::vector<unsigned char> earlier = seal_with_evp(key, "earlier build");
    ASSERT_FALSE(earlier.empty());
    std::vector<unsigned char> plain;
    ASSERT_TRUE(unprotect_bytes(earlier.data(), earlier.size(), plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "earlier build");

    std::vector<unsigned char> tampered = earlier;
    // Byte 20 lies inside the cipher text, which starts at byte 17. Flipping one bit there must
    // make the tag check fail.
    tampered[20] ^= 1;
    EXPECT_FALSE(unprotect_bytes(tampered.data(), tampered.size(), plain));
    // A failed open must also empty the output, even though it still held "earlier build" from the
    // call before.
    EXPECT_TRUE(plain.empty());
}

TEST_F(ProtectedTest, PlainTextOfEarlierBuildsStillReads) {
    const char16_t plain[] = u"old-plain";
    // sizeof includes the terminator: 10 units, or 20 bytes, stored as plain REG_SZ.
    ASSERT_EQ(reg_set_value(key_, u"OMBREL.PASSWORD", REG_SZ, plain, sizeof plain), REG_OK);
    // The protected read also accepts a plain text value and returns it as it was stored.
    EXPECT_EQ(read_password(u"OMBREL.PASSWORD"), u"old-plain");
}

TEST_F(ProtectedTest, DamagedOrForeignBlobsNeverReadAsText) {
    ASSERT_EQ(reg_set_protected_text(key_, u"P", u"secret"), REG_OK);
    std::uint32_t size = 0;
    ASSERT_EQ(reg_query_value(key_, u"P", nullptr, nullptr, &size), REG_OK);
    std::vector<unsigned char> blob(size);
    ASSERT_EQ(reg_query_value(key_, u"P", nullptr, blob.data(), &size), REG_OK);

    std::vector<unsigned char> flipped = blob;
    // Flipping a bit in the middle of the blob must give error 1009 rather than any text.
    flipped[flipped.size() / 2] ^= 0x01;
    ASSERT_EQ(reg_set_value(key_, u"P", REG_BINARY, flipped.data(), flipped.size()), REG_OK);
    EXPECT_EQ(read_password(u"P"), u"<error 1009>");

    // A blob sealed on another device does not open with this user's key.
    std::vector<unsigned char> plain;
    {
        // While other exists, the key is looked up in another device folder, so a key made there
        // does not match.
        TempDevice other;
        EXPECT_FALSE(unprotect_bytes(blob.data(), blob.size(), plain));
    }
    // Pointing PALAVERO_DEVICE_DIR back at device_'s folder brings the original key back into use.
    setenv("PALAVERO_DEVICE_DIR", device_.dir().c_str(), 1);
    EXPECT_TRUE(unprotect_bytes(blob.data(), blob.size(), plain));
}

TEST_F(ProtectedTest, TextLargerThanBufferFails) {
    ASSERT_EQ(reg_set_protected_text(key_, u"P", std::u16string(126, u'a')), REG_OK);
    // 126 characters need 254 bytes with the terminator, so a 253-byte buffer gets error 234.
    EXPECT_EQ(read_password(u"P", 253), u"<error 234>");
    EXPECT_EQ(read_password(u"P", 254), std::u16string(126, u'a'))
        << "126 characters and the terminator";
    EXPECT_EQ(read_password(u"P", 255), std::u16string(126, u'a'));
}

TEST_F(ProtectedTest, KeyFileIsPrivate) {
    ASSERT_EQ(reg_set_protected_text(key_, u"P", u"x"), REG_OK);
    struct stat st {};
    std::string dir = device_.dir() + "/.palavero";
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // Only the owner may use the folder (0700) and only the owner may read or write the key
    // (0600). The key file holds exactly 32 bytes.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/protect.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // A key file others could read is not trusted; nothing is stored in the clear instead.
    chmod((dir + "/protect.key").c_str(), 0644);
    // With the key readable by others, sealing fails, and Q must not be written in any form.
    EXPECT_NE(reg_set_protected_text(key_, u"Q", u"loose"), REG_OK);
    std::uint32_t size = 0;
    EXPECT_EQ(reg_query_value(key_, u"Q", nullptr, nullptr, &size), REG_NOT_FOUND);
}

// A key file replaced, damaged or removed after passwords were sealed: the
// values that no longer open are found by name, and a key that cannot be
// used at all is told as such.
TEST_F(ProtectedTest, PasswordsTheKeyFileNoLongerOpensAreFound) {
    const std::string keyFile = device_.dir() + "/.palavero/protect.key";
    struct Case {
        const char* what;
        std::string replacement; // "" removes the file
        bool refused;
    };
    // The three cases: a valid 32-byte key that differs from the first, bytes of the wrong length,
    // and no file. Only the wrong-length key counts as refused.
    const Case cases[] = {
        {"another key", std::string(32, '\x5a'), false},
        {"junk of another size", "not a key", true},
        {"removed", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts without a key, so the two sets below make a new one.
        std::filesystem::remove(keyFile);
        ASSERT_EQ(reg_set_protected_text(key_, u"OMBREL.PASSWORD", u"secret"), REG_OK);
        ASSERT_EQ(reg_set_protected_text(key_, u"PROXY PASSWORD", u"other"), REG_OK);
        const std::uint8_t one = 1;
        // A value that is not a secret must never be listed as one that cannot be opened.
        ASSERT_EQ(reg_set_value(key_, u"SOUND SUPPORT", REG_DWORD, &one, 1), REG_OK);
        // While the key that sealed the values is in place, nothing is reported as unopenable.
        EXPECT_TRUE(reg_unopenable_secrets(key_).empty());
        EXPECT_FALSE(protect_key_refused());
        EXPECT_EQ(protect_key_path(), keyFile);

        std::filesystem::remove(keyFile);
        if (!c.replacement.empty()) {
            // The replacement key gets owner-only mode, so its contents, not its permissions,
            // decide the outcome.
            std::ofstream(keyFile, std::ios::binary) << c.replacement;
            ::chmod(keyFile.c_str(), 0600);
        }
        std::vector<std::u16string> unopenable = reg_unopenable_secrets(key_);
        std::sort(unopenable.begin(), unopenable.end());
        // Both sealed names are listed, and SOUND SUPPORT is not. The list is sorted because its
        // order is not checked.
        EXPECT_EQ(unopenable, (std::vector<std::u16string>{u"OMBREL.PASSWORD", u"PROXY PASSWORD"}));
        EXPECT_EQ(protect_key_refused(), c.refused);
    }
}

// Threads of one process that seal at once on a fresh device (the first
// save of two passwords) must agree on one key, and none may fail.
TEST_F(ProtectedTest, ThreadsSealingOnAFreshDeviceShareOneKey) {
    // The race shows itself only sometimes, so it is run 20 times.
    for (int round = 0; round < 20; ++round) {
        std::filesystem::remove(device_.dir() + "/.palavero/protect.key");
        constexpr int kThreads = 8;
        std::vector<std::vector<unsigned char>> blobs(kThreads);
        // vector<char> rather than vector<bool>, so each thread writes its own byte and not a bit
        // packed next to another thread's.
        std::vector<char> sealed(kThreads, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { sealed[i] = protect_bytes("secret", 6, blobs[i]); });
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < kThreads; ++i) {
            ASSERT_TRUE(sealed[i]) << "round " << round << ", thread " << i;
            std::vector<unsigned char> plain;
            // Every blob must open with the one key left on disk, which shows that all threads
            // sealed with the same key.
            ASSERT_TRUE(unprotect_bytes(blobs[i].data(), blobs[i].size(), plain))
                << "round " << round << ", thread " << i;
            EXPECT_EQ(std::string(plain.begin(), plain.end()), "secret");
        }
    }
}

// Widens ASCII to UTF-16LE bytes, the way REG_SZ text lies in the store. For example, "ab" becomes
// "a\0b\0".
std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST_F(ProtectedTest, PasswordNeverInClearInTheStoreFiles) {
    const std::string password = "Zq7-uniquely-findable-password";
    const std::string control = "Zq7-uniquely-findable-control";
    std::u16string wide(password.begin(), password.end());
    std::u16string wide_control(control.begin(), control.end());
    // The control value is stored as plain REG_SZ with its terminator. The password goes to the
    // sealing call without a terminator.
    wide_control.push_back(0);
    ASSERT_EQ(reg_set_protected_text(key_, u"PROXY PASSWORD", wide), REG_OK);
    ASSERT_EQ(reg_set_value(key_, u"PROXY USERNAME", REG_SZ, wide_control.data(),
                            wide_control.size() * 2),
              REG_OK);

    std::string stored;
    // Both the database and its journal are scanned, since a recent write may still sit only in
    // the journal.
    for (const char* file : {"/registry.db", "/registry.db-wal"})
        stored += TempDevice::read_file(device_.dir() + file);
    // The control, stored in clear, must be found, or a missing password would prove nothing.
    ASSERT_NE(stored.find(utf16le(control)), std::string::npos)
        << "the scan would see a clear text";
    EXPECT_EQ(stored.find(utf16le(password)), std::string::npos);
    // The password is searched for in both its UTF-16 form and its one-byte form.
    EXPECT_EQ(stored.find(password), std::string::npos);
}

// The store, its journal and its shared-memory index, as bytes.
std::string store_bytes(const std::string& dir) {
    std::string all;
    for (const char* file : {"/registry.db", "/registry.db-wal", "/registry.db-shm"})
        all += TempDevice::read_file(dir + file);
    return all;
}

// A password an earlier build stored in the clear must be gone from every
// file of the store once it is sealed, and a clear secret once it is
// deleted: not left in old journal frames, nor in freed space of the store.
TEST_F(ProtectedTest, ClearTextLeavesNoCopyOnDisk) {
    struct Case {
        const char* label;
        bool seal;         // else the value is deleted
        int saves_between; // other settings saved meanwhile
    };
    const Case cases[] = {
        {"sealed at once", true, 0},
        {"sealed after many saves", true, 50},
        {"deleted", false, 0},
        {"deleted after many saves", false, 50},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each round uses a different secret, so text left over from an earlier round is not
        // mistaken for this one.
        const std::string secret = "Xk9-clear-" + std::to_string(round++) + "-findable";
        std::u16string wide(secret.begin(), secret.end());
        wide.push_back(0);
        const char16_t* name = u"OMBREL.PASSWORD";
        ASSERT_EQ(reg_set_value(key_, name, REG_SZ, wide.data(), wide.size() * 2), REG_OK);
        // The scan must first see the clear secret, so that its absence later means something.
        ASSERT_NE(store_bytes(device_.dir()).find(utf16le(secret)), std::string::npos)
            << "the scan must see the clear text while it is stored";
        for (int i = 0; i < c.saves_between; ++i) {
            std::uint32_t n = static_cast<std::uint32_t>(i);
            // Other saves add journal frames and checkpoints in between, which could leave old
            // copies of the page that held the secret.
            ASSERT_EQ(reg_set_value(key_, u"PROXY PORT", REG_DWORD, &n, 4), REG_OK);
        }
        if (c.seal) {
            // The terminator is dropped, because reg_set_protected_text takes the text without it
            // and a read must return the same password.
            wide.pop_back();
            ASSERT_EQ(reg_set_protected_text(key_, name, wide), REG_OK);
            EXPECT_EQ(read_password(name), wide) << "still the same password";
        } else {
            ASSERT_EQ(reg_delete_value(key_, name), REG_OK);
        }
        std::string bytes = store_bytes(device_.dir());
        // After sealing or deleting, neither the UTF-16 form nor the one-byte form of the secret
        // may remain in any of the three files.
        EXPECT_EQ(bytes.find(utf16le(secret)), std::string::npos);
        EXPECT_EQ(bytes.find(secret), std::string::npos);
    }
}

} // namespace
