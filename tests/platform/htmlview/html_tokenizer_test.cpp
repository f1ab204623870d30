/*
 * Checks HtmlTokenizer, which takes text in pieces through feed() and reports it to an
 * HtmlTokenSink as html_text and html_tag calls. Recorder turns those calls into one string, and
 * tokenize feeds every piece and then calls flush(), so each case compares a single line. Cases
 * cover tag and attribute syntax, splits at any point, entities, tags left unfinished at flush,
 * reset, hostile input, and a timing bound for ampersands.
 */
#include "platform/htmlview/html_tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Records tokens as one line: text as T(...), tags as <name a=v>.
class Recorder final : public HtmlTokenSink {
  public:
    // Back-to-back text calls merge into one T(...) group: chop removes the closing bracket so the
    // next text continues it. Output therefore does not depend on how the tokenizer splits text,
    // and an empty text call fails the test.
    void html_text(const QString& text) override {
        EXPECT_FALSE(text.isEmpty());
        if (!open_text_)
            out += "T(";
        else
            out.chop(1);
        out += text + ")";
        open_text_ = true;
    }
    void html_tag(const HtmlTag& tag) override {
        // A tag closes the current text group, so text after it opens a new T(.
        open_text_ = false;
        out += tag.closing ? "</" : "<";
        out += tag.name;
        for (const HtmlAttribute& a : tag.attributes)
            out += " " + a.name + "=" + a.value;
        out += ">";
    }
    QString out;

  private:
    bool open_text_ = false;
};

QString tokenize(const std::vector<std::string>& pieces, bool flush = true) {
    Recorder recorder;
    HtmlTokenizer tokenizer(recorder);
    for (const std::string& piece : pieces)
        tokenizer.feed(piece);
    if (flush)
        tokenizer.flush();
    return recorder.out;
}

struct Case {
    const char* name;
    std::vector<std::string> pieces;
    QString expected;
};

