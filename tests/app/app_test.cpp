// The application in-process: start-up, the login pane against a real
// server, the connection indicators, the status, chats opened by name and
// by a later start's command line.
#include <QGuiApplication>
#include <QScreen>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/error_boxes.h"
#include "app/single_instance.h"
#include "app/voice_call.h"
#include "platform/core/device_folder.h"
#include "platform/core/registry.h"
#include "platform/core/sound.h"
#include "platform/core/wide_text.h"
#include "platform/net/error_notice.h"
#include "plugins/jabber_service.h"
#include "session/MJabberSession.h"
#include "support/prosody_server.h"
#include "support/xvfb_server.h"
#include "ui/MRosterWnd.h"

#include "app/desktop/frame_geometry.h"
#include "app_fixture.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

using palavero_test::ProsodyServer;

std::u16string wide(const std::string& s) {
    return wide_from_utf8(s, 255);
}

TEST_F(AppFixture, StartUpShowsTheLoginPaneAndNoLogOnWithoutAutoLogin) {
    StartWithoutAutoLogin();
    ASSERT_NE(app->MainFrame(), nullptr);
    EXPECT_EQ(wnd_find(u"PALAVERO", u"Palavero"), app->MainFrame()->Hwnd());
    EXPECT_TRUE(app->LoginWindow()->IsCurrent());
    EXPECT_FALSE(wnd_is_visible(app->LogWnd()->Hwnd()));
    // The start-up lines, in order, and nothing about connecting.
    const std::string log = LogText();
    const size_t release = log.find("Palavero Enterprise Release v1.03ee");
    const size_t notOn = log.find("Not logged on.");
    ASSERT_NE(release, std::string::npos) << log;
    ASSERT_NE(notOn, std::string::npos) << log;
    EXPECT_LT(release, notOn);
    pump_until([] { return false; }, 300);
    EXPECT_EQ(LogText().find("Connecting"), std::string::npos);
    // Offline: "Log On" offered, the rest grayed, both buttons off.
    EXPECT_FALSE(Grayed(CMD_LOG_ON));
    EXPECT_TRUE(Grayed(CMD_LOG_OFF));
    EXPECT_FALSE(ButtonEnabled(CMD_CONNECTION_STATUS));
    EXPECT_FALSE(ButtonEnabled(CMD_ENCRYPTION_STATUS));
    EXPECT_TRUE(Checked(CMD_STATUS_AVAILABLE));
}

TEST(ErrorBoxes, SecureSocketProblemsBecomeMessageBoxes) {
    std::vector<MessageBoxInfo> shown;
    msgbox_set_hook([&](const MessageBoxInfo& box) {
        shown.push_back(box);
        return IDOK;
    });
    ShowNetErrorsInMessageBoxes();
    // From another thread too: the box runs on the user-interface thread.
    std::thread worker([] { net_show_error_box("Error Initializing SSL Library", "set_flags"); });
    pump_until([&] { return !shown.empty(); }, 5000);
    worker.join();
    net_set_error_box_handler(nullptr);
    msgbox_set_hook(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, u"Error Initializing SSL Library");
    EXPECT_EQ(shown[0].text, u"set_flags");
}

TEST_F(AppFixture, FontPassAndFrameRects) {
    settings->SetFontFor("JLOGWND", "DejaVu Sans", 20);
    StartWithoutAutoLogin();
    EXPECT_EQ(app->LogWnd()->FontFace(), "DejaVu Sans");
    // The login pane is made without a font; a later pass gives it the one
    // stored for its class.
    EXPECT_EQ(app->LoginWindow()->FontFace(), "");
    settings->SetFontFor("JLOGINWND", "DejaVu Serif", 18);
    app->ApplyFonts();
    EXPECT_EQ(app->LoginWindow()->FontFace(), "DejaVu Serif");
    EXPECT_EQ(app->LogWnd()->FontFace(), "DejaVu Sans");
    EXPECT_EQ(app->MainFrame()->ClientRect().top, system_metric(SM_CYMENU));
    EXPECT_EQ(app->MainFrame()->WindowRect().top, system_metric(SM_CYMENU));
}

