// The log pane: the banner picture in a strip at the top and, below it, the
// viewer in which the program reports what it is doing.
#pragma once

#include "ui/MHtmlWnd.h"

// Height of the banner strip for a work area that many pixels high: 15 % of
// it, and never less than 50 pixels.
int DisplayStripHeight(int workAreaHeight);

class MLogWnd : public MHtmlWnd {
  public:
    MLogWnd(const char16_t* windowName, ModuleHandle instance, const char16_t* className,
            MWndGroup* group, const std::string& fontFace, int fontSize);

    void Create(MWndHandler* parent, int iconId, int menuId) override;
    void Show() override;
    void BringToFront() override;
    // Every request is answered with the banner (bitmap 113 at 185 x 70),
    // sent to the banner viewer.
    void OnInlineImage(WindowHandle viewer, const char* target, uint32_t cookie) override;

    void ShowBanner();
    // The strip height computed at start; without it Create computes it from
    // the screen's work area.
    void SetBannerHeight(int height) { bannerHeight = height; }

    WindowHandle BannerViewer() const { return bannerViewer; }

  protected:
    void Place(const Rect& parentClient) override;
    WindowHandle bannerViewer = nullptr;
    int bannerHeight = -1;
};

// Where the banner picture says it comes from; never fetched.
inline constexpr const char* kBannerSource = "http://www.orvo-software.example/palavero/";
