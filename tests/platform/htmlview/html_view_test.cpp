/*
 * Tests HtmlViewWidget, which receives HTML in pieces through add_text, is told the input is
 * finished by end_of_source, and builds a QTextDocument that the tests inspect through its plain
 * text and its block and character formats. Each picture tag goes to an image request handler with
 * a cookie, and the answer comes back through set_image with that cookie. The fixture creates the
 * one QApplication before the widget, records every request, and begins each test from clear().
 * Further tests drive the mouse and keys with QTest, measure the CPU time of appends, and check
 * layouts that are dropped and rebuilt.
 */
#include "platform/htmlview/html_document_writer.h"
#include "platform/htmlview/html_text_layout.h"
#include "platform/htmlview/html_view_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

// Readable failures.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Builds the process-wide QApplication on the first call and returns it on every later call; argc
// and argv are static because QApplication keeps references to them for as long as it exists.
QApplication& app() {
    static int argc = 1;
    static char name[] = "html_view_test";
    static char* argv[] = {name, nullptr};
    // Left alive to the end: Qt's own globals are gone before ours would be.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// One picture request seen by the fixture's handler: the source as written in the HTML, and the
// cookie that set_image must be given to answer it.
struct Request {
    QString source;
    uint32_t cookie;
};

class HtmlView : public ::testing::Test {
  protected:
    // The widget size is fixed so that layout-dependent results such as character_rect are the
    // same in every test; by default the handler only records requests and answers none.
    void SetUp() override {
        view.resize(320, 240);
        view.set_image_request_handler(
            [this](const QString& source, const QString&, uint32_t cookie) {
                requests.push_back({source, cookie});
            });
        view.clear();
    }

    // Feeds the pieces in order and then ends the source; with an empty list it only calls
    // end_of_source.
    void add(std::initializer_list<std::string> pieces) {
        for (const std::string& p : pieces)
            view.add_text(p);
        view.end_of_source();
    }

    QTextDocument* doc() const { return view.document(); }
    QString text() const { return doc()->toPlainText(); }

    // The format of the first character of `needle` in the document.
    QTextCharFormat format_of(const QString& needle) const {
        // QTextCursor::charFormat gives the format of the character before the cursor, so the
        // cursor goes to at + 1 to read the needle's first character; a missing needle fails the
        // expectation and reads at position 0.
        const int at = text().indexOf(needle);
        EXPECT_GE(at, 0) << needle.toStdString();
        QTextCursor c(doc());
        c.setPosition(at + 1);
        return c.charFormat();
    }
    // The block holding the first occurrence of the needle.
    QTextBlock block_of(const QString& needle) const {
        return doc()->findBlock(text().indexOf(needle));
    }

    // Same +1 rule as format_of; toImageFormat gives an invalid format when that character is not
    // a picture.
    QTextImageFormat image_at(int position) const {
        QTextCursor c(doc());
        c.setPosition(position + 1);
        return c.charFormat().toImageFormat();
    }

    // Members are built in declaration order, so this member makes the QApplication exist before
    // `view` is constructed, because no widget can be created without one.
    struct ApplicationFirst {
        ApplicationFirst() { app(); }
    } application_;
    HtmlViewWidget view;
    std::vector<Request> requests;
};

// One line per text fragment, with what the viewer shows of its format.
QString describe(const QTextDocument* d) {
    // Prints every block's alignment and then every fragment's text, weight, italic flag,
    // families, point size, colour name and link target, so two documents with equal output look
    // the same as far as these properties go.
    QString out;
    for (QTextBlock b = d->begin(); b.isValid(); b = b.next()) {
        out += QString("[block align=%1]").arg(int(b.blockFormat().alignment()));
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat c = f.charFormat();
            out +=
                QString("{%1|b%2|i%3|%4|%5|%6|%7}")
                    .arg(f.text(), QString::number(c.fontWeight()), QString::number(c.fontItalic()),
                         c.fontFamilies().toStringList().join(','),
                         QString::number(c.fontPointSize()), c.foreground().color().name(),
                         c.anchorHref());
        }
    }
    return out;
}

