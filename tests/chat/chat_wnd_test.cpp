// The chat pane in a test frame: sending with Ctrl+Return through a
// recording sender, the own line and its queued form, the font tag around
// every piece, hostile bodies that must leave the next message alone (in the
// viewer and in the log), emoticon pictures, and QuickPhrase.
#include <QClipboard>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "chat/MChatWnd.h"
#include "chat/MQuickPhraseDlg.h"
#include "chat/emoticons.h"
#include "chat/message_log.h"
#include "html_check.h"
#include "platform/core/device_folder.h"
#include "platform/core/temp_device.h"
#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "platform/window/ui_test_env.h"
#include "ui/ProgramModule.h"
#include "ui/link_clicks.h"
#include "ui/pane_frame.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// One call made to the sender, with its three arguments kept in the order they were passed.
struct Sent {
    std::string to, subject, body;
};

// Keeps every call in order and returns answer; the tests set 0 for a sent message, 1 for a queued
// one (drawn with [q]) and -1 for one that was neither (a message box, and the text stays in the
// edit box).
class RecordingSender : public MChatSender {
  public:
    int SendChatMessage(const std::string& to, const std::string& subject,
                        const std::string& body) override {
        sent.push_back({to, subject, body});
        return answer;
    }
    std::vector<Sent> sent;
    int answer = 0;
};

// What the viewers are sent as text, in order, and the pictures answered.
std::vector<std::string> g_added;
// Width of each InlineImage handed to a viewer with DTM_SETIMAGE; a happy face answered shows up
// as 19.
std::vector<uint32_t> g_imageAnswers;
// The viewer's own procedure, saved by open so record_viewer can pass each message on to it.
WindowProc g_viewerProc = nullptr;

// Replaces the viewer's procedure: it records added text and answered pictures, then forwards
// every message unchanged, so the viewer still shows what it is sent.
intptr_t record_viewer(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == DTM_ADDTEXT)
        g_added.push_back(reinterpret_cast<const char*>(l));
    if (m == DTM_SETIMAGE)
        g_imageAnswers.push_back(reinterpret_cast<const InlineImage*>(l)->width);
    return wnd_call_proc(g_viewerProc, h, m, w, l);
}

// Drives the phrase dialog as the user would, then ends it with OK.
void drive_phrases(std::function<void(WindowHandle)> steps) {
    // The hook runs for every dialog shown, so any other dialog id is ignored; it stays set until
    // TearDown clears it or a later call replaces it.
    dlg_set_shown_hook([steps](WindowHandle dlg, ModuleHandle, int id) {
        if (id != MQuickPhraseDlg::kDialogId)
            return;
        steps(dlg);
        // Sending IDOK ends the dialog as the OK button would, so the chosen sentence is handed
        // back to the pane.
        wnd_send(dlg, WM_COMMAND, IDOK);
    });
}

// The search starts again one character after each match, so overlapping matches count too: "aa"
// is found twice in "aaa".
size_t palavero_test_count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class ChatWndTest : public ::testing::Test {
  protected:
    // Registered windows are forgotten before a new group is made, and the two recording globals
    // are emptied, because they outlive each test.
    void SetUp() override {
        MWndGroup::ForgetAll();
        ASSERT_TRUE(InitHTMLControl(ProgramModule()));
        group = new MWndGroup;
        frame = new PaneFrame(group, u"T_CHATFRAME", 320, 400);
        frame->Create(nullptr, 0, 0);
        g_added.clear();
        g_imageAnswers.clear();
    }
    // The hooks are cleared first because their lambdas hold references to locals of the test that
    // just ran; the panes are closed and deleted before the frame they were created in, and the
    // group goes last.
    void TearDown() override {
        msgbox_set_hook(nullptr);
        dlg_set_shown_hook(nullptr);
        MMessageLog::Stop();
        MMessageLog::SetErrorReporter(nullptr);
        for (MChatWnd* p : panes) {
            p->Close();
            delete p;
        }
        frame->Close();
        delete frame;
        MWndGroup::ForgetAll();
        delete group;
    }
    // An empty face with size -1 means no font is stored, and then no font tag wraps the pieces
    // (see the first font case).
    MChatWnd* open(const MChatPeer& peer, const char16_t* name, const std::string& face = "",
                   int size = -1) {
        auto* pane =
            new MChatWnd(peer, "bob", "", name, ProgramModule(), kChatWndClass, group, face, size);
        pane->Create(frame, 0, 221);
        pane->SetSender(&sender);
        // The procedure is swapped only after Create, so anything a viewer is sent while it is
        // being created is not recorded.
        g_viewerProc = wnd_set_proc(pane->Viewer(), record_viewer);
        panes.push_back(pane);
        return pane;
    }
    // doc gives the Qt document behind a pane's viewer; shown gives that document as plain text,
    // which is what a reader sees.
    static QTextDocument* doc(MChatWnd* p) { return html_view_of(p->Viewer())->document(); }
    static std::string shown(MChatWnd* p) { return doc(p)->toPlainText().toStdString(); }

    // The device's base folder also holds the web opener's records in the link test.
    TempDevice device;
    RecordingSender sender;
    MWndGroup* group = nullptr;
    PaneFrame* frame = nullptr;
    std::vector<MChatWnd*> panes;
};

