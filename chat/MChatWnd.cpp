#include "chat/MChatWnd.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "chat/MQuickPhraseDlg.h"
#include "chat/emoticons.h"
#include "chat/message_log.h"
#include "platform/core/wide_text.h"

namespace {

constexpr uint32_t kViewerStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
constexpr uint32_t kEditStyle =
    WS_CHILD | WS_VISIBLE | WS_BORDER | ES_WANTRETURN | ES_AUTOVSCROLL | ES_MULTILINE;
constexpr uint32_t kButtonStyle = WS_CHILD | WS_VISIBLE | WS_BORDER;
constexpr int kEditHeight = 40;
constexpr int kButtonHeight = 20;
constexpr int kButtonWidth = 80;
constexpr int kEmoticonSize = 19; // declared for every emoticon, whatever its picture

// The edit control's own procedure, saved when the first chat edit box is
// subclassed; every chat edit box hands it what it does not handle itself.
WindowProc g_editProc = nullptr;

// At most `maxChars` UTF-16 units of the text, without splitting a
// surrogate pair.
std::u16string edit_text_cut(std::u16string text, size_t maxChars) {
    if (text.size() > maxChars) {
        size_t cut = maxChars;
        if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
            --cut;
        text.resize(cut);
    }
    return text;
}

// The edit box's text, at most `maxChars` UTF-16 units.
std::u16string edit_text(WindowHandle edit, size_t maxChars) {
    return edit_text_cut(wnd_get_text(edit), maxChars);
}

} // namespace

MChatWnd::MChatWnd(const MChatPeer& peer_, const std::string& ownName_, const std::string& thread_,
                   const char16_t* windowName_, ModuleHandle instance_, const char16_t* className_,
                   MWndGroup* group_, const std::string& fontFace_, int fontSize_)
    : MHtmlWnd(windowName_, instance_, className_, group_, fontFace_, fontSize_), peer(peer_),
      ownName(ownName_), thread(thread_) {}

MChatWnd::~MChatWnd() {
    if (editBox && wnd_is_window(editBox))
        wnd_set_user_data(editBox, 0);
}

void MChatWnd::Create(MWndHandler* parent, int iconId, int menuId_) {
    MWndHandler::Create(parent, iconId, menuId_);
    CreatePaneWindow();
    viewer = wnd_create(0, kDisplayClass, u"", kViewerStyle, 0, 0, 0, 0, hwnd, 0, instance);
    if (viewer) {
        AddChild(viewer);
        ResetViewer(viewer);
    } else {
        ReportViewerFailure();
    }

    editBox =
        wnd_create(WS_EX_CLIENTEDGE, u"EDIT", u"", kEditStyle, 0, 0, 0, 0, hwnd, kEditId, instance);
    if (editBox) {
        wnd_set_user_data(editBox, reinterpret_cast<intptr_t>(this));
        const WindowProc previous = wnd_set_proc(editBox, EditProc);
        if (!g_editProc)
            g_editProc = previous;
        AddChild(editBox);
    }
    const struct {
        WindowHandle* handle;
        const char16_t* text;
        int id;
    } buttons[] = {{&sendButton, u"Send", kSendId},
                   {&clearButton, u"Clear", kClearId},
                   {&closeButton, u"Close", kCloseId}};
    for (const auto& b : buttons) {
        *b.handle = wnd_create(0, u"BUTTON", b.text, kButtonStyle, 0, 0, 0, 0, hwnd,
                               uintptr_t(b.id), instance);
        AddChild(*b.handle);
    }
    FollowParentSize();

    // Both calls with the size as configured: the first one replaces
    // fontSize by the HTML size.
    const std::string face = fontFace;
    const int size = fontSize;
    SetFont(viewer, face, size);
    SetFont(editBox, face, size);
    wnd_set_focus(editBox);
}

void MChatWnd::Show() {
    MWndHandler::Show();
    wnd_show(editBox, true);
    wnd_show(viewer, true);
    wnd_set_focus(editBox);
    caret_create(editBox, 0, 0);
    caret_show(editBox);
}

void MChatWnd::BringToFront() {
    MWndHandler::BringToFront();
    wnd_set_active(editBox);
    wnd_set_focus(editBox);
    caret_create(editBox, 0, 0);
    caret_show(editBox);
    if (onFront)
        onFront(this);
}

void MChatWnd::Clear() {
    wnd_send(viewer, DTM_CLEAR);
    FocusEdit(0);
}

void MChatWnd::Place(const Rect& rc) {
    const int width = rc.right - rc.left;
    // The viewer starts below the command-bar strip.
    const int top = rc.top + CommandBarStrip();
    wnd_move(hwnd, rc.left, rc.top, width, rc.bottom - rc.top);
    wnd_move(viewer, rc.left, top, width, rc.bottom - top - kButtonHeight - kEditHeight);
    wnd_move(editBox, rc.left, rc.bottom - kButtonHeight - kEditHeight, width, kEditHeight);
    int x = rc.left;
    for (WindowHandle b : {sendButton, clearButton, closeButton}) {
        wnd_move(b, x, rc.bottom - kButtonHeight, kButtonWidth, kButtonHeight);
        x += kButtonWidth;
    }
}

