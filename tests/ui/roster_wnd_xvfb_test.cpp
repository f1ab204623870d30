// Runs a populated roster pane in a real X server (Xvfb on a free display)
// and checks its screenshot: the tree is drawn with text and with the
// presence icons of the program's bitmap, not left blank.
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

    const palavero_test::Shot taken = palavero_test::take_shot(x, SHOT_PATH, "rostershot");
    EXPECT_EQ(taken.exitCode, 0) << taken.printed;
    const QImage& shot = taken.image;
    const std::string& printed = taken.printed;
    ASSERT_FALSE(shot.isNull()) << printed;
    const Box tree = box_named(printed, "tree");
    ASSERT_GT(tree.bottom - tree.top, 100) << printed;
    ASSERT_LE(tree.bottom, shot.height());
    ASSERT_LE(tree.right, shot.width());

    // Not blank: many colours, and rows of dark text.
    std::set<QRgb> colours;
    for (int y = tree.top; y < tree.bottom; ++y)
        for (int x = tree.left; x < tree.right; ++x)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);
    EXPECT_GT(palavero_test::dark_rows(shot, tree), 20);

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
}

} // namespace