// Return alone adds a line break; Ctrl+Return sends the whole box with subject "chat" to the
// pane's peer name and then empties the box.
TEST_F(ChatWndTest, CtrlReturnSendsAndShowsTheOwnLine) {
    MChatWnd* pane = open({"alice@example.org", "Alice", ""}, u"alice@example.org");
    ui_type(pane->EditBox(), u"first line");
    ui_key(pane->EditBox(), KEY_RETURN); // Return alone: a new line, no send
    ui_type(pane->EditBox(), u"second :)");
    EXPECT_TRUE(sender.sent.empty());
    ui_key(pane->EditBox(), KEY_RETURN, true);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].to, "alice@example.org");
    EXPECT_EQ(sender.sent[0].subject, "chat");
    EXPECT_EQ(sender.sent[0].body, "first line\nsecond :)");
    EXPECT_EQ(wnd_get_text(pane->EditBox()), u"");
    ASSERT_FALSE(g_added.empty());
    // The line break in the body becomes <BR> and ":)" becomes the happy tag, inside the red
    // own-line prefix.
    EXPECT_EQ(g_added.back(), "<FONT COLOR = \"RED\">bob says: </FONT>first line<BR>second " +
                                  EmoticonTag("IDB_EMOTICON_HAPPY") + "<BR>");
    EXPECT_EQ(g_imageAnswers, std::vector<uint32_t>{19}); // the happy face, at 19 x 19

    // Other keys released in the edit box do nothing special.
    ui_type(pane->EditBox(), u"x");
    // The third argument holds Control down, so this checks that Ctrl+Space is not taken as a
    // send.
    ui_key(pane->EditBox(), KEY_SPACE, true);
    EXPECT_EQ(sender.sent.size(), 1u);

    // Control let go before Return still sends, without a line break.
    wnd_set_text(pane->EditBox(), u"");
    ui_type(pane->EditBox(), u"quick");
    // The body is only "quick", and the box is emptied just as after an ordinary Ctrl+Return.
    ui_key_chord(pane->EditBox(), KEY_RETURN, true, false);
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[1].body, "quick");
    EXPECT_EQ(wnd_get_text(pane->EditBox()), u"");
}

TEST_F(ChatWndTest, QueuedAndFailedSends) {
    MChatWnd* pane = open({"alice@example.org", "Alice", "work"}, u"alice@example.org/work");
    sender.answer = 1;
    ui_type(pane->EditBox(), u"later");
    // Clicking the Send button takes the same path as Ctrl+Return.
    wnd_send(pane->SendButton(), BM_CLICK);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].to, "alice@example.org/work");
    // Answer 1 means queued: the own line carries "[q]" after "says", in the recorded piece and in
    // the shown text.
    EXPECT_EQ(g_added.back(), "<FONT COLOR = \"RED\">bob says[q]: </FONT>later<BR>");
    EXPECT_NE(shown(pane).find("bob says[q]: later"), std::string::npos);

    // An empty edit box is sent like any other text.
    sender.answer = 0;
    // Nothing is typed here, so the message goes out with an empty body and an own line that has
    // only the prefix and <BR>.
    wnd_send(pane->SendButton(), BM_CLICK);
    EXPECT_EQ(sender.sent.back().body, "");
    EXPECT_EQ(g_added.back(), "<FONT COLOR = \"RED\">bob says: </FONT><BR>");

    // Neither sent nor queued: the user is told and the text stays.
    std::vector<MessageBoxInfo> boxes;
    msgbox_set_hook([&](const MessageBoxInfo& i) {
        boxes.push_back(i);
        return IDOK;
    });
    // With -1, one message box appears, the typed text stays in the box, and no piece is added to
    // the viewer, which the saved count checks.
    sender.answer = -1;
    const size_t lines = g_added.size();
    ui_type(pane->EditBox(), u"keep me");
    ui_key(pane->EditBox(), KEY_RETURN, true);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(wnd_get_text(pane->EditBox()), u"keep me");
    EXPECT_EQ(g_added.size(), lines);
}

