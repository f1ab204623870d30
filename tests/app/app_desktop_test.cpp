// The application on a desktop: incoming lines the user has not seen raise
// the desktop's notifications (on a session bus of the test's own, to a
// recording service) and are counted on the frame's title and the "Active
// Chats" items; a click on a notification brings the chat forward; the tray
// icon shows the status and the count, carries the frame's commands and
// shows or hides the frame.
#include <QDBusConnection>

#include <algorithm>
#include <string>
#include <vector>

#include "app/desktop/desktop_notifier.h"
#include "app/session_presenter.h"
#include "app_fixture.h"
#include "notification_service.h"
#include "platform/core/wide_text.h"
#include "ui/MRosterWnd.h"

using palavero_test::Notification;
using palavero_test::PrivateBus;
using palavero_test::RecordingService;

namespace {

constexpr char16_t kBob[] = u"bob@localhost/Phone";

class AppDesktopTest : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (bus.address().isEmpty())
            GTEST_SKIP() << "dbus-daemon could not be started";
        // The program's notifier takes the session bus from here at start-up.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8().constData(), 1);
        service = QDBusConnection::connectToBus(bus.address(), "recorder");
        ASSERT_TRUE(recorder.Serve(service));
    }
    void TearDown() override {
        presenter.reset();
        AppFixture::TearDown();
        QDBusConnection::disconnectFromBus("recorder");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        tray_pretend_available(false);
    }

    void Start() {
        // The pane stays where it is when a line arrives, unless a case asks.
        settings->bringToFront = 0;
        StartWithoutAutoLogin();
        presenter = std::make_unique<MSessionPresenter>(*app);
        ActivateFrame();
    }
    void ActivateFrame() {
        const WindowHandle frame = app->MainFrame()->Hwnd();
        wnd_set_foreground(frame);
        ASSERT_TRUE(pump_until([&] { return wnd_get_active() == frame; }, 5000))
            << "the frame did not become the active window";
    }
    // A chat line as the session reports it.
    void Line(const std::string& from, const std::string& nickname, const std::string& body) {
        IncomingChat chat;
        chat.fullJid = from;
        chat.nickname = nickname;
        chat.body = body;
        presenter->Report(chat);
    }
    // Waits for `n` calls, then a little longer for any stray one.
    size_t CallsAfterWaitingFor(size_t n) {
        palavero_test::PumpEvents([&] { return recorder.calls.size() >= n; });
        palavero_test::PumpEvents([] { return false; }, 300);
        return recorder.calls.size();
    }
    std::u16string FrameTitle() const { return wnd_get_text(app->MainFrame()->Hwnd()); }
    // The texts under "Active Chats", in alphabetical order.
    std::vector<std::u16string> ActiveChats() const {
        MRosterWnd* roster = app->RosterWindow();
        roster->ApplyPendingUpdates();
        const WindowHandle tree = roster->Tree();
        std::vector<std::u16string> texts;
        TreeItemHandle group = roster->FindGroupItem("Active Chats");
        for (TreeItemHandle c = group ? tree_next(tree, group, TVGN_CHILD) : nullptr; c;
             c = tree_next(tree, c, TVGN_NEXT))
            texts.push_back(tree_text(tree, c));
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    MChatWnd* Pane(const char16_t* name) const { return app->FindChatWindow(std::u16string(name)); }

    PrivateBus bus;
    QDBusConnection service{""};
    RecordingService recorder;
    std::unique_ptr<MSessionPresenter> presenter;
};

