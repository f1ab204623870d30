// The built program on a real X server, logging in to a real server at
// start-up with the account stored in its device folder; its screenshot
// shows the frame with the log pane drawn, not a blank screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "program_accounts.h"
#include "support/prosody_server.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::spawn_with_env;
using palavero_test::wait_for_exit;
using program_test::wait_for;

TEST(ProgramOnX, ConnectsAtStartUpAndDrawsTheLogPane) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    palavero_test::XvfbServer x(310, 400, "800x600x24");
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";

    const fs::path dir = fs::temp_directory_path() / ("palavero_progx_" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path device = dir / "device", runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // The account, stored as the login pane stores it; login at start-up is
    // on by default.
    program_test::store_account(device, server.c2s_port(), "alice");
    if (HasFatalFailure())
        return;

    const pid_t program =
        spawn_with_env({PALAVERO_PATH}, {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                                         "XDG_RUNTIME_DIR=" + runtime.string(),
                                         "PALAVERO_DEVICE_DIR=" + device.string()});
    ASSERT_GT(program, 0);
    const bool loggedIn = wait_for(
        [&] {
            return server.log_text().find("Authenticated as alice@localhost") != std::string::npos;
        },
        std::chrono::seconds(30));
    // Time to draw the last lines.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const fs::path shotPath = dir / "shot.png";
    const pid_t grabber = spawn_with_env(
        {SCREEN_GRAB_PATH, shotPath.string()},
        {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime.string()});
    EXPECT_EQ(wait_for_exit(grabber, std::chrono::seconds(30)), 0);
    kill(program, SIGTERM);
    wait_for_exit(program, std::chrono::seconds(10));
    ASSERT_TRUE(loggedIn) << "the program did not log in";

    const QImage shot =
        QImage(QString::fromStdString(shotPath.string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    // Xvfb's screen is black where no window is: the frame, the command bar,
    // the banner and the lines of the log pane make many colours and a large
    // lit area.
    std::set<QRgb> colours;
    long lit = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x0 = 0; x0 < shot.width(); ++x0) {
            const QRgb p = shot.pixel(x0, y);
            colours.insert(p);
            lit += qGray(p) > 32;
        }
    EXPECT_GT(colours.size(), 20u);
    EXPECT_GT(lit, long(shot.width()) * shot.height() / 10);
    // Dark text on the white log pane: rows that hold both.
    int textRows = 0;
    for (int y = 0; y < shot.height(); ++y) {
        int white = 0, dark = 0;
        for (int x0 = 0; x0 < shot.width(); ++x0) {
            const int g = qGray(shot.pixel(x0, y));
            white += g > 240;
            dark += g < 96 && g > 0;
        }
        textRows += white > 100 && dark > 3;
    }
    EXPECT_GT(textRows, 20);
    // The command bar along the top is not covered by the pane: the menu
    // titles are drawn there.
    int barInk = 0;
    for (int y = 0; y < 20; ++y)
        for (int x0 = 0; x0 < shot.width() / 2; ++x0) {
            const int g = qGray(shot.pixel(x0, y));
            barInk += g < 96 && g > 0;
        }
    EXPECT_GT(barInk, 30);
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
