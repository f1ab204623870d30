// The HTML pane: what reaches its viewer for each append, the font tag, the
// inline picture, and a viewer that could not be created.
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/wide_text.h"
#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "platform/window/ui_test_env.h"
#include "ui/MHtmlWnd.h"
#include "ui/ProgramModule.h"
#include "ui/messages.h"

#include "pane_frame.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// What the viewer and its first child are sent, in order.
struct Sent {
    // Message id as the hooks saw it; text holds the appended string for DTM_ADDTEXT, the decimal
    // wParam for WM_VSCROLL, and stays empty for DTM_SETIMAGE, DTM_ENDOFSOURCE and DTM_CLEAR.
    uint32_t message;
    std::string text;
};
// Both hooks push here, so viewer and inner-child messages keep their relative order; SetUp
// empties it for each test.
std::vector<Sent> g_sent;
// The procs that wnd_set_proc replaced, kept so the recording hooks can forward every message
// unchanged.
WindowProc g_viewerProc = nullptr;
WindowProc g_innerProc = nullptr;

// Copies the text out of lParam as a null-terminated string before forwarding, so the record
// survives the sender freeing it; messages not listed are forwarded without a record.
intptr_t record_viewer(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == DTM_ADDTEXT)
        g_sent.push_back({m, reinterpret_cast<const char*>(l)});
    if (m == DTM_SETIMAGE || m == DTM_ENDOFSOURCE || m == DTM_CLEAR)
        g_sent.push_back({m, ""});
    return wnd_call_proc(g_viewerProc, h, m, w, l);
}
// Only the scroll reaches the viewer's first child; its wParam is stored as decimal so it can be
// compared with kScroll.
intptr_t record_inner(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == WM_VSCROLL)
        g_sent.push_back({m, std::to_string(w)});
    return wnd_call_proc(g_innerProc, h, m, w, l);
}

class HtmlWndTest : public ::testing::Test {
  protected:
    // ForgetAll runs before the new group so no window from an earlier test stays registered; the
    // viewer class must be registered before the pane is created, and the hooks go in only after
    // creation, so creation sends are never recorded.
    void SetUp() override {
        MWndGroup::ForgetAll();
        ASSERT_TRUE(InitHTMLControl(ProgramModule()));
        group = new MWndGroup;
        frame = new PaneFrame(group, u"T_HTMLFRAME", 240, 320);
        frame->Create(nullptr, 0, 0);
        pane = new MHtmlWnd(u"JHTMLTEST", ProgramModule(), u"JHTMLTEST", group, "", -1);
        pane->Create(frame, 0, 0);
        g_sent.clear();
        if (pane->Viewer()) {
            g_viewerProc = wnd_set_proc(pane->Viewer(), record_viewer);
            g_innerProc = wnd_set_proc(html_view_inner(pane->Viewer()), record_inner);
        }
    }
    // The message box hook is dropped first because its lambda may capture a test's locals; the
    // pane is closed before its frame, and the group is deleted only after ForgetAll.
    void TearDown() override {
        msgbox_set_hook(nullptr);
        pane->Close();
        frame->Close();
        delete pane;
        delete frame;
        MWndGroup::ForgetAll();
        delete group;
    }
    QTextDocument* doc() const { return html_view_of(pane->Viewer())->document(); }
    // A cursor reports the format of the character before its position, hence the +1: format_at(3)
    // on "abcd" reads the format of 'd'.
    QTextCharFormat format_at(int position) const {
        QTextCursor c(doc());
        c.setPosition(position + 1);
        return c.charFormat();
    }

    MWndGroup* group = nullptr;
    PaneFrame* frame = nullptr;
    MHtmlWnd* pane = nullptr;
};

// The wParam record_inner should see for a scroll to the bottom.
const std::string kScroll = std::to_string(SB_BOTTOM);

TEST_F(HtmlWndTest, ViewerSitsBelowTheCommandBarStrip) {
    ASSERT_NE(pane->Viewer(), nullptr);
    EXPECT_TRUE(pane->OwnsChild(pane->Viewer()));
    Rect paneRect, viewerRect;
    wnd_get_window_rect(pane->Hwnd(), &paneRect);
    wnd_get_window_rect(pane->Viewer(), &viewerRect);
    // The viewer starts one menu height plus two edge heights below the pane's top, the command
    // bar strip, and fills the rest down to the bottom at the frame's full 240 width.
    EXPECT_EQ(viewerRect.top - paneRect.top,
              system_metric(SM_CYMENU) + 2 * system_metric(SM_CYEDGE));
    EXPECT_EQ(viewerRect.bottom, paneRect.bottom);
    EXPECT_EQ(viewerRect.right - viewerRect.left, 240);
}

