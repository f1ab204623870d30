#include "ui/MHtmlWnd.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/wide_text.h"
#include "ui/messages.h"
#include "ui/web_address.h"

namespace {

constexpr int kInlinePicture = 107; // 160 x 25
constexpr uint32_t kViewerStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

// Point sizes become HTML sizes 1 to 7 in steps of seven points.
int html_size(int size) {
    return size / 7 + 1;
}

} // namespace

std::string HtmlFontTag(const std::string& faceName, int htmlSize) {
    std::string tag = "<FONT FACE = \"" + faceName + "\" SIZE = " + std::to_string(htmlSize) + ">";
    return tag;
}

MHtmlWnd::MHtmlWnd(const char16_t* windowName_, ModuleHandle instance_, const char16_t* className_,
                   MWndGroup* group_, const std::string& fontFace_, int fontSize_)
    : MWndHandler(windowName_, instance_, className_, group_, fontFace_, fontSize_) {}

void MHtmlWnd::ReportViewerFailure() {
    msgbox_show(nullptr, u"Cannot create HTML Window", u"Palavero", MB_OK);
}

void MHtmlWnd::ResetViewer(WindowHandle v) {
    wnd_send(v, WM_SETTEXT, 0, 0);
    wnd_send(v, DTM_CLEAR);
}

void MHtmlWnd::Create(MWndHandler* parent, int iconId, int menuId_) {
    MWndHandler::Create(parent, iconId, menuId_);
    CreatePaneWindow();
    viewer = wnd_create(0, kDisplayClass, windowName.data(), kViewerStyle, 0, 0, 0, 0, hwnd, 0,
                        instance);
    FollowParentSize();
    if (viewer)
        AddChild(viewer);
    else
        ReportViewerFailure();
    wnd_set_focus(viewer);
}

void MHtmlWnd::Place(const Rect& rc) {
    wnd_move(hwnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    // The viewer starts below the command-bar strip.
    const int top = rc.top + CommandBarStrip();
    wnd_move(viewer, rc.left, top, rc.right - rc.left, rc.bottom - top);
}

void MHtmlWnd::Show() {
    MWndHandler::Show();
    wnd_show(viewer, true);
    wnd_set_focus(viewer);
    caret_show(viewer);
}

void MHtmlWnd::BringToFront() {
    MWndHandler::BringToFront();
}

void MHtmlWnd::Clear() {
    wnd_send(viewer, DTM_CLEAR);
}

void MHtmlWnd::AppendHtml(const std::string& text) {
    AppendPieces(nullptr, std::span<const std::string>(&text, 1));
}

void MHtmlWnd::AppendHtmlTo(WindowHandle viewerHandle, const std::string& text) {
    AppendPieces(viewerHandle, std::span<const std::string>(&text, 1));
}

void MHtmlWnd::AppendHtmlLine(const std::vector<std::string>& pieces) {
    AppendPieces(nullptr, pieces);
}

void MHtmlWnd::AppendPieces(WindowHandle viewerHandle, std::span<const std::string> pieces) {
    const WindowHandle to = viewerHandle ? viewerHandle : viewer;
    if (!to || pieces.empty())
        return; // no viewer (it could not be created), or nothing to write
    // One tag for the whole append, even if SetFont runs meanwhile.
    const std::string tag = FontTag();
    const HtmlAppend append{to, &tag, pieces};
    // Each viewer message from a worker would wait for the user-interface
    // thread; the pane's own message waits once. The sender keeps the
    // pieces alive until it has been handled.
    if (hwnd && wnd_is_window(hwnd))
        wnd_send(hwnd, MSG_APPENDHTML, 0, reinterpret_cast<intptr_t>(&append));
    else
        WriteAppend(append);
}

void MHtmlWnd::WriteAppend(const HtmlAppend& append) {
    const WindowHandle to = append.viewer;
    const std::string& tag = *append.fontTag;
    for (const std::string& piece : append.pieces) {
        if (!tag.empty())
            wnd_send(to, DTM_ADDTEXT, 0, reinterpret_cast<intptr_t>(tag.c_str()));
        wnd_send(to, DTM_ADDTEXT, 0, reinterpret_cast<intptr_t>(piece.c_str()));
        if (!tag.empty())
            wnd_send(to, DTM_ADDTEXT, 0, reinterpret_cast<intptr_t>("</FONT>"));
    }
    wnd_send(html_view_inner(to), WM_VSCROLL, SB_BOTTOM, 0);
}

void MHtmlWnd::EndOfSource() {
    wnd_send(viewer, DTM_ENDOFSOURCE);
}

std::string MHtmlWnd::FontTag() const {
    std::lock_guard<std::mutex> lock(fontTagLock);
    return fontTag;
}

void MHtmlWnd::SetFontTag(const std::string& faceName, int htmlSize) {
    std::string tag = HtmlFontTag(faceName, htmlSize);
    {
        std::lock_guard<std::mutex> lock(fontTagLock);
        fontTag.swap(tag);
    }
    fontFace = faceName;
    fontSize = htmlSize;
}

void MHtmlWnd::SetFont(WindowHandle, const std::string& faceName, int size) {
    if (faceName.empty() || size == -1)
        return;
    SetFontTag(faceName, html_size(size));
}

void MHtmlWnd::SetLogFont(WindowHandle, const LogFont& logFont) {
    // A negative height gives the same size in the other convention; its
    // magnitude is the size.
    SetFontTag(utf8_from_wide(std::u16string(logFont.faceName).substr(0, 255)),
               html_size(std::abs(logFont.height)));
}

void MHtmlWnd::AnswerImage(WindowHandle to, uint32_t cookie, int bitmapId, int width, int height) {
    BitmapHandle bitmap = bitmap_load(instance, bitmapId);
    InlineImage answer;
    answer.cookie = cookie;
    answer.height = uint32_t(height);
    answer.width = uint32_t(width);
    answer.bitmap = bitmap;
    answer.owned = 0;
    wnd_send(to, DTM_SETIMAGE, 0, reinterpret_cast<intptr_t>(&answer));
    bitmap_delete(bitmap); // the viewer keeps its own copy of the picture
}

void MHtmlWnd::OnInlineImage(WindowHandle requester, const char*, uint32_t cookie) {
    AnswerImage(requester, cookie, kInlinePicture, 160, 25);
}

intptr_t MHtmlWnd::HandleMessage(WindowHandle hwnd_, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam) {
    if (message == MSG_APPENDHTML && lParam) {
        WriteAppend(*reinterpret_cast<const HtmlAppend*>(lParam));
        return 1;
    }
    if (message == WM_NOTIFY && lParam) {
        const auto* header = reinterpret_cast<const NotifyHeader*>(lParam);
        if (header->code == NM_INLINE_IMAGE) {
            const auto* n = reinterpret_cast<const HtmlViewNotify*>(lParam);
            OnInlineImage(n->hdr.hwndFrom, n->target, n->cookie);
            return 1;
        }
        if (header->code == NM_HOTSPOT) {
            // Links written into the pane leave the program only as web
            // addresses; anything else stays where it is.
            const auto* n = reinterpret_cast<const HtmlViewNotify*>(lParam);
            if (n->target)
                OpenWebAddress(n->target);
            return 1;
        }
    }
    return MWndHandler::HandleMessage(hwnd_, message, wParam, lParam);
}
