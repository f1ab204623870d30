// The command line: which chats a text opens, and how the shell's arguments
// become that text.
#include <gtest/gtest.h>

#include <optional>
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
        // A "-" inside quotes starts no option.
        {"-cw \"jo-anne@example.org\"", {"jo-anne@example.org"}},
        {"-cw \"x -cw \" \"bob@example.org\"", {"x -cw "}},
        {"\"-cw \" -cw \"bob@example.org\"", {"bob@example.org"}},
        {"\"-cw \"bob@example.org\"", {}}, // the quote left open hides the rest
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
    EXPECT_EQ(CommandLineFromArguments(1, argv), "");
}

struct ArgumentsCase {
    std::vector<const char*> args; // after the program's name
    std::vector<std::string> jids; // what the running instance reads
};

// Whatever an argument holds, it stays that one argument through the text
// form: it never becomes an option, a second address, or part of another.
TEST(CommandLine, EveryArgumentStaysOneArgument) {
    const std::string quoted = std::string("a") + kQuoteStandIn + "b@localhost";
    const ArgumentsCase cases[] = {
        {{"-cw", "x\" -cw \"bob@localhost"},
         {std::string("x") + kQuoteStandIn + " -cw " + kQuoteStandIn + "bob@localhost"}},
        {{"-cw", "a\"b@localhost"}, {quoted}},
        {{"-cw", "x -cw "}, {"x -cw "}},
        {{"x -cw ", "\"bob@localhost\""}, {}},
        {{"-x \"", "-cw", "bob@localhost"}, {"bob@localhost"}}, // no quote left open
        {{"-cw \"bob@localhost\""}, {}},                        // a whole command line is one value
        {{"-cw", "-cw", "bob@localhost"}, {"-cw"}}, // the address after -cw, whatever it is
        {{"-cw", "xmpp:carol@example.org"}, {"carol@example.org"}},
        {{"-cw", "xmpp:%22@x"}, {"xmpp:%22@x"}}, // no Jabber ID: refused there
        {{"-cw", "jo-anne@example.org/Home -cw Office"}, {"jo-anne@example.org/Home -cw Office"}},
        {{"-cw", ""}, {}},
        {{"-cw"}, {}},
    };
    for (const ArgumentsCase& c : cases) {
        std::vector<const char*> argv{"palavero"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        const std::string line = CommandLineFromArguments(int(argv.size() - 1), argv.data());
        SCOPED_TRACE(line);
        EXPECT_EQ(ChatJidsInCommandLine(line), c.jids);
    }
}

struct LinkCase {
    const char* address;
    const char* jid; // null: no chat
};

TEST(CommandLine, XmppAddressesNameOneValidJabberId) {
    const std::string longLocal(250, 'a');
    const std::string tooLong = "xmpp:" + longLocal + "@x.org";          // 256 bytes
    const std::string justFits = "xmpp:" + longLocal.substr(1) + "@x.o"; // 253 bytes
    const LinkCase cases[] = {
        {"xmpp:alice@example.org", "alice@example.org"},
        {"XMPP:alice@Example.ORG", "alice@example.org"}, // scheme and domain without case
        {"xmpp:alice@example.org?message", "alice@example.org"},
        {"xmpp:alice@example.org?message;body=Hello%20there", "alice@example.org"},
        {"xmpp:alice@example.org?roster;name=Alice", "alice@example.org"},
        {"xmpp:alice@example.org#frag", "alice@example.org"},
        {"xmpp:alice@example.org/Home%20Office", "alice@example.org/Home Office"},
        {"xmpp:jo%2Danne@example.org", "jo-anne@example.org"},
        {"xmpp:J%C3%BCrgen@example.org", "J\xc3\xbcrgen@example.org"},
        {"xmpp://me@my.host/alice@example.org?message", "alice@example.org"},
        {"xmpp:example.org", "example.org"}, // a server's own address
        {justFits.c_str(), justFits.c_str() + 5},
        {tooLong.c_str(), nullptr},
        {"xmpp:", nullptr},
        {"xmpp:?message", nullptr},
        {"xmpp:@example.org", nullptr},
        {"xmpp:alice@", nullptr},
        {"xmpp:alice@exa_mple.org", nullptr},
        {"xmpp:alice@example..org", nullptr},
        {"xmpp:alice@example.org/", nullptr},
        {"xmpp:a@b@example.org", nullptr},
        {"xmpp:alice%40@example.org", nullptr}, // an escaped "@" is still one
        {"xmpp:alice@example.org%2", nullptr},  // broken escape
        {"xmpp:alice@example.org%zz", nullptr},
        {"xmpp:alice@example.org/x%22%20-cw%20%22evil@x", nullptr}, // a quote decoded
        {"xmpp:alice@example.org/a%0Ab", nullptr},                  // a control character
        {"xmpp:alice@example.org/a%00b", nullptr},
        {"xmpp:alice%FF@example.org", nullptr}, // not UTF-8
        {"xmpp://me@my.host", nullptr},         // an account but no target
        {"mailto:alice@example.org", nullptr},
        {"alice@example.org", nullptr},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<std::string> jid = JidFromXmppAddress(c.address);
        if (c.jid) {
            ASSERT_TRUE(jid.has_value());
            EXPECT_EQ(*jid, c.jid);
        } else {
            EXPECT_FALSE(jid.has_value()) << *jid;
        }
    }
}

TEST(CommandLine, AnXmppAddressIsTheSameRequestAsTheOption) {
    const char* argv[] = {"palavero", "xmpp:alice@example.org?message;body=hi", nullptr};
    const std::string line = CommandLineFromArguments(2, argv);
    EXPECT_EQ(line, "-cw \"alice@example.org\"");
    // It survives the hand-over to a running instance, cut as that is.
    EXPECT_EQ(ChatJidsInCommandLine(line.substr(0, kForwardedCommandLineBytes - 1)),
              std::vector<std::string>{"alice@example.org"});
    // A resource with blanks and dashes comes through whole.
    const char* spaced[] = {"palavero", "xmpp:bob@example.org/Home%20-x%20Office", nullptr};
    EXPECT_EQ(ChatJidsInCommandLine(CommandLineFromArguments(2, spaced)),
              std::vector<std::string>{"bob@example.org/Home -x Office"});
    // A bad address is left out; the rest of the command line stays.
    const char* bad[] = {"palavero", "xmpp:%22@x", "-cw", "carol@example.org", nullptr};
    EXPECT_EQ(CommandLineFromArguments(4, bad), "-cw \"carol@example.org\"");
}

} // namespace
