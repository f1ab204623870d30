// The pictures of docs/USER_GUIDE.md, taken from the built program on a real
// X server against a real server, as a person meets it: the login pane, the
// roster with friends online and away, a chat, and the headlines. Each
// picture must show the pane it is for; with PALAVERO_SHOT_DIR set, the
// pictures are kept there (scripts/screenshots.sh renews the guide's).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/MMainFrame.h"
#include "program_accounts.h"
#include "support/program_control.h"
#include "support/screen_shot.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::box_middle;
using palavero_test::control_ask;
using palavero_test::spawn_with_env;
using palavero_test::wait_for_exit;
using program_test::wait_for;

class UserGuideShots : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") !=
            0)
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        dir = fs::temp_directory_path() / ("palavero_guide_" + std::to_string(getpid()));
        fs::remove_all(dir);
        for (const fs::path& f : {dir / "runtime", dir / "control"}) {
            fs::create_directories(f);
            fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
        }
        control = dir / "control" / "socket";
    }
    void TearDown() override {
        Stop();
        if (!HasFailure())
            fs::remove_all(dir);
    }
    void Start() {
        program =
            spawn_with_env({PALAVERO_PATH}, {"DISPLAY=" + x->display(), "QT_QPA_PLATFORM=xcb",
                                             "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                             "PALAVERO_DEVICE_DIR=" + (dir / "device").string(),
                                             "PALAVERO_TEST_CONTROL=" + control.string()});
        ASSERT_GT(program, 0);
    }
    void Stop() {
        if (program > 0) {
            kill(program, SIGTERM);
            wait_for_exit(program, std::chrono::seconds(15));
            program = -1;
        }
    }
    std::string Ask(const std::string& command) { return control_ask(control, command); }
    int Xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return wait_for_exit(spawn_with_env(args, {"DISPLAY=" + x->display()}),
                             std::chrono::seconds(20));
    }

    // Takes the picture once the screen has settled, crops it to the
    // program's frame, checks it is not blank and keeps it when asked to.
    QImage Shot(const std::string& name) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const QImage screen = palavero_test::grab_screen(SCREEN_GRAB_PATH, x->display(),
                                                         dir / "runtime" / (name + ".png"));
        EXPECT_FALSE(screen.isNull()) << name;
        if (screen.isNull())
            return screen;
        const palavero_test::Looks looks = palavero_test::look_at(screen);
        const QImage frame = palavero_test::lit_part(screen, looks);
        EXPECT_GT(looks.colours, 20u) << name;
        EXPECT_GT(frame.width(), 300) << name;
        EXPECT_GT(frame.height(), 300) << name;
        EXPECT_TRUE(palavero_test::keep_shot(frame, name)) << name;
        return frame;
    }

    fs::path dir, control;
    std::unique_ptr<palavero_test::XvfbServer> x =
        std::make_unique<palavero_test::XvfbServer>(440, 520, "800x600x24");
    pid_t program = -1;
};

TEST_F(UserGuideShots, LoginRosterChatAndHeadlines) {
    ASSERT_TRUE(x->ready());
    palavero_test::ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    for (const char* user : {"alice", "bob", "carol", "news"})
        ASSERT_TRUE(server.add_account(user, "secret"));
    program_test::befriend(server, "alice", "Alice", "bob", "Bob", "Friends");
    program_test::befriend(server, "alice", "Alice", "carol", "Carol", "Work");
    if (HasFatalFailure())
        return;

    // The login pane: the account filled in, not yet connected.
    program_test::store_account(dir / "device", server.c2s_port(), "alice", false);
    Start();
    ASSERT_TRUE(wait_for([&] { return Ask("connected") == "0"; }, std::chrono::seconds(30)));
    const QImage login = Shot("login");
    EXPECT_GT(palavero_test::look_at(login).textRows, 0);

    // Log On from the menu: the roster, with Bob online and Carol away.
    RawClient bob(server.jid_text("bob", "Phone"), "secret");
    RawClient carol(server.jid_text("carol", "Desk"), "secret");
    ASSERT_TRUE(wait_for([&] { return bob.Ready() && carol.Ready(); }, std::chrono::seconds(15)));
    carol.Send("<presence><show>away</show><status>In a meeting</status></presence>");
    EXPECT_EQ(Ask("menu " + std::to_string(CMD_LOG_ON)), "ok");
    EXPECT_TRUE(
        wait_for([&] { return Ask("online bob@localhost") == "1"; }, std::chrono::seconds(30)));
    EXPECT_TRUE(wait_for([&] { return Ask("roster").find("Work\tCarol") != std::string::npos; },
                         std::chrono::seconds(30)))
        << Ask("roster");
    Shot("roster");

    // A chat: Bob writes, Alice answers.
    bob.Send("<message type='chat' to='alice@localhost/Palavero'><body>Hi Alice! Lunch at "
             "noon? :)</body></message>");
    EXPECT_TRUE(wait_for([&] { return Ask("chats").find("Lunch at noon") != std::string::npos; },
                         std::chrono::seconds(30)));
    EXPECT_EQ(Ask("say bob@localhost/Phone\tSure, see you at the usual place."), "ok");
    EXPECT_TRUE(wait_for([&] { return bob.Received({"see you at the usual place"}); },
                         std::chrono::seconds(30)));
    Shot("chat");

    // Headlines from a news service, shown from the menu.
    RawClient news(server.jid_text("news", "feed"), "secret");
    ASSERT_TRUE(wait_for([&] { return news.Ready(); }, std::chrono::seconds(15)));
    for (const char* item :
         {"<subject>Release 1.0 is out</subject><body>Installers for every desktop.</body>",
          "<subject>Server maintenance tonight</subject><body>From 22:00 to 23:00.</body>"})
        news.Send(std::string("<message type='headline' to='alice@localhost/Palavero'>") + item +
                  "<x xmlns='jabber:x:oob'><url>https://example.org/news</url></x></message>");
    EXPECT_TRUE(
        wait_for([&] { return Ask("headlines").find("news@localhost") != std::string::npos; },
                 std::chrono::seconds(30)))
        << Ask("headlines");
    // The pane opens on its list of sources; a click shows the source's
    // items.
    EXPECT_EQ(Ask("menu " + std::to_string(CMD_HEADLINES)), "ok");
    std::vector<std::string> link;
    EXPECT_TRUE(
        wait_for([&] { return (link = box_middle(Ask("where link news@localhost"))).size() == 2; },
                 std::chrono::seconds(20)));
    ASSERT_EQ(link.size(), 2u);
    EXPECT_EQ(Xdotool({"mousemove", "--sync", link[0], link[1], "click", "1"}), 0);
    EXPECT_TRUE(wait_for(
        [&] { return Ask("headlines").find("Server maintenance tonight") != std::string::npos; },
        std::chrono::seconds(20)))
        << Ask("headlines");
    Shot("headlines");
}

} // namespace