void MChatWnd::Layout() {
    Rect rc;
    wnd_get_client_rect(parentHwnd, &rc);
    const int width = rc.right - rc.left;
    wnd_move(hwnd, rc.left, rc.top, width, rc.bottom);
    wnd_move(viewer, rc.left, rc.top, width, rc.bottom - rc.top - kEditHeight - kButtonHeight);
    wnd_move(editBox, rc.left, rc.bottom - kEditHeight - kButtonHeight, width, kEditHeight);
    int x = rc.left;
    for (WindowHandle b : {sendButton, clearButton, closeButton}) {
        wnd_move(b, x, rc.bottom - kButtonHeight, kButtonWidth, kButtonHeight);
        x += kButtonWidth;
    }
}

void MChatWnd::FocusEdit(int caret) {
    wnd_set_focus(editBox);
    if (caret >= 0)
        wnd_send(editBox, EM_SETSEL, uintptr_t(caret), caret);
}

intptr_t MChatWnd::EditProc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* pane = reinterpret_cast<MChatWnd*>(wnd_get_user_data(h));
    if (pane && message == WM_KEYUP)
        return pane->HandleMessage(pane->hwnd, message, wParam, lParam);
    // Ctrl+Return sends; it does not also put a line break into the text.
    // Whether Control was down is taken when Return goes down: fingers often
    // let go of Control first, and the send happens when Return comes up.
    if (pane && (message == WM_KEYDOWN || message == WM_CHAR) && (wParam & 0xFF) == KEY_RETURN) {
        pane->returnWithControl = key_control_down();
        if (pane->returnWithControl)
            return 0;
    }
    return g_editProc ? wnd_call_proc(g_editProc, h, message, wParam, lParam)
                      : wnd_default_proc(h, message, wParam, lParam);
}

