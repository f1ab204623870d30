// Two copies of the built program, each with its own device folder, talk
// through a real server on a real X server: A sees B online, they exchange
// a line each, then A loses the server, types two lines that wait in its
// queue, and B receives both in order once A is back. Each program is driven
// through its test control channel, as the user would act.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "program_accounts.h"
#include "support/loopback_relay.h"
#include "support/program_control.h"
#include "support/prosody_server.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::control_ask;
using palavero_test::count_of;
using palavero_test::wait_for_exit;
using program_test::befriend;
using program_test::program_folders;
using program_test::ProgramCopy;
using program_test::start_program;
using program_test::store_account;
using program_test::wait_for;

TEST(TwoProgramsOnX, ChatBothWaysAndQueuedLinesArriveInOrderAfterReconnect) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    ASSERT_TRUE(server.add_account("bob", "secret"));
    befriend(server, "alice", "Alice", "bob", "Bob", "Friends");
    if (HasFatalFailure())
        return;
    // A reaches the server through a relay that can vanish and come back on
    // the same port; B reaches it directly and stays connected.
    Relay relay(server.c2s_port());
    ASSERT_TRUE(relay.Up());
    palavero_test::XvfbServer x(410, 500, "800x600x24");
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";

    const fs::path dir = fs::temp_directory_path() / ("palavero_two_" + std::to_string(getpid()));
    fs::remove_all(dir);
    ProgramCopy a = program_folders(dir, "a"), b = program_folders(dir, "b");
    store_account(a.device, relay.port(), "alice");
    store_account(b.device, server.c2s_port(), "bob");
    for (ProgramCopy* p : {&a, &b}) {
        p->pid = start_program(PALAVERO_PATH, x.display(), *p);
        ASSERT_GT(p->pid, 0);
    }
    const fs::path ca = a.socket(), cb = b.socket();
    auto stop = [&] {
        for (ProgramCopy* p : {&a, &b})
            if (p->pid > 0) {
                kill(p->pid, SIGTERM);
                wait_for_exit(p->pid, std::chrono::seconds(10));
                p->pid = -1;
            }
    };
    const auto seconds = std::chrono::seconds(20);

    EXPECT_TRUE(wait_for([&] { return control_ask(ca, "connected") == "1"; }, seconds));
    EXPECT_TRUE(wait_for([&] { return control_ask(cb, "connected") == "1"; }, seconds));
    // A sees B in its group and online.
    EXPECT_TRUE(wait_for(
        [&] { return control_ask(ca, "roster").find("Friends\tBob") != std::string::npos; },
        seconds))
        << control_ask(ca, "roster");
    EXPECT_TRUE(wait_for([&] { return control_ask(ca, "online bob@localhost") == "1"; }, seconds));

    EXPECT_EQ(control_ask(ca, "say bob@localhost\thello from alice"), "ok");
    EXPECT_TRUE(wait_for(
        [&] { return control_ask(cb, "chats").find("hello from alice") != std::string::npos; },
        seconds))
        << control_ask(cb, "chats");
    EXPECT_EQ(control_ask(cb, "say alice@localhost/Palavero\treply from bob"), "ok");
    EXPECT_TRUE(wait_for(
        [&] { return control_ask(ca, "chats").find("reply from bob") != std::string::npos; },
        seconds))
        << control_ask(ca, "chats");

    // The server goes away for A: two lines wait in A's queue, marked so.
    relay.Pause();
    EXPECT_TRUE(wait_for([&] { return control_ask(ca, "connected") == "0"; }, seconds));
    EXPECT_EQ(control_ask(ca, "say bob@localhost\tqueued one"), "ok");
    EXPECT_EQ(control_ask(ca, "say bob@localhost\tqueued two"), "ok");
    const std::string shown = control_ask(ca, "chats");
    EXPECT_NE(shown.find("says[q]: queued one"), std::string::npos) << shown;
    EXPECT_NE(shown.find("says[q]: queued two"), std::string::npos) << shown;
    EXPECT_EQ(control_ask(cb, "chats").find("queued"), std::string::npos);

    // Back: A logs in again by itself and B receives both, in order, once.
    relay.Resume();
    EXPECT_TRUE(
        wait_for([&] { return control_ask(ca, "connected") == "1"; }, std::chrono::seconds(30)));
    EXPECT_TRUE(wait_for(
        [&] { return control_ask(cb, "chats").find("queued two") != std::string::npos; }, seconds));
    const std::string received = control_ask(cb, "chats");
    const size_t one = received.find("queued one"), two = received.find("queued two");
    EXPECT_NE(one, std::string::npos) << received;
    EXPECT_LT(one, two) << received;
    EXPECT_EQ(count_of(received, "queued one"), 1u) << received;
    EXPECT_EQ(count_of(received, "queued two"), 1u) << received;

    stop();
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