TEST_F(AppDesktopTest, UnseenLinesNotifyOncePerConversationAndAClickBringsTheChatForward) {
    Start();
    app->RosterWindow()->RequestBringToFront();

    Line("bob@localhost/Phone", "Bob", "<b>hi</b> & bye");
    ASSERT_EQ(CallsAfterWaitingFor(1), 1u);
    EXPECT_EQ(recorder.calls[0].summary, "Bob");
    EXPECT_EQ(recorder.calls[0].body, "&lt;b&gt;hi&lt;/b&gt; &amp; bye");
    EXPECT_EQ(recorder.calls[0].replaces, 0u);
    EXPECT_EQ(FrameTitle(), u"(1) Palavero");
    EXPECT_EQ(ActiveChats(), std::vector<std::u16string>{u"(1) bob@localhost/Phone"});

    // The next line replaces Bob's notification rather than adding one.
    Line("bob@localhost/Phone", "Bob", "second");
    ASSERT_EQ(CallsAfterWaitingFor(2), 2u);
    EXPECT_EQ(recorder.calls[1].body, "second");
    EXPECT_EQ(recorder.calls[1].replaces, recorder.ids[0]);
    EXPECT_EQ(FrameTitle(), u"(1) Palavero");
    EXPECT_EQ(ActiveChats(), std::vector<std::u16string>{u"(2) bob@localhost/Phone"});

    // Someone the roster does not name is shown by address, in a
    // notification of their own.
    Line("carol@localhost/Desk", "", "hello");
    ASSERT_EQ(CallsAfterWaitingFor(3), 3u);
    EXPECT_EQ(recorder.calls[2].summary, "carol@localhost");
    EXPECT_EQ(recorder.calls[2].replaces, 0u);
    EXPECT_EQ(FrameTitle(), u"(2) Palavero");

    // The user clicks Bob's notification: his chat comes forward and counts
    // as read; Carol's still waits.
    ASSERT_TRUE(RecordingService::Click(service, recorder.ids[1]));
    ASSERT_TRUE(pump_until([&] { return Pane(kBob) && Pane(kBob)->IsCurrent(); }, 5000));
    EXPECT_EQ(FrameTitle(), u"(1) Palavero");
    EXPECT_EQ(ActiveChats(),
              (std::vector<std::u16string>{u"(1) carol@localhost/Desk", u"bob@localhost/Phone"}));

    // Reading Carol's pane clears the last mark.
    Pane(u"carol@localhost/Desk")->RequestBringToFront();
    EXPECT_EQ(FrameTitle(), u"Palavero");
    EXPECT_EQ(ActiveChats(),
              (std::vector<std::u16string>{u"bob@localhost/Phone", u"carol@localhost/Desk"}));
}

TEST_F(AppDesktopTest, NoNotificationWhileThePaneIsReadOrTheSwitchIsOff) {
    Start();
    struct Case {
        const char* name;
        bool switchOn;
        bool paneInFront;
        bool bringToFront; // the line brings its pane forward
        bool counted;      // the line waits as unread
    };
    const Case cases[] = {
        {"pane in front of an active frame", true, true, false, false},
        {"pane brought forward by the line", true, false, true, false},
        {"switch off, another pane in front", false, false, false, true},
        {"switch off, pane in front", false, true, false, false},
    };
    Line("bob@localhost/Phone", "Bob", "opens the pane");
    ASSERT_EQ(CallsAfterWaitingFor(1), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->showNotifications = c.switchOn;
        settings->bringToFront = c.bringToFront;
        if (c.paneInFront)
            Pane(kBob)->RequestBringToFront();
        else
            app->RosterWindow()->RequestBringToFront();
        ActivateFrame();
        Line("bob@localhost/Phone", "Bob", c.name);
        // A call on a bus of this machine takes milliseconds; the line after
        // the table shows that one that should come does come.
        palavero_test::PumpEvents([] { return false; }, 500);
        EXPECT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(app->Unread().LinesOf(kBob) > 0, c.counted);
    }
    // The same line with the switch on and the pane behind does notify: the
    // quiet cases were not merely slow.
    settings->showNotifications = 1;
    settings->bringToFront = 0;
    app->RosterWindow()->RequestBringToFront();
    Line("bob@localhost/Phone", "Bob", "now");
    ASSERT_EQ(CallsAfterWaitingFor(2), 2u);
    EXPECT_EQ(recorder.calls[1].body, "now");
}

TEST_F(AppDesktopTest, AHostileLineReachesTheServiceAsBoundedPlainText) {
    Start();
    app->RosterWindow()->RequestBringToFront();
    const std::string body = "<img src=x onerror=alert(1)>\x01\x1b[2J</b>&amp;" +
                             std::string(1 << 20, 'y') + "<i>end</i>";
    Line("mallory@localhost/x", "Mal\nlory<u>", body);
    ASSERT_EQ(CallsAfterWaitingFor(1), 1u);
    const Notification& n = recorder.calls[0];
    EXPECT_EQ(n.summary, "Mal lory<u>");
    EXPECT_TRUE(n.body.startsWith("&lt;img src=x onerror=alert(1)&gt;[2J&lt;/b&gt;&amp;amp;yyy"))
        << n.body.left(80).toStdString();
    EXPECT_FALSE(n.body.contains('<'));
    EXPECT_FALSE(n.body.contains(QChar(0x1b)));
    EXPECT_LE(n.body.size(), int(kNotificationBodyChars) + 40);
}

