/*
 * Checks the vCard reader through its public calls. vcard_parse turns a text into a result that
 * holds a status, a line number and the cards read so far; each card's all() and each property's
 * text(), raw, group, param() and has_param() expose what was read. Helpers wrap a body in BEGIN,
 * VERSION and END lines and pick out the single card or the first property of a name, so the table
 * cases state only an input and an expected value. Damaged inputs are checked for status, reported
 * line and surviving cards, and vcard_valid_utf8 is checked on its own.
 */
#include "platform/core/vcard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// The body must end each of its own lines, since END follows it directly. For example
// card("FN:x\r\n") gives "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\nEND:VCARD\r\n".
std::string card(const std::string& body, const std::string& version = "3.0") {
    return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + body + "END:VCARD\r\n";
}

// The one card of a text that must read.
vcard only_card(const std::string& text) {
    vcard_result r = vcard_parse(text);
    // EXPECT rather than ASSERT, so the helper can still return a value; a failure names the
    // status text and the line where the reader stopped.
    EXPECT_EQ(r.status, vcard_status::ok) << vcard_status_text(r.status) << " at " << r.line;
    EXPECT_EQ(r.cards.size(), 1u);
    // An empty card is returned when nothing was read, so later lookups find nothing instead of
    // reading an empty vector's front.
    return r.cards.empty() ? vcard{} : r.cards.front();
}

// Yields nullptr when the card has no property of that name, so callers must check before
// dereferencing, as the value loop does with ASSERT_NE.
const vcard_property* first(const vcard& c, const char* name) {
    auto all = c.all(name);
    return all.empty() ? nullptr : all.front();
}

struct ValueCase {
    const char* what;
    std::string body; // the card's lines between VERSION and END
    const char* property;
    std::string text; // text() of its first occurrence
};