TEST_F(AppFixture, MenuCommandsOpenTheirDialogs) {
    StartWithoutAutoLogin();
    const struct {
        uint32_t command;
        const char* module;
    } cases[] = {
        {CMD_ABOUT, "palavero"},     {CMD_CONNECT_ICQ, "pexil"},  {CMD_CONNECT_YAHOO, "dovrik"},
        {CMD_CONNECT_AIM, "sulvan"}, {CMD_CONNECT_MSN, "vardel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::string shown;
        int templateId = -1;
        dlg_set_shown_hook([&](WindowHandle dialog, ModuleHandle module, int id) {
            shown = module_name(module);
            templateId = id;
            dlg_end(dialog, IDOK);
        });
        ASSERT_TRUE(menu_trigger(Menu(), c.command));
        pump_until([&] { return !shown.empty(); }, 3000);
        dlg_set_shown_hook(nullptr);
        EXPECT_EQ(shown, c.module);
        if (c.command == CMD_ABOUT) {
            EXPECT_EQ(templateId, 238);
        }
    }
}

TEST_F(AppFixture, AutoLoginPutsTheLogPaneInFront) {
    settings->loginOnStartup = 1;
    app->StartUp(ProgramModule(), "");
    EXPECT_TRUE(app->LogWnd()->IsCurrent());
    EXPECT_FALSE(wnd_is_visible(app->LoginWindow()->Hwnd()));
}

TEST_F(AppFixture, SetStatusChecksOneItemAndKeepsThePresenceValues) {
    StartWithoutAutoLogin();
    const struct {
        uint32_t command;
        const char* text;
        const char* show;
        uint32_t checked;
    } cases[] = {
        {CMD_STATUS_BUSY, "Busy", "dnd", CMD_STATUS_BUSY},
        {CMD_STATUS_AWAY, "Away", "away", CMD_STATUS_AWAY},
        {CMD_STATUS_BE_RIGHT_BACK, "Be right back", "away", CMD_STATUS_BE_RIGHT_BACK},
        {CMD_STATUS_IN_A_MEETING, "In a meeting", "dnd", CMD_STATUS_IN_A_MEETING},
        {CMD_STATUS_AVAILABLE, "Available", "chat", CMD_STATUS_AVAILABLE},
        {CMD_STATUS_BUSY, "Busy", "dnd", CMD_STATUS_BUSY},
        {12345, "Available", "chat", 0}, // not a status item: available, none checked
    };
    const uint32_t items[] = {CMD_STATUS_AVAILABLE, CMD_STATUS_BUSY, CMD_STATUS_AWAY,
                              CMD_STATUS_BE_RIGHT_BACK, CMD_STATUS_IN_A_MEETING};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Chosen from the menu as the user does.
        if (c.command != 12345)
            ASSERT_TRUE(menu_trigger(Menu(), c.command));
        else
            app->SetStatus(c.command);
        pump_until([] { return false; }, 20);
        EXPECT_EQ(app->StatusText(), c.text);
        EXPECT_EQ(app->StatusShow(), c.show);
        for (uint32_t item : items)
            EXPECT_EQ(Checked(item), item == c.checked) << item;
    }
}

