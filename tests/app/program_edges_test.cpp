// The built program at its edges, started as a user or another program
// would start it and driven through its test control channel: later starts
// while it shows a box, arguments that try to become more than one, damaged
// settings and key files, stop signals before the message loop runs, a
// conversation log that cannot be written and a machine without sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_accounts.h"
#include "support/program_control.h"
#include "support/prosody_server.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using palavero_test::control_ask;
using palavero_test::count_of;
using palavero_test::spawn_with_env;
using palavero_test::wait_for_exit;
using program_test::wait_for;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of the program's output that are its own or its libraries',
// leaving out what Qt's offscreen platform says about raising windows.
size_t output_lines(const std::string& output) {
    std::istringstream in(output);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find("This plugin does not support") == std::string::npos;
    return n;
}

// One device folder, its private runtime and control folders, and the
// program's output; the program started on Qt's offscreen platform.
class Program {
  public:
    explicit Program(const std::string& name) {
        dir_ =
            fs::temp_directory_path() / ("palavero_edges_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir_);
        for (const fs::path& f : {Runtime(), dir_ / "control"}) {
            fs::create_directories(f);
            fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
        }
    }
    ~Program() {
        for (pid_t pid : pids_)
            if (pid > 0 && kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                wait_for_exit(pid, 10s);
            }
        if (!::testing::Test::HasFailure())
            fs::remove_all(dir_);
    }

    fs::path Device() const { return dir_ / "device"; }
    fs::path Runtime() const { return dir_ / "runtime"; }
    fs::path Control() const { return dir_ / "control" / "socket"; }
    std::string Output() const { return read_all(dir_ / "output.txt"); }

    // Starts the program with these arguments; its standard output and
    // error go to Output().
    pid_t Start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >>\"$OUT\" 2>&1",
                                         PALAVERO_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = spawn_with_env(argv, {"QT_QPA_PLATFORM=offscreen",
                                                "XDG_RUNTIME_DIR=" + Runtime().string(),
                                                "PALAVERO_DEVICE_DIR=" + Device().string(),
                                                "PALAVERO_TEST_CONTROL=" + Control().string(),
                                                "OUT=" + (dir_ / "output.txt").string()});
        pids_.push_back(pid);
        return pid;
    }

    std::string Ask(const std::string& command) const { return control_ask(Control(), command); }
    // Waits until the control channel's answer to `command` holds `part`.
    bool AnswerHolds(const std::string& command, const std::string& part,
                     std::chrono::seconds limit = 20s) const {
        return wait_for([&] { return Ask(command).find(part) != std::string::npos; }, limit);
    }
    // Answers every box that comes within `quiet`; how many there were.
    int AnswerBoxes(std::chrono::milliseconds quiet = 1500ms) const {
        int answered = 0;
        auto last = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - last < quiet) {
            if (Ask("answer") == "ok") {
                ++answered;
                last = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(50ms);
        }
        return answered;
    }
    // The files left in the instance's private folder.
    std::vector<std::string> InstanceFiles() const {
        std::vector<std::string> left;
        for (const auto& folder : fs::directory_iterator(Runtime()))
            for (const auto& file : fs::directory_iterator(folder.path()))
                left.push_back(file.path().filename().string());
        return left;
    }

  private:
    fs::path dir_;
    std::vector<pid_t> pids_;
};

// The account stored, the wizard done, no log-on at start-up: the program
// comes up and waits in its login pane.
void ReadyWithoutServer(const Program& p) {
    program_test::store_account(p.Device(), 1, "alice", false);
}

