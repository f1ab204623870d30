/*
 * Drives the HTML display control only through window messages. A pane made from a registered
 * class is the parent that receives the viewer's WM_NOTIFY notices, and SetUp creates the viewer
 * as its child. Tests send DTM_ADDTEXT, DTM_CLEAR, DTM_SETIMAGE, DTM_ENDOFSOURCE and WM_SETTEXT,
 * then read the Qt document through html_view_of. Notices collect in g_notices, which SetUp
 * clears; pane_proc answers picture requests unless g_answer_images is false. The UI environment
 * is registered as a global test environment before the tests.
 */
#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "platform/window/ui_test_env.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

::testing::Environment* const g_ui = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// The sender, the notice code, the target text (empty when the viewer sent a null target) and the
// cookie that ties an image answer to its request.
struct Notice {
    WindowHandle from;
    uint32_t code;
    std::string target;
    uint32_t cookie;
};

// The parent pane: records the viewer's notifications and answers every
// picture request with bitmap 107 at 160 x 25.
std::vector<Notice> g_notices;
// A test sets this to false when it wants to answer a picture request itself, later and with its
// own bitmap.
bool g_answer_images = true;

// Answers inside the notice itself by sending DTM_SETIMAGE back to the sender. The second and
// third fields are height 25 and width 160, as the image test confirms. With the last field 0 the
// bitmap stays the pane's, which deletes it once the send returns.
intptr_t pane_proc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_NOTIFY) {
        const auto* n = reinterpret_cast<const HtmlViewNotify*>(lParam);
        g_notices.push_back({n->hdr.hwndFrom, n->hdr.code, n->target ? n->target : "", n->cookie});
        if (n->hdr.code == NM_INLINE_IMAGE && g_answer_images) {
            BitmapHandle bitmap = bitmap_load(module_register("palavero"), 107);
            InlineImage answer{n->cookie, 25, 160, bitmap, 0};
            wnd_send(n->hdr.hwndFrom, DTM_SETIMAGE, 0, reinterpret_cast<intptr_t>(&answer));
            bitmap_delete(bitmap);
        }
        return 1;
    }
    return wnd_default_proc(h, message, wParam, lParam);
}

class HtmlControl : public ::testing::Test {
  protected:
    void SetUp() override {
        // Called twice to show that a repeated initialisation also reports success.
        ASSERT_TRUE(InitHTMLControl(module_register("palavero")));
        ASSERT_TRUE(InitHTMLControl(module_register("palavero")))
            << "a second initialisation succeeds too";
        // The static flag persists across tests, so the pane class is registered once per process.
        static bool registered = false;
        if (!registered) {
            WindowClass cls;
            cls.proc = pane_proc;
            cls.className = u"HTMLTESTPANE";
            ASSERT_TRUE(wnd_register_class(cls));
            registered = true;
        }
        g_notices.clear();
        g_answer_images = true;
        pane = wnd_create(0, u"HTMLTESTPANE", u"pane", WS_VISIBLE, 0, 0, 320, 240, nullptr, 0,
                          nullptr);
        ASSERT_NE(pane, nullptr);
        // The window name "JLOGWND" must not appear as document content, which the first test
        // checks.
        viewer = wnd_create(0, kDisplayClass, u"JLOGWND", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                            0, 20, 320, 220, pane, 0, module_register("palavero"));
        ASSERT_NE(viewer, nullptr);
        // Both leave the viewer empty before each test begins.
        wnd_send(viewer, WM_SETTEXT, 0, 0);
        wnd_send(viewer, DTM_CLEAR);
        view = html_view_of(viewer);
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override { wnd_destroy(pane); }

    void add(const char* html) {
        wnd_send(viewer, DTM_ADDTEXT, 0, reinterpret_cast<intptr_t>(html));
    }
    QString text() const { return view->document()->toPlainText(); }
    // QTextCursor::charFormat gives the format of the character before the cursor, so the cursor
    // goes to position + 1 to read the character at position.
    QTextCharFormat format_at(int position) const {
        QTextCursor c(view->document());
        c.setPosition(position + 1);
        return c.charFormat();
    }

    WindowHandle pane = nullptr;
    WindowHandle viewer = nullptr;
    HtmlViewWidget* view = nullptr;
};

// One <b> sent in its own DTM_ADDTEXT call still bolds text sent in the next call, so all calls
// add to one document. After DTM_CLEAR, that earlier <b> no longer applies to new text.
TEST_F(HtmlControl, AppendsFormOneDocumentUntilCleared) {
    EXPECT_TRUE(text().isEmpty()) << "the window's name is not content";
    add("<b>");
    add("x");
    add("</b>");
    add("y");
    wnd_send(viewer, DTM_ENDOFSOURCE);
    EXPECT_EQ(text().toStdString(), "xy");
    EXPECT_EQ(format_at(0).fontWeight(), QFont::Bold);
    EXPECT_NE(format_at(1).fontWeight(), QFont::Bold);

    wnd_send(viewer, DTM_CLEAR);
    EXPECT_TRUE(text().isEmpty());
    add("z");
    EXPECT_NE(format_at(0).fontWeight(), QFont::Bold);

    wnd_send(viewer, WM_SETTEXT, 0, 0);
    EXPECT_TRUE(text().isEmpty()) << "setting no text empties the viewer";
}

TEST_F(HtmlControl, PlainTextIsShownAsItIs) {
    // A wParam of 1 asks for literal text, so the markup and the ampersand are shown and nothing
    // becomes bold.
    wnd_send(viewer, DTM_ADDTEXT, 1, reinterpret_cast<intptr_t>("<b>a & b</b>"));
    EXPECT_EQ(text().toStdString(), "<b>a & b</b>");
    EXPECT_NE(format_at(1).fontWeight(), QFont::Bold);
}

// The src is passed to the parent as the target and is never opened as a file. Because pane_proc
// answers inside the notice, the image is already in place when the send returns.
TEST_F(HtmlControl, ImageRequestGoesToTheParentAndItsAnswerIsShown) {
    add("a<IMG SRC = \"no/such/file.bmp\"></IMG>b");
    wnd_send(viewer, DTM_ENDOFSOURCE);
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0].code, NM_INLINE_IMAGE);
    EXPECT_EQ(g_notices[0].from, viewer);
    EXPECT_EQ(g_notices[0].target, "no/such/file.bmp");

    const QTextImageFormat image = format_at(1).toImageFormat();
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.width(), 160);
    EXPECT_EQ(image.height(), 25);
    // The image format refers to a resource by name; the pixmap stored in the document under that
    // name must have the answered size.
    const QPixmap shown = view->document()
                              ->resource(QTextDocument::ImageResource, QUrl(image.name()))
                              .value<QPixmap>();
    EXPECT_EQ(shown.size(), QSize(160, 25)) << "bitmap 107 is 160 x 25";
}

