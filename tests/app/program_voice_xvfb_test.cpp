// A voice call between two copies of the built program on a real X server:
// A selects B in its contact list and chooses Voice Call; B's voice-call
// program starts in answer mode and B answers with its address; A's starts
// calling that address. Stand-ins at the program's device path write down
// the arguments they were started with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/voice_call.h"
#include "platform/core/device_folder.h"
#include "program_accounts.h"
#include "protocol/net.h"
#include "support/program_control.h"
#include "support/prosody_server.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::box_middle;
using palavero_test::control_ask;
using palavero_test::spawn_with_env;
using palavero_test::wait_for_exit;
using program_test::befriend;
using program_test::store_account;
using program_test::wait_for;

struct Program {
    fs::path device, runtime, control, record;
    pid_t pid = -1;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stand-in, at the voice-call program's path in this device folder.
void InstallStandIn(const Program& p) {
    setenv("PALAVERO_DEVICE_DIR", p.device.c_str(), 1);
    const fs::path program = device_host_path(kVoiceCallProgram);
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > "
                           << p.record << "\n";
    chmod(program.c_str(), 0755);
}

TEST(TwoProgramsOnX, VoiceCallStartsTheAnsweringAndTheCallingProgram) {
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    char* own = local_ip_text();
    ASSERT_NE(own, nullptr) << "this machine's name does not resolve to an address";
    const std::string address = own;
    std::free(own);

    palavero_test::ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    ASSERT_TRUE(server.add_account("bob", "secret"));
    befriend(server, "alice", "Alice", "bob", "Bob", "Friends");
    if (HasFatalFailure())
        return;
    palavero_test::XvfbServer x(420, 500, "800x600x24");
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";

    const fs::path dir = fs::temp_directory_path() / ("palavero_voice_" + std::to_string(getpid()));
    fs::remove_all(dir);
    Program a, b;
    for (auto [p, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
        p->device = dir / name / "device";
        p->runtime = dir / name / "runtime";
        p->control = dir / name / "control";
        p->record = dir / name / "voice-call-arguments";
        for (const fs::path& f : {p->runtime, p->control}) {
            fs::create_directories(f);
            fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
        }
    }
    store_account(a.device, server.c2s_port(), "alice");
    store_account(b.device, server.c2s_port(), "bob");
    InstallStandIn(a);
    InstallStandIn(b);
    for (Program* p : {&a, &b}) {
        p->pid = spawn_with_env({PALAVERO_PATH},
                                {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                                 "XDG_RUNTIME_DIR=" + p->runtime.string(),
                                 "PALAVERO_DEVICE_DIR=" + p->device.string(),
                                 "PALAVERO_TEST_CONTROL=" + (p->control / "socket").string()});
        ASSERT_GT(p->pid, 0);
    }
    const fs::path ca = a.control / "socket", cb = b.control / "socket";
    const auto seconds = std::chrono::seconds(20);
    EXPECT_TRUE(wait_for([&] { return control_ask(ca, "connected") == "1"; }, seconds));
    EXPECT_TRUE(wait_for([&] { return control_ask(cb, "connected") == "1"; }, seconds));
    EXPECT_TRUE(wait_for([&] { return control_ask(ca, "online bob@localhost") == "1"; }, seconds));

    // A clicks Bob in the contact list, then chooses Voice Call.
    EXPECT_EQ(control_ask(ca, "menu 40022"), "ok");
    std::vector<std::string> row;
    ASSERT_TRUE(wait_for(
        [&] { return (row = box_middle(control_ask(ca, "where roster bob@localhost"))).size() == 2; },
        seconds));
    const pid_t click = spawn_with_env({"xdotool", "mousemove", "--sync", row[0], row[1], "click", "1"},
                                       {"DISPLAY=" + x.display()});
    EXPECT_EQ(wait_for_exit(click, seconds), 0);
    EXPECT_EQ(control_ask(ca, "menu 40161"), "ok");

    EXPECT_TRUE(wait_for([&] { return !ReadFile(b.record).empty(); }, seconds));
    EXPECT_EQ(ReadFile(b.record), "[-a]\n");
    EXPECT_TRUE(wait_for([&] { return !ReadFile(a.record).empty(); }, seconds));
    EXPECT_EQ(ReadFile(a.record), "[-i]\n[" + address + "]\n");

    for (Program* p : {&a, &b}) {
        kill(p->pid, SIGTERM);
        wait_for_exit(p->pid, std::chrono::seconds(10));
    }
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
