// Runs the log pane in a real X server (Xvfb on a free display) and checks
// its screenshot: the banner strip, lines of text and the emoticon are drawn.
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

TEST(LogWndOnX, BannerLinesAndEmoticonAreDrawn) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::XvfbServer x(210, 300, "640x480x24");
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";

    const palavero_test::Shot taken = palavero_test::take_shot(x, SHOT_PATH, "logshot");
    EXPECT_EQ(taken.exitCode, 0) << taken.printed;
    const QImage& shot = taken.image;
    const std::string& printed = taken.printed;
    ASSERT_FALSE(shot.isNull()) << printed;
    const Box banner = box_named(printed, "banner");
    const Box log = box_named(printed, "log");
    ASSERT_EQ(banner.bottom - banner.top, 60) << printed;
    ASSERT_GT(log.bottom, log.top + 40) << printed;
    ASSERT_LE(log.bottom, shot.height());

    // The banner strip shows the banner picture: many colours, not a blank field.
    std::set<QRgb> bannerColours;
    for (int y = banner.top; y < banner.bottom; ++y)
        for (int x = banner.left; x < banner.right; ++x)
            bannerColours.insert(shot.pixel(x, y));
    EXPECT_GT(bannerColours.size(), 8u);

    // Lines of text in the log: rows near the top of the log hold dark pixels.
    EXPECT_GT(palavero_test::dark_rows(shot, log, 80), 12);

    // The emoticon is drawn whole, at its own size, inside the log.
    const char* source = std::getenv("PALAVERO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const QImage emoticon = QImage(QString(source) + "/resources/ui/bitmaps/122.png")
                                .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(emoticon.size(), QSize(19, 19));
    EXPECT_TRUE(palavero_test::contains_picture(shot, emoticon, log));
    EXPECT_FALSE(palavero_test::contains_picture(shot, emoticon, banner));
}

} // namespace
