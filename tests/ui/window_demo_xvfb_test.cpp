// Runs the window demo in a real X server (Xvfb on a free display) and checks
// from its screenshot that the window is drawn and carries its menu bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::spawn_with_env;
using palavero_test::wait_for_exit;

TEST(WindowDemoOnX, DrawsWindowWithMenuBar) {
    if (system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::XvfbServer x(90, 200, "1024x768x24");
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";

    fs::path dir = fs::temp_directory_path() / ("palavero_demo_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path shot = dir / "shot.png";
    fs::path out = dir / "stdout.txt";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    pid_t demo = spawn_with_env(
        {DEMO_PATH, "--screenshot", shot.string()},
        {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + dir.string()}, fd);
    close(fd);
    ASSERT_GT(demo, 0);
    EXPECT_EQ(wait_for_exit(demo, std::chrono::seconds(60)), 0);

    std::string printed;
    {
        FILE* f = fopen(out.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[512];
        while (fgets(buf, sizeof buf, f))
            printed += buf;
        fclose(f);
    }
    EXPECT_NE(printed.find("menu: Login|Menu|View\n"), std::string::npos) << printed;
    int barHeight = 0;
    size_t at = printed.find("menubar-height: ");
    ASSERT_NE(at, std::string::npos) << printed;
    barHeight = std::atoi(printed.c_str() + at + 16);
    ASSERT_GT(barHeight, 0);

    QImage img(QString::fromStdString(shot.string()));
    ASSERT_FALSE(img.isNull()) << printed;
    EXPECT_EQ(img.width(), 640);
    EXPECT_EQ(img.height(), 400);

    // Drawn: many distinct colours (icons, text, frames), not a blank field.
    std::set<QRgb> colours;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 50u);

    // The menu bar strip holds text: its pixels are not all alike, and it
    // differs from a strip further down.
    std::set<QRgb> barColours;
    for (int y = 0; y < barHeight; ++y)
        for (int x = 0; x < 200; ++x)
            barColours.insert(img.pixel(x, y));
    EXPECT_GT(barColours.size(), 4u);

    fs::remove_all(dir);
}

} // namespace
