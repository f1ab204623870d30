// Runs a chat pane in a real X server (Xvfb on a free display) and checks its
// screenshot: lines of text in colour and the emoticons are drawn.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <set>
#include <string>

#include "support/screen_shot.h"

namespace {

using palavero_test::Box;
using palavero_test::box_named;

TEST(ChatWndOnX, ConversationWithEmoticonsIsDrawn) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::XvfbServer x(520, 600, "640x480x24");
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";

    const palavero_test::Shot taken = palavero_test::take_shot(x, SHOT_PATH, "chatshot");
    EXPECT_EQ(taken.exitCode, 0) << taken.printed;
    const QImage& shot = taken.image;
    const std::string& printed = taken.printed;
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
        EXPECT_TRUE(palavero_test::contains_picture(shot, emoticon, viewer)) << id;
    }
}

} // namespace