TEST_F(AppFixture, ChatsOpenOnceByNameAndFromTheCommandLine) {
    StartWithoutAutoLogin("-x -cw \"carol@example.org\"");
    std::vector<std::string> sounds;
    sound_set_recorder([&](const std::string& s) { sounds.push_back(s); });
    MWndHandler* carol = MWndHandler::FindByName(u"CAROL@example.org");
    ASSERT_NE(carol, nullptr) << "the start's own command line opens its chat";
    EXPECT_TRUE(carol->IsCurrent());
    EXPECT_EQ(carol->ClassName(), u"CHATWNDCLASS");

    settings->soundSupport = settings->soundEnter = 1;
    MWndHandler* bob = app->OpenChatWindow(u"bob@example.org/Home");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->WindowName(), u"bob@example.org/Home");
    const size_t members = app->Group()->Members().size();
    EXPECT_EQ(app->OpenChatWindow(u"BOB@example.org/Home"), bob);
    EXPECT_EQ(app->Group()->Members().size(), members);
    sound_set_recorder(nullptr);
    EXPECT_EQ(sounds, std::vector<std::string>{"\\WINDOWS\\alarm4.wav"}); // the new one only
    settings->soundSupport = 0;

    // A sender named like another pane gets a chat of its own, never that pane.
    for (const char16_t* paneName : {u"jlogwnd", u"Palavero"}) {
        MWndHandler* chat = app->OpenChatWindow(paneName);
        ASSERT_NE(chat, nullptr);
        EXPECT_EQ(chat->ClassName(), u"CHATWNDCLASS");
        EXPECT_EQ(app->OpenChatWindow(paneName), chat);
    }
    EXPECT_EQ(app->FindChatWindow(u"JLOGINWND"), nullptr);

    // From another thread, as the session's reader asks.
    std::atomic<MWndHandler*> fromThread{nullptr};
    std::thread reader([&] { fromThread = app->OpenChatWindow(u"dave@example.org"); });
    ASSERT_TRUE(pump_until([&] { return fromThread.load() != nullptr; }, 5000));
    reader.join();
    EXPECT_EQ(fromThread.load()->WindowName(), u"dave@example.org");

    // A forwarded command line is read only up to its terminator and only
    // for its `cw` options; other data is ignored.
    char buffer[1024] = "-cw \"erin@example.org\"";
    app->ReceiveCommandLine(buffer);
    EXPECT_NE(MWndHandler::FindByName(u"erin@example.org"), nullptr);
    CopyData other{7, 1024, "-cw \"frank@example.org\""};
    wnd_send(app->MainFrame()->Hwnd(), WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&other));
    EXPECT_EQ(MWndHandler::FindByName(u"frank@example.org"), nullptr);
}

// Whoever starts the program chooses the chat address: one that is no
// Jabber ID is refused with a box and opens nothing.
TEST_F(AppFixture, ACommandLineChatAddressThatIsNoJabberIdOpensNothing) {
    std::vector<std::u16string> boxes;
    msgbox_set_hook([&](const MessageBoxInfo& box) {
        boxes.push_back(box.text);
        return IDOK;
    });
    const char* const refused[] = {"a@@example.org", "alice@exa mple.org", "alice@host:5222",
                                   "@example.org",   "alice@example.org/", "/home"};
    std::string commandLine;
    for (const char* address : refused)
        commandLine += std::string("-cw \"") + address + "\" ";
    StartWithoutAutoLogin(commandLine + "-cw \"grace@example.org\"");
    msgbox_set_hook(nullptr);
    EXPECT_EQ(boxes.size(), std::size(refused));
    for (const char* address : refused)
        EXPECT_EQ(app->FindChatWindow(wide_from_utf8(address, 255)), nullptr) << address;
    EXPECT_NE(app->FindChatWindow(u"grace@example.org"), nullptr) << "the valid one still opens";
}

TEST_F(AppFixture, OnlyOnlineContactsTogglesItsCheckMark) {
    StartWithoutAutoLogin();
    for (bool expected : {true, false, true}) {
        menu_trigger(Menu(), CMD_ONLY_ONLINE);
        pump_until([] { return false; }, 10);
        EXPECT_EQ(Checked(CMD_ONLY_ONLINE), expected);
        EXPECT_EQ(app->MainFrame()->OnlyOnlineContacts(), expected);
    }
}