// The edit box holds at most what one message can carry: what goes beyond
// is what came in last, and the pane says so, once per overflow; what the
// box shows is what is sent and shown.
TEST_F(ChatWndTest, ALongLineIsNeverCutSilently) {
    std::vector<MessageBoxInfo> boxes;
    msgbox_set_hook([&](const MessageBoxInfo& i) {
        boxes.push_back(i);
        return IDOK;
    });
    // Pending window work runs before the boxes are counted, so a notice that is delivered later
    // is still counted.
    auto told = [&] {
        wnd_process_pending();
        return boxes.size();
    };
    MChatWnd* pane = open({"alice@example.org", "Alice", ""}, u"alice@example.org");
    const WindowHandle edit = pane->EditBox();
    // The expectations below (limit - 2 'z' plus "Ca", and 1,020 'x' plus "Can") both fill the box
    // exactly, so this limit is 1,023 UTF-16 units.
    const size_t limit = MChatWnd::kEditMaxChars;
    // Pastes through the system clipboard and Ctrl+V, the way a user would, so the limit is
    // checked on real input rather than on wnd_set_text.
    auto paste = [&](const std::u16string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdU16String(text));
        ui_key(edit, 'V', true);
    };

    // A 5,000-character paste after typed text: its tail goes.
    std::u16string pasted;
    // 5,000 letters cycling a to z, far past the limit.
    for (int i = 0; i < 5000; ++i)
        pasted += char16_t(u'a' + i % 26);
    ui_type(edit, u"start ");
    paste(pasted);
    // "start " is six units long, so only the first limit - 6 pasted letters fit.
    EXPECT_EQ(wnd_get_text(edit), u"start " + pasted.substr(0, limit - 6));
    EXPECT_EQ(told(), 1u);
    EXPECT_EQ(boxes[0].text, kTextCutNotice);
    ui_key(edit, KEY_RETURN, true);
    ASSERT_EQ(sender.sent.size(), 1u);
    // The box holds UTF-16 text while the sent body is UTF-8, so the expected body is converted
    // before comparing.
    EXPECT_EQ(sender.sent[0].body,
              "start " + QString::fromStdU16String(pasted.substr(0, limit - 6)).toStdString());
    // The shown text must contain the whole sent body, not a shortened copy of it.
    EXPECT_NE(shown(pane).find(sender.sent[0].body), std::string::npos) << "shown whole";

    // Typing past the limit: the box stops there, and says so once.
    boxes.clear();
    // The box was emptied by the send, so typing 1,050 'x' fills it to the limit and the rest is
    // dropped, with a single notice.
    ui_type(edit, std::u16string(1050, u'x').c_str());
    EXPECT_EQ(wnd_get_text(edit), std::u16string(limit, u'x'));
    EXPECT_EQ(told(), 1u);
    // Below the limit again, a new overflow is told again.
    wnd_set_text(edit, u"");
    ui_type(edit, u"abcdef");
    // Puts the caret after "abc", so the paste lands between "abc" and "def".
    wnd_send(edit, EM_SETSEL, 3, 3);
    paste(std::u16string(2000, u'y'));
    // Six units are already typed, so limit - 6 'y' are kept and "def" stays at the end.
    EXPECT_EQ(wnd_get_text(edit), u"abc" + std::u16string(limit - 6, u'y') + u"def")
        << "what was typed after the caret stays";
    // The boxes were not cleared after the typing overflow, so a count of 2 means this paste gave
    // its own second notice.
    EXPECT_EQ(told(), 2u);

    // Never half a character: a pasted run of emoji ends on a whole one.
    wnd_set_text(edit, u"");
    std::u16string faces;
    for (int i = 0; i < 600; ++i)
        faces += u"\U0001F600";
    // Each face is a surrogate pair of two UTF-16 units; 600 of them are 1,200 units, and with a
    // limit of 1,023 the 512th face would be split, so 1,022 units (511 faces) remain.
    paste(faces);
    EXPECT_EQ(wnd_get_text(edit), faces.substr(0, limit - 1));

    // A phrase that does not fit is cut as well, and told.
    boxes.clear();
    // Two units are left free, so the first root phrase, "Can you", is cut to "Ca".
    wnd_set_text(edit, std::u16string(limit - 2, u'z').c_str());
    drive_phrases([&](WindowHandle dlg) { ui_choose(dlg_item(dlg, MQuickPhraseDlg::kListId), 0); });
    // The Quick Phrase command opens the phrase dialog; the hook set by drive_phrases drives it
    // and ends it with OK.
    pane->HandleMessage(pane->Hwnd(), WM_COMMAND, MChatWnd::kQuickPhraseCommand, 0);
    EXPECT_EQ(wnd_get_text(edit), std::u16string(limit - 2, u'z') + u"Ca");
    EXPECT_EQ(told(), 1u);
}

TEST_F(ChatWndTest, EachPaneSendsItsOwnTextToItsOwnPeer) {
    MChatWnd* first = open({"alice@example.org", "Alice", ""}, u"alice@example.org");
    // This peer's name is its bare address and its resource is "home", so messages go to the
    // address with "/home" added.
    MChatWnd* second =
        open({"carol@example.org", "carol@example.org", "home"}, u"carol@example.org/home");
    ui_type(first->EditBox(), u"to alice");
    ui_type(second->EditBox(), u"to carol");
    ui_key(first->EditBox(), KEY_RETURN, true);
    ui_key(second->EditBox(), KEY_RETURN, true);
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[0].to, "alice@example.org");
    EXPECT_EQ(sender.sent[0].body, "to alice");
    EXPECT_EQ(sender.sent[1].to, "carol@example.org/home");
    EXPECT_EQ(sender.sent[1].body, "to carol");
}

