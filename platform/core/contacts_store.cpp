/*
 * Keeps a descriptor on the contacts folder beneath the device folder and hands out card files by
 * inode number. contacts_store_open opens the folder once; contacts_store_list reads it through a
 * second descriptor and opens each candidate beneath the stored one; contacts_store_read lists
 * again on each call and checks the inode on the file it opens before contact_read_fd does the
 * bounded read and parse. A store whose descriptor is -1 lists nothing and reads as not_found.
 */
#include "platform/core/contacts_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/device_folder.h"
#include "platform/core/open_beneath.h"

// Owns dirfd: only contacts_store_close closes it, and only when it is 0 or more.
struct contacts_store_rec {
    int dirfd = -1; // -1: an empty store
};

namespace {

bool is_card_name(std::string_view name) {
    // A name of four bytes or fewer has no stem before the extension, so ".vcf" alone is refused,
    // as is any name starting with a dot, "." and ".." included. Only three spellings count:
    // "a.VCF" passes, "a.vCf" does not.
    if (name.size() <= 4 || name.front() == '.')
        return false;
    std::string_view ext = name.substr(name.size() - 4);
    return ext == ".vcf" || ext == ".VCF" || ext == ".Vcf";
}

// Opens one entry of the folder for reading, never blocking on a fifo.
int open_card(int dirfd, const std::string& name) {
    return open_beneath(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
}

} // namespace

contacts_store contacts_store_open(contacts_open_status* status, std::string_view device_folder) {
    auto* store = new contacts_store_rec;
    contacts_open_status result = contacts_open_status::ok;
    // Checked first so that a missing device gives no_device, since device_open would report it as
    // ENOENT, which here means an empty store.
    if (device_root().empty()) {
        result = contacts_open_status::no_device;
    } else {
        store->dirfd = device_open(device_folder, O_RDONLY | O_DIRECTORY);
        if (store->dirfd < 0 && errno != ENOENT)
            result = contacts_open_status::unavailable;
    }
    if (status)
        *status = result;
    return store;
}

void contacts_store_close(contacts_store store) {
    if (!store)
        return;
    if (store->dirfd >= 0)
        ::close(store->dirfd);
    delete store;
}

std::vector<contact_entry> contacts_store_list(contacts_store store) {
    std::vector<contact_entry> entries;
    if (!store || store->dirfd < 0)
        return entries;
    // A descriptor of its own for the listing, so that reading the folder
    // does not move the store's.
    int listFd = ::openat(store->dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success fdopendir takes over listFd and closedir below closes it; only when it fails must
    // listFd be closed here.
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return entries;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (!is_card_name(name))
            continue;
        // Opened as a read would open it, so a link leading out of the store
        // is not listed either.
        int fd = open_card(store->dirfd, name);
        struct stat st {};
        // The inode comes from the opened file, not from the directory entry, so it is the same
        // number contacts_store_read checks after its own open.
        bool card = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (fd >= 0)
            ::close(fd);
        if (card)
            entries.push_back({static_cast<contact_id>(st.st_ino), name});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const contact_entry& a, const contact_entry& b) { return a.file < b.file; });
    return entries;
}

contact_read contacts_store_read(contacts_store store, contact_id id) {
    contact_read result;
    // No id is cached, so a null or empty store, or an unknown id, ends with the default status
    // not_found.
    for (const contact_entry& entry : contacts_store_list(store)) {
        if (entry.id != id)
            continue;
        int fd = open_card(store->dirfd, entry.file);
        if (fd < 0) {
            result.status = contact_read_status::unreadable;
            return result;
        }
        // The file read must be the one listed, not one renamed over it since.
        struct stat st {};
        // A mismatch skips to the next listed entry rather than failing; if none matches, the
        // result stays not_found.
        if (::fstat(fd, &st) != 0 || static_cast<contact_id>(st.st_ino) != id) {
            ::close(fd);
            continue;
        }
        result = contact_read_fd(fd);
        ::close(fd);
        return result;
    }
    return result;
}

contact_read contact_read_fd(int fd) {
    contact_read result;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.status = contact_read_status::unreadable;
        return result;
    }
    // Refused before any byte is read; a file of exactly VCARD_MAX_FILE_BYTES is still accepted.
    if (static_cast<std::size_t>(st.st_size) > VCARD_MAX_FILE_BYTES) {
        result.status = contact_read_status::too_large;
        return result;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.status = contact_read_status::unreadable;
            return result;
        }
        // The file may have grown since it was measured.
        if (text.size() + static_cast<std::size_t>(n) > VCARD_MAX_FILE_BYTES) {
            result.status = contact_read_status::too_large;
            return result;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    result.cards = vcard_parse(text);
    // Any parse status other than ok becomes damaged, and the parsed cards stay in result.cards.
    result.status = result.cards.status == vcard_status::ok ? contact_read_status::ok
                                                            : contact_read_status::damaged;
    return result;
}