TEST_F(AppFixture, LoginPaneFieldsRoundTripThroughTheNativeAccount) {
    StartWithoutAutoLogin();
    MLoginWnd* login = app->LoginWindow();
    MJabberService* account = app->NativeAccount();
    ASSERT_NE(account, nullptr) << "the native account plug-in did not load";
    // Nothing listens on port 1 of the loopback: the log-on fails quickly.
    ConnectThroughLoginPane(u"127.0.0.1:1", u"zoë", u"pa ss\"word", true);
    EXPECT_EQ(std::u16string(account->GetServer()), u"127.0.0.1:1");
    EXPECT_EQ(std::u16string(account->GetUserName()), u"zoë");
    EXPECT_EQ(std::u16string(account->GetPassword()), u"pa ss\"word");
    EXPECT_EQ(settings->loginOnStartup, 1);

    // Stored: a fresh settings object and a reload of the account read them back.
    MSettings reloaded;
    EXPECT_EQ(reloaded.loginOnStartup, 1);
    wnd_set_text(login->UserEdit(), u"typed but not confirmed");
    account->LoadSettings();
    app->LogWnd()->RequestBringToFront();
    login->RequestBringToFront();
    EXPECT_EQ(wnd_get_text(login->ServerEdit()), u"127.0.0.1:1");
    EXPECT_EQ(wnd_get_text(login->UserEdit()), u"zoë");
    EXPECT_EQ(wnd_get_text(login->PasswordEdit()), u"pa ss\"word");
    EXPECT_EQ(wnd_send(login->AutoLoginBox(), BM_GETCHECK), BST_CHECKED);

    // The password is not in the registry as clear text.
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Orvo Software\\Palavero");
    std::uint32_t type = 0, size = 0;
    ASSERT_EQ(reg_query_value(key, u"OMBREL.PASSWORD", &type, nullptr, &size), REG_OK);
    EXPECT_NE(type, REG_SZ);
    reg_close_key(key);

    // Coming to the front while already in front keeps what was typed.
    wnd_set_text(login->UserEdit(), u"still typing");
    login->RequestBringToFront();
    EXPECT_EQ(wnd_get_text(login->UserEdit()), u"still typing");
}

TEST_F(AppFixture, LoginPaneSaysWhichLoginTheNextConnectUses) {
    StartWithoutAutoLogin();
    MLoginWnd* login = app->LoginWindow();
    for (const bool standard : {false, true, false}) {
        settings->useSasl = standard ? 1 : 0;
        app->LogWnd()->RequestBringToFront();
        login->RequestBringToFront();
        const std::u16string shown = wnd_get_text(login->LoginKindLabel());
        EXPECT_EQ(shown, LoginKindText(standard));
        EXPECT_NE(shown.find(standard ? u"encrypted before" : u"older way"), std::u16string::npos);
    }
}

TEST_F(AppFixture, ArrowKeysMoveRoundTheFieldsOnly) {
    StartWithoutAutoLogin();
    MLoginWnd* login = app->LoginWindow();
    const struct {
        WindowHandle from;
        uint32_t key;
        WindowHandle to;
    } cases[] = {
        {login->PasswordEdit(), KEY_DOWN, login->AutoLoginBox()},
        {login->AutoLoginBox(), KEY_DOWN, login->ServerEdit()},
        {login->ServerEdit(), KEY_UP, login->AutoLoginBox()},
        {login->UserEdit(), KEY_UP, login->ServerEdit()},
        {login->ServerEdit(), KEY_DOWN, login->UserEdit()},
    };
    // Keys reach the focused control of the active window.
    wnd_set_active(app->MainFrame()->Hwnd());
    pump_until([] { return false; }, 50);
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        wnd_set_focus(c.from);
        ui_key(c.from, c.key);
        pump_until([] { return false; }, 10);
        EXPECT_EQ(wnd_get_focus(), c.to);
    }
}

