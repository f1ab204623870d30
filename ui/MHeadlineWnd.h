// The headlines pane: every headline of this run grouped by its source, shown
// as a small two-level browser (an index of the sources, and a page per
// source listing its items). Web addresses open in the desktop's browser.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/MHtmlWnd.h"
#include "ui/headline.h"

inline constexpr char16_t kHeadlineWindowName[] = u"JHEADLINEWND";
inline constexpr char16_t kHeadlineWindowClass[] = u"JHEADLINE";

class MHeadlineWnd : public MHtmlWnd {
  public:
    MHeadlineWnd(ModuleHandle instance, const char16_t* className, MWndGroup* group,
                 const std::string& fontFace, int fontSize);

    // Any thread (the session's reader). Keeps the item under its source;
    // a new source redraws the index when the index is on show, in one call
    // on the user-interface thread, so two page builds never interleave in
    // the viewer. Returns 1.
    int AddHeadline(const MHeadline& item);
    int AddHeadline(const std::string& from, const std::string& subject, const std::string& body,
                    const std::string& url);

    // User-interface thread. "index", a source's "hrefid<n>", or any other
    // name (a page listing nothing). Built from a copy taken under the lock
    // and written as one line.
    void ShowPage(const std::string& page);
    // Acts on a link target of the pane's pages, as a click does: "index",
    // "close", "hrefid<n>"; a target with ':' goes to OpenWebAddress, so
    // only web addresses open; anything else shows an empty page.
    void FollowLink(const std::string& target);

    // The pane is rebuilt each time it comes to the front.
    void BringToFront() override;
    // Hides the pane (it lives for the whole run), goes back to the index
    // and brings the roster to the front.
    void Close() override;
    // Really closes the windows, at the end of the run.
    void Destroy();
    void OnActivate(int active) override;
    // Follows clicked links; picture requests of the viewer go unanswered.
    intptr_t HandleMessage(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override;

    std::string CurrentPage() const;
    std::vector<std::string> SourceNames() const;

  private:
    // Guards sources: the reader thread adds while the user-interface thread
    // draws pages.
    mutable std::mutex sourcesLock;
    std::map<std::string, std::vector<MHeadline>> sources;
    std::string currentPage = "index"; // user-interface thread only
};
