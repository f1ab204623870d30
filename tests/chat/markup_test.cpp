// The sanitiser for text from the network: what it keeps, what it shows as
// text, and that nothing a message holds reaches past its end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "chat/markup.h"
#include "html_check.h"

namespace {

// The what member labels the case in SCOPED_TRACE, body is the raw text as it comes from the
// network, and html is the exact serialised result expected.
struct Case {
    const char* what;
    std::string body;
    std::string html; // what the viewer and the log receive
};

// Each body goes through sanitize_network_html and then markup_html. Kept tags come out
// upper-cased with double-quoted attribute values. A tag that fails any rule is not dropped but
// written as escaped text, so the reader still sees what was sent.
TEST(Sanitizer, KeepsSimpleFormattingAndShowsTheRestAsText) {
    const Case cases[] = {
        {"plain", "hello there", "hello there"},
        {"simple formatting", "<b>bold</b> <i>it</i> <u>u</u>", "<B>bold</B> <I>it</I> <U>u</U>"},
        {"line breaks and paragraphs", "a<br>b<br/>c<p>d</p>", "a<BR>b<BR>c<P>d</P>"},
        {"font attributes", "<font color=red size='+1' face=\"Arial\">x</font>",
         "<FONT COLOR=\"red\" SIZE=\"+1\" FACE=\"Arial\">x</FONT>"},
        {"font colour by number", "<FONT COLOR=#00ff00>g</FONT>",
         "<FONT COLOR=\"#00ff00\">g</FONT>"},
        {"font values that are no plain values make the tag text",
         "<font color=\"red;background:url(x)\">x</font>",
         "&lt;font color=&quot;red;background:url(x)&quot;&gt;x&lt;/font&gt;"},
        {"font size out of range", "<font size=99>x", "&lt;font size=99&gt;x"},
        {"unclosed tags are closed at the end", "<b><i>bold italic", "<B><I>bold italic</I></B>"},
        {"close of something not open is text", "</b>x</font>", "&lt;/b&gt;x&lt;/font&gt;"},
        {"close of an outer element closes the inner ones", "<b><i>x</b>y", "<B><I>x</I></B>y"},
        {"comparisons in code", "if (a<b && c>d) { x = 1; }",
         "if (a&lt;b &amp;&amp; c&gt;d) { x = 1; }"},
        {"comparison around an ampersand", "a<b & c>d", "a&lt;b &amp; c&gt;d"},
        {"kept element with an attribute it does not take", "x<b c>y</b>",
         "x&lt;b c&gt;y&lt;/b&gt;"},
        {"attribute name that is no name", "<font color=red &=1>x",
         "&lt;font color=red &amp;=1&gt;x"},
        {"attribute twice", "<font color=red color=blue>x", "&lt;font color=red color=blue&gt;x"},
        {"attribute without a value where one is needed", "<font color>x", "&lt;font color&gt;x"},
        {"self-closed element that holds text", "<b/>x", "&lt;b/&gt;x"},
        {"spaces before the end of a tag", "<b >x</b >", "<B>x</B>"},
        {"line breaks of every kind", "one\ntwo\r\nthree\rfour\n\nfive",
         "one<BR>two<BR>three<BR>four<BR><BR>five"},
        {"line break inside formatting", "<b>a\nb</b>", "<B>a<BR>b</B>"},
        {"line break as an entity", "a&#10;b", "a<BR>b"},
        {"comment opener", "<!-- hide everything", "&lt;!-- hide everything"},
        {"whole comment", "a<!-- b -->c", "a&lt;!-- b --&gt;c"},
        {"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"unknown tags with attributes", "<div onclick=\"x\">d</div>",
         "&lt;div onclick=&quot;x&quot;&gt;d&lt;/div&gt;"},
        {"event attribute on a kept element", "<b onmouseover=\"x()\">b</b>",
         "&lt;b onmouseover=&quot;x()&quot;&gt;b&lt;/b&gt;"},
        {"web link", "<a href=\"https://example.org/a?b=1&amp;c=2\">site</a>",
         "<A HREF=\"https://example.org/a?b=1&amp;c=2\">site</A>"},
        {"scheme in any case", "<a href=HtTpS://example.org/A>x</a>",
         "<A HREF=\"https://example.org/A\">x</A>"},
        {"javascript link", "<a href=\"javascript:alert(1)\">x</a>y",
         "&lt;a href=&quot;javascript:alert(1)&quot;&gt;x&lt;/a&gt;y"},
        {"javascript link with spaces and case", "<A HREF=\" JavaScript:x\">x</A>",
         "&lt;A HREF=&quot; JavaScript:x&quot;&gt;x&lt;/A&gt;"},
        // The address in a tag shown as text is a web address in the text.
        {"link with invalid UTF-8", "<a href=\"https://e.org/\x8e\xd0\">x",
         "&lt;a href=&quot;<A HREF=\"https://e.org/\xEF\xBF\xBD\xEF\xBF\xBD\">"
         "https://e.org/\xEF\xBF\xBD\xEF\xBF\xBD</A>&quot;&gt;x"},
        {"file link", "<a href=file:///etc/passwd>x", "&lt;a href=file:///etc/passwd&gt;x"},
        {"link without an address", "<a name=x>y", "&lt;a name=x&gt;y"},
        {"link without a host", "<a href=http:///etc/passwd>x",
         "&lt;a href=http:///etc/passwd&gt;x"},
        {"link inside a link", "<a href=http://a>1<a href=http://b>2</a>3",
         "<A HREF=\"http://a\">1&lt;a href=http://b&gt;2</A>3"},
        {"emoticon picture", "<img src=\"IDB_EMOTICON_FIRE\">",
         "<IMG SRC = \"IDB_EMOTICON_FIRE\"></IMG>"},
        {"emoticon picture closed as XHTML writes it", "<img src='IDB_EMOTICON_FIRE' /></img>",
         "<IMG SRC = \"IDB_EMOTICON_FIRE\"></IMG>"},
        {"picture with a file path", "<img src=\"/etc/passwd\">",
         "&lt;img src=&quot;/etc/passwd&quot;&gt;"},
        {"picture with a URL", "<IMG SRC=http://evil/x.png>",
         "&lt;IMG SRC=<A HREF=\"http://evil/x.png\">http://evil/x.png</A>&gt;"},
        {"unclosed quote makes the tag text", "<font color=\"red>x</font>y",
         "&lt;font color=&quot;red&gt;x&lt;/font&gt;y"},
        {"unclosed tag at the end", "a <b", "a &lt;b"},
        {"tag inside a tag", "<b <i>x", "&lt;b <I>x</I>"},
        {"lone angle brackets", "1 < 2 > 0 <3", "1 &lt; 2 &gt; 0 &lt;3"},
        {"entities are decoded and written again", "&lt;b&gt; &amp; &#65;&#x42; &bogus; &",
         "&lt;b&gt; &amp; AB &amp;bogus; &amp;"},
        {"NUL bytes and control characters",
         std::string("a\0b\x01\x7f"
                     "c\td",
                     8),
         "abc\td"},
        {"entity of NUL", "a&#0;b",
         "a\xEF\xBF\xBD"
         "b"},
        {"invalid UTF-8", "a\xff\xc3(\xed\xa0\x80z",
         "a\xEF\xBF\xBD\xEF\xBF\xBD("
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"valid UTF-8 kept", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80",
         "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"},
    };
    // SCOPED_TRACE puts the case's label on any failure inside this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string html = markup_html(sanitize_network_html(c.body));
        EXPECT_EQ(html, c.html);
        // html_check is a second, independent test of the same output. Even if an expected string
        // were written wrong, the result must still use only the allowed tags, close every element
        // in order, link only to http or https, and show pictures only of emoticons.
        EXPECT_EQ(html_check(html), "");
    }
}

