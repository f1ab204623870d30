// The log pane: its banner strip, the banner picture, and where answers go.
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "platform/window/ui_test_env.h"
#include "ui/MLogWnd.h"
#include "ui/ProgramModule.h"

#include "pane_frame.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// Reads the format of the character at `position`: QTextCursor::charFormat gives the format of the
// character before the cursor, so the cursor goes one past it. A character that is not an image
// has no width set, and its width reads 0.
QTextImageFormat image_at(WindowHandle viewer, int position) {
    QTextCursor c(html_view_of(viewer)->document());
    c.setPosition(position + 1);
    return c.charFormat().toImageFormat();
}

// Each row is a work-area height and the strip height it must give: 15% with the fraction dropped,
// never below 50. 340 gives 51 and 400 gives 60; 334 gives 50.1, cut to 50; 300 (45) and 0 fall
// under the floor and give 50.
TEST(DisplayStripHeight, FifteenPercentOfTheWorkAreaAndAtLeastFifty) {
    const struct {
        int workArea, strip;
    } cases[] = {{300, 50}, {400, 60}, {333, 50}, {334, 50}, {340, 51}, {1000, 150}, {0, 50}};
    for (const auto& c : cases)
        EXPECT_EQ(DisplayStripHeight(c.workArea), c.strip) << c.workArea;
}

class LogWndTest : public ::testing::Test {
  protected:
    // Forgets windows left by an earlier test and starts the HTML control before any viewer
    // exists; the banner height is set before Create, and the layout tests then measure a strip 60
    // pixels high.
    void SetUp() override {
        MWndGroup::ForgetAll();
        ASSERT_TRUE(InitHTMLControl(ProgramModule()));
        group = new MWndGroup;
        frame = new PaneFrame(group, u"T_LOGFRAME", 240, 320);
        frame->Create(nullptr, 0, 0);
        log = new MLogWnd(u"JLOGWND", ProgramModule(), u"JLOGWND", group, "", -1);
        log->SetBannerHeight(60);
        log->Create(frame, 0, 0);
        ASSERT_NE(log->Viewer(), nullptr);
        ASSERT_NE(log->BannerViewer(), nullptr);
    }
    // Windows are closed before their objects are deleted, the log before the frame it lives in.
    // The group registry is forgotten before the group itself is deleted.
    void TearDown() override {
        log->Close();
        frame->Close();
        delete log;
        delete frame;
        MWndGroup::ForgetAll();
        delete group;
    }
    MWndGroup* group = nullptr;
    PaneFrame* frame = nullptr;
    MLogWnd* log = nullptr;
};

TEST_F(LogWndTest, BannerStripAboveTheLogViewer) {
    Rect pane, banner, viewer;
    wnd_get_window_rect(log->Hwnd(), &pane);
    wnd_get_window_rect(log->BannerViewer(), &banner);
    wnd_get_window_rect(log->Viewer(), &viewer);
    // The strip starts a menu height plus two edge widths below the pane's top. The viewer fills
    // everything from the strip's bottom to the pane's bottom.
    EXPECT_EQ(banner.top - pane.top, system_metric(SM_CYMENU) + 2 * system_metric(SM_CYEDGE));
    EXPECT_EQ(banner.bottom - banner.top, 60);
    EXPECT_EQ(viewer.top, banner.bottom);
    EXPECT_EQ(viewer.bottom, pane.bottom);
    EXPECT_TRUE(log->OwnsChild(log->BannerViewer()));
    EXPECT_TRUE(log->OwnsChild(log->Viewer()));
}

TEST_F(LogWndTest, BannerShowsTheBannerPicture) {
    log->ShowBanner();
    QTextDocument* banner = html_view_of(log->BannerViewer())->document();
    // The banner document holds exactly one object replacement character, the single inline image,
    // and no text.
    ASSERT_EQ(banner->toPlainText(), QString(QChar(QChar::ObjectReplacementCharacter)));
    EXPECT_EQ(banner->begin().blockFormat().alignment(), Qt::AlignHCenter);
    const QTextImageFormat image = image_at(log->BannerViewer(), 0);
    // The image format asks for 185 by 70, while the pixmap stored under its name is 186 by 44;
    // the two sizes are checked separately.
    EXPECT_EQ(image.width(), 185);
    EXPECT_EQ(image.height(), 70);
    const QPixmap shown =
        banner->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QPixmap>();
    EXPECT_EQ(shown.size(), QSize(186, 44));
    EXPECT_TRUE(html_view_of(log->Viewer())->document()->isEmpty())
        << "the banner is not in the log";
}

TEST_F(LogWndTest, ImageInTheLogIsAnsweredToTheBannerViewer) {
    // An image with source "x" inside the log's own HTML; its index in the text is 11, the length
    // of "Connecting ".
    log->AppendHtml("<p>Connecting <IMG SRC = \"x\"></p>");
    // The answer carried the log viewer's cookie to the banner viewer, where
    // it fits nothing: the log keeps its placeholder.
    EXPECT_EQ(image_at(log->Viewer(), QString("Connecting ").size()).width(), 0);
    EXPECT_TRUE(html_view_of(log->BannerViewer())->document()->isEmpty());
}

TEST_F(LogWndTest, ShowingTheLogShowsBothViewers) {
    // Hidden first, so Show has to make both viewers visible again rather than just finding them
    // visible.
    log->Hide();
    EXPECT_FALSE(wnd_is_visible(log->Viewer()));
    log->Show();
    EXPECT_TRUE(wnd_is_visible(log->BannerViewer()));
    EXPECT_TRUE(wnd_is_visible(log->Viewer()));
}

} // namespace