// When a font is stored, every piece is wrapped on its own in the font tag and a closing </FONT>;
// face size 9 gives SIZE = 2 and 14 gives SIZE = 3.
TEST_F(ChatWndTest, EveryPieceIsWrappedInTheFontTag) {
    const struct {
        const char* what;
        std::string face;
        int size;
        std::string tag;
    } cases[] = {
        {"no font stored", "", -1, ""},
        {"Tahoma 9", "Tahoma", 9, "<FONT FACE = \"Tahoma\" SIZE = 2>"},
        {"Tahoma 14", "Tahoma", 14, "<FONT FACE = \"Tahoma\" SIZE = 3>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MChatWnd* pane = open({"a@x", "A", ""}, u"a@x", c.face, c.size);
        // Text added while the pane is created is dropped, so only the three pieces of this one
        // line are compared.
        g_added.clear();
        pane->AppendLine({ChatLineKind::Incoming, "A", "", 0, "hi"});
        std::vector<std::string> expected;
        for (const std::string& piece : {std::string("<FONT COLOR=\"BLUE\">A says:</FONT> "),
                                         std::string("hi"), std::string("<BR>")}) {
            if (!c.tag.empty())
                expected.push_back(c.tag);
            expected.push_back(piece);
            if (!c.tag.empty())
                expected.push_back("</FONT>");
        }
        EXPECT_EQ(g_added, expected);
        pane->Close();
    }
    // The "Fonts" command: the tag follows the chosen font's height.
    MChatWnd* pane = open({"a@x", "A", ""}, u"a@x2", "Tahoma", 9);
    LogFont lf{};
    lf.height = 21;
    wide_copy(lf.faceName, 32, u"Courier");
    // A chosen font with height 21 gives SIZE = 4, and the face name replaces Tahoma in the tag.
    pane->SetLogFont(nullptr, lf);
    EXPECT_EQ(pane->FontTag(), "<FONT FACE = \"Courier\" SIZE = 4>");
    // SetFont with no face or size -1 leaves the tag alone.
    pane->SetFont(nullptr, "", 10);
    pane->SetFont(nullptr, "Arial", -1);
    EXPECT_EQ(pane->FontTag(), "<FONT FACE = \"Courier\" SIZE = 4>");
}

TEST_F(ChatWndTest, HeaderAndTimestampsAsPieces) {
    MChatWnd* pane = open({"alice@example.org", "Alice", ""}, u"alice@example.org");
    // The header comes out in the same seven pieces that chat_line_html gives for a Header line.
    pane->WriteHeader();
    EXPECT_EQ(g_added, (std::vector<std::string>{"<FONT COLOR = \"BLUE\">Chat with ", "Alice",
                                                 "<br>(", "alice@example.org", ")", "<br></FONT>",
                                                 "--- New conversation ---<br>"}));
    g_added.clear();
    pane->SetAddTimestamp(true);
    ui_type(pane->EditBox(), u"hi");
    // With time stamps on, the own line is preceded by a separate stamp piece.
    ui_key(pane->EditBox(), KEY_RETURN, true);
    ASSERT_EQ(g_added.size(), 2u);
    // The clock time is not fixed here, so only the stamp's length (21 characters, like
    // "[12/31/2002 23:05:09]") and its opening bracket are checked.
    EXPECT_EQ(g_added[0].size(), std::string("[12/31/2002 23:05:09]").size());
    EXPECT_EQ(g_added[0].front(), '[');
    EXPECT_EQ(g_added[1], "<FONT COLOR = \"RED\">bob says: </FONT>hi<BR>");
}

TEST_F(ChatWndTest, IncomingMessagesAndPresenceLines) {
    // The peer here is a gateway whose address has no '@', so its name is the whole host part.
    MChatWnd* pane = open({"icq.example.org", "icq.example.org", "r"}, u"icq.example.org/r");
    pane->AppendIncoming("alice@example.org/home", "", "hi");
    pane->AppendIncoming("icq.example.org/r", "", "from the gateway");
    // A message with an empty body adds no pieces at all: no "Carol says" appears among the
    // expected pieces.
    pane->AppendIncoming("carol@example.org/x", "Carol", "");
    pane->AppendPresence(true, "Carol", "carol@example.org");
    // The online line breaks before "is online", while the offline line stays on one line.
    pane->AppendPresence(false, "Carol", "carol@example.org");
    EXPECT_EQ(g_added, (std::vector<std::string>{
                           "<FONT COLOR=\"BLUE\">alice says:</FONT> ", "hi", "<BR>",
                           "<FONT COLOR=\"BLUE\">icq.example.org says:</FONT> ", "from the gateway",
                           "<BR>", "<B>Carol (carol@example.org)\nis online.<br></B>",
                           "<B>Carol (carol@example.org) is offline.<br></B>"}));
    g_added.clear();
    pane->SetAddTimestamp(true);
    pane->AppendIncoming("alice@example.org/home", "Alice", "stamped");
    // For incoming lines the stamp is joined to the first piece, so there are still three pieces
    // and the first one starts with '['.
    ASSERT_EQ(g_added.size(), 3u);
    EXPECT_EQ(g_added[0].front(), '[');
    EXPECT_NE(g_added[0].find("]<FONT COLOR=\"BLUE\">Alice says:</FONT> "), std::string::npos);
}

// A click on a link in the conversation starts the web opener with the
// address alone, and only for http and https: other addresses are no links.
TEST_F(ChatWndTest, LinkClicksOpenOnlyWebAddresses) {
    // Writes down, under the device's base folder, the arguments of each start of the web opener.
    RecordingOpener opener(device.base());
    MChatWnd* pane = open({"alice@example.org", "Alice", ""}, u"alice@example.org");
    pane->AppendIncoming("alice@example.org/home", "Alice",
                         "see https://example.org/a?b=1&c=2, ftp://files.example/x "
                         "file:///etc/passwd javascript:alert(1) http:///etc/shadow and "
                         "<a href=\"http://named.example/\">named</a> "
                         "<a href=\"javascript:alert(2)\">bait</a>");
    HtmlViewWidget* view = html_view_of(pane->Viewer());
    // Only two anchors exist: the bare https address, turned into a link whose text is the
    // address, and the named http link; ftp, file, javascript, an http address with an empty host,
    // and the javascript anchor are not links.
    EXPECT_EQ(viewer_anchors(view), (std::vector<Anchor>{{"https://example.org/a?b=1&c=2",
                                                          "https://example.org/a?b=1&c=2"},
                                                         {"named", "http://named.example/"}}));
    // None of these can be clicked, and each still appears in the shown text, so nothing is
    // dropped.
    for (const char* text : {"ftp://files.example/x", "file:///etc/passwd", "javascript:alert(1)",
                             "http:///etc/shadow", "bait"}) {
        EXPECT_FALSE(click_link(view, text)) << text;
        EXPECT_NE(shown(pane).find(text), std::string::npos) << "shown as text: " << text;
    }
    ASSERT_TRUE(click_link(view, "https://example.org/a?b=1&c=2"));
    ASSERT_TRUE(click_link(view, "named"));
    // Each click starts its own opener: they may finish in either order.
    auto calls = opener.wait_for(2);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"http://named.example/"},
                                                            {"https://example.org/a?b=1&c=2"}}));
    // Whatever reaches the pane as a followed link, only a web address leaves.
    for (const char* target : {"file:///etc/passwd", "javascript:alert(1)", "smb://x/y"}) {
        HtmlViewNotify n;
        n.hdr.hwndFrom = pane->Viewer();
        n.hdr.code = NM_HOTSPOT;
        n.target = target;
        wnd_send(pane->Hwnd(), WM_NOTIFY, 0, reinterpret_cast<intptr_t>(&n));
    }
    // Gives any opener wrongly started by these notices time to write its record before the count
    // is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(opener.calls().size(), 2u);
}

