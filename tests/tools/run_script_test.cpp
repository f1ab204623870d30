// scripts/run.sh on a fresh device folder under a real X server: the
// private server comes up, the program logs in with the account the script
// made, the echo contact is online, and everything the script started is
// gone once it ends. Then its bad-input cases: each is one line on standard
// error, a non-zero exit and nothing left running.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_control.h"
#include "support/prosody_server.h"
#include "support/screen_shot.h"
#include "support/wait_for.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::box_middle;
using palavero_test::control_ask;
using palavero_test::count_of;
using palavero_test::read_text;
using palavero_test::spawn_with_env;
using palavero_test::wait_for;
using palavero_test::wait_for_exit;

// Every process below `pid`, found through the kernel's child lists.
std::vector<pid_t> Descendants(pid_t pid) {
    std::vector<pid_t> all, todo{pid};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        std::istringstream children(
            read_text("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children"));
        for (pid_t child; children >> child;) {
            all.push_back(child);
            todo.push_back(child);
        }
    }
    return all;
}

// Whether the server's log shows an available presence from one to the other
// (attributes come in any order).
bool AvailablePresenceSent(const std::string& log, const std::string& from, const std::string& to) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Sending[c2s]: <presence") != std::string::npos &&
            line.find("from='" + from + "'") != std::string::npos &&
            line.find("to='" + to + "'") != std::string::npos &&
            line.find("type=") == std::string::npos)
            return true;
    return false;
}

bool Alive(pid_t pid) {
    return kill(pid, 0) == 0;
}

class RunScript : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("palavero_run_" + std::to_string(getpid()));
        fs::remove_all(dir);
        device = dir / "device";
        runtime = dir / "runtime";
        fs::create_directories(runtime);
        fs::create_directories(dir / "home");
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(dir);
    }
    std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
        std::vector<std::string> env = {
            "HOME=" + (dir / "home").string(),
            "USER=newcomer",
            "PALAVERO_DEVICE_DIR=" + device.string(),
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "PALAVERO_SKIP_SETUP=1",
            std::string("PALAVERO_BUILD_DIR=") + BUILD_DIR,
        };
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    // Runs the script to its end with a time limit; its exit code, standard
    // error in `err`.
    int RunToEnd(const std::vector<std::string>& extraEnv, std::string& err,
                 const std::vector<std::string>& prefix = {}) {
        const fs::path errFile = dir / "stderr.txt";
        std::vector<std::string> args = prefix;
        args.push_back("bash");
        args.push_back(RUN_SCRIPT);
        // The script's own standard error, through a shell redirection.
        std::vector<std::string> cmd = {"sh", "-c", "exec \"$@\" 2>" + errFile.string(), "sh"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        const pid_t pid = spawn_with_env(cmd, Env(extraEnv));
        const int code = wait_for_exit(pid, std::chrono::seconds(60));
        err = read_text(errFile);
        return code;
    }

    // Stops the script as a terminal or session would (SIGTERM): it ends
    // with 143, and the server, the echo contact and the program it started
    // end with it.
    void StopAndExpectNothingLeft(pid_t script) {
        const std::vector<pid_t> started = Descendants(script);
        kill(script, SIGTERM);
        EXPECT_EQ(wait_for_exit(script, std::chrono::seconds(20)), 143);
        EXPECT_GE(started.size(), 3u);
        for (pid_t p : started)
            EXPECT_FALSE(Alive(p)) << "process " << p << " outlived the script";
    }

    fs::path dir, device, runtime;
};

