// The built program's frame on a real X server: where the user leaves it
// and how large, it opens there at the next start; a place on no screen is
// ignored for the default; and with no tray on the desktop, closing the
// frame ends the program as it always has.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "program_accounts.h"
#include "support/program_control.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using palavero_test::control_ask;
using palavero_test::wait_for_exit;
using program_test::wait_for;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
}

// What an xdotool command prints on the display.
std::string xdotool(const std::string& display, const std::string& args) {
    const std::string command = "DISPLAY=" + display + " xdotool " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// The frame's window on the display ("" while there is none).
std::string FrameWindow(const std::string& display) {
    std::istringstream found(xdotool(display, "search --onlyvisible --name '^Palavero$'"));
    std::string first;
    found >> first;
    return first;
}

Box Geometry(const std::string& display, const std::string& window) {
    std::istringstream shell(xdotool(display, "getwindowgeometry --shell " + window));
    Box b;
    for (std::string line; std::getline(shell, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (name == "X")
            b.x = value;
        else if (name == "Y")
            b.y = value;
        else if (name == "WIDTH")
            b.width = value;
        else if (name == "HEIGHT")
            b.height = value;
    }
    return b;
}

class ProgramFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1"))
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        ASSERT_TRUE(x.ready()) << "Xvfb did not start";
        dir = fs::temp_directory_path() / ("palavero_frame_" + std::to_string(getpid()));
        fs::remove_all(dir);
        copy = program_test::program_folders(dir, "one");
        // The account stored, no log-on at start: the frame waits in its
        // login pane, no server needed.
        program_test::store_account(copy.device, 1, "alice", false);
    }
    void TearDown() override {
        if (pid > 0 && kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            wait_for_exit(pid, 10s);
        }
        if (!HasFailure())
            fs::remove_all(dir);
    }

    // Starts the program and waits for its frame; the frame's window.
    std::string Start() {
        pid = program_test::start_program(PALAVERO_PATH, x.display(), copy);
        EXPECT_GT(pid, 0);
        std::string window, answer;
        EXPECT_TRUE(wait_for(
            [&] {
                window = FrameWindow(x.display());
                answer = control_ask(copy.socket(), "connected");
                return !window.empty() && answer == "0";
            },
            60s))
            << "frame window '" << window << "', control channel '" << answer << "'";
        return window;
    }
    // Closes the frame as its close button does; the program must end.
    void CloseFrame() {
        ASSERT_EQ(control_ask(copy.socket(), "menu 1"), "ok");
        EXPECT_EQ(wait_for_exit(pid, 20s), 0) << "closing the frame did not end the program";
        pid = -1;
    }

    palavero_test::XvfbServer x{610, 700, "1280x1024x24"};
    fs::path dir;
    program_test::ProgramCopy copy;
    pid_t pid = -1;
};

TEST_F(ProgramFrame, SizeAndPlaceSurviveARestartAndAPlaceOnNoScreenIsIgnored) {
    // A fresh device: the desktop size in the middle of the screen.
    const Box centred{(1280 - 880) / 2, (1024 - 640) / 2, 880, 640};
    std::string window = Start();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(Geometry(x.display(), window), centred);

    // The user moves and resizes it, then closes it: with no tray on this
    // desktop, closing ends the program.
    const Box moved{150, 100, 700, 500};
    xdotool(x.display(), "windowsize --sync " + window + " 700 500");
    xdotool(x.display(), "windowmove --sync " + window + " 150 100");
    ASSERT_TRUE(wait_for([&] { return Geometry(x.display(), window) == moved; }, 10s))
        << Geometry(x.display(), window);
    std::this_thread::sleep_for(500ms); // the program hears of the move
    CloseFrame();

    window = Start();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(Geometry(x.display(), window), moved);
    CloseFrame();

    // A place left on a screen that is gone: the frame opens at the default.
    reg_key* key = reg_open_key(HKEY_CURRENT_USER, kSettingsRegistryKey);
    ASSERT_NE(key, nullptr);
    const int32_t far = 5000;
    ASSERT_EQ(reg_set_value(key, u"FRAME LEFT", REG_DWORD, &far, 4), REG_OK);
    ASSERT_EQ(reg_set_value(key, u"FRAME TOP", REG_DWORD, &far, 4), REG_OK);
    reg_close_key(key);
    window = Start();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(Geometry(x.display(), window), centred);
}

} // namespace
