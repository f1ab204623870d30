#pragma once
// The one application object: it loads the service plug-ins, creates the
// session from the native account, runs the start-up sequence that creates
// every window, and carries what the menu commands and the other parts call:
// log on and off, set the status, open a chat window, apply the stored
// fonts, and the thread that keeps the connection up.
//
// Promises:
// - StartUp makes the frame, then the headlines, roster, log and login panes
//   in that order, runs the wizard while "SetupWizard" is missing or 0, then
//   the bounded version check. A command line that arrives before the frame
//   exists is kept and read at the end of StartUp.
// - One log-on at a time: the keep-connected thread waits for the lock; the
//   user-interface thread waits while serving messages.
// - The keep-connected thread, while automatic login is on, logs on at once
//   and again every 20 s while the connection is down; ending it from the
//   user-interface thread serves messages until it has left.
// - A session-started event shows online at once; the keep-connected thread
//   has the user-interface thread show the state as it is then, so a late
//   update cannot undo a newer one.
// - Only panes of class "CHATWNDCLASS" count as chats, and only
//   CreateChatWindow makes them. A connection lost without automatic login
//   clears the roster pane first (closing the listed chats), then the model.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/unread_chats.h"
#include "app/event_dispatcher.h"
#include "app/session_presenter.h"
#include "platform/window/window.h"
#include "session/peer_answers.h"
#include "ui/MHeadlineWnd.h"

class MChatWnd;
class MDesktopNotifier;
class MFrameTray;
class MJabberRoster;
class MJabberService;
class MJabberSession;
class MRosterWnd;
class MSessionChatSender;
class MLogWnd;
class MLoginWnd;
class MMainFrame;
class MSettings;
class MWndGroup;
class MWndHandler;

// The window class of chat panes.
inline constexpr char16_t kChatWindowClass[] = u"CHATWNDCLASS";

class MJabberApp : public MEventListener, public MSessionPanes {
  public:
    // Loads the plug-ins and makes the session; the settings outlive the
    // application. Needs the window layer initialised (it reads the screen's
    // work area).
    explicit MJabberApp(MSettings& settings);
    ~MJabberApp() override;
    MJabberApp(const MJabberApp&) = delete;
    MJabberApp& operator=(const MJabberApp&) = delete;

    // Creates the windows in their order, starts the keep-connected thread and
    // acts on the command line. User-interface thread. Returns 1.
    int StartUp(ModuleHandle instance, const std::string& commandLine);

    // -1 when no native account is loaded or the login failed, else 0.
    int LogOn();
    int LogOff();
    // One of the five status commands; any other id means "Available".
    void SetStatus(uint32_t commandId);
    // The chat window named with the Jabber ID, created on the user-interface
    // thread when there is none yet (listed under "Active Chats", with its
    // header and the new-window sound). Any thread: from another thread it
    // costs one crossing to the user-interface thread. Null when it cannot
    // be made.
    MChatWnd* OpenChatWindow(const std::u16string& jid);
    // The chat pane named with the Jabber ID (ignoring case), or null.
    MChatWnd* FindChatWindow(const std::u16string& jid) const;
    // Creates the chat pane of a Jabber ID as message 101 asks (user-interface
    // thread): the peer as the roster knows it, the session as its sender.
    MChatWnd* CreateChatWindow(const std::u16string& jid);
    // The add-user dialog over the roster pane (user-interface thread).
    void RunAddUser();
    // "Log Messages": starts a new conversation log or stops the current one;
    // true when logging is on afterwards.
    bool ToggleMessageLog();
    // Opens the chat of every `cw` option. Returns 1.
    int ParseCommandLine(const std::string& text);
    // A later start's command line (any thread): the frame comes forward and
    // reads it on its own thread, as WM_COPYDATA; returns once it has.
    void ReceiveCommandLine(const char* text);
    void ApplyFonts();
    // The session started or ended (messages 20132 and 20133).
    int OnSessionStateChanged();
    int OnEvent(MEvent* event) override;
    // The service setup dialog, then back to the login pane's caller.
    void RunServiceSetup();
    // The wizard from the menu, then a log-off and log-on with its accounts.
    void RunSetupWizardAgain();
    void RunFontsDialog();
    // Whether a command line's chat address is a Jabber ID a chat may open.
    static bool IsChatJid(const std::string& text);

    // What the session's presenter writes to.
    MSettings& Settings() override { return settings; }
    MHtmlWnd* LogWindow() override;
    MEventDispatcher* Dispatcher() override { return ownDispatcher.get(); }
    std::string StatusText() override;
    std::string StatusShow() override;
    MJabberRoster* Roster() override { return roster.get(); }
    MChatWnd* OpenChatWindow(const std::string& fullJid) override;
    MChatWnd* FindChatWindow(const std::string& fullJid) override;
    void AddHeadline(const std::string& source, const std::string& subject, const std::string& body,
                     const std::string& url) override;
    std::vector<std::string> ChatWindowNames() override;
    void AnswerSubscription(const std::string& jid, bool allow) override;
    void AccountCreated(const std::string& userName, const std::string& serverText) override;
    MServiceCredentials CredentialsFor(const std::string& serviceType) override;
    bool AnswerVoiceCall(const std::string& fullJid) override;
    void StartVoiceCall(const std::string& jid, const std::string& address) override;
    // A line the user may not have seen: marked unread, and told through the
    // desktop's notifications when the switch is on.
    void ChatLineShown(MChatWnd& pane, const IncomingChat& chat, bool inFront) override;