// Formatting state must survive between add_text calls: the bold opened in the first piece covers
// "x" in the second and ends with the third.
TEST_F(HtmlView, TagOpenedInOnePieceAppliesUntilClosedInAnother) {
    add({"<b>", "x", "</b>", "y"});
    EXPECT_EQ(text(), "xy");
    EXPECT_EQ(format_of("x").fontWeight(), QFont::Bold);
    EXPECT_NE(format_of("y").fontWeight(), QFont::Bold);
}

TEST_F(HtmlView, ClearStartsANewDocument) {
    add({"<b>", "<font color = \"RED\">", "x"});
    view.clear();
    EXPECT_TRUE(text().isEmpty());
    // A cleared document still has its one empty block, and nothing of the old bold or red reaches
    // "y".
    EXPECT_EQ(doc()->blockCount(), 1);
    add({"y"});
    EXPECT_EQ(text(), "y");
    EXPECT_NE(format_of("y").fontWeight(), QFont::Bold);
    EXPECT_NE(format_of("y").foreground().color(), QColor(Qt::red));
}

// Every split point from 1 to size - 1 is tried, which cuts through tag names, quoted attributes,
// the &lt; and &amp; entities and the two bytes of the UTF-8 é; ASSERT stops at the first split
// that differs from the whole message.
TEST_F(HtmlView, SplittingAMessageAnywhereGivesTheSameDocument) {
    const std::string message = "<FONT FACE = \"Tahoma\" SIZE = 2><FONT COLOR=\"BLUE\">bob "
                                "says:</FONT> caf\xC3\xA9 &lt;ok&gt;"
                                " <b>bold <i>both</i></b> <A HREF = "
                                "\"http://example.org/?a=1&amp;b=2\">link</A></FONT><BR>";
    add({message});
    const QString whole = describe(doc());
    for (size_t split = 1; split < message.size(); ++split) {
        view.clear();
        add({message.substr(0, split), message.substr(split)});
        ASSERT_EQ(describe(doc()), whole) << "split at " << split;
    }
}

TEST_F(HtmlView, FontAttributes) {
    // Expected sizes are the default point size times the case's scale, so the case with size 2
    // expects 0.82 × normal.
    const double normal = doc()->defaultFont().pointSizeF();
    struct Case {
        std::string tag;
        QString family;
        QColor color;
        double scale; // 0: size unchanged
    };
    const Case cases[] = {
        {"<font face = \"Tahoma\" size = \"2\" color = \"#0000FF\">", "Tahoma", QColor(0, 0, 255),
         0.82},
        {"<FONT FACE = \"Tahoma\" SIZE = 2>", "Tahoma", QColor(), 0.82},
        {"<FONT COLOR = \"RED\">", "", QColor(Qt::red), 0},
        {"<FONT COLOR=\"BLUE\">", "", QColor(Qt::blue), 0},
        {"<font color=00FF00 size=+2>", "", QColor(0, 255, 0), 1.5},
        {"<font size=9 color=nonsense>", "", QColor(), 3.0},
        {"<font size=x>", "", QColor(), 0},
        // Relative sizes at the ends of the number range still mean the
        // largest and the smallest size.
        {"<font size=+2147483647>", "", QColor(), 3.0},
        {"<font size=-2147483648>", "", QColor(), 0.63},
    };
    // Each case starts a new document with "x" inside the tag and "y" after the closing </font>.
    for (const Case& c : cases) {
        view.clear();
        add({c.tag, "x", "</font>", "y"});
        const QTextCharFormat x = format_of("x");
        SCOPED_TRACE(c.tag);
        // An empty family, an invalid colour or a zero scale means the property must be absent
        // from the format, not merely equal to the default.
        if (!c.family.isEmpty())
            EXPECT_EQ(x.fontFamilies().toStringList(), QStringList{c.family});
        else
            EXPECT_FALSE(x.hasProperty(QTextFormat::FontFamilies));
        if (c.color.isValid())
            EXPECT_EQ(x.foreground().color(), c.color);
        else
            EXPECT_FALSE(x.hasProperty(QTextFormat::ForegroundBrush));
        if (c.scale > 0)
            EXPECT_NEAR(x.fontPointSize(), normal * c.scale, 0.01);
        else
            EXPECT_FALSE(x.hasProperty(QTextFormat::FontPointSize));
        EXPECT_TRUE(format_of("y").properties().isEmpty())
            << "closing FONT restores the plain text";
    }
}