TEST_F(AppFixture, LogsInThroughTheLoginPaneAndOffAgain) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    StartWithoutAutoLogin();
    const std::string serverText = "localhost:" + std::to_string(server.c2s_port());

    ConnectThroughLoginPane(wide(serverText), u"alice", u"secret", false);
    ASSERT_TRUE(LogShows("Connected to the Jabber server.", 20000)) << LogText();
    // The server saw a whole login, not just a connection.
    EXPECT_TRUE(pump_until(
        [&] {
            return server.log_text().find("Authenticated as alice@localhost") != std::string::npos;
        },
        15000));
    pump_until([&] { return Grayed(CMD_LOG_ON); }, 2000);
    const std::string log = LogText();
    const size_t connecting = log.find("Connecting to Jabber server '" + serverText + "'...");
    ASSERT_NE(connecting, std::string::npos) << log;
    EXPECT_LT(log.find("Not logged on."), connecting);
    EXPECT_LT(connecting, log.find("Connected to the Jabber server."));
    // Online, not encrypted.
    EXPECT_TRUE(Grayed(CMD_LOG_ON));
    EXPECT_FALSE(Grayed(CMD_LOG_OFF));
    EXPECT_TRUE(ButtonEnabled(CMD_CONNECTION_STATUS));
    EXPECT_FALSE(ButtonEnabled(CMD_ENCRYPTION_STATUS));
    EXPECT_TRUE(app->RosterWindow()->IsCurrent()) << "connected: the roster comes forward";
    EXPECT_EQ(settings->loginOnStartup, 0);

    // "Log Off": the session ends, the login pane comes back, the stored
    // choice is untouched.
    settings->loginOnStartup = 1;
    ASSERT_TRUE(menu_trigger(Menu(), CMD_LOG_OFF));
    ASSERT_TRUE(LogShows("Disconnected from the Jabber server.", 15000)) << LogText();
    pump_until([&] { return !Grayed(CMD_LOG_ON); }, 2000);
    EXPECT_EQ(settings->loginOnStartup, 0);
    EXPECT_EQ(MSettings().loginOnStartup, 0) << "the login pane stored 0; Log Off stores nothing";
    EXPECT_TRUE(app->LoginWindow()->IsCurrent());
    EXPECT_FALSE(Grayed(CMD_LOG_ON));
    EXPECT_TRUE(Grayed(CMD_LOG_OFF));
    EXPECT_FALSE(ButtonEnabled(CMD_CONNECTION_STATUS));
}

// The built program, started as a second instance, reaches this one.
class SecondStart : public AppFixture {
  protected:
    pid_t Start(const std::vector<std::string>& args, const std::string& deviceDir) {
        std::vector<std::string> argv = {PALAVERO_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return palavero_test::spawn_with_env(
            argv, {"PALAVERO_DEVICE_DIR=" + deviceDir, "QT_QPA_PLATFORM=offscreen"});
    }
};

TEST_F(SecondStart, HandsItsChatToTheRunningInstanceAndEnds) {
    StartWithoutAutoLogin();
    MSingleInstance instance(InstanceFolder());
    ASSERT_EQ(instance.TakeOrFind(), MSingleInstance::Claim::kFirst);
    instance.Serve([this](const char* text) { app->ReceiveCommandLine(text); });

    const pid_t second = Start({"-cw", "grace@example.org"}, device.string());
    ASSERT_GT(second, 0);
    EXPECT_EQ(wait_child_serving(second, 30000), 0);
    // The second start ends once its text is taken; the chat opens in turn.
    pump_until([] { return MWndHandler::FindByName(u"grace@example.org") != nullptr; }, 5000);
    MWndHandler* chat = MWndHandler::FindByName(u"grace@example.org");
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->IsCurrent());

    // A 100 KB command line of junk without a closing quote: bounded, and
    // nothing opened.
    std::string junk(100 * 1024, '\x01');
    for (size_t i = 0; i < junk.size(); ++i) {
        junk[i] = static_cast<char>(1 + (i * 131) % 250);
        if (junk[i] == '"')
            junk[i] = 'q';
    }
    const size_t before = app->Group()->Members().size();
    const pid_t third = Start({"-cw", junk}, device.string());
    EXPECT_EQ(wait_child_serving(third, 30000), 0);
    pump_until([] { return false; }, 300);
    EXPECT_EQ(app->Group()->Members().size(), before);