// Each case compares text(), the decoded value, not raw. Each fold drops one leading blank or tab,
// quoted-printable and the ISO-8859-1 charset are decoded, backslash escapes are undone, and bytes
// that are not UTF-8 become U+FFFD. In the last case 0xFF, 0xC0 and 0xAF each become one
// replacement, giving three.
TEST(VCardValues, UnfoldingQuotedPrintableAndEscapes) {
    const ValueCase cases[] = {
        {"CRLF and a blank continue the line", "NOTE:abc\r\n def\r\n", "NOTE", "abcdef"},
        {"LF and a tab continue the line", "NOTE:abc\n\tdef\n", "NOTE", "abcdef"},
        {"only the first blank of a fold goes", "NOTE:abc\r\n  def\r\n", "NOTE", "abc def"},
        {"a fold inside a UTF-8 sequence", "NOTE:caf\xC3\r\n \xA9\r\n", "NOTE", "caf\xC3\xA9"},
        {"a fold inside the name", "EM\r\n AIL:a@example.org\r\n", "EMAIL", "a@example.org"},
        {"quoted-printable bytes", "NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9\r\n", "NOTE",
         "caf\xC3\xA9"},
        {"2.1's bare QUOTED-PRINTABLE", "NOTE;QUOTED-PRINTABLE:a=3Db\r\n", "NOTE", "a=b"},
        {"a soft line break joins the next line",
         "NOTE;ENCODING=QUOTED-PRINTABLE:first=\r\nsecond\r\nFN:x\r\n", "NOTE", "firstsecond"},
        {"ISO-8859-1 becomes UTF-8", "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Jos=E9\r\n",
         "FN", "Jos\xC3\xA9"},
        {"a stray equals sign is kept", "NOTE;ENCODING=QUOTED-PRINTABLE:a=zz=1\r\n", "NOTE",
         "a=zz=1"},
        {"decoded bytes that are no UTF-8", "NOTE;ENCODING=QUOTED-PRINTABLE:x=E9y\r\n", "NOTE",
         "x\xEF\xBF\xBDy"},
        {"text escapes", "NOTE:a\\,b\\;c\\nd\\Ne\\\\f\r\n", "NOTE", "a,b;c\nd\ne\\f"},
        {"an unknown escape stays", "NOTE:a\\qb\\\r\n", "NOTE", "a\\qb\\"},
        {"a colon in the value", "URL:http://example.org:80/\r\n", "URL", "http://example.org:80/"},
        {"names in any case", "email;type=INTERNET:x@example.org\r\n", "EMAIL", "x@example.org"},
        {"a group before the name", "item1.EMAIL:g@example.org\r\n", "EMAIL", "g@example.org"},
        {"raw invalid UTF-8 is replaced",
         "FN:a\xFF\xC0\xAF"
         "b\r\n",
         "FN",
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
    };
    // An ASSERT failure ends the whole test, so the cases after a missing property are not run.
    for (const ValueCase& c : cases) {
        vcard v = only_card(card(c.body));
        const vcard_property* p = first(v, c.property);
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(p->text(), c.text) << c.what;
    }
}

// Quotes protect colons, semicolons and commas in a value. Caret escapes ^' ^n ^^ decode to a
// double quote, a newline and a caret. A bare 2.1 parameter such as HOME counts as a TYPE value,
// and repeated TYPE parameters add values just as a comma list does. Names and values match
// regardless of case.
TEST(VCardParameters, QuotedListedEscapedAndBare) {
    vcard v = only_card(card("item2.EMAIL;TYPE=home,pref;X-LABEL=\"a:b;c,d\":h@example.org\r\n"
                             "X-NOTE;X-TITLE=say ^'hi^'^nnow ^^:v\r\n"
                             "TEL;HOME;VOICE:+1 555\r\n"
                             "EMAIL;type=INTERNET;type=WORK:w@example.org\r\n"));
    const vcard_property* home = v.all("EMAIL").at(0);
    EXPECT_EQ(home->group, "item2");
    EXPECT_TRUE(home->has_param("type", "HOME"));
    EXPECT_TRUE(home->has_param("TYPE", "pref"));
    EXPECT_FALSE(home->has_param("TYPE", "work"));
    EXPECT_EQ(home->param("X-LABEL"), "a:b;c,d") << "quotes keep colons, semicolons, commas";
    // raw starts after the colon that ends the parameters, not after the colon inside the quoted
    // X-LABEL.
    EXPECT_EQ(home->raw, "h@example.org");

    EXPECT_EQ(first(v, "X-NOTE")->param("X-TITLE"), "say \"hi\"\nnow ^");

    const vcard_property* tel = first(v, "TEL");
    EXPECT_TRUE(tel->has_param("TYPE", "home"));
    EXPECT_TRUE(tel->has_param("TYPE", "voice"));
    EXPECT_EQ(tel->raw, "+1 555");

    const vcard_property* work = v.all("EMAIL").at(1);
    EXPECT_TRUE(work->has_param("TYPE", "internet"));
    EXPECT_TRUE(work->has_param("TYPE", "work"));
}

// Two cards separated by a blank line, with a UTF-8 byte order mark before the first. The reader
// must skip both, keep each card's own VERSION, and keep the three EMAILs in written order
// although FN and IMPP lie between them.
TEST(VCardCards, VersionsOrderAndSeveralCards) {
    std::string text =
        card("FN:Ann\r\nEMAIL:1@a.org\r\nEMAIL;TYPE=work:2@a.org\r\n"
             "IMPP:xmpp:ann@a.org\r\nEMAIL:3@a.org\r\n",
             "3.0") +
        "\r\n" + card("FN:Bob\r\nEMAIL;PREF=1:1@b.org\r\nIMPP;PREF=1:xmpp:bob@b.org\r\n", "4.0");
    vcard_result r = vcard_parse("\xEF\xBB\xBF" + text);
    ASSERT_EQ(r.status, vcard_status::ok);
    ASSERT_EQ(r.cards.size(), 2u);
    EXPECT_EQ(r.cards[0].version, "3.0");
    EXPECT_EQ(r.cards[1].version, "4.0");
    auto emails = r.cards[0].all("EMAIL");
    ASSERT_EQ(emails.size(), 3u);
    EXPECT_EQ(emails[0]->raw, "1@a.org");
    EXPECT_EQ(emails[1]->raw, "2@a.org");
    EXPECT_EQ(emails[2]->raw, "3@a.org") << "written order, other properties between";
    // The IMPP value holds a colon of its own; only the first colon after the name and parameters
    // splits the line.
    EXPECT_EQ(first(r.cards[1], "IMPP")->raw, "xmpp:bob@b.org");
    EXPECT_EQ(first(r.cards[1], "IMPP")->param("pref"), "1");
}

// A 2.1 AGENT may carry a whole inner card. Its FN and EMAIL must not join the outer card, the
// EMAIL after the inner END still belongs to the outer card, and only one card is returned.
TEST(VCardCards, ANestedCardIsNotTakenForTheContact) {
    vcard v = only_card(card("FN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Secretary\r\n"
                             "EMAIL:s@example.org\r\nEND:VCARD\r\nEMAIL:boss@example.org\r\n",
                             "2.1"));
    ASSERT_EQ(v.all("FN").size(), 1u);
    EXPECT_EQ(v.all("FN")[0]->raw, "Boss");
    ASSERT_EQ(v.all("EMAIL").size(), 1u);
    EXPECT_EQ(v.all("EMAIL")[0]->raw, "boss@example.org");
}

// line is the line where reading stopped, counted from 1, and cardsKept is how many complete cards
// the result still holds.
struct DamagedCase {
    const char* what;
    std::string text;
    vcard_status status;
    std::size_t line;
    std::size_t cardsKept;
};

TEST(VCardDamaged, EachFaultHasItsOutcome) {
    const std::string good = card("FN:Good\r\n");
    // 10u << 20 is 10 MiB of one letter, with no line break.
    const std::string tenMegabytes(10u << 20, 'A');
    std::string manyFolds = "BEGIN:VCARD\r\nPHOTO:";
    for (int i = 0; i < 5000; ++i)
        manyFolds += std::string(1000, 'B') + "\r\n ";
    manyFolds += "\r\nEND:VCARD\r\n";
    std::string manyProperties = "BEGIN:VCARD\r\n";
    for (std::size_t i = 0; i <= VCARD_MAX_PROPERTIES; ++i)
        manyProperties += "X-P:1\r\n";
    manyProperties += "END:VCARD\r\n";
    std::string largeCard = "BEGIN:VCARD\r\n";
    for (int i = 0; i < 9; ++i)
        largeCard += "PHOTO:" + std::string(1u << 20, 'C') + "\r\n";
    largeCard += "END:VCARD\r\n";

    // A missing END keeps the complete card before it (cardsKept 1), but binary content such as a
    // NUL drops even that good card (cardsKept 0).
    const DamagedCase cases[] = {
        {"nothing", "", vcard_status::empty, 0, 0},
        {"blank lines only", "\r\n \r\n\n", vcard_status::empty, 0, 0},
        {"no END", "BEGIN:VCARD\r\nFN:x\r\n", vcard_status::no_end, 2, 0},
        {"no END after a good card", good + "BEGIN:VCARD\r\nFN:y\r\n", vcard_status::no_end, 6, 1},
        {"a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), vcard_status::binary, 3, 0},
        {"a NUL inside a card", good + std::string("BEGIN:VCARD\r\nFN:a\0b\r\n", 21),
         vcard_status::binary, 6, 0},
        {"UTF-16",
         std::string("\xFF\xFE"
                     "B\0E\0",
                     6),
         vcard_status::binary, 1, 0},
        {"plain text", "hello\r\n", vcard_status::no_begin, 1, 0},
        {"another kind of card", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", vcard_status::no_begin, 1,
         0},
        {"a line without a colon", "BEGIN:VCARD\r\nFN:x\r\nrubbish\r\nEND:VCARD\r\n",
         vcard_status::malformed, 3, 0},
        {"an empty name", "BEGIN:VCARD\r\n:x\r\nEND:VCARD\r\n", vcard_status::malformed, 2, 0},
        {"a 10 MB line", "BEGIN:VCARD\r\nPHOTO:" + tenMegabytes + "\r\nEND:VCARD\r\n",
         vcard_status::line_too_long, 2, 0},
        {"a 10 MB line before the first card", tenMegabytes, vcard_status::line_too_long, 1, 0},
        {"a 5 MB line made of folds", manyFolds, vcard_status::line_too_long, 2, 0},
        {"too many properties", manyProperties, vcard_status::too_many_properties,
         VCARD_MAX_PROPERTIES + 2, 0},
        {"a card over 8 MiB", largeCard, vcard_status::card_too_large, 9, 0},
    };
    for (const DamagedCase& c : cases) {
        vcard_result r = vcard_parse(c.text);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << vcard_status_text(r.status);
        EXPECT_EQ(r.line, c.line) << c.what;
        EXPECT_EQ(r.cards.size(), c.cardsKept) << c.what;
        // Every status reached must have a name of its own in vcard_status_text, not "unknown".
        EXPECT_STRNE(vcard_status_text(r.status), "unknown") << c.what;
    }
}

// Valid two-, three- and four-byte sequences pass unchanged. Overlong forms, surrogates, values
// above U+10FFFF, cut sequences and stray continuation bytes each give one U+FFFD (EF BF BD) per
// byte, and the byte after a cut is read afresh, as the "(" case shows.
TEST(VCardUtf8, InvalidSequencesBecomeReplacements) {
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xC0\xAF", R + R},                 // overlong slash
        {"\xE0\x80\xAF", R + R + R},         // overlong, three bytes
        {"\xED\xA0\x80", R + R + R},         // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R}, // beyond U+10FFFF
        {"a\xE2\x82", "a" + R + R},          // cut at the end
        {"\x80x", R + "x"},                  // a stray continuation byte
        {"\xE2\x82(", R + R + "("},          // cut before an ASCII byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(vcard_valid_utf8(c.in), c.out);
}

} // namespace
