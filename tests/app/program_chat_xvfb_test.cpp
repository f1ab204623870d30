// Two copies of the built program, each with its own device folder, talk
// through a real server on a real X server: A sees B online, they exchange
// a line each, then A loses the server, types two lines that wait in its
// queue, and B receives both in order once A is back. Each program is driven
// through its test control channel, as the user would act.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "loopback_relay.h"
#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/wide_text.h"
#include "raw_client.h"
#include "support/prosody_server.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::spawn_with_env;
using palavero_test::wait_for_exit;

bool wait_for(const std::function<bool()>& cond, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// One command to a running program; its answer, "" when it did not answer.
std::string ask(const fs::path& socketPath, const std::string& command) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = command + "\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, size_t(n));
    }
    close(fd);
    return answer;
}

// Both accounts hold each other in their rosters with subscriptions both
// ways: each sees the other's presence.
void befriend(const palavero_test::ProsodyServer& server) {
    RawClient a(server.jid_text("alice", "setup"), "secret");
    RawClient b(server.jid_text("bob", "setup"), "secret");
    ASSERT_TRUE(wait_for([&] { return a.Ready() && b.Ready(); }, std::chrono::seconds(15)));
    a.Send("<iq type='set' id='ra'><query xmlns='jabber:iq:roster'><item jid='bob@localhost' "
           "name='Bob'><group>Friends</group></item></query></iq>");
    b.Send("<iq type='set' id='rb'><query xmlns='jabber:iq:roster'><item jid='alice@localhost' "
           "name='Alice'><group>Friends</group></item></query></iq>");
    a.Send("<presence to='bob@localhost' type='subscribe'/>");
    b.Send("<presence to='alice@localhost' type='subscribe'/>");
    ASSERT_TRUE(
        wait_for([&] { return b.Received({"type='subscribe'"}); }, std::chrono::seconds(10)));
    ASSERT_TRUE(
        wait_for([&] { return a.Received({"type='subscribe'"}); }, std::chrono::seconds(10)));
    b.Send("<presence to='alice@localhost' type='subscribed'/>");
    a.Send("<presence to='bob@localhost' type='subscribed'/>");
    ASSERT_TRUE(wait_for(
        [&] {
            return a.Received({"<presence", "from='bob@localhost/setup'"});
        },
        std::chrono::seconds(10)))
        << a.All();
    ASSERT_TRUE(wait_for(
        [&] {
            return b.Received({"<presence", "from='alice@localhost/setup'"});
        },
        std::chrono::seconds(10)))
        << b.All();
}

struct Program {
    fs::path device, runtime, control;
    pid_t pid = -1;
};

void store_account(const fs::path& device, int port, const char16_t* user) {
    setenv("PALAVERO_DEVICE_DIR", device.c_str(), 1);
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Orvo Software\\Palavero");
    ASSERT_NE(key, nullptr);
    const std::u16string serverText = wide_from_utf8("localhost:" + std::to_string(port), 255);
    ASSERT_EQ(reg_set_value(key, u"OMBREL.SERVER", REG_SZ, serverText.c_str(),
                            (serverText.size() + 1) * 2),
              REG_OK);
    const std::u16string name(user);
    // The wizard has run: the account is set up already.
    const uint32_t wizardDone = 1;
    ASSERT_EQ(reg_set_value(key, u"SetupWizard", REG_DWORD, &wizardDone, 4), REG_OK);
    ASSERT_EQ(reg_set_value(key, u"OMBREL.USERNAME", REG_SZ, name.c_str(), (name.size() + 1) * 2),
              REG_OK);
    ASSERT_EQ(reg_set_protected_text(key, u"OMBREL.PASSWORD", u"secret"), REG_OK);
    reg_close_key(key);
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(TwoProgramsOnX, ChatBothWaysAndQueuedLinesArriveInOrderAfterReconnect) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    ASSERT_TRUE(server.add_account("bob", "secret"));
    befriend(server);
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
    Program a, b;
    for (auto [p, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
        p->device = dir / name / "device";
        p->runtime = dir / name / "runtime";
        p->control = dir / name / "control";
        for (const fs::path& f : {p->runtime, p->control}) {
            fs::create_directories(f);
            fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
        }
    }
    store_account(a.device, relay.port(), u"alice");
    store_account(b.device, server.c2s_port(), u"bob");
    for (Program* p : {&a, &b}) {
        p->pid = spawn_with_env({PALAVERO_PATH},
                                {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                                 "XDG_RUNTIME_DIR=" + p->runtime.string(),
                                 "PALAVERO_DEVICE_DIR=" + p->device.string(),
                                 "PALAVERO_TEST_CONTROL=" + (p->control / "socket").string()});
        ASSERT_GT(p->pid, 0);
    }
    const fs::path ca = a.control / "socket", cb = b.control / "socket";
    auto stop = [&] {
        for (Program* p : {&a, &b})
            if (p->pid > 0) {
                kill(p->pid, SIGTERM);
                wait_for_exit(p->pid, std::chrono::seconds(10));
                p->pid = -1;
            }
    };
    const auto seconds = std::chrono::seconds(20);

    EXPECT_TRUE(wait_for([&] { return ask(ca, "connected") == "1"; }, seconds));
    EXPECT_TRUE(wait_for([&] { return ask(cb, "connected") == "1"; }, seconds));
    // A sees B in its group and online.
    EXPECT_TRUE(wait_for(
        [&] { return ask(ca, "roster").find("Friends\tBob") != std::string::npos; }, seconds))
        << ask(ca, "roster");
    EXPECT_TRUE(wait_for([&] { return ask(ca, "online bob@localhost") == "1"; }, seconds));

    EXPECT_EQ(ask(ca, "say bob@localhost\thello from alice"), "ok");
    EXPECT_TRUE(wait_for(
        [&] { return ask(cb, "chats").find("hello from alice") != std::string::npos; }, seconds))
        << ask(cb, "chats");
    EXPECT_EQ(ask(cb, "say alice@localhost/Palavero\treply from bob"), "ok");
    EXPECT_TRUE(wait_for(
        [&] { return ask(ca, "chats").find("reply from bob") != std::string::npos; }, seconds))
        << ask(ca, "chats");

    // The server goes away for A: two lines wait in A's queue, marked so.
    relay.Pause();
    EXPECT_TRUE(wait_for([&] { return ask(ca, "connected") == "0"; }, seconds));
    EXPECT_EQ(ask(ca, "say bob@localhost\tqueued one"), "ok");
    EXPECT_EQ(ask(ca, "say bob@localhost\tqueued two"), "ok");
    const std::string shown = ask(ca, "chats");
    EXPECT_NE(shown.find("says[q]: queued one"), std::string::npos) << shown;
    EXPECT_NE(shown.find("says[q]: queued two"), std::string::npos) << shown;
    EXPECT_EQ(ask(cb, "chats").find("queued"), std::string::npos);

    // Back: A logs in again by itself and B receives both, in order, once.
    relay.Resume();
    EXPECT_TRUE(wait_for([&] { return ask(ca, "connected") == "1"; }, std::chrono::seconds(30)));
    EXPECT_TRUE(wait_for([&] { return ask(cb, "chats").find("queued two") != std::string::npos; },
                         seconds));
    const std::string received = ask(cb, "chats");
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