    // Another device folder is another instance: it does not end, and this
    // one hears nothing from it.
    const std::string otherDevice = device.string() + "_other";
    const pid_t other = Start({"-cw", "heidi@example.org"}, otherDevice);
    EXPECT_EQ(wait_child_serving(other, 3000), -1)
        << "it should have stayed up as its own instance";
    EXPECT_EQ(MWndHandler::FindByName(u"heidi@example.org"), nullptr);
    std::filesystem::remove_all(otherDevice);
    instance.Stop();
}

// The frame opens where the user left it; a place on a screen that is gone
// is ignored for the default: a desktop size in the middle of the screen.
TEST_F(AppFixture, TheFrameOpensWhereItWasLeftAndOnAScreen) {
    StartWithoutAutoLogin();
    Rect first;
    ASSERT_TRUE(wnd_get_placement(app->MainFrame()->Hwnd(), &first));
    const Rect screen = [] {
        const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
        return Rect{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
    }();
    const Rect centred = DefaultFrameGeometry(screen);
    EXPECT_EQ(first.right - first.left, centred.right - centred.left);
    EXPECT_EQ(first.left, centred.left);

    ASSERT_TRUE(wnd_move(app->MainFrame()->Hwnd(), 30, 40, 500, 400));
    app.reset(); // the program ends
    app = std::make_unique<MJabberApp>(*settings);
    StartWithoutAutoLogin();
    Rect again;
    ASSERT_TRUE(wnd_get_placement(app->MainFrame()->Hwnd(), &again));
    EXPECT_EQ(again.left, 30);
    EXPECT_EQ(again.top, 40);
    EXPECT_EQ(again.right - again.left, 500);
    EXPECT_EQ(again.bottom - again.top, 400);

    // Left on a screen that is not there any more.
    ASSERT_TRUE(SaveFrameGeometry(Rect{20000, 20000, 20600, 20400}));
    EXPECT_FALSE(LoadFrameGeometry({screen}).has_value());
    app.reset();
    ASSERT_TRUE(SaveFrameGeometry(Rect{20000, 20000, 20600, 20400}));
    app = std::make_unique<MJabberApp>(*settings);
    StartWithoutAutoLogin();
    Rect placed;
    ASSERT_TRUE(wnd_get_placement(app->MainFrame()->Hwnd(), &placed));
    EXPECT_EQ(placed.left, centred.left);
    EXPECT_EQ(placed.top, centred.top);
}

// The answer to the user's call: a dotted IPv4 address starts the
// voice-call program at once; anything else (a refusal, or a text that would
// be a second argument) asks the user, and what the user types is passed as
// one argument.
TEST_F(AppFixture, AVoiceCallStartsWithTheAddressOrAsksForOne) {
    StartWithoutAutoLogin();
    const std::filesystem::path program = device_host_path(kVoiceCallProgram);
    const std::filesystem::path record = device / "voice-call-arguments";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > "
                           << record.string() << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto started = [&] {
        std::string got;
        pump_until(
            [&] {
                std::ifstream in(record);
                got.assign(std::istreambuf_iterator<char>(in), {});
                return !got.empty();
            },
            5000);
        std::filesystem::remove(record);
        return got;
    };
    std::vector<std::u16string> asked;
    std::u16string typed;
    dlg_set_shown_hook([&](WindowHandle dialog, ModuleHandle, int) {
        asked.push_back(wnd_get_text(dialog));
        dlg_set_item_text(dialog, 1047, typed.c_str());
        wnd_send(dlg_item(dialog, IDOK), BM_CLICK);
    });

    app->StartVoiceCall("bob@localhost/Phone", "10.2.3.4");
    EXPECT_EQ(started(), "[-i]\n[10.2.3.4]\n");
    EXPECT_TRUE(asked.empty());

    typed = u"10.1.1.1";
    app->StartVoiceCall("bob@localhost/Phone", "10.9.9.9 -a");
    EXPECT_EQ(started(), "[-i]\n[10.1.1.1]\n");
    ASSERT_EQ(asked.size(), 1u);

    // Refused, and the user confirms an empty box: nothing starts.
    typed = u"";
    app->StartVoiceCall("bob@localhost/Phone", "");
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(started(), "");
    dlg_set_shown_hook(nullptr);
}

} // namespace
