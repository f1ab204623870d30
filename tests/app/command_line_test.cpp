// The command line: which chats a text opens, and how the shell's arguments
// become that text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

struct Case {
    const char* text;
    std::vector<std::string> jids;
};

TEST(CommandLine, ChatJidsFollowTheOptionRules) {
    const Case cases[] = {
        {"", {}},
        {"-cw \"alice@example.org\"", {"alice@example.org"}},
        {"-cw alice@example.org", {}},                       // not quoted
        {"-cw \"\"", {}},                                    // empty
        {"-cw", {}},                                         // no blank, no Jabber ID
        {"-cw \"alice@example.org", {}},                     // no closing quote
        {"-cwx \"alice@example.org\"", {}},                  // another name
        {"-x -cw \"bob@example.org\"", {"bob@example.org"}}, // other option skipped
        {"palavero.exe -cw \"bob@example.org\"", {"bob@example.org"}},
        {"-cw  \"bob@example.org\"", {"bob@example.org"}}, // two blanks
        {"-cw \"bob@example.org/Home Office\"", {"bob@example.org/Home Office"}},
        {"-cw \"a@x\" -cw \"b@y\"", {"a@x", "b@y"}},
        // A "-" inside the quotes starts another option name, which is skipped.
        {"-cw \"jo-anne@example.org\"", {"jo-anne@example.org"}},
        // The Jabber ID is taken from the first quotes after the option's blank,
        // wherever they are.
        {"-cw x \"c@z\"", {"c@z"}},
        {"-cw -cw \"d@z\"", {"d@z", "d@z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ChatJidsInCommandLine(c.text), c.jids);
    }
}

TEST(CommandLine, AnyLengthOrContentIsReadSafely) {
    // Many options and no quotes, then one quote far away: each Jabber ID is
    // the text between the first two quotes after its option.
    std::string many;
    for (int i = 0; i < 25000; ++i)
        many += "-cw ";
    EXPECT_TRUE(ChatJidsInCommandLine(many).empty());
    EXPECT_EQ(ChatJidsInCommandLine(many + "\"far@away\"").size(), 25000u);

    std::mt19937 random(7);
    std::string junk(100 * 1024, '\0');
    for (char& c : junk)
        c = static_cast<char>(random() % 256);
    junk += " -cw \"last@example.org\"";
    const std::vector<std::string> jids = ChatJidsInCommandLine(junk);
    for (const std::string& jid : jids) {
        EXPECT_FALSE(jid.empty());
        EXPECT_EQ(jid.find('"'), std::string::npos);
    }
}

TEST(CommandLine, ShellArgumentsBecomeTheQuotedForm) {
    const char* argv[] = {"palavero", "-cw", "alice@example.org", "-x", nullptr};
    const std::string line = CommandLineFromArguments(4, argv);
    EXPECT_EQ(line, "-cw \"alice@example.org\" -x");
    EXPECT_EQ(ChatJidsInCommandLine(line), std::vector<std::string>{"alice@example.org"});
    // A command line passed whole, as another program may, stays as it is.
    const char* whole[] = {"palavero", "-cw \"bob@example.org\"", nullptr};
    EXPECT_EQ(ChatJidsInCommandLine(CommandLineFromArguments(2, whole)),
              std::vector<std::string>{"bob@example.org"});
    EXPECT_EQ(CommandLineFromArguments(1, argv), "");
}

} // namespace