// Hostile bodies: each is followed by an ordinary message that must look
// exactly like the one before it, and the log must stay well-formed.
TEST_F(ChatWndTest, HostileBodiesLeaveTheNextMessageAloneInViewerAndLog) {
    // 1 << 20 is 1,048,576 characters.
    std::string megabyte(1 << 20, 'm');
    const struct {
        const char* what;
        std::string body;
    } bodies[] = {
        {"unclosed bold", "<b>bold"},
        {"unclosed italic, underline and colour", "<i><u><font color=red size=7>x"},
        {"comment opener", "<!-- hidden"},
        {"script", "<script>alert('x')</script><script>"},
        {"javascript link", "<a href=\"javascript:alert(1)\">click"},
        {"web link left open", "<a href=\"http://example.org\">click"},
        {"unclosed quoted attribute", "<font color=\"red>rest"},
        {"picture with a file path", "<img src=\"file:///etc/passwd\"><IMG SRC=/home/x.png>"},
        {"picture named by a stranger", "<IMG SRC=\"IDB_EMOTICON_FIRE\"><b>"},
        {"a megabyte", "<b>" + megabyte},
        {"invalid UTF-8", "<i>\xff\xfe\xc3"},
        {"NUL bytes", std::string("<u>a\0b", 6)},
        {"unfinished tag", "<font color=blue"},
    };
    // The log is started before the pane is opened, so everything the pane writes reaches the file
    // at logPath.
    MMessageLog::Start(std::time(nullptr));
    const std::string logPath = device_host_path(MMessageLog::CurrentFileName());
    MChatWnd* pane = open({"eve@example.org", "Eve", ""}, u"eve@example.org", "Tahoma", 9);
    // find returns the first match in the document, and charFormat gives the formatting in force
    // at that text.
    auto format_of = [&](const std::string& text) {
        QTextCursor at = doc(pane)->find(QString::fromStdString(text));
        EXPECT_FALSE(at.isNull()) << text;
        return at.charFormat();
    };
    // The reference line is written with the same Tahoma 9 font as every later line, so any
    // difference comes from the body before it.
    pane->AppendLine({ChatLineKind::Incoming, "Eve", "", 0, "reference line"});
    const QTextCharFormat normal = format_of("reference line");
    int n = 0;
    for (const auto& b : bodies) {
        SCOPED_TRACE(b.what);
        g_imageAnswers.clear();
        pane->AppendLine({ChatLineKind::Incoming, "Eve", "", 0, b.body});
        // Each following line has its own number, so the search finds that line's text and not an
        // earlier line's.
        const std::string next = "next line " + std::to_string(++n);
        pane->AppendLine({ChatLineKind::Incoming, "Eve", "", 0, next});
        const QTextCharFormat f = format_of(next);
        // Weight, italic, underline, colour, size and link state must all match the reference
        // line, so no tag from the hostile body is still in force.
        EXPECT_EQ(f.fontWeight(), normal.fontWeight());
        EXPECT_EQ(f.fontItalic(), normal.fontItalic());
        EXPECT_EQ(f.fontUnderline(), normal.fontUnderline());
        EXPECT_EQ(f.foreground(), normal.foreground());
        EXPECT_EQ(f.font().pointSizeF(), normal.font().pointSizeF());
        EXPECT_FALSE(f.isAnchor());
        // Only our own pictures are ever answered.
        EXPECT_LE(g_imageAnswers.size(), 1u);
    }
    const std::string log = TempDevice::read_file(logPath);
    // The log header ends at the first "</b><br>"; adding its 8 characters skips it, so html_check
    // reads only the message lines.
    const size_t afterHeader = log.find("</b><br>") + 8;
    EXPECT_EQ(html_check(log.substr(afterHeader)), "");
    // The script body reaches the log only escaped, and nowhere as a raw "<script".
    EXPECT_NE(log.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(log.find("<script"), std::string::npos);
    // In the log, each piece is wrapped in the font tag on its own, and the first following line
    // comes straight after the "Eve says:" prefix.
    EXPECT_NE(log.find("<FONT FACE = \"Tahoma\" SIZE = 2><FONT COLOR=\"BLUE\">Eve says:</FONT> "
                       "</FONT><FONT FACE = \"Tahoma\" SIZE = 2>next line 1</FONT>"),
              std::string::npos);
}

// Plain text that happens to hold "<" and ">" is shown exactly as typed,
// and a body of several lines keeps its lines, in the pane and in the log;
// the user's own line follows the same rule.
TEST_F(ChatWndTest, TextIsShownAsTypedWithItsLineBreaks) {
    MMessageLog::Start(std::time(nullptr));
    const std::string logPath = device_host_path(MMessageLog::CurrentFileName());
    MChatWnd* pane = open({"eve@example.org", "Eve", ""}, u"eve@example.org");
    const std::string code = "if (a<b && c>d) { x = 1; }";
    pane->AppendIncoming("eve@example.org/r", "Eve", code);
    // "\r\n" counts as one line break, just as "\n" does: the shown text has exactly one break
    // between "line two" and "line three".
    pane->AppendIncoming("eve@example.org/r", "Eve", "line one\nline two\r\nline three");
    ui_type(pane->EditBox(), u"a<b & c>d");
    ui_key(pane->EditBox(), KEY_RETURN, true);
    ASSERT_EQ(sender.sent.size(), 1u);
    // The sent body keeps "<", "&" and ">" as typed; only the display and the log escape them.
    EXPECT_EQ(sender.sent[0].body, "a<b & c>d");

    const std::string text = shown(pane);
    EXPECT_NE(text.find("Eve says: " + code + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Eve says: line one\nline two\nline three\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bob says: a<b & c>d\n"), std::string::npos) << text;
    // Nothing of the code became bold.
    QTextCursor at = doc(pane)->find(QString::fromStdString("c>d"));
    ASSERT_FALSE(at.isNull());
    EXPECT_NE(at.charFormat().fontWeight(), QFont::Bold);

    const std::string log = TempDevice::read_file(logPath);
    // In the log the same text is escaped, and line breaks are written as <BR>.
    EXPECT_NE(log.find("if (a&lt;b &amp;&amp; c&gt;d) { x = 1; }"), std::string::npos) << log;
    EXPECT_NE(log.find("line one<BR>line two<BR>line three"), std::string::npos) << log;
    EXPECT_NE(log.find("a&lt;b &amp; c&gt;d<BR>"), std::string::npos) << log;
}

// A log that cannot be written holds up nothing: no box, one notice in each
// pane that met it, and its lines keep coming.
TEST_F(ChatWndTest, ALogThatCannotBeWrittenIsToldOncePerPaneAndTheChatGoesOn) {
    // ReportLogFileError is used in place of the default reporter, and the log's file name is then
    // taken by a folder, so every append to it fails.
    MMessageLog::SetErrorReporter(ReportLogFileError);
    MMessageLog::Start(std::time(nullptr));
    const std::string path = device_host_path(MMessageLog::CurrentFileName());
    std::filesystem::remove(path);
    std::filesystem::create_directory(path); // a folder cannot be appended to
    std::vector<MessageBoxInfo> boxes;
    msgbox_set_hook([&](const MessageBoxInfo& i) {
        boxes.push_back(i);
        return IDOK;
    });
    MChatWnd* a = open({"a@x", "A", ""}, u"a@x");
    MChatWnd* b = open({"b@x", "B", ""}, u"b@x");
    for (int i = 0; i < 3; ++i) {
        a->AppendIncoming("a@x/r", "", "from a " + std::to_string(i));
        b->AppendIncoming("b@x/r", "", "from b " + std::to_string(i));
    }
    // Failing appends open no message box at all.
    EXPECT_TRUE(boxes.empty());
    for (MChatWnd* pane : {a, b}) {
        const std::string text = shown(pane);
        // Each pane shows the notice exactly once, even though each pane met three failed appends.
        EXPECT_EQ(palavero_test_count(text, "no longer logged"), 1u) << text;
        // " 2" comes from the third message of each pane, so lines kept being shown after the
        // failure.
        EXPECT_NE(text.find(" 2"), std::string::npos) << "the chat goes on: " << text;
    }
}

TEST_F(ChatWndTest, PicturesOnlyForOurEmoticons) {
    MChatWnd* pane = open({"a@x", "A", ""}, u"a@x");
    std::vector<std::string> asked;
    HtmlViewNotify n{};
    n.hdr.hwndFrom = pane->Viewer();
    n.hdr.code = NM_INLINE_IMAGE;
    // An emoticon name of ours, an unknown emoticon name and a file path are each asked for with
    // the same cookie.
    for (const char* target : {"IDB_EMOTICON_FIRE", "IDB_EMOTICON_NOPE", "C:\\x.bmp"}) {
        n.target = target;
        n.cookie = 999;
        wnd_send(pane->Hwnd(), WM_NOTIFY, 0, reinterpret_cast<intptr_t>(&n));
    }
    // Only the known emoticon is answered, with its width of 19; the other two get no picture.
    EXPECT_EQ(g_imageAnswers, std::vector<uint32_t>{19});
}

// Lines written on another thread reach the viewer only while this thread processes pending work:
// 20 lines of three pieces each make 60 entries.
TEST_F(ChatWndTest, WritesFromAnotherThreadArriveInOrder) {
    MChatWnd* pane = open({"a@x", "A", ""}, u"a@x");
    std::thread reader([&] {
        pane->SetThread("t-1");
        for (int i = 0; i < 20; ++i)
            pane->AppendLine({ChatLineKind::Incoming, "A", "", 0, "m" + std::to_string(i)});
    });
    while (g_added.size() < 60)
        wnd_process_pending();
    // The body of line i is the middle piece of its three, so it sits at 3 * i + 1 in g_added.
    reader.join();
    EXPECT_EQ(pane->Thread(), "t-1");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(g_added[size_t(3 * i + 1)], "m" + std::to_string(i));
}

// Reads every list box item through LB_GETCOUNT and LB_GETTEXT, each into a 256-unit buffer.
std::vector<std::u16string> list_texts(WindowHandle dlg) {
    std::vector<std::u16string> texts;
    const WindowHandle list = dlg_item(dlg, MQuickPhraseDlg::kListId);
    const intptr_t count = wnd_send(list, LB_GETCOUNT);
    for (intptr_t i = 0; i < count; ++i) {
        char16_t text[256] = {};
        wnd_send(list, LB_GETTEXT, uintptr_t(i), reinterpret_cast<intptr_t>(text));
        texts.push_back(text);
    }
    return texts;
}

// Choosing a root replaces the list with the phrases that can follow it, choosing one of those
// adds it to the sentence, and Full stop adds "."; the finished sentence is appended after the
// typed "Hi. ".
TEST_F(ChatWndTest, QuickPhraseAppendsTheSentenceToTheTypedText) {
    MChatWnd* pane = open({"a@x", "A", ""}, u"a@x");
    std::vector<std::u16string> roots, following;
    drive_phrases([&](WindowHandle dlg) {
        roots = list_texts(dlg);
        ui_choose(dlg_item(dlg, MQuickPhraseDlg::kListId), 1); // "I am"
        following = list_texts(dlg);
        ui_choose(dlg_item(dlg, MQuickPhraseDlg::kListId), 3); // "running late"
        wnd_send(dlg_item(dlg, MQuickPhraseDlg::kFullStopId), BM_CLICK);
    });
    ui_type(pane->EditBox(), u"Hi. ");
    pane->HandleMessage(pane->Hwnd(), WM_COMMAND, MChatWnd::kQuickPhraseCommand, 0);
    EXPECT_EQ(roots, (std::vector<std::u16string>{u"Can you", u"I am", u"Let us meet",
                                                  u"Talk to you later", u"Thanks"}));
    EXPECT_EQ(following, (std::vector<std::u16string>{u"back at my desk", u"in a meeting",
                                                      u"on my way", u"running late"}));
    EXPECT_EQ(wnd_get_text(pane->EditBox()), u"Hi. I am running late.");

    // The combined text is cut at the edit box's limit (and the pane says so).
    msgbox_set_hook([](const MessageBoxInfo&) { return IDOK; });
    // 1,020 'x' leave room for three units, so "Can you" is cut to "Can".
    wnd_set_text(pane->EditBox(), std::u16string(1020, u'x').c_str());
    drive_phrases([&](WindowHandle dlg) { ui_choose(dlg_item(dlg, MQuickPhraseDlg::kListId), 0); });
    pane->HandleMessage(pane->Hwnd(), WM_COMMAND, MChatWnd::kQuickPhraseCommand, 0);
    EXPECT_EQ(wnd_get_text(pane->EditBox()), std::u16string(1020, u'x') + u"Can");
}

TEST_F(ChatWndTest, QuickPhraseClearAndHandEditing) {
    // The root "Can you" lists "x" and "nobody" as following phrases; "nobody" has no phrase of
    // its own, so only "call" is offered.
    PhraseFile file =
        parse_phrases("<a><QuickPhrase phraseid='2'><phrasetext>?</phrasetext></QuickPhrase>"
                      "<QuickPhrase phraseid='r' root='1'><phrasetext>Can you</phrasetext>"
                      "<rphraseids>x nobody</rphraseids></QuickPhrase>"
                      "<QuickPhrase phraseid='x'><phrasetext>call</phrasetext></QuickPhrase></a>");
    int asked = 0;
    // The first Clear is answered No and every later one Yes; both times the question text and
    // caption are checked.
    msgbox_set_hook([&](const MessageBoxInfo& i) {
        ++asked;
        EXPECT_EQ(i.text, u"Clear Phrase?");
        EXPECT_EQ(i.caption, u"QuickPhrase(tm)");
        return asked == 1 ? IDNO : IDYES;
    });
    std::u16string beforeClear, afterNo, afterYes;
    std::vector<std::u16string> listAfterNo;
    drive_phrases([&](WindowHandle dlg) {
        ui_choose(dlg_item(dlg, MQuickPhraseDlg::kListId), 0);
        ui_choose(dlg_item(dlg, MQuickPhraseDlg::kListId), 0); // "call"; "nobody" is skipped
        wnd_send(dlg_item(dlg, MQuickPhraseDlg::kQuestionId), BM_CLICK);
        beforeClear = dlg_get_item_text(dlg, MQuickPhraseDlg::kSentenceId);
        // After No the sentence stays; the list read just after is empty, as "call" has no
        // following phrases.
        wnd_send(dlg_item(dlg, MQuickPhraseDlg::kClearId), BM_CLICK); // No
        afterNo = dlg_get_item_text(dlg, MQuickPhraseDlg::kSentenceId);
        listAfterNo = list_texts(dlg);
        wnd_send(dlg_item(dlg, MQuickPhraseDlg::kClearId), BM_CLICK); // Yes
        afterYes = dlg_get_item_text(dlg, MQuickPhraseDlg::kSentenceId);
        // Text typed by hand into the sentence field is what the dialog hands back, not the
        // phrases chosen.
        dlg_set_item_text(dlg, MQuickPhraseDlg::kSentenceId, u"typed by hand");
    });
    // Constructing the dialog shows it, so the hook's steps have all run by the next line.
    MQuickPhraseDlg dialog(frame->Hwnd(), std::move(file));
    EXPECT_EQ(beforeClear, u"Can you call?");
    EXPECT_EQ(afterNo, u"Can you call?");
    EXPECT_TRUE(listAfterNo.empty());
    EXPECT_EQ(afterYes, u"");
    EXPECT_EQ(dialog.Sentence(), "typed by hand");
}

TEST_F(ChatWndTest, QuickPhraseWithoutAFileShowsAnEmptyList) {
    // With no phrase file, the dialog reports Missing, shows an empty list, and Full stop on an
    // empty sentence still leaves it empty.
    std::filesystem::remove(device_host_path(kPhraseFilePath));
    std::vector<std::u16string> roots{u"not looked at"};
    drive_phrases([&](WindowHandle dlg) {
        roots = list_texts(dlg);
        wnd_send(dlg_item(dlg, MQuickPhraseDlg::kFullStopId), BM_CLICK);
    });
    MQuickPhraseDlg dialog(frame->Hwnd());
    EXPECT_EQ(dialog.Phrases().status, PhraseFileStatus::Missing);
    EXPECT_TRUE(roots.empty());
    EXPECT_EQ(dialog.Sentence(), "");
}

TEST_F(ChatWndTest, CloseTellsTheApplication) {
    MChatWnd* pane = open({"a@x", "A", ""}, u"a@x");
    MChatWnd* closed = nullptr;
    pane->SetCloseHandler([&](MChatWnd* p) { closed = p; });
    // The close command passes the pane itself to the handler and removes the pane's name, so
    // FindByName no longer finds it.
    pane->HandleMessage(pane->Hwnd(), WM_COMMAND, MChatWnd::kCloseId, 0);
    EXPECT_EQ(closed, pane);
    EXPECT_EQ(MWndHandler::FindByName(u"a@x"), nullptr);
}

} // namespace
