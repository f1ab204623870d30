/*
 * Shows short-lived notice pop-ups and tracks them in one process-wide list. A notice starts on
 * any thread with PostNotice, which hands a heap record to the main frame in a send.
 * HandleShowNotice, on the frame's thread, unpacks and frees the record, and ShowNotice creates
 * the pop-up, writes its text and starts a close timer. The timer routine reaches the list through
 * the global pointer and closes the pop-ups of the timer that fired. A pop-up's Close kills its
 * timers, but closed pop-ups stay in owned until the list's destructor deletes them.
 */
#include "ui/MNotifyList.h"

#include <atomic>

#include "chat/markup.h"

namespace {

// Set by the constructor and cleared by the destructor only if it still points at that list, so a
// later list's registration survives an earlier one's end.
std::atomic<MNotifyList*> g_list{nullptr};

constexpr char kButtonRow[] = "<p align=right><input type=button name='cmd:10' value='Chat'>"
                              "<input type=button name='cmd:11' value='Close'></p>";

// The timer routine gets no context, so it finds the list through the global; once the list is
// gone, a late tick does nothing.
void notice_timer(WindowHandle, uint32_t, uintptr_t timerId, uint32_t) {
    if (MNotifyList* list = g_list.load())
        list->OnTimer(timerId);
}

// The notice text as the viewer shows it: text, with its line breaks kept.
std::string notice_html(const std::string& text) {
    // The text goes through clean_text and escape_html_text before any line break is turned into
    // markup, so the <br> tags added below are not escaped; carriage returns are dropped, so
    // "a\r\nb" becomes "a<br>b".
    const std::string escaped = escape_html_text(clean_text(text));
    std::string html;
    for (char c : escaped) {
        if (c == '\n')
            html += "<br>";
        else if (c != '\r')
            html += c;
    }
    return html;
}

} // namespace

std::string MessageNoticeText(const std::string& displayName, const std::string& body) {
    // The newline after "says:" puts the body on its own line once notice_html turns it into <br>.
    return displayName + " says:\n" + body;
}

std::string OnlineNoticeText(const std::string& displayName, const std::string& jid) {
    return displayName + " (" + jid + ") is online.";
}

// ---- the pop-up ----

MNotifyWnd::MNotifyWnd(MNotifyList* owner_, const std::string& title_, const std::string& text_,
                       ModuleHandle instance_, MWndGroup* group_)
    : MHtmlWnd(u"", instance_, u"JNOTIFYWND", group_, "", -1), title(title_),
      body(text_ + kButtonRow), text(text_), owner(owner_) {}

// The pop-up makes its own top-most tool window of 200 x 80: the viewer fills the top 50 pixels
// and the two native buttons share the 30 below, at 100 pixels each.
void MNotifyWnd::Create(MWndHandler* parent, int iconId, int menuId_) {
    MWndHandler::Create(parent, iconId, menuId_);
    hwnd = wnd_create(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE, className.data(),
                      windowName.data(), WS_VISIBLE | WS_CLIPCHILDREN | WS_DLGFRAME | WS_SYSMENU, 0,
                      0, 200, 80, parentHwnd, 0, instance);
    viewer = wnd_create(0, kDisplayClass, u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 200,
                        50, hwnd, 0, instance);
    if (viewer) {
        AddChild(viewer);
        ResetViewer(viewer);
    }
    // These control IDs come back as WM_COMMAND, where HandleMessage acts on them.
    chatButton = wnd_create(0, u"BUTTON", u"Chat", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 50, 100,
                            30, hwnd, kNoticeChatCommand, instance);
    closeButton = wnd_create(0, u"BUTTON", u"Close", WS_CHILD | WS_VISIBLE | WS_BORDER, 100, 50,
                             100, 30, hwnd, kNoticeCloseCommand, instance);
    if (chatButton)
        AddChild(chatButton);
    if (closeButton)
        AddChild(closeButton);
    wnd_set_focus(viewer);
}

// Empty: the window is created visible, so Show has nothing to do.
void MNotifyWnd::Show() {}

void MNotifyWnd::Hide() {
    MWndHandler::Hide();
    wnd_show(viewer, false);
    wnd_show(chatButton, false);
    wnd_show(closeButton, false);
}

void MNotifyWnd::Close() {
    if (closed)
        return; // its timer, a button and the main frame's command may all ask
    // The flag is set before the timers are killed and the window closed, so any later Close
    // returns at the check above.
    closed = true;
    if (owner)
        owner->KillTimersOf(this);
    MHtmlWnd::Close();
}

void MNotifyWnd::ChatAction() {
    if (owner)
        owner->OpenChat(title);
}

