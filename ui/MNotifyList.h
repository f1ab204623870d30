// The notification pop-ups: small windows with the text of a received
// message or of a contact coming online, and the one process-wide list that
// manages them. Pop-ups stay idle in this program (the enablePopups switch is
// always off), but the machinery is whole.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/MHtmlWnd.h"

class MNotifyList;

// What MSG_SHOWNOTICE carries to the main frame; the receiver frees it.
struct NoticeRecord {
    std::string title;
    std::string text;
};

// The texts of the two notices the session posts (only while pop-ups are on).
std::string MessageNoticeText(const std::string& displayName, const std::string& body);
std::string OnlineNoticeText(const std::string& displayName, const std::string& jid);

inline constexpr uint32_t kNoticeChatCommand = 10;
inline constexpr uint32_t kNoticeCloseCommand = 11;
// The close timer of every pop-up.
inline constexpr uint32_t kNoticeLifetimeMs = 10000;

class MNotifyWnd : public MHtmlWnd {
  public:
    MNotifyWnd(MNotifyList* owner, const std::string& title, const std::string& text,
               ModuleHandle instance, MWndGroup* group);

    void Create(MWndHandler* parent, int iconId, int menuId) override;
    void Close() override;
    void Hide() override;
    void Show() override;
    intptr_t HandleMessage(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override;
    // Opens the chat with the notice's contact and brings it to the front.
    void ChatAction();

    const std::string& Title() const { return title; }
    const std::string& Body() const { return body; }
    bool Closed() const { return closed; }
    WindowHandle ChatButton() const { return chatButton; }
    WindowHandle CloseButton() const { return closeButton; }

  protected:
    // A pop-up keeps its own size and place when the frame changes size.
    void Place(const Rect&) override {}

  private:
    WindowHandle chatButton = nullptr;
    WindowHandle closeButton = nullptr;
    std::string title;
    std::string body;
    std::string text;
    MNotifyList* owner = nullptr;
    bool closed = false;
};

class MNotifyList {
  public:
    struct Entry {
        uintptr_t timerId = 0;
        MNotifyWnd* popup = nullptr;
    };
    // Opens the chat window of a Jabber ID (the application's OpenChatWindow)
    // and returns it, or null.
    using ChatOpener = std::function<MWndHandler*(const std::string& jid)>;

    // One per process: the timer routine finds it through Instance().
    MNotifyList(MWndHandler* mainFrame, ModuleHandle instance, MWndGroup* group);
    ~MNotifyList();
    MNotifyList(const MNotifyList&) = delete;
    MNotifyList& operator=(const MNotifyList&) = delete;
    static MNotifyList* Instance();

    void SetChatOpener(ChatOpener opener);

    // Any thread: sends MSG_SHOWNOTICE to the main frame with a NoticeRecord
    // and waits until the frame has handled it. Nothing posts notices while
    // pop-ups are off, and the frame then takes the message without acting.
    void PostNotice(const std::string& title, const std::string& text);
    // What the main frame is to do with MSG_SHOWNOTICE once pop-ups are on:
    // takes the record, frees it and shows the notice. Returns 1.
    intptr_t HandleShowNotice(intptr_t lParam);
    // User-interface thread. Writes the text into the pop-up's viewer as
    // text (line breaks kept) and asks the frame for a timer of its own.
    void ShowNotice(const std::string& title, const std::string& text);
    // For the main frame's command 10 and IDCANCEL once pop-ups are on (the
    // frame ignores both today): act on the newest pop-up.
    void ChatWithLatest();
    void CloseLatest();

    // A copy of the entries, oldest first; closed pop-ups keep their entries.
    std::vector<Entry> Entries() const;
    MWndHandler* MainFrame() const { return mainFrame; }
    void OpenChat(const std::string& jid);
    // The pop-up's close: kills every timer it owns.
    void KillTimersOf(MNotifyWnd* popup);
    // The timer routine: closes the pop-ups of the timer that fired.
    void OnTimer(uintptr_t timerId);

  private:
    MWndHandler* mainFrame;
    ModuleHandle instance;
    MWndGroup* group;
    ChatOpener chatOpener;
    mutable std::mutex lock;
    std::vector<Entry> timers;
    // Closed pop-ups are not freed while the list lives (their entries
    // stay); the list frees them all at its end.
    std::vector<MNotifyWnd*> owned;
};
