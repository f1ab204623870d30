/*
 * Keeps one PEM file per host in the trust folder. trust_store_file_name turns the host into a
 * flat file name, trust_folder_open opens (and with create, makes) the folder, and read and write
 * resolve that name beneath the open folder with open_beneath. Writing first checks that the PEM
 * parses as a certificate, then writes a unique dot-prefixed temporary file, syncs it, renames it
 * over the final name and syncs the folder. Reading accepts only a regular file of at most
 * kMaxFile bytes, and any failure yields an empty string.
 */
#include "platform/net/trust_store.h"

#include "platform/core/device_location.h"
#include "platform/core/open_beneath.h"
#include "platform/net/secure_socket.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>

namespace {

// Longest kept prefix of the cleaned host; a longer host is cut here, and because the result then
// differs from the host it gets the hash suffix.
constexpr std::size_t kMaxNamePart = 64;
constexpr off_t kMaxFile = 1 << 20;

// First 8 bytes of the SHA-256 of text as 16 lowercase hex digits, or "0" when the digest fails;
// it tells apart hosts that clean to the same name.
std::string short_hash(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return "0";
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < 8 && i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// Opens `relative` (parts joined by '/') beneath root, making the last part
// when asked and missing.
int open_or_make(int root, const std::string& relative, bool create) {
    int fd = open_beneath(root, relative, O_RDONLY | O_DIRECTORY, 0);
    // A folder is made only when it is missing and create is set; success and any other error
    // return as they are, with errno from open_beneath.
    if (fd >= 0 || !create || errno != ENOENT)
        return fd;
    std::size_t slash = relative.rfind('/');
    int parent = slash == std::string::npos
                     ? ::dup(root)
                     : open_beneath(root, relative.substr(0, slash), O_RDONLY | O_DIRECTORY, 0);
    if (parent < 0)
        return -1;
    std::string last = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // EEXIST counts as success, so a folder that someone else made in the meantime is simply
    // opened.
    if (::mkdirat(parent, last.c_str(), 0700) != 0 && errno != EEXIST) {
        ::close(parent);
        return -1;
    }
    fd = open_beneath(parent, last, O_RDONLY | O_DIRECTORY, 0);
    int saved = errno;
    ::close(parent);
    errno = saved;
    return fd;
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // Interrupted writes are retried, and a zero-byte write counts as failure so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int trust_folder_open(const std::string& folder, bool create) {
    if (folder.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::string device = device_location();
    // Only a path strictly inside the device folder is opened relative to it: with device "/d",
    // "/d/trust" resolves "trust" beneath "/d", while "/d" itself or "/dx" take the plain path
    // below.
    if (!device.empty() && folder.size() > device.size() + 1 &&
        folder.compare(0, device.size(), device) == 0 && folder[device.size()] == '/') {
        int root = ::open(device.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return -1;
        int fd = open_or_make(root, folder.substr(device.size() + 1), create);
        int saved = errno;
        ::close(root);
        errno = saved;
        return fd;
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && create && errno == ENOENT && ::mkdir(folder.c_str(), 0700) == 0)
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

std::string trust_store_file_name(const std::string& host) {
    if (host.empty())
        return {};
    // Host names are the same in any case: one file for all spellings.
    std::string lower;
    for (unsigned char c : host)
        lower += static_cast<char>(std::tolower(c));
    std::string name;
    for (unsigned char c : lower) {
        if (name.size() == kMaxNamePart)
            break;
        // A dot is kept only after the first kept character, so the name never starts with '.'.
        // E.g. "../x" becomes "_._x", which differs from the host and so gets "-" plus the hash.
        bool plain = std::isalnum(c) || c == '-' || c == '_' || (c == '.' && !name.empty());
        name += plain && c < 0x80 ? static_cast<char>(c) : '_';
    }
    if (name != lower)
        name += "-" + short_hash(lower);
    return "host-" + name + ".pem";
}

std::string trust_store_read(const std::string& host) {
    std::string name = trust_store_file_name(host);
    if (name.empty())
        return {};
    int dir = trust_folder_open(secure_socket_trust_folder(), false);
    if (dir < 0)
        return {};
    // O_NONBLOCK keeps the open of a FIFO from hanging; fstat below then rejects anything that is
    // not a regular file.
    int fd = open_beneath(dir, name, O_RDONLY | O_NONBLOCK, 0);
    ::close(dir);
    if (fd < 0)
        return {};
    std::string text;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFile) {
        char buffer[8192];
        ssize_t n;
        // The size check stops reading once more than kMaxFile bytes have arrived, in case the
        // file grew after fstat.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= std::size_t(kMaxFile))
            text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool trust_store_write(const std::string& host, const std::string& pem) {
    std::string name = trust_store_file_name(host);
    secure_certificate facts;
    // The PEM is parsed before the folder is touched, so text that holds no certificate never
    // reaches the disk.
    if (name.empty() || !secure_certificate_from_pem(pem, &facts))
        return false;
    int dir = trust_folder_open(secure_socket_trust_folder(), true);
    if (dir < 0)
        return false;
    // A fresh name beside the final one, renamed over it once complete.
    static std::atomic<unsigned> counter{0};
    std::string temporary =
        "." + name + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_EXCL, together with the pid and counter in the name, keeps concurrent writers from sharing
    // a temporary file.
    int fd = open_beneath(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    // fsync runs before the rename so that after a crash the final name does not point at
    // unwritten data.
    bool written = fd >= 0 && write_all(fd, pem) && ::fsync(fd) == 0;
    if (fd >= 0)
        written = ::close(fd) == 0 && written;
    if (written)
        written = ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
    // The temporary file exists only if it was opened, so only then is it removed.
    if (!written && fd >= 0)
        ::unlinkat(dir, temporary.c_str(), 0);
    if (written)
        ::fsync(dir);
    ::close(dir);
    return written;
}