// Block tags and <br> each start a new line, <br><BR><br> after "b" gives "b\n\n", and the run of
// spaces and the newline across the last two pieces shrinks to the one space of "says: hi there".
TEST_F(HtmlView, BlocksAndWhiteSpace) {
    add({"<LEFT><A HREF = \"index\">[Index]</A></LEFT>", "<H1><CENTER>News Sources</CENTER></H1>",
         "<p>Not logged on.</p>", "<p>Checking</p>", "a<br>b<BR><br>", "c",
         "<FONT COLOR=\"BLUE\">x says:</FONT> ", "  hi\n there"});
    EXPECT_EQ(text(), "[Index]\nNews Sources\nNot logged on.\nChecking\na\nb\n\ncx says: hi there");
    EXPECT_EQ(block_of("News").blockFormat().alignment(), Qt::AlignHCenter);
    EXPECT_EQ(format_of("News").fontWeight(), QFont::Bold);
    EXPECT_GT(format_of("News").fontPointSize(), doc()->defaultFont().pointSizeF());
    EXPECT_NE(block_of("Not logged").blockFormat().alignment(), Qt::AlignHCenter);
    // A paragraph sets no size of its own, unlike the H1 above it, which is bold and larger than
    // the default.
    EXPECT_FALSE(format_of("Not logged").hasProperty(QTextFormat::FontPointSize));
}

// The picture is requested while the text is added and sits as an object replacement character at
// position 1; before the answer its format is already a valid image, the placeholder.
TEST_F(HtmlView, ImageIsRequestedAndTheAnswerShownInItsPlace) {
    add({"a<IMG SRC = \"IDB_EMOTICON_HAPPY\"></IMG>b", "<br>more text after the picture"});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source, "IDB_EMOTICON_HAPPY");
    ASSERT_EQ(text()[1], QChar::ObjectReplacementCharacter);
    EXPECT_TRUE(image_at(1).isValid());
    // Height with the placeholder, compared after the answer below.
    const qreal before = view.document_height();

    QPixmap picture(20, 40);
    picture.fill(Qt::red);
    // The display size 19 × 38 differs from the 20 × 40 pixmap: the format takes the display size,
    // while the document resource keeps the pixmap at its own size.
    ASSERT_TRUE(view.set_image(requests[0].cookie, picture, QSize(19, 38)));
    view.end_of_source();

    const QTextImageFormat image = image_at(1);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.width(), 19);
    EXPECT_EQ(image.height(), 38);
    const QPixmap shown =
        doc()->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QPixmap>();
    EXPECT_EQ(shown.size(), picture.size());
    EXPECT_EQ(text(),
              QString("a") + QChar::ObjectReplacementCharacter + "b\nmore text after the picture");
    // The taller picture pushes the following line down.
    EXPECT_GE(view.document_height(), before + 38 - HtmlTextLayout::kPlaceholderSide);
}

// Counts pixels that are exactly pure red; every picture the tests answer with is filled pure red,
// so the count shows how much of it was drawn.
int red_pixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(Qt::red))
                ++count;
    return count;
}

// The 186 × 44 pixmap is answered with a display size of 185 × 70, so exactly 185 × 70 = 12950 red
// pixels mean it is drawn scaled to the display size; before the answer none are red.
TEST_F(HtmlView, AnsweredPictureIsPainted) {
    view.show();
    add({"<CENTER><IMG SRC = \"http://example.org/banner.png\"></IMG></CENTER>"});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(red_pixels(view.viewport()->grab().toImage()), 0);
    QPixmap picture(186, 44);
    picture.fill(Qt::red);
    ASSERT_TRUE(view.set_image(requests[0].cookie, picture, QSize(185, 70)));
    view.end_of_source();
    EXPECT_EQ(red_pixels(view.viewport()->grab().toImage()), 185 * 70);
}

