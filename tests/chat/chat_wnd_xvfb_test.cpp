// Runs a chat pane in a real X server (Xvfb on a free display) and checks its
// screenshot: lines of text in colour and the emoticons are drawn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::spawn_with_env;
using palavero_test::wait_for_exit;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};

Box box_named(const std::string& printed, const std::string& name) {
    Box b;
    const size_t at = printed.find(name + ": ");
    if (at != std::string::npos)
        std::sscanf(printed.c_str() + at + name.size() + 2, "%d %d %d %d", &b.left, &b.top,
                    &b.right, &b.bottom);
    return b;
}

// Whether `picture` appears pixel for pixel somewhere inside `area`.
bool contains(const QImage& shot, const QImage& picture, const Box& area) {
    for (int y = area.top; y + picture.height() <= area.bottom; ++y)
        for (int x = area.left; x + picture.width() <= area.right; ++x) {
            bool same = true;
            for (int py = 0; same && py < picture.height(); ++py)
                for (int px = 0; same && px < picture.width(); ++px)
                    same = shot.pixel(x + px, y + py) == picture.pixel(px, py);
            if (same)
                return true;
        }
    return false;
}

TEST(ChatWndOnX, ConversationWithEmoticonsIsDrawn) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::XvfbServer x(520, 600, "640x480x24");
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";

    const fs::path dir =
        fs::temp_directory_path() / ("palavero_chatshot_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path shotPath = dir / "shot.png";
    const fs::path outPath = dir / "stdout.txt";
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const pid_t shooter = spawn_with_env({SHOT_PATH, shotPath.string()},
                                         {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                                          "XDG_RUNTIME_DIR=" + dir.string(),
                                          "PALAVERO_DEVICE_DIR=" + (dir / "device").string()},
                                         fd);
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
    const Box viewer = box_named(printed, "viewer");
    ASSERT_GT(viewer.bottom, viewer.top + 100) << printed;
    ASSERT_LE(viewer.bottom, shot.height());

    // Not blank: rows of text, and the blue and red of the name lines.
    int darkRows = 0, blue = 0, red = 0;
    for (int y = viewer.top; y < viewer.bottom; ++y) {
        int dark = 0;
        for (int xx = viewer.left; xx < viewer.right; ++xx) {
            const QColor c(shot.pixel(xx, y));
            dark += qGray(c.rgb()) < 96;
            blue += c.blue() > 150 && c.red() < 90 && c.green() < 90;
            red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
        }
        darkRows += dark > 2;
    }
    EXPECT_GT(darkRows, 20);
    EXPECT_GT(blue, 20);
    EXPECT_GT(red, 20);

    // The emoticons are drawn whole, at their own size, inside the viewer.
    const char* source = std::getenv("PALAVERO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    for (int id : {123, 128, 183}) {
        const QImage emoticon =
            QImage(QString(source) + "/resources/ui/bitmaps/" + QString::number(id) + ".png")
                .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(emoticon.size(), QSize(19, 19));
        EXPECT_TRUE(contains(shot, emoticon, viewer)) << id;
    }
    fs::remove_all(dir);
}

} // namespace
