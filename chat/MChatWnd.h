#pragma once
// The conversation pane for one peer: the viewer with the conversation, a
// three-line edit box and the buttons "Send", "Clear" and "Close". Lines are
// written as ChatLine values, so names and bodies from the network are never
// taken for markup; each line reaches the viewer in one call on the
// user-interface thread, and the conversation log in one append.

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "chat/chat_line.h"
#include "chat/chat_sender.h"
#include "ui/MHtmlWnd.h"

// Who the pane talks to, as the roster had it when the pane was opened.
struct MChatPeer {
    std::string jid;      // bare JID
    std::string nickname; // the bare JID when the roster does not know it
    std::string service;  // the resource to send to; "" for the bare JID
};

inline constexpr const char16_t* kChatWndClass = u"CHATWNDCLASS";

// Posted to a chat pane whose edit box had text cut at the limit, so the
// user is told outside the edit control's own change notice.
inline constexpr uint32_t MSG_TEXTCUT = WM_USER + 20002;

// What the pane says when the edit box had to cut text.
inline constexpr const char16_t* kTextCutNotice =
    u"The text was cut: one message holds at most 1,023 characters.";

class MChatWnd : public MHtmlWnd {
  public:
    // Control ids and the commands the pane answers.
    enum : int {
        kEditId = 102,
        kClearId = 103,
        kSendId = 104,
        kCloseId = 105,
        kQuickPhraseCommand = 40157,
        // What one message holds, in UTF-16 units. The edit box never holds
        // more: typing or pasting beyond it cuts what came in last, and the
        // pane says so, so what the box shows is exactly what is sent.
        kEditMaxChars = 1023,
    };

    MChatWnd(const MChatPeer& peer, const std::string& ownName, const std::string& thread,
             const char16_t* windowName, ModuleHandle instance, const char16_t* className,
             MWndGroup* group, const std::string& fontFace, int fontSize);
    ~MChatWnd() override;

    void Create(MWndHandler* parent, int iconId, int menuId) override;
    void Show() override;
    void BringToFront() override;
    void Clear() override;
    void Layout() override;
    intptr_t HandleMessage(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override;
    // Answers only names of the emoticon table, at 19 x 19.
    void OnInlineImage(WindowHandle viewer, const char* target, uint32_t cookie) override;

    // Any thread. Writes the line's pieces (emoticons substituted, each in
    // the pane's font) to the viewer and, when logging is on, to the log;
    // then marks the end of the source.
    void AppendLine(const ChatLine& line);
    // Any thread. One piece of text from outside (sanitised), without the
    // end of the source.
    void AppendText(const std::string& text);
    void EndOfText();
    // The "Chat with" block.
    void WriteHeader();
    // Any thread: an incoming message from `fromJid` (full JID), shown under
    // the roster nickname (empty: the user part of the JID), with the time
    // it arrived (0: now) when timestamps are on. An empty body shows nothing.
    void AppendIncoming(const std::string& fromJid, const std::string& nickname,
                        const std::string& body, std::time_t arrived = 0);
    // Any thread: "is online." / "is offline." for a roster contact.
    void AppendPresence(bool online, const std::string& nickname, const std::string& bareJid);
    // Any thread.
    void SetThread(const std::string& thread);
    std::string Thread() const;
    // Sends the edit box's text to the peer and shows the own line ("[q]"
    // when queued). "Send" and Ctrl+Return (kept out of the text) call it.
    // When the sender refuses it, the text stays in the edit box and a box
    // says "The message could not be sent."
    void SendTyped();

    // Set by the application: the session to send through, and whether own
    // and incoming lines carry the time.
    void SetSender(MChatSender* sender) { this->sender = sender; }
    void SetAddTimestamp(bool on) { addTimestamp = on; }
    // Called after "Close" has closed the pane (the roster lists it no more).
    void SetCloseHandler(std::function<void(MChatWnd*)> handler) { onClose = std::move(handler); }
    // Called once the pane has come to the front: the user has it before them.
    void SetFrontHandler(std::function<void(MChatWnd*)> handler) { onFront = std::move(handler); }

    const MChatPeer& Peer() const { return peer; }
    const std::string& OwnName() const { return ownName; }
    // peer's jid, or jid/service when the peer has a service.
    std::string Recipient() const;
    WindowHandle EditBox() const { return editBox; }
    WindowHandle SendButton() const { return sendButton; }

  protected:
    void Place(const Rect& parentClient) override;

  private:
    bool returnWithControl = false; // Return went down with Control held
    // Cuts the edit box's text to the limit, taking off what was typed or
    // pasted last (just before the caret), and tells the user once per
    // overflow; true when something was cut.
    bool KeepEditWithinLimit();
    void NoteTextCut();
    bool cutNoted = false; // told already, until the text is below the limit again
    void WritePieces(const std::vector<std::string>& pieces, bool endOfSource);
    void AppendQuickPhrase();
    void FocusEdit(int caret);
    static intptr_t EditProc(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                             intptr_t lParam);

    WindowHandle editBox = nullptr;
    WindowHandle sendButton = nullptr;
    WindowHandle clearButton = nullptr;
    WindowHandle closeButton = nullptr;
    MChatPeer peer;
    std::string ownName;
    mutable std::mutex threadLock; // the reader thread sets it while the pane runs
    std::string thread;
    MChatSender* sender = nullptr;
    std::atomic<bool> addTimestamp{false};
    std::function<void(MChatWnd*)> onClose;
    std::function<void(MChatWnd*)> onFront;
};

// Shows that a new conversation log cannot be written, in a message box
// titled "Error".
void ReportLogFileError(int error);
