#include "ui/MHeadlineWnd.h"

#include "ui/MRosterWnd.h"
#include "ui/web_address.h"

MHeadlineWnd::MHeadlineWnd(ModuleHandle instance_, const char16_t* className_, MWndGroup* group_,
                           const std::string& fontFace_, int fontSize_)
    : MHtmlWnd(kHeadlineWindowName, instance_, className_, group_, fontFace_, fontSize_) {}

int MHeadlineWnd::AddHeadline(const std::string& from, const std::string& subject,
                              const std::string& body, const std::string& url) {
    return AddHeadline(MHeadline{from, subject, body, url});
}

int MHeadlineWnd::AddHeadline(const MHeadline& item) {
    bool newSource;
    {
        std::lock_guard<std::mutex> lock(sourcesLock);
        auto [it, inserted] = sources.try_emplace(item.source);
        it->second.push_back(item);
        newSource = inserted;
    }
    // The redraw runs on the user-interface thread, so two page builds can
    // never interleave their pieces in the viewer.
    if (newSource && hwnd && wnd_is_window(hwnd)) {
        auto redraw = [this]() -> intptr_t {
            if (currentPage == "index")
                ShowPage("index");
            return 1;
        };
        if (wnd_is_ui_thread())
            redraw();
        else
            wnd_call_on_ui(redraw);
    }
    return 1;
}

void MHeadlineWnd::ShowPage(const std::string& page) {
    currentPage = page;
    Clear();
    std::vector<std::string> pieces{"<HTML><BODY>", kHeadlineNavigation};
    {
        std::lock_guard<std::mutex> lock(sourcesLock);
        if (page == "index") {
            pieces.push_back("<H1><CENTER>News Sources</CENTER></H1>");
            if (sources.empty())
                pieces.push_back("No headlines have been received.<br>");
            size_t n = 0;
            for (const auto& [name, items] : sources)
                pieces.push_back(HeadlineSourceLinkPiece(n++, name));
        } else {
            size_t n = 0;
            for (const auto& [name, items] : sources) {
                if (HeadlineSourcePage(n++) != page)
                    continue;
                for (const MHeadline& item : items)
                    for (std::string& piece : HeadlineItemPieces(item))
                        pieces.push_back(std::move(piece));
                pieces.push_back("<br><br>");
                break;
            }
        }
    }
    AppendHtmlLine(pieces);
    if (page == "index")
        EndOfSource();
    AppendHtmlLine({kHeadlineNavigation, "</BODY></HTML>"});
    EndOfSource();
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