// With automatic answers off, the request stays open and the test answers it later with the cookie
// from the notice. The request is already made when the tag is added, without DTM_ENDOFSOURCE. The
// last field 1 hands the bitmap over, so the test does not delete it.
TEST_F(HtmlControl, OwnedBitmapIsTakenOver) {
    g_answer_images = false;
    add("<img src=x>");
    ASSERT_EQ(g_notices.size(), 1u);
    BitmapHandle bitmap = bitmap_load(module_register("palavero"), 113);
    ASSERT_NE(bitmap, nullptr);
    InlineImage answer{g_notices[0].cookie, 70, 185, bitmap, 1};
    wnd_send(viewer, DTM_SETIMAGE, 0, reinterpret_cast<intptr_t>(&answer));
    EXPECT_EQ(format_at(0).toImageFormat().width(), 185);
    EXPECT_EQ(format_at(0).toImageFormat().height(), 70);
    // Answers that fit no request, or carry nothing, change nothing.
    InlineImage stray{g_notices[0].cookie + 99, 10, 10, nullptr, 0};
    wnd_send(viewer, DTM_SETIMAGE, 0, reinterpret_cast<intptr_t>(&stray));
    wnd_send(viewer, DTM_SETIMAGE, 0, 0);
    EXPECT_EQ(format_at(0).toImageFormat().width(), 185);
}

TEST_F(HtmlControl, ScrollRequestToTheFirstChildScrollsToTheEnd) {
    // html_view_inner gives a child window of the viewer. A WM_VSCROLL with SB_BOTTOM sent to that
    // child must move the Qt view's scroll bar to its maximum; 100 lines make the text taller than
    // the 220-pixel view.
    const WindowHandle inner = html_view_inner(viewer);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(wnd_parent(inner), viewer);
    for (int i = 0; i < 100; ++i)
        add(("line " + std::to_string(i) + "<br>").c_str());
    wnd_send(viewer, DTM_ENDOFSOURCE);
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    wnd_send(inner, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(HtmlControl, FollowedLinkIsReportedToTheParent) {
    add("<A HREF = \"hrefid0\">Alpha source</A>");
    wnd_send(viewer, DTM_ENDOFSOURCE);
    // Pending events are processed first, so the click lands on laid-out text. Character 3 lies
    // inside "Alpha source".
    wnd_process_pending();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->character_rect(3).center());
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0].code, NM_HOTSPOT);
    EXPECT_EQ(g_notices[0].from, viewer);
    EXPECT_EQ(g_notices[0].target, "hrefid0");
}

TEST_F(HtmlControl, AppendsFromAnotherThreadArriveInOrder) {
    Watchdog watchdog(std::chrono::seconds(60), "appends from a worker thread");
    std::atomic<bool> done{false};
    // The worker sends from another thread while the main thread pumps events in pump_until. The
    // watchdog limits the wait if the pieces never arrive.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            const std::string piece = std::to_string(i) + "<br>";
            wnd_send(viewer, DTM_ADDTEXT, 0, reinterpret_cast<intptr_t>(piece.c_str()));
        }
        wnd_send(viewer, DTM_ENDOFSOURCE);
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    QStringList lines = text().split(u'\n');
    // Each <br> ends a line, so the fifty numbers plus the empty text after the last break give 51
    // parts.
    ASSERT_EQ(lines.size(), 51);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(lines[i], QString::number(i));
}

// After its window is destroyed, the handle maps to no view, sends to it return 0, and it has no
// inner window. TearDown then destroys only the pane.
TEST_F(HtmlControl, DestroyedViewerIgnoresMessages) {
    wnd_destroy(viewer);
    EXPECT_EQ(html_view_of(viewer), nullptr);
    EXPECT_EQ(wnd_send(viewer, DTM_ADDTEXT, 0, reinterpret_cast<intptr_t>("x")), 0);
    EXPECT_EQ(html_view_inner(viewer), nullptr);
}

} // namespace