// The handler answers inside the request itself, before add_text returns; in "x ￼ y ￼ z" the two
// pictures are at positions 2 and 6.
TEST_F(HtmlView, PictureAnsweredFromInsideTheRequest) {
    QPixmap picture(19, 19);
    picture.fill(Qt::red);
    view.set_image_request_handler([&](const QString&, const QString&, uint32_t cookie) {
        EXPECT_TRUE(view.set_image(cookie, picture, QSize(19, 19)));
    });
    add({"x <IMG SRC = \"IDB_EMOTICON_WINK\"></IMG> y <IMG SRC = \"IDB_EMOTICON_SAD\"></IMG> z"});
    EXPECT_EQ(text(), QString("x %1 y %1 z").arg(QChar(QChar::ObjectReplacementCharacter)));
    for (int at : {2, 6}) {
        EXPECT_EQ(image_at(at).width(), 19) << at;
        EXPECT_EQ(image_at(at).height(), 19) << at;
    }
}

TEST_F(HtmlView, FilesNamedByTheHtmlAreNeverOpened) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("smile.png");
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(path));

    view.show();
    const std::string src = path.toStdString();
    add({"<IMG SRC = \"" + src + "\"><IMG SRC = \"file://" + src + "\">"});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].source, path);
    for (int at : {0, 1}) {
        const QTextImageFormat image = image_at(at);
        EXPECT_TRUE(doc()->resource(QTextDocument::ImageResource, QUrl(image.name())).isNull());
    }
    EXPECT_EQ(red_pixels(view.viewport()->grab().toImage()), 0);
}

// The first add makes three requests (two for "a" and one with an empty source for the bare <img>)
// and the second add one more; all four cookies differ, even for the same source.
TEST_F(HtmlView, CookiesAreUniqueAndAnswersMustMatchOne) {
    add({"<img src=a><img src=a><img>"});
    view.clear();
    add({"<img src=b>"});
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].source, "");
    std::set<uint32_t> cookies;
    for (const Request& r : requests)
        cookies.insert(r.cookie);
    EXPECT_EQ(cookies.size(), 4u);

    QPixmap picture(5, 5);
    // A cookie handed out before clear() is refused, as is one that no request was given.
    EXPECT_FALSE(view.set_image(requests[0].cookie, picture)) << "asked before the clear";
    EXPECT_FALSE(view.set_image(requests[3].cookie + 1000, picture)) << "never asked";
    EXPECT_TRUE(view.set_image(requests[3].cookie, picture));
    // set_image without a size shows the 5 × 5 pixmap at its own width.
    EXPECT_EQ(image_at(0).width(), 5) << "an empty size means the picture's own";
}

TEST_F(HtmlView, ClickOnALinkReportsItsTarget) {
    std::vector<QString> hotspots;
    view.set_hotspot_handler([&](const QString& href) { hotspots.push_back(href); });
    view.show();
    add({"<LEFT><A HREF = \"index\">[Index]</A><A HREF = \"close\">[Close]</A></LEFT>",
         "<br>plain text"});

    // Offset 2 places the point inside "[Close]" rather than on the edge of a neighbouring
    // character.
    const QPoint close = view.character_rect(text().indexOf("[Close]") + 2).center();
    const QPoint index = view.character_rect(2).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, close);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, index);
    const QPoint plain = view.character_rect(text().indexOf("plain") + 2).center();
    // The third click is under the index link on the plain line, and the fourth is at x = 300 on
    // the link line, past the end of both links in the 320-wide view; neither reports anything, so
    // only the two link clicks appear, in click order.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(index.x(), plain.y()));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      QPoint(300, index.y())); // right of the links
    EXPECT_EQ(hotspots, (std::vector<QString>{"close", "index"}));
}

