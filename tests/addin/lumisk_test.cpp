// The add-in library as the address book uses it: loaded with dlopen, its
// command called with ids of the contacts store, the program replaced by a
// stand-in that records its arguments.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "addin/recorded_program.h"
#include "platform/core/contacts_store.h"
#include "platform/core/temp_device.h"
#include "platform/window/window.h"

namespace fs = std::filesystem;

namespace {

using PimCommand = int (*)(WindowHandle, int, unsigned int, const contact_id*, void*);

// Compared in full, so any wording change breaks the test.
const std::u16string kEmail3Text = u"Unable to message contact. The Email3 field must contain a "
                                   u"valid Jabber ID for the contact.";

// A 4.0 card with a name; each body line must end in CRLF.
std::string card(const std::string& body) {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Someone\r\n" + body + "END:VCARD\r\n";
}

// Only the third EMAIL varies, since that is the address the command uses.
std::string three_addresses(const std::string& third) {
    return card("EMAIL:first@mail.example\r\nEMAIL:second@mail.example\r\nEMAIL:" + third + "\r\n");
}

class LumiskTest : public ::testing::Test {
  protected:
    // Loaded once for the suite. RTLD_NOW resolves every symbol at load time, so a missing one
    // fails here; RTLD_LOCAL keeps the library's symbols private. dlerror explains a failed load.
    static void SetUpTestSuite() {
        wnd_init();
        library_ = dlopen(LUMISK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        command_ = reinterpret_cast<PimCommand>(dlsym(library_, "CePimCommand"));
        ASSERT_NE(command_, nullptr);
    }

    void SetUp() override {
        // A failed ASSERT in SetUpTestSuite only leaves that function, so each test checks again
        // rather than call a null pointer.
        ASSERT_NE(command_, nullptr);
        // Cards are written in this Contacts folder; one test replaces it with a file so that the
        // store cannot be opened.
        contacts_ = device_.dir() + "/Contacts";
        fs::create_directories(contacts_);
        // The whole box is recorded, so text, caption, owner and flags can be checked; the reply
        // is answer_, which a test may change.
        msgbox_set_hook([this](const MessageBoxInfo& box) {
            std::lock_guard<std::mutex> lock(boxesLock_);
            boxes_.push_back(box);
            return answer_;
        });
    }
    void TearDown() override { msgbox_set_hook(nullptr); }

    // The id is the inode number of the written file, so removing the file leaves an id that names
    // nothing.
    contact_id add(const std::string& name, const std::string& text) {
        std::string path = contacts_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return contact_id(st.st_ino);
    }
    // Calls the command with no window and a zero second argument; an empty list passes a count of
    // 0.
    int run(std::vector<contact_id> ids) {
        return command_(nullptr, 0, unsigned(ids.size()), ids.data(), nullptr);
    }
    std::vector<MessageBoxInfo> boxes() {
        std::lock_guard<std::mutex> lock(boxesLock_);
        return boxes_;
    }

    // Static members are shared by every test in the suite, so the library is opened only once.
    static inline void* library_ = nullptr;
    static inline PimCommand command_ = nullptr;
    TempDevice device_;
    RecordedProgram program_{device_.base()};
    std::string contacts_;
    std::mutex boxesLock_;
    std::vector<MessageBoxInfo> boxes_;
    // Default reply, changed only by the store test.
    int answer_ = IDOK;
};

using Args = std::vector<std::string>;

TEST_F(LumiskTest, StartsTheProgramWithTheContactsJabberId) {
    const struct {
        const char* what;
        std::string card;
        std::string jid;
    } cases[] = {
        {"the third address", three_addresses("alice@example.org"), "alice@example.org"},
        {"an xmpp address when there is no third",
         card("EMAIL:only@mail.example\r\nIMPP:xmpp:bob@example.org\r\n"), "bob@example.org"},
        {"a resource with a blank and a dash", three_addresses("carol@example.org/home-office pc"),
         "carol@example.org/home-office pc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the earlier start, so the arguments checked come from this run.
        program_.forget();
        contact_id id = add("contact.vcf", c.card);
        EXPECT_EQ(run({id}), 0);
        std::optional<Args> args = program_.arguments();
        ASSERT_TRUE(args.has_value()) << "the program was not started";
        EXPECT_EQ(*args, (Args{"-cw", c.jid}));
        // Removed so that the next case writes a fresh card.
        fs::remove(contacts_ + "/contact.vcf");
    }
    EXPECT_TRUE(boxes().empty());
}

// Each refused address still makes the command return 0, after exactly one box with the exact text
// and caption, no owner, and OK and Cancel buttons. MB_TYPEMASK keeps only the button bits.
TEST_F(LumiskTest, NoUsableAddressShowsTheEmail3MessageAndStartsNothing) {
    const struct {
        const char* what;
        std::string card;
    } cases[] = {
        {"two addresses only", card("EMAIL:1@mail.example\r\nEMAIL:2@mail.example\r\n")},
        {"an empty third address", three_addresses("")},
        {"no address at all", card("TEL:123\r\n")},
        {"a text with blanks", three_addresses("call me maybe")},
        {"an address with a port", three_addresses("alice@example.org:5222")},
        {"a quote that would end the option",
         three_addresses("alice@example.org/\" -cw \"eve@example.org")},
        {"a mail URI", three_addresses("mailto:alice@example.org")},
        {"a name with a broken byte",
         card("EMAIL:1\r\nEMAIL:2\r\nEMAIL:al\xFFice@example.org\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(boxesLock_);
            boxes_.clear();
        }
        contact_id id = add("contact.vcf", c.card);
        EXPECT_EQ(run({id}), 0);
        std::vector<MessageBoxInfo> shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, kEmail3Text);
        EXPECT_EQ(shown[0].caption, u"Palavero");
        EXPECT_EQ(shown[0].owner, nullptr);
        EXPECT_EQ(shown[0].flags & MB_TYPEMASK, uint32_t(MB_OKCANCEL));
        fs::remove(contacts_ + "/contact.vcf");
    }
    EXPECT_FALSE(program_.started());
}

// Only the first id counts, so Bob is chosen over Alice.
TEST_F(LumiskTest, OnlyTheFirstSelectedContactCounts) {
    contact_id alice = add("alice.vcf", three_addresses("alice@example.org"));
    contact_id bob = add("bob.vcf", three_addresses("bob@example.org"));
    EXPECT_EQ(run({bob, alice}), 0);
    std::optional<Args> args = program_.arguments();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (Args{"-cw", "bob@example.org"}));

    // A first contact that is gone ends the command; the next is not tried.
    program_.forget();
    contact_id gone = add("gone.vcf", three_addresses("gone@example.org"));
    // The file is removed after its id is taken, so the first id names no card; the command
    // returns 0, shows nothing and does not try Alice.
    fs::remove(contacts_ + "/gone.vcf");
    EXPECT_EQ(run({gone, alice}), 0);
    EXPECT_FALSE(program_.started());
    EXPECT_TRUE(boxes().empty());
}

// Cases: a card without END, binary bytes, and a 10 MiB line. Each returns 0 with no box, as does
// an empty selection.
TEST_F(LumiskTest, ACardThatCannotBeReadEndsTheCommandSilently) {
    const std::string cases[] = {
        "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:1\r\nEMAIL:2\r\nEMAIL:alice@example.org\r\n",
        std::string("\x89PNG\r\n\x1a\n\0\0", 10),
        "BEGIN:VCARD\r\nPHOTO:" + std::string(10u << 20, 'A') + "\r\nEND:VCARD\r\n",
    };
    for (const std::string& text : cases) {
        contact_id id = add("damaged.vcf", text);
        EXPECT_EQ(run({id}), 0);
        fs::remove(contacts_ + "/damaged.vcf");
    }
    EXPECT_EQ(run({}), 0) << "nothing selected";
    EXPECT_FALSE(program_.started());
    EXPECT_TRUE(boxes().empty());
}

TEST_F(LumiskTest, AStoreThatCannotBeOpenedIsToldTwiceAndTheAnswerReturned) {
    // A plain file now stands where the Contacts folder was.
    fs::remove(contacts_);
    std::ofstream(contacts_) << "a file where the folder should be";
    contact_id id = 1;
    // Both replies are tried. The command returns whatever the user answered: IDOK in the first
    // round, IDCANCEL in the second.
    for (int answer : {IDOK, IDCANCEL}) {
        {
            std::lock_guard<std::mutex> lock(boxesLock_);
            boxes_.clear();
        }
        answer_ = answer;
        EXPECT_EQ(command_(nullptr, 0, 1, &id, nullptr), answer);
        std::vector<MessageBoxInfo> shown = boxes();
        // Two boxes in this order: the store message, then the launch message.
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text, u"POOM Login Failed. Please reinstall POOM.");
        EXPECT_EQ(shown[1].text, u"Unable to launch Palavero");
        for (const MessageBoxInfo& box : shown) {
            EXPECT_EQ(box.caption, u"Palavero");
            EXPECT_EQ(box.flags & MB_TYPEMASK, uint32_t(MB_OKCANCEL));
        }
    }
    EXPECT_FALSE(program_.started());
}

TEST(LumiskLibrary, ExportsTheCommandAndNothingElse) {
    // nm -D --defined-only lists the symbols the library defines for dynamic linking.
    std::string command = std::string("nm -D --defined-only '") + LUMISK_LIBRARY + "'";
    std::FILE* nm = ::popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The name is the last field; if a line had no blank, rfind would return npos, and npos +
        // 1 wraps to 0, keeping the whole line.
        symbols.push_back(text.substr(text.rfind(' ') + 1));
    }
    // A zero status means nm itself succeeded, so an empty list cannot pass unnoticed.
    EXPECT_EQ(::pclose(nm), 0);
    // Exactly one exported symbol is allowed.
    EXPECT_EQ(symbols, std::vector<std::string>{"CePimCommand"});
}

} // namespace
