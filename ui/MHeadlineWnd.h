// The headlines pane: the headlines of this run grouped by their source,
// shown as a small two-level browser (an index of the sources, and a page per
// source listing its items). Web addresses open in the desktop's browser.
//
// What is kept is bounded, so a flood of headlines cannot grow the program
// without end: at most kMaxPerSource per source, kMaxHeadlines in all and
// kMaxBytes of their text in all; beyond any bound the oldest headline goes
// (and a source whose last headline went leaves the index). A long page is written in slices, each
// a turn of the message loop, so the user-interface thread never stalls on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/MHtmlWnd.h"
#include "ui/headline.h"

inline constexpr char16_t kHeadlineWindowName[] = u"JHEADLINEWND";
inline constexpr char16_t kHeadlineWindowClass[] = u"JHEADLINE";

// Posted to the pane to write the next slice of the page on show; wParam is
// the page's number, so a slice of a page replaced since is dropped.
inline constexpr uint32_t MSG_HEADLINESLICE = WM_USER + 20003;
// Posted to the pane when the sources changed: the index, when on show, is
// drawn again.
inline constexpr uint32_t MSG_HEADLINEINDEX = WM_USER + 20004;

class MHeadlineWnd : public MHtmlWnd {
  public:
    static constexpr size_t kMaxPerSource = 200;
    static constexpr size_t kMaxHeadlines = 2000;
    static constexpr size_t kMaxBytes = 32u << 20;
    // How long one slice of a page may keep the user-interface thread. The
    // first slice runs in the call that shows the page and the second in
    // the loop's next turn, before it reads input again: together they stay
    // well under a tenth of a second.
    static constexpr int kSliceMilliseconds = 25;

    MHeadlineWnd(ModuleHandle instance, const char16_t* className, MWndGroup* group,
                 const std::string& fontFace, int fontSize);

    // Any thread (the session's reader). Keeps the item under its source,
    // dropping the oldest beyond the bounds; a new source, or one that left,
    // has the index drawn again when it is on show, on the user-interface
    // thread at its next turn (once for all changes until then), so two
    // page builds never interleave in the viewer. Returns 1.
    int AddHeadline(const MHeadline& item);
    int AddHeadline(const std::string& from, const std::string& subject, const std::string& body,
                    const std::string& url);

    // User-interface thread. "index", a source's "hrefid<n>", or any other
    // name (a page listing nothing). Built from a copy taken under the lock;
    // what does not fit in one slice follows in later turns of the loop.
    void ShowPage(const std::string& page);
    // Any thread. The pieces of a page as ShowPage writes them, from a copy
    // taken under the lock.
    std::vector<std::string> PagePieces(const std::string& page) const;
    // Whether the page on show is still being written.
    bool PageBuilding() const { return writing; }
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
    // How many headlines are kept, in all.
    size_t HeadlineCount() const;

  private:
    // What a page shows: the lines before its items, the items (turned
    // into pieces only as they are written), the lines after them.
    struct Page {
        std::vector<std::string> head;
        std::vector<MHeadline> items;
        std::vector<std::string> tail;
    };
    Page CollectPage(const std::string& page) const;
    // The pieces of the page that follow `written` pieces (the head, then
    // each item's pieces, then the tail), at least one, at most about
    // `bytes`; none at the end.
    std::vector<std::string> NextPieces(size_t bytes);
    // Writes the page's next pieces for at most one slice's time.
    void WriteSlice();

    // Guards what is kept: the reader thread adds while the user-interface
    // thread draws pages. `arrived` holds every kept headline, oldest first;
    // each source lists its own, oldest first, as places in `arrived`.
    mutable std::mutex sourcesLock;
    std::list<MHeadline> arrived;
    size_t arrivedBytes = 0; // the text of all of them
    std::map<std::string, std::deque<std::list<MHeadline>::iterator>> sources;

    // User-interface thread only.
    std::string currentPage = "index";
    Page shown;           // the page on show, while it is written
    size_t nextHead = 0;  // the first line of the head not yet written
    size_t nextItem = 0;  // likewise of the items
    size_t nextTail = 0;  // and of the tail
    bool writing = false; // the page on show is not whole yet
    uintptr_t pageNumber = 0;
    std::atomic<bool> indexRedrawPosted{false};
};