intptr_t MNotifyWnd::HandleMessage(WindowHandle hwnd_, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
    switch (message) {
    case WM_SIZE:
        // A size change only records the frame's rectangles; Place is empty, so nothing is laid
        // out again.
        RecordFrameRects(hwnd_);
        return 1;
    case WM_COMMAND:
        if (LOWORD(wParam) == kNoticeChatCommand) {
            // Chat opens the contact's chat first and then closes the pop-up.
            ChatAction();
            Close();
            return 1;
        }
        if (LOWORD(wParam) == kNoticeCloseCommand) {
            Close();
            return 1;
        }
        break;
    default:
        break;
    }
    return MHtmlWnd::HandleMessage(hwnd_, message, wParam, lParam);
}

// ---- the list ----

MNotifyList::MNotifyList(MWndHandler* mainFrame_, ModuleHandle instance_, MWndGroup* group_)
    : mainFrame(mainFrame_), instance(instance_), group(group_) {
    // Registers this list as the one the timer routine reaches; a second list would replace the
    // first.
    g_list.store(this);
}

MNotifyList::~MNotifyList() {
    MNotifyList* self = this;
    g_list.compare_exchange_strong(self, nullptr);
    // Each pop-up is closed before it is freed; for one already closed, Close returns at once.
    for (MNotifyWnd* popup : owned) {
        popup->Close();
        delete popup;
    }
}

MNotifyList* MNotifyList::Instance() {
    return g_list.load();
}

void MNotifyList::SetChatOpener(ChatOpener opener) {
    chatOpener = std::move(opener);
}

void MNotifyList::PostNotice(const std::string& title, const std::string& text) {
    // Without a frame window there is nowhere to send the notice, so none is shown.
    if (!mainFrame || !mainFrame->Hwnd())
        return;
    auto* record = new NoticeRecord{title, text};
    // A frame that is gone handles nothing: the record is then ours to free.
    if (!wnd_send(mainFrame->Hwnd(), MSG_SHOWNOTICE, 0, reinterpret_cast<intptr_t>(record)))
        delete record;
}

intptr_t MNotifyList::HandleShowNotice(intptr_t lParam) {
    auto* record = reinterpret_cast<NoticeRecord*>(lParam);
    if (!record)
        return 0;
    // The strings are copied out so the record can be freed before ShowNotice builds the pop-up.
    const std::string title = record->title;
    const std::string text = record->text;
    delete record;
    ShowNotice(title, text);
    return 1;
}

void MNotifyList::ShowNotice(const std::string& title, const std::string& text) {
    auto* popup = new MNotifyWnd(this, title, text, instance, group);
    popup->Create(mainFrame, 0, 0);
    popup->Clear();
    // The viewer gets the notice text; the buttons are native.
    popup->AppendHtml(notice_html(text));
    popup->EndOfSource();
    // With no main frame the timer is set on a null window, and KillTimersOf kills it the same
    // way, with a null window.
    const uintptr_t id =
        timer_set(mainFrame ? mainFrame->Hwnd() : nullptr, 0, kNoticeLifetimeMs, &notice_timer);
    // The entry is recorded after the timer exists, under the lock that Entries, KillTimersOf and
    // OnTimer also take.
    std::lock_guard<std::mutex> guard(lock);
    timers.push_back({id, popup});
    owned.push_back(popup);
}

void MNotifyList::ChatWithLatest() {
    MNotifyWnd* latest = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The newest entry is last because ShowNotice appends. The pointer is taken under the lock
        // but acted on outside it, because Close calls KillTimersOf, which takes the same
        // non-recursive lock.
        if (!timers.empty())
            latest = timers.back().popup;
    }
    if (latest)
        latest->ChatAction();
}

void MNotifyList::CloseLatest() {
    MNotifyWnd* latest = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!timers.empty())
            latest = timers.back().popup;
    }
    if (latest)
        latest->Close();
}

std::vector<MNotifyList::Entry> MNotifyList::Entries() const {
    std::lock_guard<std::mutex> guard(lock);
    return timers;
}

void MNotifyList::OpenChat(const std::string& jid) {
    if (!chatOpener)
        return;
    // Without an opener nothing opens, and a null result leaves nothing to bring forward.
    if (MWndHandler* chat = chatOpener(jid))
        chat->RequestBringToFront();
}

void MNotifyList::KillTimersOf(MNotifyWnd* popup) {
    // The ids are collected under the lock and the timers killed after it is released.
    std::vector<uintptr_t> ids;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const Entry& e : timers)
            if (e.popup == popup)
                ids.push_back(e.timerId);
    }
    for (uintptr_t id : ids)
        timer_kill(mainFrame ? mainFrame->Hwnd() : nullptr, id);
}

void MNotifyList::OnTimer(uintptr_t timerId) {
    std::vector<MNotifyWnd*> due;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Entries are never removed, so every pop-up of the fired timer is found, including one
        // already closed, whose Close then returns at once.
        for (const Entry& e : timers)
            if (e.timerId == timerId)
                due.push_back(e.popup);
    }
    for (MNotifyWnd* popup : due)
        popup->Close();
}