// Names are lower-cased, values are kept as written and shown without their quotes, and an
// attribute with no value is recorded with an empty value, as in "ismap=".
TEST(HtmlTokenizer, TagsAttributesAndText) {
    const Case cases[] = {
        {"plain bold", {"<b>x</b>"}, "<b>T(x)</b>"},
        {"names lower-cased", {"<B>x</B>"}, "<b>T(x)</b>"},
        {"blanks around equals",
         {"<FONT FACE = \"Tahoma\" SIZE = 2>"},
         "<font face=Tahoma size=2>"},
        {"quoted and unquoted",
         {"<font face = 'Tahoma' size=2 color = \"#0000FF\">"},
         "<font face=Tahoma size=2 color=#0000FF>"},
        {"greater-than inside quotes", {"<A HREF = \"a>b\">l</A>"}, "<a href=a>b>T(l)</a>"},
        {"apostrophe in unquoted value",
         {"<font face = Tom's size=2>x"},
         "<font face=Tom's size=2>T(x)"},
        {"entity in attribute", {"<a href=\"x?a=1&amp;b=2\">"}, "<a href=x?a=1&b=2>"},
        {"attribute without value", {"<img src = \"a\" ismap>"}, "<img src=a ismap=>"},
        {"self-closing break", {"a<br/>b"}, "T(a)<br>T(b)"},
        {"closing image",
         {"<IMG SRC = \"IDB_EMOTICON_HAPPY\"></IMG>"},
         "<img src=IDB_EMOTICON_HAPPY></img>"},
        {"lone less-than is text", {"a < b <3 c"}, "T(a < b <3 c)"},
        {"comment skipped", {"<!-- <b> -->x"}, "T(x)"},
        {"doctype skipped", {"<!DOCTYPE html>x"}, "T(x)"},
        {"newline kept for the writer", {"a\nb"}, "T(a\nb)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenize(c.pieces), c.expected) << c.name;
}

// Each input is cut at an awkward point: inside a name, a quoted value, an entity or a UTF-8
// sequence. The output must equal that of the uncut text.
TEST(HtmlTokenizer, PiecesSplitAnywhere) {
    const Case cases[] = {
        {"mid tag name", {"<fo", "nt color=red>", "x"}, "<font color=red>T(x)"},
        {"after less-than", {"a<", "b>x"}, "T(a)<b>T(x)"},
        {"inside quoted value", {"<a href = \"x", " y\">z"}, "<a href=x y>T(z)"},
        {"inside entity", {"&am", "p;"}, "T(&)"},
        {"inside a UTF-8 sequence", {"caf\xC3", "\xA9"}, QString::fromUtf8("T(caf\xC3\xA9)")},
        {"three pieces of one element", {"<b>", "x", "</b>"}, "<b>T(x)</b>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenize(c.pieces), c.expected) << c.name;
}

// Known entities decode even without a closing semicolon, as "&lt b" shows. Unknown or overlong
// names stay literal, and a partial entity still pending at flush is shown as it was written.
TEST(HtmlTokenizer, Entities) {
    const Case cases[] = {
        {"named", {"&lt;b&gt; &amp; &quot;&apos;"}, "T(<b> & \"')"},
        {"nbsp", {"a&nbsp;b"}, QString("T(a") + QChar(0xA0) + "b)"},
        {"numeric", {"&#65;&#x42;&#X43;"}, "T(ABC)"},
        {"astral", {"&#x1F600;"}, "T(" + QString::fromUcs4(U"\U0001F600", 1) + ")"},
        {"NUL and out of range become replacement",
         {"&#0;&#x110000;&#xD800;"},
         QString("T(") + QChar(0xFFFD) + QChar(0xFFFD) + QChar(0xFFFD) + ")"},
        {"unknown stays literal", {"&foo; AT&T & co"}, "T(&foo; AT&T & co)"},
        {"unterminated known entity", {"a &lt b"}, "T(a < b)"},
        {"overlong stays literal",
         {"&abcdefghijklmnopqrstuvwxyz;"},
         "T(&abcdefghijklmnopqrstuvwxyz;)"},
        {"pending entity shown at end of source", {"x &am"}, "T(x &am)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenize(c.pieces), c.expected) << c.name;
}

// flush emits the pending text but keeps the half-read tag; the next feed completes it into one
// font tag.
TEST(HtmlTokenizer, UnfinishedTagWaitsForTheNextPiece) {
    Recorder recorder;
    HtmlTokenizer tokenizer(recorder);
    tokenizer.feed("x<fo");
    tokenizer.flush(); // an end of source does not cut a tag in two
    EXPECT_EQ(recorder.out, "T(x)");
    tokenizer.feed("nt size=2>y");
    EXPECT_EQ(recorder.out, "T(x)<font size=2>T(y)");
}

TEST(HtmlTokenizer, ResetForgetsWhatWasPending) {
    Recorder recorder;
    HtmlTokenizer tokenizer(recorder);
    tokenizer.feed("<font color = \"re");
    // After reset the open quote is forgotten, so "plain" is read as text and not as the rest of
    // the color value.
    tokenizer.reset();
    tokenizer.feed("plain");
    EXPECT_EQ(recorder.out, "T(plain)");
}

// NUL bytes are dropped even inside a tag name, and a tag with a 1 MB value is dropped whole, so
// only x remains. The unterminated quote runs into the second piece, giving the value red>x, and y
// after it is still text.
TEST(HtmlTokenizer, HostileInputStaysBounded) {
    const std::string huge(1 << 20, 'a');
    const Case cases[] = {
        {"NUL bytes dropped", {std::string("a\0b<b\0>c", 8)}, "T(ab)<b>T(c)"},
        {"invalid UTF-8 replaced",
         {"a\xFF\xFE"
          "b"},
         QString("T(a") + QChar(0xFFFD) + QChar(0xFFFD) + "b)"},
        {"1 MB attribute in one tag", {"<a href=\"" + huge + "\">x"}, "T(x)"},
        {"1 MB attribute across pieces", {"<a href=\"", huge, huge, "\">x"}, "T(x)"},
        {"unterminated quote swallows only its tag",
         {"<font color=\"red>x", "\">y"},
         "<font color=red>x>T(y)"},
        {"brackets only", {"<<<<>>>>"}, "T(<<<<>>>>)"},
        {"empty closing tag", {"</>x"}, "T(x)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenize(c.pieces), c.expected) << c.name;
}

} // namespace

namespace {

// Thread CPU time of the best of a few runs of tokenizing one tag.
double best_ms(const std::string& tag) {
    // The best of five runs lessens noise. Thread CPU time leaves out time the thread spends
    // waiting.
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        Recorder recorder;
        HtmlTokenizer tokenizer(recorder);
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        tokenizer.feed(tag);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        // Seconds and nanoseconds are joined into milliseconds: 0 s and 2,500,000 ns give 2.5 ms.
        // The seconds term makes up for a negative nanosecond difference when the second rolls
        // over.
        best = std::min(best, (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
    }
    return best;
}

} // namespace

// A stranger's message may hold tags just under the length limit. An
// attribute value made of ampersands must cost about as much as one made of
// letters, not time that grows with the square of its length: a few such
// tags in one message would otherwise freeze the window for seconds.
TEST(HtmlTokenizer, AmpersandsInAnAttributeCostLinearTime) {
    // 32 under the limit leaves room for the tag's own characters and the trailing &amp;, so
    // neither tag is dropped as over-long.
    const int length = int(HtmlTokenizer::kMaxTagLength) - 32;
    const std::string letters = "<a href=\"" + std::string(size_t(length), 'a') + "\">";
    const std::string ampersands = "<a href=\"" + std::string(size_t(length), '&') + "&amp;\">";
    // First the output must be right: every bare ampersand is kept and &amp; adds one more, giving
    // length + 1 ampersands.
    EXPECT_EQ(tokenize({ampersands + "x"}), "<a href=" + QString(length + 1, u'&') + ">T(x)");
    const double baseline = best_ms(letters);
    const double hostile = best_ms(ampersands);
    std::printf("letters %.2f ms, ampersands %.2f ms\n", baseline, hostile);
    // Allows twenty times the letters' time plus 20 ms of slack for timer noise.
    EXPECT_LT(hostile, 20 * baseline + 20);
}
