/*
 * Tests the contacts store over a temporary device folder: each test builds a Contacts folder by
 * hand, opens the store, lists or reads cards by id, and closes it. The ids the tests expect are
 * inode numbers taken with stat, which follows links, so a link inside the folder gets the id of
 * the card it leads to. A card renamed over by another file keeps its name but gets a new id.
 * Every store test runs twice, once with the kernel's one-call resolution and once forcing the
 * part-by-part walk, and both must give the same results.
 */
#include "platform/core/contacts_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/device_folder.h"
#include "platform/core/open_beneath.h"
#include "platform/core/temp_device.h"

namespace fs = std::filesystem;

namespace {

// A minimal complete card, used wherever only a valid card matters; its one FN value, Ann, is what
// a good read is checked against.
const std::string kCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n";

// Run with the kernel's one-call resolution and with the walk part by part.
class ContactsStoreTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // Set before anything resolves a path, so the store's own opens in this test use the
        // chosen resolution; TearDown puts the kernel path back for later suites.
        open_beneath_force_walk(GetParam());
        // An empty root means no device folder could be set up, and folder_ would then be a bogus
        // path.
        ASSERT_FALSE(device_root().empty());
        folder_ = device_.dir() + "/Contacts";
    }
    void TearDown() override { open_beneath_force_walk(false); }
    // Only on demand, so a test can also open the store while the folder is missing.
    void make_folder() { fs::create_directories(folder_); }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The id the store should report for a file: its inode number, or 0 when stat fails, for
    // example for a path that no longer exists.
    static contact_id id_of(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? contact_id(st.st_ino) : 0;
    }

    TempDevice device_;
    std::string folder_;
};

// Just the file names in the store's order, so a whole listing is checked in one expectation.
std::vector<std::string> names(const std::vector<contact_entry>& entries) {
    std::vector<std::string> out;
    for (const contact_entry& e : entries)
        out.push_back(e.file);
    return out;
}

TEST_P(ContactsStoreTest, ListsCardFilesThatOpenBeneathTheStore) {
    make_folder();
    std::string b = write("b.vcf", kCard);
    std::string a = write("a.VCF", kCard);
    write("notes.txt", kCard);
    write(".hidden.vcf", kCard);
    fs::create_directory(folder_ + "/folder.vcf");
    // A named pipe with a card's name; it is no regular file and must not be listed.
    ASSERT_EQ(::mkfifo((folder_ + "/pipe.vcf").c_str(), 0600), 0);
    std::ofstream(device_.base() + "/outside.vcf") << kCard;
    fs::create_symlink(device_.base() + "/outside.vcf", folder_ + "/out.vcf");
    // A relative link that stays inside the folder, unlike out.vcf above.
    fs::create_symlink("b.vcf", folder_ + "/same.vcf");

    contacts_open_status status{};
    contacts_store store = contacts_store_open(&status);
    ASSERT_EQ(status, contacts_open_status::ok);
    std::vector<contact_entry> entries = contacts_store_list(store);
    // notes.txt lacks the extension, .hidden.vcf starts with a dot, folder.vcf and pipe.vcf are no
    // regular files and out.vcf leads outside; the rest come sorted by name, and a.VCF shows the
    // extension is matched without regard to case.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"a.VCF", "b.vcf", "same.vcf"}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, id_of(a));
    EXPECT_EQ(entries[1].id, id_of(b));
    EXPECT_EQ(entries[2].id, id_of(b)) << "a link inside names the card it leads to";
    contacts_store_close(store);
}

TEST_P(ContactsStoreTest, ReadsACardByIdAndSaysWhatWentWrong) {
    make_folder();
    std::string good = write("good.vcf", kCard);
    std::string damaged = write("damaged.vcf", "BEGIN:VCARD\r\nFN:x\r\n");
    std::string huge = write("huge.vcf", "");
    // One byte over the limit; truncate makes the file that long without writing any data.
    ASSERT_EQ(::truncate(huge.c_str(), off_t(VCARD_MAX_FILE_BYTES) + 1), 0);
    std::ofstream(device_.base() + "/outside.vcf") << kCard;
    // Taken now so the outside card can be asked for directly by its id.
    contact_id outside = id_of(device_.base() + "/outside.vcf");
    fs::create_symlink(device_.base() + "/outside.vcf", folder_ + "/out.vcf");

    contacts_open_status status{};
    contacts_store store = contacts_store_open(&status);
    contact_read r = contacts_store_read(store, id_of(good));
    ASSERT_EQ(r.status, contact_read_status::ok);
    ASSERT_EQ(r.cards.cards.size(), 1u);
    EXPECT_EQ(r.cards.cards[0].all("FN").at(0)->raw, "Ann");

    r = contacts_store_read(store, id_of(damaged));
    EXPECT_EQ(r.status, contact_read_status::damaged);
    // The card has no END line: the read reports damaged and the parser's own status says why.
    EXPECT_EQ(r.cards.status, vcard_status::no_end);

    EXPECT_EQ(contacts_store_read(store, id_of(huge)).status, contact_read_status::too_large);
    EXPECT_EQ(contacts_store_read(store, outside).status, contact_read_status::not_found)
        << "a card outside the device folder is not reached through a link";

    // A card replaced by another file under the same name is a new contact.
    contact_id old = id_of(good);
    std::string replacement = folder_ + "/replacement";
    std::ofstream(replacement) << kCard;
    // The rename puts the replacement's inode under good.vcf, so the old id matches no file any
    // more although the name is unchanged.
    fs::rename(replacement, good);
    EXPECT_EQ(contacts_store_read(store, old).status, contact_read_status::not_found);
    EXPECT_EQ(contacts_store_read(store, id_of(good)).status, contact_read_status::ok);
    contacts_store_close(store);
}

TEST_P(ContactsStoreTest, AMissingFolderIsAnEmptyStoreAFileInItsPlaceIsUnavailable) {
    contacts_open_status status{};
    contacts_store store = contacts_store_open(&status);
    EXPECT_EQ(status, contacts_open_status::ok);
    EXPECT_TRUE(contacts_store_list(store).empty());
    // Any id is unknown in an empty store; 1 is just some id.
    EXPECT_EQ(contacts_store_read(store, 1).status, contact_read_status::not_found);
    contacts_store_close(store);

    // folder_ now names a regular file, not a folder.
    std::ofstream(folder_) << "not a folder";
    store = contacts_store_open(&status);
    EXPECT_EQ(status, contacts_open_status::unavailable);
    contacts_store_close(store);

    // The file goes so a link can take the folder's name.
    fs::remove(folder_);
    fs::create_directory(device_.base() + "/elsewhere");
    fs::create_symlink(device_.base() + "/elsewhere", folder_);
    store = contacts_store_open(&status);
    EXPECT_EQ(status, contacts_open_status::unavailable) << "a folder outside the device";
    contacts_store_close(store);
}

INSTANTIATE_TEST_SUITE_P(Resolution, ContactsStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "OneCall"; });

// contact_read_fd works on a descriptor already open: a pipe's read end is not a regular file and
// -1 is no descriptor, and both come back unreadable.
TEST(ContactFile, ReadsOnlyRegularFiles) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(contact_read_fd(fds[0]).status, contact_read_status::unreadable);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(contact_read_fd(-1).status, contact_read_status::unreadable);
}

} // namespace
