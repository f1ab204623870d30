#pragma once
// The contacts store: the folder of contact cards that desktop address-book
// tools keep in sync, one card per ".vcf" file, by default "Contacts" in
// the device folder. The folder is opened beneath the device folder and
// every card beneath the folder, so a link cannot bring in a file from
// elsewhere.
//
// A contact is named by the inode number of its file: it stays the same
// while the file is rewritten in place or renamed inside the store, which
// is what a selection made a moment earlier needs. The number is checked
// again on the opened file, so a file renamed over the listed one is not
// read in its place; a fifo never blocks a read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/vcard.h"

typedef uint64_t contact_id;

inline constexpr std::string_view CONTACTS_FOLDER = "Contacts";

struct contact_entry {
    contact_id id = 0;
    std::string file; // the name inside the folder
};

enum class contacts_open_status {
    ok,          // also for a device without a contacts folder: an empty store
    no_device,   // the device folder cannot be had
    unavailable, // the folder is there but cannot be opened (not a folder,
                 // refused, or leading out of the device folder)
};

struct contacts_store_rec;
typedef contacts_store_rec* contacts_store;

// Never null; *status says whether the store can be used.
contacts_store contacts_store_open(contacts_open_status* status,
                                   std::string_view device_folder = CONTACTS_FOLDER);
void contacts_store_close(contacts_store store);

// Every ".vcf" regular file of the store that opens beneath it, sorted by
// name.
std::vector<contact_entry> contacts_store_list(contacts_store store);

enum class contact_read_status {
    ok,
    not_found,  // no card file with that id
    unreadable, // not a regular file, or reading failed
    too_large,  // beyond VCARD_MAX_FILE_BYTES
    damaged,    // see cards.status
};

struct contact_read {
    contact_read_status status = contact_read_status::not_found;
    vcard_result cards;
};

contact_read contacts_store_read(contacts_store store, contact_id id);

// Reads and parses an open file (a card handed to a command). The
// descriptor stays the caller's.
contact_read contact_read_fd(int fd);
