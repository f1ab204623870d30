/*
 * Tests how a chat address is chosen from a vCard, which addresses count as usable Jabber IDs, and
 * where the program path comes from. ContactChatAddress takes the third EMAIL in written order;
 * only when that is missing or empty does it fall back to an xmpp IMPP entry, chosen by
 * preference. ChatAddressUsable accepts only plain Jabber IDs up to kMaxChatAddressBytes.
 * PalaveroProgramPath prefers the PALAVERO_PROGRAM variable and otherwise uses the build tree.
 */
#include "addin/contact_address.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "addin/chat_address_check.h"
#include "addin/program_path.h"

namespace {

// Wraps the body in a 3.0 card header and footer, so every body line must end in CRLF; a failed
// parse is reported against the body and yields an empty card.
vcard parse_card(const std::string& body) {
    vcard_result r = vcard_parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:X\r\n" + body + "END:VCARD\r\n");
    EXPECT_EQ(r.status, vcard_status::ok) << body;
    return r.cards.empty() ? vcard{} : r.cards.front();
}

TEST(ContactChatAddress, TheThirdEmailElseThePreferredXmppAddress) {
    const struct {
        const char* what;
        std::string body;
        std::string address;
    } cases[] = {
        {"the third of three", "EMAIL:1@a.org\r\nEMAIL:2@a.org\r\nEMAIL:3@a.org\r\n", "3@a.org"},
        {"written order, not preference or type",
         "EMAIL;TYPE=pref:1@a.org\r\nTEL:1\r\nitem1.EMAIL;TYPE=work:2@a.org\r\n"
         "EMAIL;PREF=1:3@a.org\r\nEMAIL:4@a.org\r\n",
         "3@a.org"},
        {"blanks around it go", "EMAIL:1\r\nEMAIL:2\r\nEMAIL:  3@a.org \r\n", "3@a.org"},
        {"escapes resolved", "EMAIL:1\r\nEMAIL:2\r\nEMAIL:a\\,b@a.org\r\n", "a,b@a.org"},
        {"two addresses and no IMPP", "EMAIL:1@a.org\r\nEMAIL:2@a.org\r\n", ""},
        {"IMPP when there is no third", "EMAIL:1@a.org\r\nIMPP:xmpp:ann@a.org\r\n", "ann@a.org"},
        {"IMPP when the third is empty",
         "EMAIL:1@a.org\r\nEMAIL:2@a.org\r\nEMAIL:\r\nIMPP:xmpp:ann@a.org\r\n", "ann@a.org"},
        {"the third wins over IMPP", "EMAIL:1\r\nEMAIL:2\r\nEMAIL:3@a.org\r\nIMPP:xmpp:x@a.org\r\n",
         "3@a.org"},
        {"other schemes are no Jabber ID", "IMPP:sip:ann@a.org\r\nIMPP:aim:ann\r\n", ""},
        {"the first xmpp entry",
         "IMPP:sip:s@a.org\r\nIMPP:xmpp:one@a.org\r\nIMPP:xmpp:two@a.org\r\n", "one@a.org"},
        {"the lowest PREF", "IMPP;PREF=50:xmpp:one@a.org\r\nIMPP;PREF=2:xmpp:two@a.org\r\n",
         "two@a.org"},
        {"3.0's TYPE=pref", "IMPP:xmpp:one@a.org\r\nIMPP;TYPE=home,pref:xmpp:two@a.org\r\n",
         "two@a.org"},
        {"scheme in any case, query cut", "IMPP:XMPP:Bob@a.org?message;body=hi\r\n", "Bob@a.org"},
        {"percent-decoded", "IMPP:xmpp:ann%40a.org/ph%C3%B6ne\r\n", "ann@a.org/ph\xC3\xB6ne"},
        {"an authority names the account, not the peer", "IMPP:xmpp://me@home.org/peer@a.org#x\r\n",
         "peer@a.org"},
        {"an empty xmpp URI", "IMPP:xmpp:\r\n", ""},
        {"no address at all", "TEL:123\r\n", ""},
    };
    // The case label is printed on failure, so the failing rule can be seen.
    for (const auto& c : cases)
        EXPECT_EQ(ContactChatAddress(parse_card(c.body)), c.address) << c.what;
}

// "a@b/" is 4 bytes, so kMaxChatAddressBytes-4 resource bytes make an address of exactly the
// limit, which passes, and one byte more fails. Quotes, a leading dash, line breaks, DEL and
// non-ASCII bytes are all refused.
TEST(ChatAddressUsable, JabberIdsThatSurviveTheCommandLine) {
    const struct {
        std::string address;
        bool usable;
    } cases[] = {
        {"alice@example.org", true},
        {"Alice@Example.ORG", true},
        {"example.org", true},
        {"alice@example.org/Home Office", true},
        {"alice@example.org/with-dash", true},
        {"a@b/" + std::string(kMaxChatAddressBytes - 4, 'r'), true},
        {"a@b/" + std::string(kMaxChatAddressBytes - 3, 'r'), false},
        {"", false},
        {"not a jid", false},
        {"alice@exa mple.org", false},
        {"alice@example_org", false},
        {"alice@", false},
        {"alice@example.org:5222", false},
        {"mailto:alice@example.org", false},
        {"\"alice\"@example.org", false},
        {"alice@example.org/\" -cw \"eve@example.org", false},
        {"-alice@example.org", false},
        {"alice@example.org\n", false},
        {"alice@example.org/\x7f", false},
        {"\xC3\xBC@example.org", false},
        {"alice\xEF\xBF\xBD@example.org", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatAddressUsable(c.address), c.usable) << c.address;
}

TEST(PalaveroProgramPath, ChosenByTheEnvironmentElseTheBuildTree) {
    // The last argument 1 overwrites any value already set.
    setenv("PALAVERO_PROGRAM", "/opt/test/palavero", 1);
    EXPECT_EQ(PalaveroProgramPath(), "/opt/test/palavero");
    // Unsetting both tests the fallback and leaves the environment without the variable for later
    // tests.
    unsetenv("PALAVERO_PROGRAM");
    // This test runs from the build tree, where no palavero sits beside it.
    EXPECT_EQ(PalaveroProgramPath(), std::string(PALAVERO_BINARY_DIR_FOR_TEST) + "/app/palavero");
}

} // namespace
