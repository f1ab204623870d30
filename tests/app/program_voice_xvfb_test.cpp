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
using program_test::program_folders;
using program_test::ProgramCopy;
using program_test::start_program;
using program_test::store_account;
using program_test::wait_for;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stand-in, at the voice-call program's path in this device folder,
// writing its arguments to `record`.
void InstallStandIn(const ProgramCopy& p, const fs::path& record) {
    setenv("PALAVERO_DEVICE_DIR", p.device.c_str(), 1);
    const fs::path program = device_host_path(kVoiceCallProgram);
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > "
                           << record << "\n";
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
    ProgramCopy a = program_folders(dir, "a"), b = program_folders(dir, "b");
    const fs::path aRecord = dir / "a" / "voice-call-arguments";
    const fs::path bRecord = dir / "b" / "voice-call-arguments";
    store_account(a.device, server.c2s_port(), "alice");
    store_account(b.device, server.c2s_port(), "bob");
    InstallStandIn(a, aRecord);
    InstallStandIn(b, bRecord);
    for (ProgramCopy* p : {&a, &b}) {
        p->pid = start_program(PALAVERO_PATH, x.display(), *p);
        ASSERT_GT(p->pid, 0);
    }
    const fs::path ca = a.socket(), cb = b.socket();
    const auto seconds = std::chrono::seconds(20);
    EXPECT_TRUE(wait_for([&] { return control_ask(ca, "connected") == "1"; }, seconds));
    EXPECT_TRUE(wait_for([&] { return control_ask(cb, "connected") == "1"; }, seconds));
    EXPECT_TRUE(wait_for([&] { return control_ask(ca, "online bob@localhost") == "1"; }, seconds));

    // A clicks Bob in the contact list, then chooses Voice Call.
    EXPECT_EQ(control_ask(ca, "menu 40022"), "ok");
    std::vector<std::string> row;
    ASSERT_TRUE(wait_for(
        [&] {
            return (row = box_middle(control_ask(ca, "where roster bob@localhost"))).size() == 2;
        },
        seconds));
    const pid_t click =
        spawn_with_env({"xdotool", "mousemove", "--sync", row[0], row[1], "click", "1"},
                       {"DISPLAY=" + x.display()});
    EXPECT_EQ(wait_for_exit(click, seconds), 0);
    EXPECT_EQ(control_ask(ca, "menu 40161"), "ok");

    EXPECT_TRUE(wait_for([&] { return !ReadFile(bRecord).empty(); }, seconds));
    EXPECT_EQ(ReadFile(bRecord), "[-a]\n");
    EXPECT_TRUE(wait_for([&] { return !ReadFile(aRecord).empty(); }, seconds));
    EXPECT_EQ(ReadFile(aRecord), "[-i]\n[" + address + "]\n");

    for (ProgramCopy* p : {&a, &b}) {
        kill(p->pid, SIGTERM);
        wait_for_exit(p->pid, std::chrono::seconds(10));
    }
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
