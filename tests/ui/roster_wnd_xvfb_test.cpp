// Runs a populated roster pane in a real X server (Xvfb on a free display)
// and checks its screenshot: the tree is drawn with text and with the
// presence icons of the program's bitmap, not left blank.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::spawn_with_env;
using palavero_test::wait_for_exit;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Pixels inside `area` of exactly this colour.
int count_colour(const QImage& shot, const Box& area, QRgb colour) {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            n += (shot.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

TEST(RosterWndOnX, PopulatedTreeShowsTextAndPresenceIcons) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::XvfbServer x(220, 310, "640x480x24");
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";

    const fs::path dir =
        fs::temp_directory_path() / ("palavero_rostershot_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path shotPath = dir / "shot.png";
    const fs::path outPath = dir / "stdout.txt";
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const pid_t shooter = spawn_with_env(
        {SHOT_PATH, shotPath.string()},
        {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + dir.string()}, fd);
    close(fd);
    ASSERT_GT(shooter, 0);
    EXPECT_EQ(wait_for_exit(shooter, std::chrono::seconds(60)), 0);

    std::string printed;
    if (FILE* f = std::fopen(outPath.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            printed += line;
        std::fclose(f);
    }
    const QImage shot =
        QImage(QString::fromStdString(shotPath.string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull()) << printed;
    Box tree;
    const size_t at = printed.find("tree: ");
    ASSERT_NE(at, std::string::npos) << printed;
    std::sscanf(printed.c_str() + at + 6, "%d %d %d %d", &tree.left, &tree.top, &tree.right,
                &tree.bottom);
    ASSERT_GT(tree.bottom - tree.top, 100) << printed;
    ASSERT_LE(tree.bottom, shot.height());
    ASSERT_LE(tree.right, shot.width());

    // Not blank: many colours, and rows of dark text.
    std::set<QRgb> colours;
    int darkRows = 0;
    for (int y = tree.top; y < tree.bottom; ++y) {
        int dark = 0;
        for (int x = tree.left; x < tree.right; ++x) {
            colours.insert(shot.pixel(x, y));
            dark += qGray(shot.pixel(x, y)) < 96;
        }
        darkRows += dark > 2;
    }
    EXPECT_GT(colours.size(), 20u);
    EXPECT_GT(darkRows, 20);

    // The icons come from bitmap 108: the folder of an expanded group, the
    // available Jabber contact and the available AIM contact and service,
    // each recognised by the fill colour of its picture.
    const char* source = std::getenv("PALAVERO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const QImage strip = QImage(QString(source) + "/resources/ui/bitmaps/108.png")
                             .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(strip.size(), QSize(245, 25));
    const struct {
        const char* what;
        int image;
        int x, y; // a point inside the picture's fill (a head, a folder)
    } icons[] = {{"available AIM", 0, 10, 6},
                 {"available Jabber", 2, 10, 6},
                 {"unavailable Jabber", 7, 10, 6},
                 {"expanded group", 11, 5, 11}};
    for (const auto& icon : icons) {
        const QRgb fill = strip.pixel(icon.image * 20 + icon.x, icon.y);
        EXPECT_GT(count_colour(shot, tree, fill), 10) << icon.what;
    }
    fs::remove_all(dir);
}

} // namespace