// A press inside the link followed by a drag selects instead of following the link; the picture
// after "link " is left out of the selected text, the line break becomes "\n", and the &nbsp;
// reads as a plain space.
TEST_F(HtmlView, DraggedTextIsSelectedAndCopied) {
    std::vector<QString> hotspots;
    view.set_hotspot_handler([&](const QString& href) { hotspots.push_back(href); });
    view.show();
    add({"hello <A HREF = \"x\">link</A> <IMG SRC = \"a\">", "<br>", "world&nbsp;end"});
    auto point_of = [&](const QString& needle, int offset) {
        return view.character_rect(text().indexOf(needle) + offset).center();
    };
    // From inside the link to the middle of the last word: no link is followed.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, point_of("link", 1));
    QTest::mouseMove(view.viewport(), point_of("end", 1));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, point_of("end", 1));
    EXPECT_TRUE(hotspots.empty());
    EXPECT_EQ(view.selected_text(), "ink \nworld e");

    // Ctrl+C puts the same selection on the clipboard, and Ctrl+A selects the whole document,
    // again without the picture.
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ink \nworld e");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selected_text(), "hello link \nworld end");

    // A plain click clears the selection and follows the link under it.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point_of("link", 1));
    EXPECT_TRUE(view.selected_text().isEmpty());
    EXPECT_EQ(hotspots, std::vector<QString>{"x"});
    view.clear();
    EXPECT_TRUE(view.selected_text().isEmpty());
}

// 200 lines are added in two pieces each, with scroll_to_bottom after every line and a single
// end_of_source at the end; the bar must then be at its maximum and the last line fully inside the
// viewport.
TEST_F(HtmlView, ScrollToBottomShowsTheNewestLine) {
    view.show();
    for (int i = 0; i < 200; ++i) {
        view.add_text("line " + std::to_string(i));
        view.add_text("<br>");
        view.scroll_to_bottom();
    }
    view.end_of_source();
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    const QRectF last = view.document()->documentLayout()->blockBoundingRect(block_of("line 199"));
    EXPECT_LE(last.bottom() - bar->value(), view.viewport()->height());
    EXPECT_GE(last.top() - bar->value(), 0);
}

// Each case is followed by a fresh "<b>ok</b> plain" document, whose text and unbolded "plain"
// show that nothing of the hostile input leaks into it.
TEST_F(HtmlView, HostileInputNeverBreaksTheViewer) {
    std::string deepOpen, deepClose;
    for (int i = 0; i < 10000; ++i) {
        deepOpen += "<b>";
        deepClose += "</b>";
    }
    // 1 << 20 bytes, one mebibyte of 'x'.
    const std::string megabyte(1 << 20, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        // A null QString means any shown text is accepted for that case; the case is checked only
        // for leaving the viewer usable.
        QString expected; // plain text shown; null: anything
    };
    const Case cases[] = {
        {"unclosed tags", {"<b><i><font color=red><a href=x><center><h1>t"}, "t"},
        {"closing what was never opened", {"</b></font></a></center></p>t"}, "t"},
        {"mismatched nesting", {"<b><i>a</b>b</i>c"}, "abc"},
        {"deep nesting", {deepOpen, "deep", deepClose}, "deep"},
        {"1 MB attribute", {"<a href=\"" + megabyte + "\">t</a>"}, "t"},
        {"1 MB unterminated attribute", {"<font face=\"" + megabyte, megabyte}, ""},
        {"1 MB of text", {megabyte}, QString()},
        {"NUL bytes", {std::string("a\0<b>\0b", 7)}, "ab"},
        {"invalid UTF-8", {"\xC3\x28\xFF\xE2\x82"}, QString()},
        {"huge numeric entities", {"&#99999999999999;&#xFFFFFFFFFF;"}, QString()},
        {"image with absurd size attributes", {"<img src=a width=99999999 height=-5>"}, QString()},
        {"only brackets", {"<", "<", ">", "<>"}, "<<><>"},
    };
    view.show();
    for (const Case& c : cases) {
        view.clear();
        // add with an empty list only ends the source, so the case's pieces arrive after an
        // end_of_source has already been seen.
        add(std::initializer_list<std::string>{});
        for (const std::string& p : c.pieces)
            view.add_text(p);
        view.end_of_source();
        view.scroll_to_bottom();
        // Lets pending events such as paints run before the text is checked.
        QCoreApplication::processEvents();
        if (!c.expected.isNull()) {
            EXPECT_EQ(text(), c.expected) << c.name;
        }
        view.clear();
        add({"<b>ok</b> plain"});
        EXPECT_EQ(text(), "ok plain") << c.name;
        EXPECT_NE(format_of("plain").fontWeight(), QFont::Bold) << c.name;
    }
}

