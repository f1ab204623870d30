// Each kind of chat line, piece by piece, byte for byte; names and bodies
// from outside never become markup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat_line.h"
#include "chat/emoticons.h"
#include "html_check.h"

namespace {

using Pieces = std::vector<std::string>;

// Builds a time_t from local calendar fields through mktime, so the stamp tests read back the same
// wall-clock time in any time zone; tm_year counts from 1900 and tm_mon from 0, so (2002, 12, 31)
// is stored as 102 and 11.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative tm_isdst makes mktime work out daylight saving itself, so 23:05:09 is not moved
    // an hour when summer time applies.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Each case must give exactly the listed pieces, in order, and the pieces joined into one string
// must give an empty result from html_check.
TEST(ChatLine, EachKindIsWrittenAsItsPieces) {
    // The stamp pieces expected below show the format this time must give: month/day/year, then a
    // 24-hour clock with seconds, in square brackets.
    const std::time_t t = local_time(2002, 12, 31, 23, 5, 9);
    // The own-line case "hi :)" expects ":)" to be replaced by this tag, while the incoming cases
    // keep their body as its own piece.
    const std::string happy = EmoticonTag("IDB_EMOTICON_HAPPY");
    // Case fields: a label for the trace, the line as given to chat_line_html, and the pieces it
    // must return.
    const struct {
        const char* what;
        ChatLine line;
        Pieces pieces;
    } cases[] = {
        {"header",
         {ChatLineKind::Header, "Alice", "alice@example.org", 0, ""},
         {"<FONT COLOR = \"BLUE\">Chat with ", "Alice", "<br>(", "alice@example.org", ")",
          "<br></FONT>", "--- New conversation ---<br>"}},
        {"own line",
         {ChatLineKind::Own, "bob", "", 0, "hi :)"},
         {"<FONT COLOR = \"RED\">bob says: </FONT>hi " + happy + "<BR>"}},
        {"own line, queued",
         {ChatLineKind::OwnQueued, "bob", "", 0, "later"},
         {"<FONT COLOR = \"RED\">bob says[q]: </FONT>later<BR>"}},
        {"own empty line",
         {ChatLineKind::Own, "bob", "", 0, ""},
         {"<FONT COLOR = \"RED\">bob says: </FONT><BR>"}},
        {"own time stamp", {ChatLineKind::Stamp, "", "", t, ""}, {"[12/31/2002 23:05:09]"}},
        {"incoming",
         {ChatLineKind::Incoming, "alice", "", 0, "hello"},
         {"<FONT COLOR=\"BLUE\">alice says:</FONT> ", "hello", "<BR>"}},
        {"incoming with time stamp",
         {ChatLineKind::Incoming, "alice", "", t, "hello"},
         {"[12/31/2002 23:05:09]<FONT COLOR=\"BLUE\">alice says:</FONT> ", "hello", "<BR>"}},
        {"incoming without a name",
         {ChatLineKind::Incoming, "", "", 0, "x"},
         {"<FONT COLOR=\"BLUE\"> says:</FONT> ", "x", "<BR>"}},
        {"online",
         {ChatLineKind::Online, "Alice", "alice@example.org", 0, ""},
         {"<B>Alice (alice@example.org)\nis online.<br></B>"}},
        {"offline",
         {ChatLineKind::Offline, "Alice", "alice@example.org", 0, ""},
         {"<B>Alice (alice@example.org) is offline.<br></B>"}},
        // Names and addresses from outside are text, never markup.
        {"hostile nickname in the header",
         {ChatLineKind::Header, "<b>Eve<!--", "eve@x/<i>", 0, ""},
         {"<FONT COLOR = \"BLUE\">Chat with ", "&lt;b&gt;Eve&lt;!--", "<br>(", "eve@x/&lt;i&gt;",
          ")", "<br></FONT>", "--- New conversation ---<br>"}},
        {"hostile name and body",
         {ChatLineKind::Incoming, "<script>", "", 0, "<b>bold <a href=javascript:go>y"},
         {"<FONT COLOR=\"BLUE\">&lt;script&gt; says:</FONT> ",
          "<B>bold &lt;a href=javascript:go&gt;y</B>", "<BR>"}},
        // The user's own line follows the same rule as an incoming one.
        {"own line that looks like markup",
         {ChatLineKind::Own, "bob", "", 0, "a<b & c>d"},
         {"<FONT COLOR = \"RED\">bob says: </FONT>a&lt;b &amp; c&gt;d<BR>"}},
        {"own line of two lines",
         {ChatLineKind::Own, "bob", "", 0, "one\ntwo"},
         {"<FONT COLOR = \"RED\">bob says: </FONT>one<BR>two<BR>"}},
        {"hostile presence",
         {ChatLineKind::Offline, "\"Eve\" <u>", "e@x", 0, ""},
         {"<B>&quot;Eve&quot; &lt;u&gt; (e@x) is offline.<br></B>"}},
    };
    // SCOPED_TRACE adds the case label to every failure inside the loop, so a mismatch names the
    // case and not only the piece vectors.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Pieces pieces = chat_line_html(c.line);
        EXPECT_EQ(pieces, c.pieces);
        std::string joined;
        for (const std::string& p : pieces)
            joined += p;
        // Escaping alone is not enough here: the joined string must also pass html_check, which
        // catches tags left open, such as the <B> that closes the hostile body.
        EXPECT_EQ(html_check(joined), "");
    }
}

// The nickname wins when it is set; otherwise the cases show the name is the text before the first
// '@' ("a@b@c/r@s" gives "a"), or before the '/' when there is no '@'
// ("icq.example.org/registered" gives "icq.example.org").
TEST(ChatLine, DisplayNames) {
    const struct {
        const char* from;
        const char* nickname;
        const char* name;
    } cases[] = {
        {"alice@example.org/home", "Alice", "Alice"},
        {"alice@example.org/home", "", "alice"},
        {"alice@example.org", "", "alice"},
        {"icq.example.org/registered", "", "icq.example.org"},
        {"a@b@c/r@s", "", "a"},
    };
    // Streaming c.from into the failure message names the failing address.
    for (const auto& c : cases)
        EXPECT_EQ(chat_display_name(c.from, c.nickname), c.name) << c.from;
}

} // namespace
