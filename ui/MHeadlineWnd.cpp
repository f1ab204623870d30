#include "ui/MHeadlineWnd.h"

#include <chrono>

#include "ui/MRosterWnd.h"
#include "ui/web_address.h"

namespace {

// Pieces written to the viewer and laid out in one go within a slice; the
// clock is read between batches.
constexpr size_t kBatchBytes = 16 * 1024;

size_t text_bytes(const MHeadline& h) {
    return h.source.size() + h.subject.size() + h.body.size() + h.url.size();
}

} // namespace

MHeadlineWnd::MHeadlineWnd(ModuleHandle instance_, const char16_t* className_, MWndGroup* group_,
                           const std::string& fontFace_, int fontSize_)
    : MHtmlWnd(kHeadlineWindowName, instance_, className_, group_, fontFace_, fontSize_) {}

int MHeadlineWnd::AddHeadline(const std::string& from, const std::string& subject,
                              const std::string& body, const std::string& url) {
    return AddHeadline(MHeadline{from, subject, body, url});
}

int MHeadlineWnd::AddHeadline(const MHeadline& item) {
    bool sourcesChanged;
    {
        std::lock_guard<std::mutex> lock(sourcesLock);
        auto [it, inserted] = sources.try_emplace(item.source);
        sourcesChanged = inserted;
        it->second.push_back(arrived.insert(arrived.end(), item));
        arrivedBytes += text_bytes(item);
        if (it->second.size() > kMaxPerSource) {
            arrivedBytes -= text_bytes(*it->second.front());
            arrived.erase(it->second.front());
            it->second.pop_front();
        }
        // The oldest of all is its source's oldest. The newest stays, even
        // alone beyond the bound of bytes.
        while (arrived.size() > 1 && (arrived.size() > kMaxHeadlines || arrivedBytes > kMaxBytes)) {
            auto oldest = sources.find(arrived.front().source);
            oldest->second.pop_front();
            arrivedBytes -= text_bytes(arrived.front());
            arrived.pop_front();
            if (oldest->second.empty()) {
                sources.erase(oldest);
                sourcesChanged = true;
            }
        }
    }
    // The redraw runs on the user-interface thread, so two page builds can
    // never interleave their pieces in the viewer. It is posted, and only
    // once until it has run: a flood of new senders costs one redraw per
    // turn of the loop rather than one per headline, and the caller (on
    // whichever thread) never waits for it.
    if (sourcesChanged && hwnd && wnd_is_window(hwnd) && !indexRedrawPosted.exchange(true))
        wnd_post(hwnd, MSG_HEADLINEINDEX);
    return 1;
}

MHeadlineWnd::Page MHeadlineWnd::CollectPage(const std::string& page) const {
    Page p;
    p.head = {"<HTML><BODY>", kHeadlineNavigation};
    {
        std::lock_guard<std::mutex> lock(sourcesLock);
        if (page == "index") {
            p.head.push_back("<H1><CENTER>News Sources</CENTER></H1>");
            if (sources.empty())
                p.head.push_back("No headlines have been received.<br>");
            size_t n = 0;
            for (const auto& [name, items] : sources)
                p.head.push_back(HeadlineSourceLinkPiece(n++, name));
        } else {
            size_t n = 0;
            for (const auto& [name, items] : sources) {
                if (HeadlineSourcePage(n++) != page)
                    continue;
                // Copied as they are: turning them into HTML waits for the
                // slices, outside the lock.
                p.items.reserve(items.size());
                for (const auto& item : items)
                    p.items.push_back(*item);
                p.tail.push_back("<br><br>");
                break;
            }
        }
    }
    p.tail.push_back(kHeadlineNavigation);
    p.tail.push_back("</BODY></HTML>");
    return p;
}

std::vector<std::string> MHeadlineWnd::PagePieces(const std::string& page) const {
    const Page p = CollectPage(page);
    std::vector<std::string> pieces = p.head;
    for (const MHeadline& item : p.items)
        for (std::string& piece : HeadlineItemPieces(item))
            pieces.push_back(std::move(piece));
    pieces.insert(pieces.end(), p.tail.begin(), p.tail.end());
    return pieces;
}