TEST_F(RunScript, FirstRunComesUpLogsInAndLeavesNothingBehind) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::XvfbServer x(420, 480, "800x600x24");
    ASSERT_TRUE(x.ready());
    const fs::path serverDir = device / ".palavero" / "server";
    const fs::path log = serverDir / "prosody.log";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "fresh device folder" : "the account made before");
        fs::remove(log);
        const pid_t script = spawn_with_env({"bash", RUN_SCRIPT},
                                            Env({"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                                                 "PALAVERO_SERVER_LOG_LEVEL=debug"}));
        ASSERT_GT(script, 0);
        const bool loggedIn = wait_for(
            [&] {
                const std::string text = read_text(log);
                return text.find("Authenticated as newcomer@localhost") != std::string::npos &&
                       text.find("Authenticated as echo@localhost") != std::string::npos;
            },
            std::chrono::seconds(60));
        // The two are subscribed both ways: each one's presence reaches the
        // other (the server logs only the top element of each stanza).
        const bool echoSeen = wait_for(
            [&] {
                const std::string text = read_text(log);
                return AvailablePresenceSent(text, "echo@localhost/echo",
                                             "newcomer@localhost/Palavero") &&
                       AvailablePresenceSent(text, "newcomer@localhost/Palavero", "echo@localhost");
            },
            std::chrono::seconds(20));
        // Started again meanwhile, the script hands the chat option to the
        // running program and ends, starting no second server.
        const pid_t again = spawn_with_env({"bash", RUN_SCRIPT, "-cw", "echo@localhost"},
                                           Env({"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"}));
        EXPECT_EQ(wait_for_exit(again, std::chrono::seconds(40)), 0);
        const std::string text = read_text(log);
        size_t starts = 0;
        for (size_t at = text.find("Activated service 'c2s'"); at != std::string::npos;
             at = text.find("Activated service 'c2s'", at + 1))
            ++starts;
        EXPECT_EQ(starts, 1u);
        StopAndExpectNothingLeft(script);
        EXPECT_TRUE(loggedIn) << read_text(log) << read_text(serverDir / "echo.log");
        EXPECT_TRUE(echoSeen) << read_text(log);
        EXPECT_TRUE(fs::exists(serverDir / "embedded"));
    }
}

// The newcomer's whole first run, as a person would do it: the script comes
// up on a fresh device folder, the pointer double-clicks the echo contact in
// the roster, the keyboard types a line into the chat pane and sends it with
// Ctrl+Return, and the echo's answer is shown; then the script is stopped
// and everything it started is gone.
TEST_F(RunScript, NewcomerTypesToTheEchoContactAndGetsAnAnswer) {
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    palavero_test::XvfbServer x(430, 480, "800x600x24");
    ASSERT_TRUE(x.ready());
    const fs::path control = dir / "control";
    fs::create_directories(control);
    fs::permissions(control, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path socketPath = control / "socket";
    const std::vector<std::string> display = {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"};
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return wait_for_exit(spawn_with_env(args, Env(display)), std::chrono::seconds(20));
    };

    const pid_t script =
        spawn_with_env({"bash", RUN_SCRIPT}, Env({"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                                                  "PALAVERO_TEST_CONTROL=" + socketPath.string()}));
    ASSERT_GT(script, 0);
    const auto limit = std::chrono::seconds(60);
    EXPECT_TRUE(
        wait_for([&] { return control_ask(socketPath, "online echo@localhost") == "1"; }, limit))
        << control_ask(socketPath, "roster");

    // A double click on the echo contact's row opens its chat pane.
    const std::vector<std::string> row =
        box_middle(control_ask(socketPath, "where roster echo@localhost"));
    ASSERT_EQ(row.size(), 2u) << control_ask(socketPath, "where roster echo@localhost");
    EXPECT_EQ(xdotool({"mousemove", "--sync", row[0], row[1], "click", "--repeat", "2", "--delay",
                       "80", "1"}),
              0);
    std::string pane;
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string chats = control_ask(socketPath, "chats");
            if (chats.rfind("== ", 0) != 0)
                return false;
            pane = chats.substr(3, chats.find('\n') - 3);
            return true;
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(pane.rfind("echo@localhost", 0), 0u) << pane;

    // The pointer puts the caret in the edit box; the keyboard does the rest.
    const std::vector<std::string> edit = box_middle(control_ask(socketPath, "where edit " + pane));
    ASSERT_EQ(edit.size(), 2u);
    EXPECT_EQ(xdotool({"mousemove", "--sync", edit[0], edit[1], "click", "1"}), 0);
    const std::string line = "Hello, is anybody there?";
    EXPECT_EQ(xdotool({"type", "--delay", "20", line}), 0);
    EXPECT_EQ(xdotool({"key", "ctrl+Return"}), 0);

    // Shown twice: the newcomer's own line and the echo's answer under its
    // name.
    std::string shown;
    const bool answered = wait_for(
        [&] {
            shown = control_ask(socketPath, "chats");
            return count_of(shown, line) >= 2;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(answered) << shown;
    EXPECT_NE(shown.find("echo says:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("newcomer says:"), std::string::npos) << shown;

    // The screen shows it: the frame, the pane and its text, not a blank
    // screen.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const QImage shot =
        palavero_test::grab_screen(SCREEN_GRAB_PATH, x.display(), dir / "newcomer.png");
    ASSERT_FALSE(shot.isNull());
    const palavero_test::Looks looks = palavero_test::look_at(shot);
    EXPECT_GT(looks.colours, 20u);
    EXPECT_GT(looks.textRows, 10);
    EXPECT_TRUE(palavero_test::keep_shot(palavero_test::lit_part(shot, looks), "first-run"));

    StopAndExpectNothingLeft(script);
    EXPECT_FALSE(fs::exists(socketPath));
}

TEST_F(RunScript, APortInUseIsOneLineAndNothingStarts) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string port = std::to_string(ntohs(address.sin_port));

    std::string err;
    EXPECT_EQ(RunToEnd({"PALAVERO_SERVER_PORT=" + port}, err), 1);
    EXPECT_NE(err.find("port " + port + " on 127.0.0.1 is already in use"), std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(device / ".palavero" / "server" / "prosody.pid"));
    close(listener);

    EXPECT_EQ(RunToEnd({"PALAVERO_SERVER_PORT=70000"}, err), 1);
    EXPECT_NE(err.find("not a port number"), std::string::npos) << err;
}

TEST_F(RunScript, AServerThatFailsToStartIsOneLine) {
    // A stand-in that dies at once, first on the path.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "prosody") << "#!/bin/sh\necho broken >&2\nexit 1\n";
    fs::permissions(bin / "prosody", fs::perms::owner_all);
    std::string err;
    EXPECT_EQ(RunToEnd({"PATH=" + bin.string() + ":" + std::getenv("PATH")}, err), 1);
    EXPECT_NE(err.find("the private Jabber server did not start"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(RunScript, AReadOnlyDeviceFolderIsOneLine) {
    // A read-only mount even for root, in a namespace of the test's own.
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user namespaces here";
    fs::create_directories(device);
    fs::permissions(device, fs::perms::owner_all, fs::perm_options::replace);
    const std::string d = device.string();
    std::string err;
    const int code =
        RunToEnd({}, err,
                 {"unshare", "-rm", "sh", "-c",
                  "mount --bind '" + d + "' '" + d + "' && mount -o remount,bind,ro '" + d + "' '" +
                      d + "' && exec \"$@\"",
                  "sh"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("device folder"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(RunScript, AnAccountOfTheUsersOwnJustStartsTheProgram) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    palavero_test::XvfbServer x(420, 480, "800x600x24");
    ASSERT_TRUE(x.ready());
    // Stored as a user would from a script: the password on standard input.
    const std::string store =
        "printf 'secret\\n' | '" + std::string(BUILD_DIR) +
        "/tools/palavero-account' set localhost:" + std::to_string(server.c2s_port()) + " alice";
    ASSERT_EQ(wait_for_exit(spawn_with_env({"sh", "-c", store}, Env()), std::chrono::seconds(20)),
              0);

    const pid_t script = spawn_with_env({"bash", RUN_SCRIPT},
                                        Env({"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"}));
    ASSERT_GT(script, 0);
    EXPECT_TRUE(wait_for(
        [&] {
            return server.log_text().find("Authenticated as alice@localhost") != std::string::npos;
        },
        std::chrono::seconds(60)));
    // The script became the program: no private server, no echo contact.
    EXPECT_TRUE(Descendants(script).empty());
    EXPECT_FALSE(fs::exists(device / ".palavero" / "server"));
    kill(script, SIGTERM);
    wait_for_exit(script, std::chrono::seconds(20));
}

} // namespace