TEST(ProgramEdges, LaterStartsAreAnsweredWhileABoxIsOpenAndEachArgumentStaysOne) {
    Program p("handover");
    ReadyWithoutServer(p);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_GT(p.Start({}), 0);
    ASSERT_TRUE(p.AnswerHolds("log", "Not logged on.")) << p.Output();
    // No version server is set (as built): no word of a check never made.
    EXPECT_EQ(p.Ask("log").find("version"), std::string::npos) << p.Ask("log");

    // Addresses that are no Jabber ID: each refused with a box, and one
    // that holds a quote never split into an address of its own. Each
    // later start comes while the box of the one before is still open, and
    // is answered at once all the same.
    const std::vector<std::vector<std::string>> starts = {
        {"-cw", "a@@localhost"},
        {"-cw", "a\"b@localhost"},
        {"-cw", "x\" -cw \"bob@localhost"},
    };
    for (const auto& args : starts) {
        const auto began = std::chrono::steady_clock::now();
        const pid_t later = p.Start(args);
        EXPECT_EQ(wait_for_exit(later, 20s), 0) << args[1] << "\n" << p.Output();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << args[1];
        EXPECT_TRUE(p.AnswerHolds("modal", "not a valid Jabber ID", 10s)) << p.Ask("modal");
    }
    EXPECT_EQ(p.AnswerBoxes(), 3);
    EXPECT_EQ(p.Ask("modal"), "none");
    EXPECT_EQ(p.Ask("chats"), "") << "no chat opened for any part of those addresses";

    // A plain address still opens its chat.
    EXPECT_EQ(wait_for_exit(p.Start({"-cw", "carol@localhost"}), 20s), 0);
    EXPECT_TRUE(p.AnswerHolds("chats", "== carol@localhost"));
}

// The settings store overwritten with other bytes: one box that names the
// file, the program ends and leaves the file for the user to mend.
TEST(ProgramEdges, ADamagedSettingsFileIsNamedAndLeftAlone) {
    Program p("registry");
    fs::create_directories(p.Device());
    std::string junk(16384, '\0');
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 131 + 7) % 256);
    const fs::path store = p.Device() / "registry.db";
    std::ofstream(store, std::ios::binary) << junk;
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);

    const pid_t program = p.Start({});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(p.AnswerHolds("modal", "registry.db")) << p.Ask("modal") << p.Output();
    EXPECT_NE(p.Ask("modal").find(store.string()), std::string::npos) << "the whole path";
    EXPECT_EQ(p.Ask("answer"), "ok");
    EXPECT_EQ(wait_for_exit(program, 20s), 1) << p.Output();
    EXPECT_EQ(read_all(store), junk);
    EXPECT_TRUE(p.InstanceFiles().empty());
}

// The key file replaced after the password was stored: one box that names
// it, then the program goes on (the password can be typed again).
TEST(ProgramEdges, AReplacedKeyFileIsNamedOnce) {
    Program p("key");
    program_test::store_account(p.Device(), 1, "alice"); // log-on at start-up on
    if (::testing::Test::HasFatalFailure())
        return;
    const fs::path keyFile = p.Device() / ".palavero" / "protect.key";
    ASSERT_TRUE(fs::exists(keyFile));
    fs::remove(keyFile);
    std::ofstream(keyFile, std::ios::binary) << std::string(32, '\x42');
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);

    ASSERT_GT(p.Start({}), 0);
    ASSERT_TRUE(p.AnswerHolds("modal", "protect.key")) << p.Ask("modal") << p.Output();
    EXPECT_NE(p.Ask("modal").find(keyFile.string()), std::string::npos) << "the whole path";
    EXPECT_EQ(p.AnswerBoxes(), 1);
    EXPECT_TRUE(p.AnswerHolds("log", "Not logged on.")) << p.Output();
    // The server could not be read with the password: nothing to connect
    // to, so no attempt and no reconnect loop against an empty name.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(p.Ask("log").find("Connecting"), std::string::npos) << p.Ask("log");
}

