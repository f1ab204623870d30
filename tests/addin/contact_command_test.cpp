// palavero-contact: in-process for the cases that show a message box (the
// hook answers them), and the built command once as the file manager runs it.
#include "addin/contact_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "addin/recorded_program.h"
#include "platform/core/process.h"
#include "platform/core/temp_device.h"
#include "platform/window/window.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Alice has only e-mail addresses, with her Jabber ID as the third; Bob is a 4.0 card that has
// only an xmpp IMPP entry.
const std::string kAlice = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Alice\r\nEMAIL:a@mail.example\r\n"
                           "EMAIL:b@mail.example\r\nEMAIL:alice@example.org\r\nEND:VCARD\r\n";
const std::string kBob = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob\r\n"
                         "IMPP:xmpp:bob@example.org\r\nEND:VCARD\r\n";

// The hook answers every message box with IDOK and records its text, so nothing waits on a user;
// lock_ guards the list for both the hook and the reads.
class ContactCommandTest : public ::testing::Test {
  protected:
    // The window layer is set up once for the whole suite.
    static void SetUpTestSuite() { wnd_init(); }
    void SetUp() override {
        msgbox_set_hook([this](const MessageBoxInfo& box) {
            std::lock_guard<std::mutex> lock(lock_);
            boxes_.push_back(box.text);
            return IDOK;
        });
    }
    // Clearing the hook matters because the lambda holds this fixture, which no longer exists
    // after the test.
    void TearDown() override { msgbox_set_hook(nullptr); }

    // Binary mode keeps the CRLF line ends exactly as written; the file lands in the temporary
    // device folder.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = device_.base() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Calls the command in-process with an argv ending in a null entry, as a real main would
    // receive.
    int run(const std::string& file) {
        std::string name = "palavero-contact";
        char* argv[] = {name.data(), const_cast<char*>(file.c_str()), nullptr};
        return RunContactCommand(2, argv);
    }
    std::vector<std::u16string> boxes() {
        std::lock_guard<std::mutex> lock(lock_);
        return boxes_;
    }

    // device_ must be declared before program_, because members are built in declaration order and
    // program_ is built from device_.base().
    TempDevice device_;
    RecordedProgram program_{device_.base()};
    std::mutex lock_;
    std::vector<std::u16string> boxes_;
};

// With Bob's card written before Alice's, the command uses Bob: it exits 0, passes "-cw" then his
// address, and shows no box.
TEST_F(ContactCommandTest, TheFirstCardOfAFileIsTheContact) {
    EXPECT_EQ(run(write("two.vcf", kBob + kAlice)), 0);
    std::optional<Args> args = program_.arguments();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (Args{"-cw", "bob@example.org"}));
    EXPECT_TRUE(boxes().empty());
}

// Every case must exit 1 and show exactly one box whose text contains the expected phrase.
TEST_F(ContactCommandTest, ADamagedOrMissingCardIsToldAndStartsNothing) {
    const struct {
        const char* what;
        std::string file;
        std::u16string says;
    } cases[] = {
        {"no file", device_.base() + "/missing.vcf",
         u"Cannot open the contact card " + std::u16string(u"")},
        {"no END", write("noend.vcf", kAlice.substr(0, kAlice.size() - 11)), u"no END:VCARD"},
        {"a 10 MB line",
         write("long.vcf", "BEGIN:VCARD\r\nNOTE:" + std::string(10u << 20, 'x') + "\r\n"),
         u"a line longer than 4 MiB (line 2)"},
        {"a picture", write("picture.vcf", std::string("\x89PNG\r\n\x1a\n\0\0", 10)),
         u"not a text file"},
        {"a folder", device_.base(), u"it is not a readable file"},
        {"an empty file", write("empty.vcf", ""), u"no contact card in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(lock_);
            boxes_.clear();
        }
        EXPECT_EQ(run(c.file), 1);
        std::vector<std::u16string> shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find(c.says), std::u16string::npos);
    }
    // Invalid UTF-8 in the address reads, and is no Jabber ID.
    {
        std::lock_guard<std::mutex> lock(lock_);
        boxes_.clear();
    }
    std::string broken = kAlice;
    // Replacing the "a" of "alice@" with byte 0xC0 makes the third address invalid UTF-8. The file
    // still reads, but the box names the Email3 field.
    broken.replace(broken.find("alice@"), 1, "\xC0");
    EXPECT_EQ(run(write("broken.vcf", broken)), 1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].find(u"Email3"), std::u16string::npos);
    EXPECT_FALSE(program_.started());
}

// Runs the built binary as a separate process, with a blank in the file name; its arguments are
// read through program_.
TEST_F(ContactCommandTest, TheBuiltCommandStartsTheProgram) {
    std::string file = write("alice card.vcf", kAlice);
    pid_t pid = 0;
    ASSERT_TRUE(process_start(CONTACT_COMMAND, {file}, &pid));
    EXPECT_EQ(process_wait(pid), 0);
    std::optional<Args> args = program_.arguments();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (Args{"-cw", "alice@example.org"}));

    // With no file named, the command exits 2.
    ASSERT_TRUE(process_start(CONTACT_COMMAND, {}, &pid));
    EXPECT_EQ(process_wait(pid), 2) << "no file named: usage";
}

} // namespace
