// A pane that shows HTML: one viewer below the command-bar strip. Pieces are
// appended in the pane's font; pictures asked for by the viewer are answered
// with the program's inline picture.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/htmlview/html_control.h"
#include "ui/MWndHandler.h"

// What one MSG_APPENDHTML carries: the viewer, the font tag read once for
// the whole append (empty: no wrapping), and the pieces.
struct HtmlAppend {
    WindowHandle viewer = nullptr;
    const std::string* fontTag = nullptr;
    std::span<const std::string> pieces;
};

class MHtmlWnd : public MWndHandler {
  public:
    MHtmlWnd(const char16_t* windowName, ModuleHandle instance, const char16_t* className,
             MWndGroup* group, const std::string& fontFace, int fontSize);

    void Create(MWndHandler* parent, int iconId, int menuId) override;
    void Show() override;
    void BringToFront() override;
    void Clear() override;
    intptr_t HandleMessage(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override;
    void SetFont(WindowHandle target, const std::string& faceName, int size) override;
    void SetLogFont(WindowHandle target, const LogFont& logFont) override;
    // Answers the viewer's request for the picture of an IMG element: here
    // the program's inline picture (bitmap 107 at 160 x 25).
    virtual void OnInlineImage(WindowHandle viewer, const char* target, uint32_t cookie);

    // Any thread. The piece is wrapped in the pane's font and scrolled into
    // view; from another thread the append costs one send to the pane.
    void AppendHtml(const std::string& text);
    // The same on another viewer (null: the own one), in this pane's font.
    void AppendHtmlTo(WindowHandle viewerHandle, const std::string& text);
    // Any thread. A whole line: every piece wrapped in the font as AppendHtml
    // wraps it, then one scroll, all in one send to the pane.
    void AppendHtmlLine(const std::vector<std::string>& pieces);
    void EndOfSource();

    WindowHandle Viewer() const { return viewer; }
    // Any thread.
    std::string FontTag() const;

  protected:
    void Place(const Rect& parentClient) override;
    // Sends the answer to an image request, with a bitmap of the program, and
    // deletes the bitmap: the viewer keeps its own copy.
    void AnswerImage(WindowHandle to, uint32_t cookie, int bitmapId, int width, int height);
    // "Cannot create HTML Window", once per failed viewer.
    static void ReportViewerFailure();
    static void ResetViewer(WindowHandle v);
    void SetFontTag(const std::string& faceName, int htmlSize);
    // Carries the pieces over to the pane's thread in one send.
    void AppendPieces(WindowHandle viewerHandle, std::span<const std::string> pieces);
    // On the pane's thread: the viewer messages of one append.
    static void WriteAppend(const HtmlAppend& append);

    WindowHandle viewer = nullptr;
    // Appends read the tag on worker threads while the user-interface thread
    // may change it.
    mutable std::mutex fontTagLock;
    std::string fontTag;
};

// The pane's font tag for a face and an HTML size.
std::string HtmlFontTag(const std::string& faceName, int htmlSize);