// Without a font the text goes as a single DTM_ADDTEXT followed by exactly one scroll to the
// bottom.
TEST_F(HtmlWndTest, AppendWithoutFontSendsTheTextAndOneScroll) {
    pane->AppendHtml("abc");
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].message, DTM_ADDTEXT);
    EXPECT_EQ(g_sent[0].text, "abc");
    EXPECT_EQ(g_sent[1].message, WM_VSCROLL);
    EXPECT_EQ(g_sent[1].text, kScroll);
    pane->EndOfSource();
    EXPECT_EQ(g_sent.back().message, DTM_ENDOFSOURCE);
    EXPECT_EQ(doc()->toPlainText().toStdString(), "abc");
}

// Point size 10 maps to HTML SIZE 2; each append is sent as opening tag, text, "</FONT>", then its
// scroll. format_at(0) is 'a' and format_at(3) is the bold 'd'.
TEST_F(HtmlWndTest, FontTagWrapsEveryAppend) {
    pane->SetFont(pane->Hwnd(), "Tahoma", 10);
    EXPECT_EQ(pane->FontTag(), "<FONT FACE = \"Tahoma\" SIZE = 2>");
    EXPECT_EQ(pane->FontFace(), "Tahoma");
    EXPECT_EQ(pane->FontSize(), 2);
    pane->AppendHtml("abc");
    pane->AppendHtml("<b>d</b>");
    std::vector<std::string> texts;
    for (const Sent& s : g_sent)
        texts.push_back(s.message == DTM_ADDTEXT ? s.text : "scroll");
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "<FONT FACE = \"Tahoma\" SIZE = 2>", "abc", "</FONT>", "scroll",
                         "<FONT FACE = \"Tahoma\" SIZE = 2>", "<b>d</b>", "</FONT>", "scroll"}));
    EXPECT_EQ(format_at(0).fontFamilies().toStringList(), QStringList{"Tahoma"});
    EXPECT_EQ(format_at(3).fontWeight(), QFont::Bold);
}

// Each case restarts from Tahoma 10, so the expected tag shows what survives: 20 gives SIZE 3, 6
// gives SIZE 1, while a negative size or empty face leaves the whole previous tag, face and size
// alike.
TEST_F(HtmlWndTest, FontChanges) {
    struct Case {
        const char* face;
        int size;
        std::string tag; // after SetFont, starting from Tahoma 10
    };
    const Case cases[] = {
        {"Courier", 20, "<FONT FACE = \"Courier\" SIZE = 3>"},
        {"Courier", 6, "<FONT FACE = \"Courier\" SIZE = 1>"},
        {"Courier", -1, "<FONT FACE = \"Tahoma\" SIZE = 2>"},
        {"", 12, "<FONT FACE = \"Tahoma\" SIZE = 2>"},
    };
    for (const Case& c : cases) {
        pane->SetFont(nullptr, "Tahoma", 10);
        pane->SetFont(nullptr, c.face, c.size);
        EXPECT_EQ(pane->FontTag(), c.tag) << c.face << " " << c.size;
    }
    LogFont lf;
    wide_copy(lf.faceName, 256, u"Verdana");
    // A LogFont height of 15 or -15 yields the same SIZE 3, so the sign of the height does not
    // change the tag.
    for (int height : {15, -15}) {
        lf.height = height;
        pane->SetLogFont(nullptr, lf);
        EXPECT_EQ(pane->FontTag(), "<FONT FACE = \"Verdana\" SIZE = 3>") << height;
    }
}

// The reader thread appends log lines while the user changes the pane's font
// on the user-interface thread: each append must still carry a whole tag,
// one of those that were set.
TEST_F(HtmlWndTest, AppendFromAWorkerWhileTheFontChanges) {
    Watchdog dog(std::chrono::seconds(60), "appends during font changes");
    const std::string longFace(300, 'F');
    // The second tag uses the face cut to 255 characters, matching the 255-character wide copy set
    // through SetLogFont below.
    const std::string tags[] = {HtmlFontTag("A", 2), HtmlFontTag(longFace.substr(0, 255), 3)};
    pane->SetFont(nullptr, "A", 10);
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            pane->AppendHtml("x");
        finished = true;
    });
    LogFont longFont;
    longFont.height = 15;
    wide_copy(longFont.faceName, 256, wide_from_utf8(longFace, 255));
    // Fifty switches per turn between the two fonts, with pending messages processed in between,
    // so the worker's appends interleave with font changes.
    while (!finished) {
        for (int i = 0; i < 50; ++i) {
            pane->SetFont(nullptr, "A", 10);
            pane->SetLogFont(nullptr, longFont);
        }
        wnd_process_pending();
    }
    worker.join();
    // Every DTM_ADDTEXT other than the text and the closing tag must be one whole tag of the two
    // set; a count of 1000 means exactly one opening tag per append.
    size_t opened = 0;
    for (const Sent& s : g_sent) {
        if (s.message != DTM_ADDTEXT || s.text == "x" || s.text == "</FONT>")
            continue;
        ++opened;
        EXPECT_TRUE(s.text == tags[0] || s.text == tags[1]) << s.text.substr(0, 80);
    }
    EXPECT_EQ(opened, 1000u);
}