    // Where the user left the frame is where it opens next time: kept as
    // the frame closes, or at exit.
    void SaveFramePlacement();
    // The frame was activated: the pane in front counts as read.
    void FrameActivated();
    // The frame's close button: hides the frame while the tray can bring it
    // back; false when there is no tray and the frame closes as before.
    bool HideFrameToTray();
    // A click on the tray icon: shows a hidden frame, hides a shown one.
    void ToggleFrame();
    // Brings this conversation's pane and the frame forward (a notification
    // was clicked).
    void ShowConversation(const std::string& windowName);
    // The tray icon, or null when the desktop has no tray.
    TrayHandle Tray() const;
    const MUnreadChats& Unread() const { return unread; }

    MJabberService* NativeAccount() const;
    // Whether the native account names a server and a user to log in as.
    bool HasAccount() const;
    MJabberSession* Session() const { return session.get(); }
    MMainFrame* MainFrame() const { return mainFrame; }
    MWndGroup* Group() const { return group.get(); }
    MLogWnd* LogWnd() const { return logWindow; }
    MLoginWnd* LoginWindow() const { return loginWindow; }
    MRosterWnd* RosterWindow() const { return rosterWindow; }
    // The headlines pane joins with its own work; null until then.
    MWndHandler* HeadlinesWindow() const { return headlinesWindow; }
    ModuleHandle Instance() const { return instance; }

    const std::string& Version() const { return version; }
    const std::string& RequestTag() const { return requestTag; }
    int DisplayStripHeight() const { return displayStripHeight; }

    // Windows made on the user-interface thread live as long as the
    // application; it keeps them.
    MWndHandler* Adopt(std::unique_ptr<MWndHandler> window);

    // Ends the keep-connected thread (at exit; waits for a log-on under way).
    void StopKeepConnected();

  private:
    // Puts the frame where it was last time, or at a desktop size in the
    // middle of the screen.
    void PlaceMainFrame();
    // The unread marks on the title, the "Active Chats" items and the tray.
    void ShowUnread(const std::u16string& changedPane);
    void ShowTray();
    void MarkRead(MChatWnd* pane);
    void KeepConnected();
    // Sleeps, or returns early (true) when the application is ending.
    bool WaitOrStop(int milliseconds);
    void SetIndicators(int state, bool encrypted);
    // The indicators as the session stands now (any thread).
    void ShowSessionState();

    MSettings& settings;
    ModuleHandle instance = nullptr;
    std::unique_ptr<MEventDispatcher> ownDispatcher;
    // Turns what the session reports into panes, sounds and log lines.
    MSessionPresenter presenter{*this};
    std::unique_ptr<MJabberSession> session;
    std::unique_ptr<MSessionChatSender> chatSender;
    // Outlives every window: the roster pane detaches itself from it on close.
    std::unique_ptr<MJabberRoster> roster;

    // The account (user "@" server text) the server has made in this run:
    // the plug-in's "create" choice is not acted on again for it, so a
    // reconnect logs in rather than asks for the same account once more.
    std::mutex createdLock;
    std::string createdAccount;

    mutable std::mutex statusLock; // the reader thread reads the status
    std::string statusText = "Available";
    std::string statusShow = "chat";
    const std::string version = kProgramVersion; // what peers asking are told too
    const std::string requestTag = "x";
    int displayStripHeight = 50;

    std::unique_ptr<MWndGroup> group;
    MMainFrame* mainFrame = nullptr;
    MHeadlineWnd* headlinesWindow = nullptr;
    // Later starts' command lines, read on the instance's own thread.
    std::mutex commandLineLock;
    WindowHandle frameForCommandLines = nullptr;
    std::vector<std::string> pendingCommandLines;
    MRosterWnd* rosterWindow = nullptr;
    MLogWnd* logWindow = nullptr;
    MLoginWnd* loginWindow = nullptr;
    std::vector<std::unique_ptr<MWndHandler>> windows;

    // The desktop's side: made on the user-interface thread at start-up.
    std::unique_ptr<MDesktopNotifier> notifier;
    std::unique_ptr<MFrameTray> tray;
    MUnreadChats unread;
    std::u16string frameTitle;
    std::atomic<uint32_t> statusCommand{0};
    std::atomic<int> connectionState{0}; // the keep-connected thread sets it

    // One log-on at a time: the user's and the keep-connected thread's.
    std::mutex logOnLock;
    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::thread keepConnected;
    std::atomic<bool> keepConnectedDone{false};
    std::atomic<int> eventsInFlight{0};
};

// The process's application object while it exists, else null.
MJabberApp* JabberApp();
