// The roster and chat panes inside the whole application: the roster pane
// made at start-up, chats listed under "Active Chats", the conversation
// log, and, against a real server, the roster after login and the add-user
// and remove flows.
#include <sys/stat.h>

#include <QTextDocument>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/add_user_dialog.h"
#include "app_fixture.h"
#include "chat/MChatWnd.h"
#include "chat/message_log.h"
#include "platform/core/device_folder.h"
#include "platform/core/wide_text.h"
#include "plugins/jabber_service.h"
#include "protocol/conn.h"
#include "protocol/stanza.h"
#include "protocol/xmlnode.h"
#include "raw_client.h"
#include "roster/MJabberRoster.h"
#include "session/MJabberSession.h"
#include "tests/support/prosody_server.h"
#include "ui/MRosterWnd.h"

using palavero_test::ProsodyServer;

namespace {

using Tree = std::vector<std::pair<std::u16string, std::vector<std::u16string>>>;

// The tree as the user sees it: each group with the texts of its items.
Tree TreeOf(MRosterWnd* roster) {
    // Pending updates are applied first, so the tree read below includes changes still queued in
    // the pane.
    roster->ApplyPendingUpdates();
    Tree shown;
    const WindowHandle tree = roster->Tree();
    // Walks the root items as groups and each group's children, in the tree's own order.
    // Comparisons against an expected Tree are therefore order-sensitive.
    for (TreeItemHandle g = tree_next(tree, nullptr, TVGN_ROOT); g;
         g = tree_next(tree, g, TVGN_NEXT)) {
        std::vector<std::u16string> children;
        for (TreeItemHandle c = tree_next(tree, g, TVGN_CHILD); c;
             c = tree_next(tree, c, TVGN_NEXT))
            children.push_back(tree_text(tree, c));
        shown.emplace_back(tree_text(tree, g), children);
    }
    return shown;
}

// Returns the children of the first group with this text. A missing group and an empty one both
// give an empty vector.
std::vector<std::u16string> GroupItems(MRosterWnd* roster, const std::u16string& group) {
    for (auto& [name, children] : TreeOf(roster))
        if (name == group)
            return children;
    return {};
}

TreeItemHandle ItemNamed(MRosterWnd* roster, const std::u16string& group,
                         const std::u16string& text) {
    const WindowHandle tree = roster->Tree();
    // FindGroupItem takes UTF-8. When no group is found, the loop does not run and the result is
    // nullptr.
    TreeItemHandle g = roster->FindGroupItem(utf8_from_wide(group));
    for (TreeItemHandle c = g ? tree_next(tree, g, TVGN_CHILD) : nullptr; c;
         c = tree_next(tree, c, TVGN_NEXT))
        if (tree_text(tree, c) == text)
            return c;
    return nullptr;
}

std::string ViewerText(MHtmlWnd* pane) {
    // The plain text of the viewer's document, so markup never appears in what a test searches.
    // Returns an empty string without a view.
    HtmlViewWidget* view = html_view_of(pane->Viewer());
    return view ? view->document()->toPlainText().toStdString() : std::string();
}

std::string ReadFile(const std::string& path) {
    // The whole file is read in binary, so the log's bytes are compared as they were written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace

TEST_F(AppFixture, RosterPaneAndChatPanesAreJoinedAtStartUp) {
    StartWithoutAutoLogin();
    MRosterWnd* roster = app->RosterWindow();
    ASSERT_NE(roster, nullptr);
    EXPECT_EQ(roster->ClassName(), u"JROSTERWND");
    EXPECT_EQ(MWndHandler::FindByName(u"Palavero Roster Window"), roster);
    // At start-up, before any chat or login, there are only the three built-in groups, all empty.
    const Tree empty = {{u"Active Chats", {}}, {u"Contacts", {}}, {u"Services", {}}};
    EXPECT_EQ(TreeOf(roster), empty);

    // A chat is a real chat pane, listed with its resource and given its header.
    MChatWnd* bob = app->OpenChatWindow(u"bob@example.org/Home");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->WindowName(), u"bob@example.org/Home");
    EXPECT_EQ(bob->Peer().jid, "bob@example.org");
    EXPECT_EQ(bob->Peer().service, "Home") << "unknown to the roster: sent to the full JID";
    EXPECT_EQ(GroupItems(roster, u"Active Chats"),
              std::vector<std::u16string>{u"bob@example.org/Home"});
    EXPECT_NE(ViewerText(bob).find("--- New conversation ---"), std::string::npos)
        << ViewerText(bob);
    // Reopening, from the reader's narrow side too, lists and writes nothing more.
    EXPECT_EQ(app->OpenChatWindow(std::string("BOB@example.org/home")), bob);
    // Together with the line above, this shows that lookups ignore letter case in the node, the
    // domain and the resource.
    EXPECT_EQ(app->FindChatWindow(std::string("bob@EXAMPLE.org/Home")), bob);
    EXPECT_EQ(GroupItems(roster, u"Active Chats").size(), 1u);
    const std::string viewer = ViewerText(bob);
    // The first and last positions agree only when the header occurs once. The check above proved
    // it is present.
    EXPECT_EQ(viewer.find("--- New conversation ---"), viewer.rfind("--- New conversation ---"));

    // The roster's Chat command reaches the same pane.
    ASSERT_TRUE(ui_tree_select(roster->Tree(),
                               ItemNamed(roster, u"Active Chats", u"bob@example.org/Home")));
    // The Chat button acts on the selected tree item. Whether the pane came forward is polled,
    // because that happens through the event loop.
    wnd_send(roster->ChatButton(), BM_CLICK);
    EXPECT_TRUE(pump_until([&] { return bob->IsCurrent(); }, 2000));

    // "Send" goes through the session: offline, the line is queued.
    ui_type(bob->EditBox(), u"hello <b>there</b>");
    wnd_send(bob->SendButton(), BM_CLICK);
    // The expected text has no b tags: the markup typed into the edit box does not reach the
    // viewer as text.
    EXPECT_TRUE(pump_until(
        [&] { return ViewerText(bob).find("says[q]: hello there") != std::string::npos; }, 2000))
        << ViewerText(bob);

    // "Close" takes it off "Active Chats" and brings the roster back; a new
    // chat of that name starts afresh.
    wnd_send(dlg_item(bob->Hwnd(), MChatWnd::kCloseId), BM_CLICK);
    // The item is gone straight after the click, without any pumping. The roster coming forward is
    // waited for.
    EXPECT_TRUE(GroupItems(roster, u"Active Chats").empty());
    EXPECT_TRUE(pump_until([&] { return roster->IsCurrent(); }, 2000));
    EXPECT_EQ(app->FindChatWindow(u"bob@example.org/Home"), nullptr);
    MChatWnd* again = app->OpenChatWindow(u"bob@example.org/Home");
    ASSERT_NE(again, nullptr);
    // The new pane writes the header again, which shows that nothing of the closed pane was
    // reused.
    EXPECT_NE(ViewerText(again).find("--- New conversation ---"), std::string::npos);
    EXPECT_EQ(GroupItems(roster, u"Active Chats").size(), 1u);
}

// Where a control is within its pane, and how big.
Rect RectIn(WindowHandle pane, WindowHandle control) {
    Rect p, c;
    wnd_get_window_rect(pane, &p);
    wnd_get_window_rect(control, &c);
    // Converts screen coordinates to coordinates relative to the pane's top-left corner. A pane at
    // (100,50) with a control at (110,60)-(300,200) gives (10,10)-(200,150).
    return Rect{c.left - p.left, c.top - p.top, c.right - p.left, c.bottom - p.top};
}

// A desktop frame is resized, maximized or tiled: every pane fills it again,
// with its controls where they belong for the new size.
TEST_F(AppFixture, PanesFollowTheFrameWhenItIsResized) {
    StartWithoutAutoLogin();
    MChatWnd* chat = app->OpenChatWindow(u"bob@example.org/Home");
    ASSERT_NE(chat, nullptr);
    MRosterWnd* roster = app->RosterWindow();
    MLoginWnd* login = app->LoginWindow();
    MHtmlWnd* log = app->LogWnd();
    auto* headlines = static_cast<MHtmlWnd*>(app->HeadlinesWindow());
    const WindowHandle frame = app->MainFrame()->Hwnd();
    // A large size and then a smaller one, so both growing and shrinking are checked.
    for (const auto& [width, height] : {std::pair{900, 700}, std::pair{420, 360}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        wnd_move(frame, 0, 0, width, height);
        Rect client;
        // The panes follow the frame only once events are processed. This waits until the roster
        // pane's client area ends where the frame's does.
        ASSERT_TRUE(pump_until(
            [&] {
                Rect pane;
                wnd_get_client_rect(frame, &client);
                wnd_get_client_rect(roster->Hwnd(), &pane);
                return pane.right == client.right && pane.bottom == client.bottom;
            },
            5000));
        // Every expected position below is derived from the frame's client width W and height H.
        const int W = client.right, H = client.bottom;
        for (MWndHandler* pane :
             std::initializer_list<MWndHandler*>{roster, chat, login, log, headlines}) {
            Rect r;
            wnd_get_client_rect(pane->Hwnd(), &r);
            EXPECT_EQ(r.right, W) << utf8_from_wide(pane->ClassName());
            EXPECT_EQ(r.bottom, H) << utf8_from_wide(pane->ClassName());
        }
        const Rect tree = RectIn(roster->Hwnd(), roster->Tree());
        EXPECT_EQ(tree.right, W);
        // The bottom 20 pixels hold the buttons. With H = 340, the tree ends at 320 and the Chat
        // button's bottom is at 340.
        EXPECT_EQ(tree.bottom, H - 20);
        EXPECT_EQ(RectIn(roster->Hwnd(), roster->ChatButton()).bottom, H);
        const Rect edit = RectIn(chat->Hwnd(), chat->EditBox());
        EXPECT_EQ(edit.right, W);
        EXPECT_EQ(edit.bottom, H - 20);
        // The viewer ends exactly where the edit box begins, with no gap or overlap.
        EXPECT_EQ(RectIn(chat->Hwnd(), chat->Viewer()).bottom, edit.top);
        EXPECT_EQ(RectIn(chat->Hwnd(), chat->SendButton()).top, H - 20);
        const Rect connect = RectIn(login->Hwnd(), login->ConnectButton());
        // The Connect button sits 90 pixels in from the right edge, inside the bottom 20-pixel
        // strip.
        EXPECT_EQ(connect.left, W - 90);
        EXPECT_EQ(connect.top, H - 20);
        // The server field is half the client width, rounded down: 880 gives 440, and 881 gives
        // 440 as well.
        EXPECT_EQ(RectIn(login->Hwnd(), login->ServerEdit()).right -
                      RectIn(login->Hwnd(), login->ServerEdit()).left,
                  W / 2);
        for (MHtmlWnd* pane : {log, headlines}) {
            const Rect viewer = RectIn(pane->Hwnd(), pane->Viewer());
            EXPECT_EQ(viewer.right, W);
            EXPECT_EQ(viewer.bottom, H);
        }
    }
}

TEST_F(AppFixture, LogMessagesStartsAndStopsOneFilePerChoice) {
    StartWithoutAutoLogin();
    std::vector<std::u16string> boxes;
    // Every message box is answered with IDOK and its caption recorded. The empty list checked
    // later shows that no box appeared.
    msgbox_set_hook([&](const MessageBoxInfo& box) {
        boxes.push_back(box.caption);
        return IDOK;
    });
    ASSERT_FALSE(Checked(CMD_LOG_MESSAGES));
    ASSERT_TRUE(menu_trigger(Menu(), CMD_LOG_MESSAGES));
    // Pumping with a predicate that is never true for 10 ms lets queued events run before the menu
    // state is read.
    pump_until([] { return false; }, 10);
    EXPECT_TRUE(Checked(CMD_LOG_MESSAGES));
    ASSERT_TRUE(MMessageLog::IsOn());
    // device_host_path turns the program's file name into a path this process can open.
    const std::string file = device_host_path(MMessageLog::CurrentFileName());
    EXPECT_EQ(MMessageLog::CurrentFileName().find("\\PLV_LogFile"), 0u);

    MChatWnd* chat = app->OpenChatWindow(u"carol@example.org");
    ASSERT_NE(chat, nullptr);
    chat->AppendIncoming("carol@example.org/x", "Carol", "first <script>line</script>");
    // The file is read immediately, without pumping, so the line has to be on disk by the time
    // AppendIncoming returns.
    const std::string logged = ReadFile(file);
    EXPECT_EQ(logged.find("<b>Logfile started: "), 0u) << logged;
    EXPECT_NE(logged.find("first"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("<script>"), std::string::npos) << "text from the network is not markup";

    ASSERT_TRUE(menu_trigger(Menu(), CMD_LOG_MESSAGES));
    pump_until([] { return false; }, 10);
    EXPECT_FALSE(Checked(CMD_LOG_MESSAGES));
    EXPECT_FALSE(MMessageLog::IsOn());
    chat->AppendIncoming("carol@example.org/x", "Carol", "after the log stopped");
    // The file still exists, but lines added after logging stopped do not reach it.
    EXPECT_EQ(ReadFile(file).find("after the log stopped"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(file)) << "the file stays on disk";

    // A log that cannot be written holds up nothing: no box, one notice in
    // the pane, and the chat goes on.
    ASSERT_TRUE(menu_trigger(Menu(), CMD_LOG_MESSAGES));
    pump_until([] { return false; }, 10);
    const std::string second = device_host_path(MMessageLog::CurrentFileName());
    std::filesystem::remove(second);
    // The new log file is replaced by a directory of the same name, so every further write to it
    // fails.
    std::filesystem::create_directory(second); // a folder where the file should be
    chat->AppendIncoming("carol@example.org/x", "Carol", "lost");
    chat->AppendIncoming("carol@example.org/x", "Carol", "lost again");
    EXPECT_TRUE(boxes.empty());
    const std::string shown = html_view_of(chat->Viewer())->document()->toPlainText().toStdString();
    ASSERT_NE(shown.find("no longer logged"), std::string::npos) << shown;
    // Two lines failed to be logged, yet the notice appears only once.
    EXPECT_EQ(shown.find("no longer logged"), shown.rfind("no longer logged")) << shown;
    EXPECT_NE(shown.find("lost again"), std::string::npos) << shown;
    // The third trigger switches logging off, so the test ends with MMessageLog off.
    ASSERT_TRUE(menu_trigger(Menu(), CMD_LOG_MESSAGES));
    msgbox_set_hook(nullptr);
    std::filesystem::remove(second);
}

// The add-user dialog against the services it offers, without a server:
// refusals and what is handed to the session.
TEST_F(AppFixture, AddUserDialogOffersGroupsAndShapesTheAddress) {
    StartWithoutAutoLogin();
    MJabberRoster* model = app->Roster();
    ASSERT_NE(model, nullptr);
    model->AddGroup("Friends");
    // One group beyond the built-in ones and one gateway agent, which becomes the first entry in
    // the service box.
    model->SetAgents({MJabberAgent("aim.example.org", "AIM Transport", "", "aim")});

    struct Case {
        const char* name;
        // With -1 the last entry is chosen, at index count - 1.
        int service;          // index in the service box; -1 the last (native)
        std::u16string group; // typed into the group box; empty keeps the choice
        std::u16string nickname;
        std::vector<std::u16string> addresses; // typed into the plug-in's dialog in turn
        std::string jid;                       // handed to AddContact; empty: nothing
        std::string groupSent;
        int refusals;
    } cases[] = {
        {"gateway completes with the agent",
         0,
         u"",
         u"Sara",
         {u"sara876"},
         "sara876@aim.example.org",
         "Friends",
         0},
        {"native completes with the server",
         -1,
         u"New group",
         u"Joe",
         {u"joe"},
         "joe@home.example",
         "New group",
         0},
        {"an address with @ is kept",
         -1,
         u"",
         u"Ann",
         {u"ann@elsewhere.net"},
         "ann@elsewhere.net",
         "Friends",
         0},
        {"refused, corrected, sent",
         -1,
         u"",
         u"Bo",
         {u"bo.x", u"bo"},
         "bo@home.example",
         "Friends",
         1},
        {"empty nickname sends nothing", -1, u"", u"", {u"nobody"}, "", "", 0},
        {"cancelled plug-in dialog", -1, u"", u"Zed", {}, "", "", 0},
    };
    MJabberService* native = app->NativeAccount();
    ASSERT_NE(native, nullptr);
    native->SetServer(u"home.example:5223"); // the port is no part of an address
    native->SaveSettings();

    // Each case installs fresh hooks, runs the dialog, and removes the hooks before checking.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> groupsOffered;
        std::u16string groupSelected;
        size_t nextAddress = 0;
        int refusals = 0;
        std::vector<MessageBoxInfo> boxes;
        msgbox_set_hook([&](const MessageBoxInfo& box) {
            boxes.push_back(box);
            return IDOK;
        });
        // The hook runs for every dialog shown. Template 106 is the add-user dialog, and any other
        // dialog is treated as the plug-in's address dialog.
        dlg_set_shown_hook([&](WindowHandle dialog, ModuleHandle, int templateId) {
            if (templateId == 106) {
                // The group box's entries are read out one by one, with the item text written into
                // a zeroed 256-character buffer.
                const intptr_t groups = dlg_send_item(dialog, 1007, CB_GETCOUNT);
                groupsOffered.clear();
                for (intptr_t i = 0; i < groups; ++i) {
                    char16_t text[256] = {};
                    dlg_send_item(dialog, 1007, CB_GETLBTEXT, i, reinterpret_cast<intptr_t>(text));
                    groupsOffered.push_back(text);
                }
                groupSelected = dlg_get_item_text(dialog, 1007);
                const intptr_t services = dlg_send_item(dialog, 1006, CB_GETCOUNT);
                ui_choose(dlg_item(dialog, 1006), int(c.service < 0 ? services - 1 : c.service));
                if (!c.group.empty())
                    dlg_set_item_text(dialog, 1007, c.group.c_str());
                dlg_set_item_text(dialog, 1008, c.nickname.c_str());
                // Confirm until the dialog closes (a refusal keeps it open).
                for (int tries = 0; tries < 3 && wnd_is_window(dialog); ++tries)
                    wnd_send(dlg_item(dialog, IDOK), BM_CLICK);
                if (wnd_is_window(dialog))
                    dlg_end(dialog, IDCANCEL);
                return;
            }
            // The plug-in's own dialog: the next address, or cancelled.
            if (nextAddress >= c.addresses.size()) {
                dlg_end(dialog, IDCANCEL);
                return;
            }
            const std::u16string& address = c.addresses[nextAddress++];
            // The address goes into whichever of these three controls exists, so one hook fits
            // plug-in dialogs with different controls.
            for (int id : {1006, 1000, 1001})
                if (dlg_item(dialog, id))
                    dlg_set_item_text(dialog, id, address.c_str());
            wnd_send(dlg_item(dialog, IDOK), BM_CLICK);
        });
        std::vector<std::string> sent;
        MAddUserRequest request;
        // Each call records group, address and nickname joined by "|", which is compared against
        // the case's expectation below.
        request.addContact = [&](const std::string& g, const std::string& j, const std::string& n) {
            sent.push_back(g + "|" + j + "|" + n);
        };
        RunAddUserDialog(app->Instance(), app->RosterWindow()->Hwnd(), *model, *settings, request);
        dlg_set_shown_hook(nullptr);
        msgbox_set_hook(nullptr);

        // "Active Chats" is not offered; "Friends" is chosen when present.
        EXPECT_EQ(groupsOffered,
                  (std::vector<std::u16string>{u"Contacts", u"Services", u"Friends"}));
        EXPECT_EQ(groupSelected, u"Friends");
        for (const MessageBoxInfo& box : boxes) {
            EXPECT_EQ(box.caption, u"Invalid Address");
            // The flags are masked with MB_ICONMASK so that only the icon is compared.
            EXPECT_EQ(box.flags & MB_ICONMASK, uint32_t(MB_ICONWARNING));
            ++refusals;
        }
        EXPECT_EQ(refusals, c.refusals);
        // An empty jid means the case expects addContact never to be called.
        if (c.jid.empty())
            EXPECT_TRUE(sent.empty());
        else
            EXPECT_EQ(sent, std::vector<std::string>{c.groupSent + "|" + c.jid + "|" +
                                                     utf8_from_wide(c.nickname)});
    }
}

// Against a real server: the roster the account holds, a contact added
// through the native service's dialog, one removed.
TEST_F(AppFixture, RosterFollowsTheServerThroughAddAndRemove) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    // alice is the program's account. bob and carol are put on her roster, and dave stays
    // connected to receive the subscription.
    for (const char* user : {"alice", "bob", "carol", "dave"})
        ASSERT_TRUE(server.add_account(user, "secret"));

    // The account's roster before the program logs in: two groups.
    {
        // A separate session, under the resource "setup", writes alice's roster before the program
        // logs in. The scope closes it before the program connects.
        RawClient setup(server.jid_text("alice", "setup"), "secret");
        ASSERT_TRUE(pump_until([&] { return setup.Ready(); }, 15000)) << setup.All();
        // One item per set, as servers require.
        setup.Send("<iq type='set' id='r1'><query xmlns='jabber:iq:roster'>"
                   "<item jid='bob@localhost' name='Bob'><group>Friends</group></item>"
                   "</query></iq>");
        setup.Send("<iq type='set' id='r2'><query xmlns='jabber:iq:roster'>"
                   "<item jid='carol@localhost' name='Carol'><group>Work</group></item>"
                   "</query></iq>");
        // Both results are awaited, so the two items are stored on the server before the program
        // fetches the roster.
        ASSERT_TRUE(pump_until(
            [&] {
                return setup.Received({"id='r1'", "type='result'"});
            },
            15000))
            << setup.All();
        ASSERT_TRUE(pump_until(
            [&] {
                return setup.Received({"id='r2'", "type='result'"});
            },
            15000))
            << setup.All();
    }
    RawClient dave(server.jid_text("dave", "watch"), "secret");
    ASSERT_TRUE(pump_until([&] { return dave.Ready(); }, 15000));

    StartWithoutAutoLogin();
    MRosterWnd* roster = app->RosterWindow();
    const std::string serverText = "localhost:" + std::to_string(server.c2s_port());
    // The server field gets "localhost:" followed by the test server's port, for example
    // "localhost:15222".
    ConnectThroughLoginPane(wide_from_utf8(serverText), u"alice", u"secret", false);
    ASSERT_TRUE(LogShows("Connected to the Jabber server.", 20000)) << LogText();

    // Carol appearing under Work shows the roster has arrived. After that the whole tree is
    // compared, with the groups sorted by name, the built-in ones among them.
    ASSERT_TRUE(pump_until(
        [&] { return GroupItems(roster, u"Work") == std::vector<std::u16string>{u"Carol"}; },
        15000));
    const Tree expected = {{u"Active Chats", {}},
                           {u"Contacts", {}},
                           {u"Friends", {u"Bob"}},
                           {u"Services", {}},
                           {u"Work", {u"Carol"}}};
    EXPECT_EQ(TreeOf(roster), expected);
    EXPECT_TRUE(roster->IsCurrent()) << "the roster comes forward once connected";

    // Add: the Add button, the native entry, the native plug-in's dialog.
    dlg_set_shown_hook([&](WindowHandle dialog, ModuleHandle, int templateId) {
        if (templateId == 106) {
            ui_choose(dlg_item(dialog, 1006), int(dlg_send_item(dialog, 1006, CB_GETCOUNT) - 1));
            dlg_set_item_text(dialog, 1008, u"Dave");
            wnd_send(dlg_item(dialog, IDOK), BM_CLICK);
        } else {
            dlg_set_item_text(dialog, 1006, u"dave");
            wnd_send(dlg_item(dialog, IDOK), BM_CLICK);
        }
    });
    // The dialogs run inside this click and are answered by the hook, so the hook can be removed
    // right after it.
    wnd_send(roster->AddButton(), BM_CLICK);
    dlg_set_shown_hook(nullptr);
    EXPECT_TRUE(pump_until(
        [&] {
            // dave receives a subscription request that names alice@localhost.
            return dave.Received({"type='subscribe'", "alice@localhost"});
        },
        15000))
        << dave.All();
    EXPECT_TRUE(pump_until(
        [&] {
            return GroupItems(roster, u"Friends") == std::vector<std::u16string>{u"Bob", u"Dave"};
        },
        15000))
        << utf8_from_wide(GroupItems(roster, u"Friends").empty()
                              ? u""
                              : GroupItems(roster, u"Friends").back());
    EXPECT_EQ(app->Roster()->FindEntry("dave@localhost", "").nickname, "Dave");

    // Remove: the item goes at once; the server's push takes the entry.
    ASSERT_TRUE(ui_tree_select(roster->Tree(), ItemNamed(roster, u"Work", u"Carol")));
    wnd_send(roster->RemoveButton(), BM_CLICK);
    // The item disappears at once, without pumping. The model's entry goes only when the server's
    // push arrives, and the tree is checked again after that.
    EXPECT_TRUE(GroupItems(roster, u"Work").empty());
    EXPECT_TRUE(pump_until(
        [&] { return app->Roster()->FindEntry("carol@localhost", "").jid.empty(); }, 15000));
    EXPECT_TRUE(GroupItems(roster, u"Work").empty());
    EXPECT_EQ(GroupItems(roster, u"Friends"), (std::vector<std::u16string>{u"Bob", u"Dave"}));

    // The connection lost without automatic login empties pane and model.
    ASSERT_TRUE(menu_trigger(Menu(), CMD_LOG_OFF));
    ASSERT_TRUE(LogShows("Disconnected from the Jabber server.", 15000));
    // Three root items means only the built-in groups remain.
    EXPECT_TRUE(pump_until([&] { return TreeOf(roster).size() == 3; }, 5000));
    const Tree cleared = {{u"Active Chats", {}}, {u"Contacts", {}}, {u"Services", {}}};
    EXPECT_EQ(TreeOf(roster), cleared);
    EXPECT_TRUE(app->Roster()->FindEntry("bob@localhost", "").jid.empty());
}

// A first line from a new correspondent costs the reader one wait for the
// user-interface thread: the pane is made, listed, headed and written there
// in one go.
TEST_F(AppFixture, FirstLineOfANewChatCrossesToTheWindowThreadOnce) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    for (const char* user : {"alice", "bob"})
        ASSERT_TRUE(server.add_account(user, "secret"));
    StartWithoutAutoLogin();
    const std::string serverText = "localhost:" + std::to_string(server.c2s_port());
    ConnectThroughLoginPane(wide_from_utf8(serverText), u"alice", u"secret", false);
    ASSERT_TRUE(LogShows("Connected to the Jabber server.", 20000)) << LogText();
    RawClient bob(server.jid_text("bob", "Phone"), "secret");
    ASSERT_TRUE(pump_until([&] { return bob.Ready(); }, 15000)) << bob.All();
    // Pumping 300 ms before counting keeps events from the login and connection out of the count.
    pump_until([] { return false; }, 300);

    std::mutex lock;
    std::map<std::thread::id, int> crossings; // per waiting thread
    // Only sends that cross threads are counted, per calling thread. The mutex is needed because
    // the hook runs on other threads too.
    wnd_set_send_hook([&](WindowHandle, uint32_t, bool crossesThreads) {
        if (!crossesThreads)
            return;
        std::lock_guard<std::mutex> hold(lock);
        ++crossings[std::this_thread::get_id()];
    });
    bob.Send("<message type='chat' to='alice@localhost/Palavero'><body>first line</body>"
             "</message>");
    const bool shown = pump_until(
        [&] {
            MChatWnd* pane = app->FindChatWindow(std::u16string(u"bob@localhost/Phone"));
            return pane && ViewerText(pane).find("first line") != std::string::npos;
        },
        15000);
    // The hook is removed before any assertion can return early, since it refers to locals of this
    // test that go out of scope when it ends.
    wnd_set_send_hook(nullptr);
    ASSERT_TRUE(shown);
    // Any other thread that waited meanwhile (the keep-connected thread's
    // check) did so once as well.
    int total = 0;
    int most = 0;
    for (const auto& [thread, count] : crossings) {
        total += count;
        most = std::max(most, count);
    }
    EXPECT_GE(total, 1);
    // A total of at least one shows the crossing happened, and a maximum of one shows no thread
    // crossed twice for this line.
    EXPECT_EQ(most, 1) << "crossings of one thread for one line";
}