// A piece or a whole line appended from a worker crosses to the
// user-interface thread once, and the viewer receives the same bytes as when
// every tag, piece and scroll was a send of its own.
TEST_F(HtmlWndTest, AppendsFromAWorkerCrossOnceWithTheSameBytes) {
    Watchdog dog(std::chrono::seconds(60), "appends from a worker");
    pane->SetFont(nullptr, "Tahoma", 10);
    const std::string tag = "<FONT FACE = \"Tahoma\" SIZE = 2>";
    const std::vector<std::string> line = {"<B>bob</B>: ", "hi &amp; bye", "<BR>"};
    // crossings lists only the sends that cross threads, so one MSG_APPENDHTML means a piece or a
    // whole line crosses once; an empty line crosses nothing and sends nothing.
    struct Case {
        const char* name;
        std::function<void()> append;
        std::vector<uint32_t> crossings; // the worker's sends
        std::vector<std::string> received;
    };
    const Case cases[] = {
        {"piece",
         [&] { pane->AppendHtml("abc"); },
         {MSG_APPENDHTML},
         {tag, "abc", "</FONT>", "scroll"}},
        {"line",
         [&] { pane->AppendHtmlLine(line); },
         {MSG_APPENDHTML},
         {tag, line[0], "</FONT>", tag, line[1], "</FONT>", tag, line[2], "</FONT>", "scroll"}},
        {"empty line", [&] { pane->AppendHtmlLine({}); }, {}, {}},
    };
    for (const Case& c : cases) {
        std::mutex lock;
        std::vector<uint32_t> crossings;
        // The hook can run on the worker thread, hence the mutex around the shared vector.
        wnd_set_send_hook([&](WindowHandle, uint32_t message, bool crossesThreads) {
            if (!crossesThreads)
                return;
            std::lock_guard<std::mutex> guard(lock);
            crossings.push_back(message);
        });
        g_sent.clear();
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            c.append();
            finished = true;
        });
        // This thread keeps processing messages while the worker runs, so the worker's send to the
        // user-interface thread can be handled and the worker can finish.
        ASSERT_TRUE(pump_until([&] { return finished.load(); })) << c.name;
        worker.join();
        wnd_set_send_hook(nullptr);
        EXPECT_EQ(crossings, c.crossings) << c.name;
        std::vector<std::string> received;
        for (const Sent& s : g_sent)
            received.push_back(s.message == DTM_ADDTEXT ? s.text : "scroll");
        EXPECT_EQ(received, c.received) << c.name;
    }
    // The document holds all cases in order; the "<BR>" of the line gives the trailing newline.
    EXPECT_EQ(doc()->toPlainText().toStdString(), "abcbob: hi & bye\n");
}

// On the user-interface thread a line is written at once, in the same way.
TEST_F(HtmlWndTest, LineOnTheUiThreadWithoutFont) {
    // With no font set, the pieces go one by one without tags, and one scroll ends the line.
    pane->AppendHtmlLine({"a", "b"});
    std::vector<std::string> received;
    for (const Sent& s : g_sent)
        received.push_back(s.message == DTM_ADDTEXT ? s.text : "scroll");
    EXPECT_EQ(received, (std::vector<std::string>{"a", "b", "scroll"}));
}

// Whatever the SRC, the picture is 160 by 25; format_at(1) reads the image character that follows
// 'x'.
TEST_F(HtmlWndTest, EveryImageShowsTheInlinePicture) {
    pane->AppendHtml("x<IMG SRC = \"anything.gif\"></IMG>y");
    const QTextImageFormat image = format_at(1).toImageFormat();
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.width(), 160);
    EXPECT_EQ(image.height(), 25);
    const QPixmap shown =
        doc()->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QPixmap>();
    EXPECT_EQ(shown.size(), QSize(160, 25));
}

TEST_F(HtmlWndTest, PaneWithoutViewerReportsOnceAndIgnoresAppends) {
    std::vector<MessageBoxInfo> boxes;
    msgbox_set_hook([&](const MessageBoxInfo& info) {
        boxes.push_back(info);
        return IDOK;
    });
    // With the display class unregistered the viewer cannot be created; InitHTMLControl registers
    // it again at once so the fixture's TearDown and later tests still have it.
    ASSERT_TRUE(wnd_unregister_class(kDisplayClass));
    MHtmlWnd broken(u"JBROKEN", ProgramModule(), u"JBROKEN", group, "", -1);
    broken.Create(frame, 0, 0);
    ASSERT_TRUE(InitHTMLControl(ProgramModule()));
    EXPECT_EQ(broken.Viewer(), nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Cannot create HTML Window");
    EXPECT_EQ(boxes[0].caption, u"Palavero");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].flags & MB_TYPEMASK, MB_OK);
    // Each call on a pane without a viewer must return quietly, none of them reaching the
    // fixture's recorded viewer.
    broken.SetFont(nullptr, "Tahoma", 10);
    broken.AppendHtml("lost");
    broken.EndOfSource();
    broken.Clear();
    EXPECT_TRUE(g_sent.empty()) << "nothing reaches another pane's viewer";
    broken.Close();
}

} // namespace
