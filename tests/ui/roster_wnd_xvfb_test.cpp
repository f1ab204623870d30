// Runs a populated roster pane in a real X server (Xvfb on a free display)
// and checks its screenshot: the tree is drawn with text and with the
// presence icons of the program's bitmap, not left blank.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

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

// Available, away, busy and offline contacts of one service show four
// different pictures, told apart by their pixels on a real screen.
TEST(RosterWndOnX, AvailableAwayBusyAndOfflineLookDifferent) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    palavero_test::XvfbServer x(220, 310, "640x480x24");
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";
    const palavero_test::Shot taken =
        palavero_test::take_shot(x, PRESENCE_SHOT_PATH, "rosterpresence");
    EXPECT_EQ(taken.exitCode, 0) << taken.printed;
    ASSERT_FALSE(taken.image.isNull()) << taken.printed;

    // The picture sits at the start of each row, before the name.
    const char* states[] = {"available", "away", "busy", "offline"};
    std::vector<QImage> pictures;
    for (const char* state : states) {
        const Box row = box_named(taken.printed, state);
        ASSERT_GT(row.bottom - row.top, 10) << state << "\n" << taken.printed;
        ASSERT_LE(row.bottom, taken.image.height());
        pictures.push_back(taken.image.copy(row.left, row.top, 22, row.bottom - row.top));
    }
    for (size_t a = 0; a < pictures.size(); ++a)
        for (size_t b = a + 1; b < pictures.size(); ++b) {
            int differing = 0;
            const int h = std::min(pictures[a].height(), pictures[b].height());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < pictures[a].width(); ++x)
                    differing += pictures[a].pixel(x, y) != pictures[b].pixel(x, y);
            EXPECT_GT(differing, 20) << states[a] << " and " << states[b] << " look alike";
        }
}

} // namespace