intptr_t MChatWnd::HandleMessage(WindowHandle hwnd_, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam) {
    switch (message) {
    case WM_SIZE:
        RecordFrameRects(hwnd_);
        return 1;
    case WM_KEYUP:
        if ((wParam & 0xFF) == KEY_RETURN && (returnWithControl || key_control_down())) {
            returnWithControl = false;
            SendTyped();
            return 0;
        }
        return 1;
    case MSG_TEXTCUT:
        msgbox_show(hwnd, kTextCutNotice, u"Palavero", MB_OK | MB_ICONINFORMATION);
        FocusEdit(-1);
        return 1;
    case WM_COMMAND:
        if (LOWORD(wParam) == kEditId && HIWORD(wParam) == EN_CHANGE) {
            KeepEditWithinLimit();
            return 1;
        }
        switch (LOWORD(wParam)) {
        case kClearId:
            wnd_set_text(editBox, u"");
            cutNoted = false;
            wnd_set_focus(editBox);
            return 1;
        case kSendId:
            SendTyped();
            return 1;
        case kCloseId:
            Close();
            if (onClose)
                onClose(this);
            return 1;
        case kQuickPhraseCommand:
            AppendQuickPhrase();
            return 1;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return MHtmlWnd::HandleMessage(hwnd_, message, wParam, lParam);
}

void MChatWnd::OnInlineImage(WindowHandle requester, const char* target, uint32_t cookie) {
    const int id = EmoticonResourceId(target ? target : "");
    if (id < 0)
        return; // not one of our pictures: the viewer keeps its placeholder
    BitmapHandle bitmap = bitmap_load(instance, id);
    if (!bitmap)
        msgbox_show(nullptr, (u"Cannot load the picture " + wide_from_utf8(target)).c_str(),
                    u"Error", MB_OK | MB_ICONINFORMATION);
    InlineImage answer;
    answer.cookie = cookie;
    answer.height = kEmoticonSize;
    answer.width = kEmoticonSize;
    answer.bitmap = bitmap;
    answer.owned = 0;
    wnd_send(requester ? requester : viewer, DTM_SETIMAGE, 0, reinterpret_cast<intptr_t>(&answer));
    bitmap_delete(bitmap); // the viewer keeps its own copy of the picture
    wnd_set_focus(editBox);
}

void MChatWnd::WritePieces(const std::vector<std::string>& pieces, bool endOfSource) {
    // The log gets exactly what the viewer gets, one line in one append.
    MLogAppendResult logged;
    if (MMessageLog::IsOn()) {
        const std::string tag = FontTag();
        std::vector<std::string> texts;
        for (const std::string& piece : pieces) {
            if (!tag.empty())
                texts.push_back(tag);
            texts.push_back(piece);
            if (!tag.empty())
                texts.push_back("</FONT>");
        }
        logged = MMessageLog::Append(this, texts);
    }
    // One crossing to the user-interface thread per line.
    wnd_call_on_ui([&]() -> intptr_t {
        AppendHtmlLine(pieces);
        // Said once, in the pane: the chat goes on without its log.
        if (logged.stoppedNow)
            AppendHtmlLine({log_stopped_notice_html(logged.error, MMessageLog::CurrentFileName())});
        if (endOfSource)
            wnd_send(viewer, DTM_ENDOFSOURCE);
        wnd_set_focus(editBox);
        return 0;
    });
}

void MChatWnd::AppendLine(const ChatLine& line) {
    WritePieces(chat_line_html(line), true);
}

void MChatWnd::AppendText(const std::string& text) {
    WritePieces({markup_html(substitute_emoticons(sanitize_network_html(text)))}, false);
}

void MChatWnd::EndOfText() {
    wnd_send(viewer, DTM_ENDOFSOURCE);
    wnd_set_focus(editBox);
}

void MChatWnd::WriteHeader() {
    AppendLine({ChatLineKind::Header, peer.nickname, peer.jid, 0, ""});
}

void MChatWnd::AppendIncoming(const std::string& fromJid, const std::string& nickname,
                              const std::string& body, std::time_t arrived) {
    if (body.empty())
        return;
    const std::time_t shown = !addTimestamp ? 0 : arrived ? arrived : std::time(nullptr);
    AppendLine({ChatLineKind::Incoming, chat_display_name(fromJid, nickname), "", shown, body});
}

void MChatWnd::AppendPresence(bool online, const std::string& nickname,
                              const std::string& bareJid) {
    AppendLine({online ? ChatLineKind::Online : ChatLineKind::Offline, nickname, bareJid, 0, ""});
}

void MChatWnd::SetThread(const std::string& thread_) {
    std::lock_guard<std::mutex> lock(threadLock);
    thread = thread_;
}

std::string MChatWnd::Thread() const {
    std::lock_guard<std::mutex> lock(threadLock);
    return thread;
}

std::string MChatWnd::Recipient() const {
    return peer.service.empty() ? peer.jid : peer.jid + "/" + peer.service;
}

void MChatWnd::SendTyped() {
    // Everything the edit box holds up to its limit; no further cut in bytes,
    // which would lose the end of a text with many non-ASCII characters.
    const std::u16string typed = edit_text(editBox, kEditMaxChars);
    const std::string text = utf8_from_wide(typed, typed.size());
    const std::time_t now = std::time(nullptr);
    if (addTimestamp)
        WritePieces(chat_line_html({ChatLineKind::Stamp, "", "", now, ""}), false);
    const int result = sender ? sender->SendChatMessage(Recipient(), "chat", text) : -1;
    if (result < 0) {
        // Not sent and not queued: the text stays in the edit box to try again.
        msgbox_show(hwnd, u"The message could not be sent.", u"Palavero", MB_OK | MB_ICONERROR);
        FocusEdit(-1);
        return;
    }
    AppendLine({result == 1 ? ChatLineKind::OwnQueued : ChatLineKind::Own, ownName, "", 0, text});
    wnd_set_text(editBox, u"");
    wnd_send(editBox, WM_CLEAR);
    cutNoted = false;
    FocusEdit(0);
}

void MChatWnd::AppendQuickPhrase() {
    MQuickPhraseDlg dialog(parentHwnd);
    const std::u16string phrase = wide_from_utf8(dialog.Sentence(), kEditMaxChars + 1);
    RequestBringToFront();
    std::u16string text = edit_text(editBox, kEditMaxChars) + phrase;
    const bool cut = text.size() > kEditMaxChars;
    if (cut)
        text = edit_text_cut(text, kEditMaxChars);
    wnd_set_text(editBox, text.c_str());
    FocusEdit(int(text.size()));
    if (cut) {
        cutNoted = false; // a phrase chosen is told each time it does not fit
        NoteTextCut();
    }
}

bool MChatWnd::KeepEditWithinLimit() {
    const std::u16string text = wnd_get_text(editBox);
    if (text.size() <= kEditMaxChars) {
        cutNoted = false;
        return false;
    }
    uint32_t selStart = 0, caret = 0;
    wnd_send(editBox, EM_GETSEL, reinterpret_cast<uintptr_t>(&selStart),
             reinterpret_cast<intptr_t>(&caret));
    // What came in last ends at the caret; without room before the caret,
    // the end of the text goes.
    const size_t excess = text.size() - kEditMaxChars;
    size_t end = std::min<size_t>(caret, text.size());
    if (end < excess)
        end = text.size();
    size_t start = end - excess;
    if (start > 0 && text[start - 1] >= 0xD800 && text[start - 1] <= 0xDBFF)
        --start; // never half a character
    wnd_send(editBox, EM_SETSEL, start, intptr_t(end));
    wnd_send(editBox, EM_REPLACESEL, 0, reinterpret_cast<intptr_t>(u""));
    NoteTextCut();
    return true;
}

void MChatWnd::NoteTextCut() {
    if (cutNoted)
        return;
    cutNoted = true;
    // Posted: the cut happens inside the edit box's own change notice, where
    // a modal box must not run.
    wnd_post(hwnd, MSG_TEXTCUT);
}

void ReportLogFileError(int error) {
    // Called from whichever thread switched logging on: no shared strerror
    // buffer.
    const std::string text = std::error_code(error, std::generic_category()).message();
    msgbox_show(nullptr, wide_from_utf8(text).c_str(), u"Error", MB_OK | MB_ICONINFORMATION);
}