// The run is 3 × kMaxBlockLength + 10 bytes of 'x' plus a four-byte UTF-8 character, which is two
// UTF-16 units, so 3k + 12 units in all; split into blocks of at most k, that gives four blocks
// (k, k, k and 12 when k is greater than 12).
TEST_F(HtmlView, VeryLongTextIsKeptWhole) {
    // A run without spaces is continued in further blocks, so laying it out
    // stays cheap; nothing of it is lost.
    std::string run(3 * HtmlDocumentWriter::kMaxBlockLength + 10, 'x');
    run += "\xF0\x9F\x98\x80"; // a character beyond the BMP at a block boundary must stay whole
    // The first 100 bytes arrive in a piece of their own, so the text is continued across add_text
    // calls as well as across blocks.
    add({"<b>", run.substr(0, 100), run.substr(100), "</b>"});
    QString shown = text();
    // Removing only the block breaks must give the run back exactly, so no character is lost and
    // the surrogate pair is not cut.
    EXPECT_EQ(shown.remove(u'\n'), QString::fromStdString(run));
    EXPECT_EQ(doc()->blockCount(), 4);
    for (QTextBlock b = doc()->begin(); b.isValid(); b = b.next())
        EXPECT_LE(b.length() - 1, HtmlDocumentWriter::kMaxBlockLength);
}

// Ten thousand nested <b> closed by as many </b> leave "y" unbolded.
TEST_F(HtmlView, DeepNestingClosesCleanly) {
    std::string open, close;
    for (int i = 0; i < 10000; ++i) {
        open += "<b>";
        close += "</b>";
    }
    add({open, "x", close, "y"});
    EXPECT_EQ(format_of("x").fontWeight(), QFont::Bold);
    EXPECT_NE(format_of("y").fontWeight(), QFont::Bold);
}

