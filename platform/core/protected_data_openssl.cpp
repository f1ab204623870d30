// The block and mode functions below are the library's older interface; see
// SealingCipher for why they serve here.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <fcntl.h>
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/modes.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/core/device_folder.h"
#include "platform/core/protected_data.h"

namespace {

constexpr unsigned char kMagic[5] = {'P', 'L', 'V', 'P', 1};
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kOverhead = sizeof kMagic + kNonceSize + kTagSize;

using Key = std::array<unsigned char, kKeySize>;

struct Cleansed {
    Key key{};
    ~Cleansed() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Fresh random bytes from the kernel: the key and the nonces need nothing
// more, and asking the crypto library would start its whole random
// generator in a program that only ever unseals one password.
bool random_bytes(unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(out + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exact(int fd, unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, out + got, size - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    unsigned char extra;
    return ::read(fd, &extra, 1) == 0;
}

// Reads the key, refusing a file that another user could read or replace.
bool read_key(const std::string& path, Key& key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(kKeySize) &&
              read_exact(fd, key.data(), key.size());
    ::close(fd);
    return ok;
}

// Writes a new key into a private temporary file and links it into place,
// so that a key file is never seen half written and, when two processes
// race, both end up with the one that was linked first.
bool create_key(const std::string& dir, const std::string& path) {
    Cleansed fresh;
    if (!random_bytes(fresh.key.data(), fresh.key.size()))
        return false;
    // Unique per thread too: two threads of one process sharing a name would
    // remove each other's file and could link one that is still empty.
    static std::atomic<unsigned> serial{0};
    std::string temp = dir + "/protect.key." + std::to_string(::getpid()) + "." +
                       std::to_string(++serial) + ".new";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, fresh.key.data(), fresh.key.size()) == static_cast<ssize_t>(kKeySize) &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(temp.c_str());
    return ok;
}

std::string key_path() {
    const std::string dir = device_private_dir();
    return dir.empty() ? std::string() : dir + "/protect.key";
}

bool user_key(Key& key) {
    std::string dir = device_private_dir();
    if (dir.empty())
        return false;
    std::string path = key_path();
    if (read_key(path, key))
        return true;
    struct stat st {};
    // There, but not usable: never replace it. It may also have just been
    // linked by another thread or process, so it is read once more.
    if (::lstat(path.c_str(), &st) == 0)
        return read_key(path, key);
    return create_key(dir, path) && read_key(path, key);
}

// AES-256 in GCM mode, the header as additional data, from the library's
// block and mode functions. Its general interface would, on first use, set
// up its whole default provider: about two megabytes of its code and tables
// brought into the program's memory for good, for one small text read at the
// start. The key lies in a file of the user's own, so the block function's
// timing tells an observer nothing that the file would not.
class SealingCipher {
  public:
    SealingCipher(const Key& key, const unsigned char* nonce) {
        if (AES_set_encrypt_key(key.data(), int(key.size() * 8), &aes_) != 0)
            return;
        gcm_ = CRYPTO_gcm128_new(&aes_, reinterpret_cast<block128_f>(AES_encrypt));
        if (!gcm_)
            return;
        CRYPTO_gcm128_setiv(gcm_, nonce, kNonceSize);
        ready_ = CRYPTO_gcm128_aad(gcm_, kMagic, sizeof kMagic) == 0;
    }
    ~SealingCipher() {
        if (gcm_)
            CRYPTO_gcm128_release(gcm_);
        OPENSSL_cleanse(&aes_, sizeof aes_);
    }
    SealingCipher(const SealingCipher&) = delete;
    SealingCipher& operator=(const SealingCipher&) = delete;

    bool seal(const unsigned char* plain, std::size_t size, unsigned char* out,
              unsigned char* tag) {
        if (!ready_ || (size && CRYPTO_gcm128_encrypt(gcm_, plain, out, size) != 0))
            return false;
        CRYPTO_gcm128_tag(gcm_, tag, kTagSize);
        return true;
    }

    // False, and nothing to be trusted in `out`, when the tag does not match.
    bool open(const unsigned char* cipher, std::size_t size, const unsigned char* tag,
              unsigned char* out) {
        return ready_ && (size == 0 || CRYPTO_gcm128_decrypt(gcm_, cipher, out, size) == 0) &&
               CRYPTO_gcm128_finish(gcm_, tag, kTagSize) == 0;
    }

  private:
    AES_KEY aes_{};
    GCM128_CONTEXT* gcm_ = nullptr;
    bool ready_ = false;
};

} // namespace

bool is_protected_blob(const void* data, std::size_t size) {
    return data && size >= kOverhead && std::memcmp(data, kMagic, sizeof kMagic) == 0;
}

bool protect_bytes(const void* plain, std::size_t size, std::vector<unsigned char>& blob) {
    if ((!plain && size) || size > (1u << 20))
        return false;
    Cleansed k;
    if (!user_key(k.key))
        return false;
    blob.assign(kOverhead + size, 0);
    std::memcpy(blob.data(), kMagic, sizeof kMagic);
    unsigned char* nonce = blob.data() + sizeof kMagic;
    unsigned char* out = nonce + kNonceSize;
    if (!random_bytes(nonce, kNonceSize))
        return false;
    SealingCipher cipher(k.key, nonce);
    const bool ok = cipher.seal(static_cast<const unsigned char*>(plain), size, out, out + size);
    if (!ok)
        blob.clear();
    return ok;
}

bool unprotect_bytes(const void* blob, std::size_t size, std::vector<unsigned char>& plain) {
    if (!is_protected_blob(blob, size))
        return false;
    Cleansed k;
    if (!user_key(k.key))
        return false;
    auto bytes = static_cast<const unsigned char*>(blob);
    const unsigned char* nonce = bytes + sizeof kMagic;
    const unsigned char* cipher = nonce + kNonceSize;
    std::size_t cipher_size = size - kOverhead;
    const unsigned char* tag = cipher + cipher_size;
    plain.assign(cipher_size, 0);
    SealingCipher opener(k.key, nonce);
    const bool ok = opener.open(cipher, cipher_size, tag, plain.data());
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        plain.clear();
    }
    return ok;
}

int reg_set_protected_text(reg_key* key, const char16_t* name, std::u16string_view text) {
    if (!key)
        return REG_INVALID;
    std::u16string with_nul(text);
    with_nul.push_back(u'\0');
    std::vector<unsigned char> blob;
    bool sealed = protect_bytes(with_nul.data(), with_nul.size() * sizeof(char16_t), blob);
    OPENSSL_cleanse(with_nul.data(), with_nul.size() * sizeof(char16_t));
    // Without a usable key the password is not stored at all rather than in the clear.
    if (!sealed)
        return REG_STORE_ERROR;
    return reg_set_value(key, name, REG_BINARY, blob.data(),
                         static_cast<std::uint32_t>(blob.size()));
}

int reg_query_protected_text(reg_key* key, const char16_t* name, char16_t* buffer,
                             std::uint32_t* size) {
    if (!key || !buffer || !size)
        return REG_INVALID;
    std::uint32_t type = 0;
    std::uint32_t length = 0;
    int rc = reg_query_value(key, name, &type, nullptr, &length);
    if (rc != REG_OK)
        return rc;
    if (type == REG_SZ)
        return reg_query_value(key, name, nullptr, buffer, size);
    if (type != REG_BINARY)
        return REG_STORE_ERROR;
    std::vector<unsigned char> stored(length);
    rc = reg_query_value(key, name, nullptr, stored.data(), &length);
    if (rc != REG_OK)
        return rc;
    std::vector<unsigned char> plain;
    if (!unprotect_bytes(stored.data(), length, plain))
        return REG_STORE_ERROR;
    std::uint32_t capacity = *size;
    *size = static_cast<std::uint32_t>(plain.size());
    if (plain.size() > capacity)
        rc = REG_MORE_DATA;
    else if (!plain.empty())
        std::memcpy(buffer, plain.data(), plain.size());
    OPENSSL_cleanse(plain.data(), plain.size());
    return rc;
}

std::string protect_key_path() {
    return key_path();
}

bool protect_key_refused() {
    const std::string path = key_path();
    struct stat st {};
    Cleansed k;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && !read_key(path, k.key);
}

std::vector<std::u16string> reg_unopenable_secrets(reg_key* key) {
    std::vector<std::u16string> names, unopenable;
    if (reg_value_names(key, &names) != REG_OK)
        return unopenable;
    for (const std::u16string& name : names) {
        std::uint32_t type = 0, length = 0;
        if (reg_query_value(key, name.c_str(), &type, nullptr, &length) != REG_OK ||
            type != REG_BINARY)
            continue;
        std::vector<unsigned char> stored(length), plain;
        if (reg_query_value(key, name.c_str(), nullptr, stored.data(), &length) != REG_OK ||
            !is_protected_blob(stored.data(), length))
            continue;
        if (!unprotect_bytes(stored.data(), length, plain))
            unopenable.push_back(name);
        OPENSSL_cleanse(plain.data(), plain.size());
    }
    return unopenable;
}