// Web addresses in a message's text become links to themselves; their text
// is still text, and nothing but http and https with a host is linked.
TEST(Sanitizer, WebAddressesInTheTextBecomeLinks) {
    // Addresses are searched after entities are decoded. Closing ")" and "." stay outside the
    // link, and a quote or a decoded "<" ends the address. The scheme is lower-cased in HREF, but
    // the shown text keeps what was typed. An "&" in the address is written "&amp;" in both
    // places.
    const Case cases[] = {
        {"address inside a sentence", "see http://example.org/a?b=1&c=2 now",
         "see <A HREF=\"http://example.org/a?b=1&amp;c=2\">http://example.org/a?b=1&amp;c=2</A> "
         "now"},
        {"closing punctuation is the sentence's", "(https://e.org/x).",
         "(<A HREF=\"https://e.org/x\">https://e.org/x</A>)."},
        {"scheme in capitals", "HTTP://E.ORG", "<A HREF=\"http://E.ORG\">HTTP://E.ORG</A>"},
        {"two addresses and a line break", "http://a.b\nhttp://c.d",
         "<A HREF=\"http://a.b\">http://a.b</A><BR><A HREF=\"http://c.d\">http://c.d</A>"},
        {"other schemes stay text", "ftp://e.org file:///etc/passwd javascript:alert(1)",
         "ftp://e.org file:///etc/passwd javascript:alert(1)"},
        {"no host", "http:///etc/passwd and http:// and https://?q",
         "http:///etc/passwd and http:// and https://?q"},
        {"scheme inside a word", "xhttp://e.org", "xhttp://e.org"},
        {"a quote ends the address", "http://e.org/\"onclick=\"x",
         "<A HREF=\"http://e.org/\">http://e.org/</A>&quot;onclick=&quot;x"},
        {"a decoded angle bracket ends it", "http://e.org/&lt;script&gt;",
         "<A HREF=\"http://e.org/\">http://e.org/</A>&lt;script&gt;"},
        {"inside a link it stays that link's text", "<a href=http://a.b>http://c.d</a>",
         "<A HREF=\"http://a.b\">http://c.d</A>"},
        {"inside formatting", "<b>http://a.b</b>", "<B><A HREF=\"http://a.b\">http://a.b</A></B>"},
    };
    // Same pipeline and the same two checks as the formatting cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string html = markup_html(sanitize_network_html(c.body));
        EXPECT_EQ(html, c.html);
        EXPECT_EQ(html_check(html), "");
    }
}