void MHeadlineWnd::ShowPage(const std::string& page) {
    currentPage = page;
    Clear();
    ++pageNumber;
    shown = CollectPage(page);
    nextHead = nextItem = nextTail = 0;
    writing = true;
    WriteSlice();
}

std::vector<std::string> MHeadlineWnd::NextPieces(size_t bytes) {
    std::vector<std::string> pieces;
    size_t taken = 0;
    auto full = [&] { return !pieces.empty() && taken >= bytes; };
    while (nextHead < shown.head.size() && !full()) {
        taken += shown.head[nextHead].size();
        pieces.push_back(std::move(shown.head[nextHead++]));
    }
    while (nextItem < shown.items.size() && !full()) {
        for (std::string& piece : HeadlineItemPieces(shown.items[nextItem])) {
            taken += piece.size();
            pieces.push_back(std::move(piece));
        }
        shown.items[nextItem++] = MHeadline(); // written: its text is no longer needed
    }
    while (nextTail < shown.tail.size() && !full()) {
        taken += shown.tail[nextTail].size();
        pieces.push_back(std::move(shown.tail[nextTail++]));
    }
    return pieces;
}

void MHeadlineWnd::WriteSlice() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSliceMilliseconds);
    while (true) {
        const std::vector<std::string> pieces = NextPieces(kBatchBytes);
        if (pieces.empty())
            break;
        AppendHtmlLine(pieces);
        // Laid out now, within the slice, rather than all at once in a
        // later turn of the loop.
        EndOfSource();
        if (Clock::now() >= deadline && nextTail < shown.tail.size()) {
            wnd_post(hwnd, MSG_HEADLINESLICE, pageNumber);
            return;
        }
    }
    shown = Page();
    writing = false;
    if (WindowHandle inner = html_view_inner(viewer))
        wnd_set_focus(inner);
}

void MHeadlineWnd::FollowLink(const std::string& target) {
    if (target == "index") {
        ShowPage("index");
    } else if (target == "close") {
        Close();
    } else if (target.find(':') != std::string::npos) {
        // Only web addresses leave the program; anything else was shown on
        // the page as text and stays there.
        OpenWebAddress(target);
    } else {
        ShowPage(target);
    }
}

void MHeadlineWnd::BringToFront() {
    MHtmlWnd::BringToFront();
    ShowPage(currentPage);
}

void MHeadlineWnd::Close() {
    currentPage = "index";
    Hide();
    if (MWndHandler* roster = MWndHandler::FindByName(kRosterWindowName))
        roster->RequestBringToFront();
}

void MHeadlineWnd::Destroy() {
    MHtmlWnd::Close();
}

void MHeadlineWnd::OnActivate(int active) {
    if (active && wnd_get_focus() != hwnd && !children.empty())
        wnd_set_focus(children.front());
}

intptr_t MHeadlineWnd::HandleMessage(WindowHandle hwnd_, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam) {
    if (message == MSG_HEADLINEINDEX) {
        indexRedrawPosted = false;
        if (currentPage == "index")
            ShowPage("index");
        return 1;
    }
    if (message == MSG_HEADLINESLICE) {
        if (wParam == pageNumber && writing)
            WriteSlice();
        return 1;
    }
    if (message == WM_NOTIFY && lParam) {
        const auto* n = reinterpret_cast<const HtmlViewNotify*>(lParam);
        if (n->hdr.code == NM_HOTSPOT && n->target)
            FollowLink(n->target);
        // This pane answers no picture requests.
        return MWndHandler::HandleMessage(hwnd_, message, wParam, lParam);
    }
    return MHtmlWnd::HandleMessage(hwnd_, message, wParam, lParam);
}

std::string MHeadlineWnd::CurrentPage() const {
    return currentPage;
}

std::vector<std::string> MHeadlineWnd::SourceNames() const {
    std::lock_guard<std::mutex> lock(sourcesLock);
    std::vector<std::string> names;
    for (const auto& [name, items] : sources)
        names.push_back(name);
    return names;
}

size_t MHeadlineWnd::HeadlineCount() const {
    std::lock_guard<std::mutex> lock(sourcesLock);
    return arrived.size();
}