// Stopped from outside while a box or the wizard of the start-up holds the
// program, or once it runs: a clean exit, nothing left behind.
TEST(ProgramEdges, StopSignalsEndTheProgramCleanlyFromTheFirstBox) {
    struct Case {
        const char* name;
        int signal;
        std::function<void(Program&)> prepare;
        const char* waitCommand;
        const char* waitFor;
    };
    const Case cases[] = {
        {"wizard", SIGTERM, [](Program&) {}, "modal", "Setup Wizard"},
        {"damaged-store", SIGINT,
         [](Program& p) {
             fs::create_directories(p.Device());
             std::ofstream(p.Device() / "registry.db") << std::string(8192, 'x');
         },
         "modal", "registry.db"},
        {"running", SIGTERM, [](Program& p) { ReadyWithoutServer(p); }, "log", "Not logged on."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(std::string("signal_") + c.name);
        c.prepare(p);
        if (::testing::Test::HasFatalFailure())
            return;
        const pid_t program = p.Start({});
        ASSERT_GT(program, 0);
        ASSERT_TRUE(p.AnswerHolds(c.waitCommand, c.waitFor)) << p.Output();
        ASSERT_FALSE(p.InstanceFiles().empty()) << "the instance's socket is there";
        kill(program, c.signal);
        EXPECT_EQ(wait_for_exit(program, 20s), 0) << "ended by the signal itself\n" << p.Output();
        EXPECT_TRUE(p.InstanceFiles().empty());
        EXPECT_FALSE(fs::exists(p.Control())) << "the control socket is left";
    }
}

// With a real server: a conversation log that cannot be written and a
// machine without a sound device hold up neither side of the chat.
TEST(ProgramEdges, AnUnwritableLogAndNoSoundHoldUpNothing) {
    palavero_test::ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    ASSERT_TRUE(server.add_account("bob", "secret"));
    Program p("chat");
    program_test::store_account(p.Device(), server.c2s_port(), "alice");
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_GT(p.Start({}), 0);
    ASSERT_TRUE(p.AnswerHolds("connected", "1", 30s)) << p.Output();

    // "Log Messages" on, then its file made into a folder, which cannot be
    // appended to.
    ASSERT_EQ(p.Ask("menu 40160"), "ok");
    fs::path logFile;
    ASSERT_TRUE(wait_for(
        [&] {
            for (const auto& f : fs::directory_iterator(p.Device()))
                if (f.path().filename().string().rfind("PLV_LogFile", 0) == 0)
                    logFile = f.path();
            return !logFile.empty();
        },
        10s));
    fs::remove(logFile);
    fs::create_directory(logFile);

    RawClient bob(server.jid_text("bob", "raw"), "secret");
    ASSERT_TRUE(wait_for([&] { return bob.Ready(); }, 15s));
    auto say = [&](int n) {
        return bob.Send("<message to='alice@" + server.vhost() + "' type='chat'><body>line " +
                        std::to_string(n) + "</body></message>");
    };
    ASSERT_TRUE(say(1));
    ASSERT_TRUE(p.AnswerHolds("chats", "line 1")) << p.Ask("modal");
    std::this_thread::sleep_for(1s); // the first sound, and what it prints
    const size_t linesAfterOne = output_lines(p.Output());
    for (int n = 2; n <= 4; ++n)
        ASSERT_TRUE(say(n));
    EXPECT_TRUE(p.AnswerHolds("chats", "line 4")) << "held up by " << p.Ask("modal");
    EXPECT_EQ(p.Ask("say bob@" + server.vhost() + "/raw\tand back"), "ok");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(p.Ask("modal"), "none");
    const std::string chats = p.Ask("chats");
    EXPECT_EQ(count_of(chats, "no longer logged"), 1u) << chats;
    EXPECT_NE(chats.find("and back"), std::string::npos) << chats;
    EXPECT_TRUE(wait_for([&] { return bob.Received({"and back"}); }, 10s));
    // Later messages print nothing more, whether sounds play here or not.
    const std::string output = p.Output();
    EXPECT_EQ(output_lines(output), linesAfterOne) << output;
    EXPECT_LE(count_of(output, "sounds stay off"), 1u) << output;
}

} // namespace
