/*
 * Builds the log pane as two viewers stacked under the command-bar strip: a banner strip on top
 * and the log viewer filling the rest. The strip's height is fixed at Create, either from
 * SetBannerHeight or from the work area. Place keeps the banner at the top and the log below it on
 * every resize. ShowBanner writes an IMG element into the banner viewer, and the viewer's picture
 * request then returns through OnInlineImage, which answers it with the banner bitmap.
 */
#include "ui/MLogWnd.h"

#include <algorithm>

namespace {

constexpr int kBannerPicture = 113; // 186 x 44, shown at 185 x 70

} // namespace

// Integer arithmetic truncates: a 600-pixel work area gives 600 * 15 / 100 = 90, while a 300-pixel
// one gives 45, which is raised to the floor of 50.
int DisplayStripHeight(int workAreaHeight) {
    return std::max(50, workAreaHeight * 15 / 100);
}

MLogWnd::MLogWnd(const char16_t* windowName_, ModuleHandle instance_, const char16_t* className_,
                 MWndGroup* group_, const std::string& fontFace_, int fontSize_)
    : MHtmlWnd(windowName_, instance_, className_, group_, fontFace_, fontSize_) {}

void MLogWnd::Create(MWndHandler* parent, int iconId, int menuId_) {
    MWndHandler::Create(parent, iconId, menuId_);
    // A negative height means SetBannerHeight was not called before Create, so the strip is sized
    // once from the work area.
    if (bannerHeight < 0) {
        const Rect area = work_area();
        bannerHeight = DisplayStripHeight(area.bottom - area.top);
    }
    CreatePaneWindow();
    const uint32_t viewerStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    bannerViewer =
        wnd_create(0, kDisplayClass, windowName.data(), viewerStyle, 0, 0, 0, 0, hwnd, 0, instance);
    if (bannerViewer)
        AddChild(bannerViewer);
    ResetViewer(bannerViewer);

    if (!InitHTMLControl(instance))
        msgbox_show(nullptr, u"Unable to initialize HTML control", u"Error", MB_OK);

    viewer =
        wnd_create(0, kDisplayClass, windowName.data(), viewerStyle, 0, 0, 0, 0, hwnd, 0, instance);
    FollowParentSize();
    if (viewer)
        AddChild(viewer);
    else
        ReportViewerFailure();
    ResetViewer(viewer);
    wnd_set_focus(viewer);
    wnd_set_focus(bannerViewer);
}

void MLogWnd::Place(const Rect& rc) {
    const int width = rc.right - rc.left;
    const int top = rc.top + CommandBarStrip();
    wnd_move(hwnd, rc.left, rc.top, width, rc.bottom - rc.top);
    wnd_move(bannerViewer, rc.left, top, width, bannerHeight);
    // The log viewer starts where the strip ends: with rc.top 0, a 26-pixel command-bar strip and
    // a 90-pixel banner, it begins at 116.
    wnd_move(viewer, rc.left, top + bannerHeight, width, rc.bottom - (top + bannerHeight));
}

void MLogWnd::Show() {
    MHtmlWnd::Show();
    wnd_show(bannerViewer, true);
    wnd_show(viewer, true);
}

void MLogWnd::BringToFront() {
    MHtmlWnd::BringToFront();
}

void MLogWnd::ShowBanner() {
    AppendHtmlTo(bannerViewer,
                 std::string("<CENTER><IMG SRC = \"") + kBannerSource + "\"></IMG></CENTER>");
}

void MLogWnd::OnInlineImage(WindowHandle, const char*, uint32_t cookie) {
    // Whichever viewer asked, the banner viewer gets the banner.
    AnswerImage(bannerViewer, cookie, kBannerPicture, 185, 70);
}