// Thread CPU time, in milliseconds, of the best of three runs of appending
// one piece to an empty viewer.
double best_append_ms(HtmlViewWidget& view, const std::string& piece) {
    // Takes the minimum of three runs, with clear() outside the timed part;
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, converted to milliseconds as
    // seconds × 1e3 plus nanoseconds / 1e6.
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        view.clear();
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        view.add_text(piece);
        view.end_of_source();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        best = std::min(best, (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
    }
    return best;
}

std::string repeated(const char* item, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += item;
    return out;
}

// A stranger's message is shown as it comes, markup and all. One made of
// many small tokens in one line, or of many pictures, must cost time in
// proportion to its length: each insertion must not lay out its whole line
// again.
TEST_F(HtmlView, ManySmallPiecesOfOneLineCostLinearTime) {
    // Every picture is answered at once inside its request, at 16 × 16.
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    view.set_image_request_handler([&](const QString&, const QString&, uint32_t cookie) {
        view.set_image(cookie, picture, QSize(16, 16));
    });
    view.show();

    // The 20000-character baseline is compared with the same text split by 20000 unrecognised <q>
    // tags, and 1000 pictures with 4000.
    const double text = best_append_ms(view, std::string(20000, 'x'));
    const double tokens = best_append_ms(view, repeated("x<q>", 20000));
    EXPECT_EQ(doc()->toPlainText().remove(u'\n'), QString(20000, u'x'));
    const double images1 = best_append_ms(view, repeated("<img>", 1000));
    const double images4 = best_append_ms(view, repeated("<img>", 4000));
    // 4000 pictures plus the document's final paragraph separator give 4001 characters; the
    // picture at 3999 is the last one.
    EXPECT_EQ(doc()->characterCount(), 4001);
    EXPECT_EQ(image_at(3999).width(), 16);
    std::printf("20000 characters: %.1f ms as text, %.1f ms as tokens; pictures: %.1f ms for 1000, "
                "%.1f ms for 4000\n",
                text, tokens, images1, images4);
    // The bounds allow 40 times the plain text plus 20 ms for the tokens, and 8 times plus 20 ms
    // for four times as many pictures, so quadratic growth, 16 times for 4000 pictures, fails.
    EXPECT_LT(tokens, 40 * text + 20);
    EXPECT_LT(images4, 8 * images1 + 20);
}

// Whoever answers a picture request may empty the viewer right there; what
// follows in the piece starts the new document.
TEST_F(HtmlView, ClearFromInsideAPictureRequest) {
    // The handler empties the viewer at the picture, so the "a" before it is gone and only "b"
    // remains.
    view.set_image_request_handler([&](const QString&, const QString&, uint32_t) { view.clear(); });
    view.show();
    add({"<b>a<img>b"});
    EXPECT_EQ(text(), "b");
    view.set_image_request_handler(nullptr);
    // The </b> here closes the bold opened before the clear, and "c" is not bold.
    add({"</b><br>c"});
    EXPECT_EQ(text(), "b\nc");
    EXPECT_NE(format_of("c").fontWeight(), QFont::Bold);
    EXPECT_GT(view.document_height(), 0);
    view.clear();
    add({"d"});
    EXPECT_EQ(text(), "d");
}

// A document keeps every format it ever used, so a long conversation full of
// the same few pictures must not add formats, or copies of a picture, per
// message.
TEST_F(HtmlView, RepeatedPicturesShareFormatsAndPixels) {
    QPixmap happy(19, 19), wink(19, 19);
    happy.fill(Qt::yellow);
    wink.fill(Qt::green);
    // Each source is answered with its own pixmap: yellow for "happy", green for "wink".
    view.set_image_request_handler([&](const QString& source, const QString&, uint32_t cookie) {
        EXPECT_TRUE(view.set_image(cookie, source == "wink" ? wink : happy, QSize(19, 19)));
    });
    const std::string line = "<b>alice:</b> <img src=happy> and <img src=wink> "
                             "<a href=x><img src=happy></a><br>";
    add({line});
    // The number of formats after the first line must stay the same through 200 more lines.
    const auto formats = doc()->allFormats().size();
    for (int i = 0; i < 200; ++i)
        add({"line " + std::to_string(i) + " " + line});
    EXPECT_EQ(doc()->allFormats().size(), formats);

    // Each line holds happy, wink and a linked happy, so the last replacement character is the
    // linked happy and the one before it is the wink.
    const int last = int(text().lastIndexOf(QChar::ObjectReplacementCharacter));
    const QTextImageFormat linked = image_at(last);
    EXPECT_EQ(linked.width(), 19);
    EXPECT_EQ(linked.anchorHref(), "x") << "a picture inside a link stays part of it";
    const QPixmap shown =
        doc()->resource(QTextDocument::ImageResource, QUrl(linked.name())).value<QPixmap>();
    // The resource shares the answered pixmap's cache key, so the shown picture is the same pixmap
    // data, not a copy.
    EXPECT_EQ(shown.cacheKey(), happy.cacheKey());
    const int wink_at = int(text().lastIndexOf(QChar::ObjectReplacementCharacter, last - 1));
    EXPECT_NE(image_at(wink_at).name(), linked.name()) << "the wink is a picture of its own";
}

// Only the blocks drawn lately keep their lines; an old one is laid out again
// when it comes back into view, in the same place.
TEST_F(HtmlView, OldLinesAreLaidOutAgainWhenScrolledBackTo) {
    std::vector<QString> hotspots;
    view.set_hotspot_handler([&](const QString& href) { hotspots.push_back(href); });
    view.show();
    add({"<a href=first>[first]</a><br>"});
    const QRect before = view.character_rect(2);
    // Three times as many lines as layouts are kept, so the first line's layout is dropped before
    // the view scrolls back to it.
    for (size_t i = 0; i < 3 * HtmlTextLayout::kKeptLayouts; ++i)
        view.add_text("line " + std::to_string(i) + "<br>");
    view.end_of_source();
    view.scroll_to_bottom();
    // Grabbing paints the viewport, so the bottom blocks are drawn and keep their layouts.
    view.viewport()->grab();

    view.verticalScrollBar()->setValue(0);
    // After scrolling back, the rebuilt first line must be in the same place as before, and a
    // click on it must still report its link.
    EXPECT_EQ(view.character_rect(2), before);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.character_rect(2).center());
    EXPECT_EQ(hotspots, std::vector<QString>{"first"});
}

} // namespace