// A thousand opens with no close would, without a cap, give a thousand nested elements and a
// thousand closes added at the end.
TEST(Sanitizer, DeepNestingIsCappedAndClosed) {
    std::string body;
    for (int i = 0; i < 1000; ++i)
        body += "<b>";
    const std::string html = markup_html(sanitize_network_html(body + "x"));
    EXPECT_EQ(html_check(html), "");
    // 64 are kept and closed; those beyond the cap are shown as text.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1))
            ++n;
        return n;
    };
    // All 64 kept elements are closed at the end of the body, because the body closes none of them
    // itself.
    EXPECT_EQ(count("<B>"), 64u);
    EXPECT_EQ(count("</B>"), 64u);
    // The remaining 936 opens each appear once as lower-case escaped text.
    EXPECT_EQ(count("&lt;b&gt;"), 1000u - 64u);
}

// Bodies built to make a careless scanner go back over the text again and
// again; each must take about as long as reading it once.
TEST(Sanitizer, HostileMegabyteBodiesStayValid) {
    // Each shape is an unfinished construct (tag, quote, entity, comment or invalid byte) repeated
    // back to back, so a scanner that looks ahead for its end and then backs up would rescan the
    // rest of the body at every repeat.
    const std::string shapes[] = {"<", "<a \"", "&#", "<b", "<font color=\"", "<!--", "\xff"};
    for (const std::string& shape : shapes) {
        SCOPED_TRACE(shape);
        std::string body;
        // Whole shapes are appended until the size reaches 1 MiB (1048576 bytes), so a body can
        // pass that size by up to one shape's length less one.
        while (body.size() < (1u << 20))
            body += shape;
        // steady_clock is used so that a change of wall-clock time during the run cannot distort
        // the measured duration.
        const auto start = std::chrono::steady_clock::now();
        const std::string html = markup_html(sanitize_network_html(body));
        const auto took = std::chrono::steady_clock::now() - start;
        // Even at this size the output must stay well formed.
        EXPECT_EQ(html_check(html), "");
        EXPECT_LT(took, std::chrono::seconds(5)); // quadratic would take minutes
    }
}

} // namespace