// ---- the tray -----------------------------------------------------------------------

struct MenuRow {
    uint32_t command;
    bool enabled;
    bool checked;
    bool operator==(const MenuRow&) const = default;
};

std::vector<MenuRow> Rows(TrayHandle tray) {
    std::vector<MenuRow> rows;
    for (const TrayMenuItem& item : tray_menu(tray))
        rows.push_back({item.command, item.enabled, item.checked});
    return rows;
}

TEST_F(AppDesktopTest, TrayShowsTheStatusAndTheWaitingCountAndCarriesTheFramesCommands) {
    tray_pretend_available(true);
    Start();
    const TrayHandle tray = app->Tray();
    ASSERT_NE(tray, nullptr);
    const std::vector<MenuRow> offline = {{CMD_STATUS_AVAILABLE, true, true},
                                          {CMD_STATUS_BUSY, true, false},
                                          {CMD_STATUS_AWAY, true, false},
                                          {CMD_STATUS_BE_RIGHT_BACK, true, false},
                                          {CMD_STATUS_IN_A_MEETING, true, false},
                                          {0, true, false},
                                          {CMD_LOG_ON, true, false},
                                          {CMD_LOG_OFF, false, false},
                                          {0, true, false},
                                          {CMD_EXIT, true, false}};
    EXPECT_EQ(Rows(tray), offline);
    EXPECT_EQ(tray_tip(tray), u"Palavero: Offline");
    EXPECT_EQ(tray_badge(tray), 0);

    app->RosterWindow()->RequestBringToFront();
    Line("bob@localhost/Phone", "Bob", "one");
    Line("carol@localhost/Desk", "Carol", "two");
    EXPECT_EQ(tray_badge(tray), 2);
    EXPECT_EQ(tray_tip(tray), u"Palavero: Offline, 2 conversations waiting");
    Pane(kBob)->RequestBringToFront();
    EXPECT_EQ(tray_badge(tray), 1);
    EXPECT_EQ(tray_tip(tray), u"Palavero: Offline, 1 conversation waiting");

    // A status chosen in the tray is the frame's own command.
    ASSERT_TRUE(ui_tray_choose(tray, CMD_STATUS_AWAY));
    EXPECT_EQ(app->StatusText(), "Away");
    EXPECT_TRUE(Checked(CMD_STATUS_AWAY));
    EXPECT_FALSE(Checked(CMD_STATUS_AVAILABLE));
    const std::vector<MenuRow> rows = Rows(tray);
    EXPECT_TRUE(rows[2].checked);
    EXPECT_FALSE(rows[0].checked);
    // Log Off is grayed while offline, in the tray as in the frame's menu.
    EXPECT_FALSE(ui_tray_choose(tray, CMD_LOG_OFF));
}

TEST_F(AppDesktopTest, TrayClickShowsAndHidesTheFrameAndClosingOnlyHidesIt) {
    tray_pretend_available(true);
    Start();
    const TrayHandle tray = app->Tray();
    ASSERT_NE(tray, nullptr);
    const WindowHandle frame = app->MainFrame()->Hwnd();
    ASSERT_TRUE(wnd_is_visible(frame));
    ASSERT_TRUE(ui_tray_click(tray));
    EXPECT_FALSE(wnd_is_visible(frame));
    ASSERT_TRUE(ui_tray_click(tray));
    EXPECT_TRUE(wnd_is_visible(frame));

    wnd_send(frame, WM_CLOSE);
    EXPECT_TRUE(wnd_is_window(frame));
    EXPECT_FALSE(wnd_is_visible(frame));
    // A notification clicked while the frame is hidden brings it back.
    app->RosterWindow()->RequestBringToFront();
    Line("bob@localhost/Phone", "Bob", "are you there?");
    ASSERT_EQ(CallsAfterWaitingFor(1), 1u);
    ASSERT_TRUE(RecordingService::Click(service, recorder.ids[0]));
    ASSERT_TRUE(pump_until([&] { return wnd_is_visible(frame); }, 5000));
    EXPECT_TRUE(Pane(kBob)->IsCurrent());
}

TEST_F(AppDesktopTest, WithoutATrayClosingTheFrameClosesIt) {
    Start();
    ASSERT_EQ(app->Tray(), nullptr) << "no tray is expected without a desktop";
    const WindowHandle frame = app->MainFrame()->Hwnd();
    wnd_send(frame, WM_CLOSE);
    EXPECT_FALSE(wnd_is_window(frame));
}

} // namespace
