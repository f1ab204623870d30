// What the user sees and hears of the session. The session reports each
// event on its own thread; the presenter carries it to the user-interface
// thread once and there writes the log lines, opens and fills the chat
// pane, plays the sound, brings a pane forward or files a headline. The
// session's start and end are posted through the event dispatcher instead,
// without waiting.
#pragma once

#include <string>

#include "session/MSessionHost.h"

class MChatWnd;
class MEventDispatcher;
class MHtmlWnd;
class MJabberRoster;
class MSettings;

// The panes and options the presenter works with. The application object
// provides them; the session's tests provide real panes of their own.
class MSessionPanes {
  public:
    virtual ~MSessionPanes() = default;
    // The options; written here only on the user-interface thread.
    virtual MSettings& Settings() = 0;
    // The pane that shows connection progress and errors; null before it exists.
    virtual MHtmlWnd* LogWindow() = 0;
    // Where the session's start and end are posted; null: nowhere.
    virtual MEventDispatcher* Dispatcher() = 0;
    // The user's current presence (text and show). Any thread.
    virtual std::string StatusText() = 0;
    virtual std::string StatusShow() = 0;
    // The roster model; null before it exists.
    virtual MJabberRoster* Roster() { return nullptr; }
    // User-interface thread. The chat pane named with this full Jabber ID
    // (case-insensitive), made when there is none yet; null when it cannot
    // be made.
    virtual MChatWnd* OpenChatWindow(const std::string& /*fullJid*/) { return nullptr; }
    // The chat pane named exactly this full Jabber ID, or null; never makes one.
    virtual MChatWnd* FindChatWindow(const std::string& /*fullJid*/) { return nullptr; }
    // A headline for the headlines pane. Texts are as received.
    virtual void AddHeadline(const std::string& /*source*/, const std::string& /*subject*/,
                             const std::string& /*body*/, const std::string& /*url*/) {}
};

class MSessionPresenter : public MSessionHost {
  public:
    explicit MSessionPresenter(MSessionPanes& panes) : panes(panes) {}

    // Read on the user-interface thread, where the options are written.
    MConnectionSettings ConnectionSettings() override;
    MJabberRoster* Roster() override { return panes.Roster(); }
    std::string StatusText() override { return panes.StatusText(); }
    std::string StatusShow() override { return panes.StatusShow(); }
    void Report(const SessionEvent& event) override;

  private:
    // On the user-interface thread.
    void Show(const SessionEvent& event);
    void ShowLoginRefused(const LoginRefused& refusal);
    void ShowChat(const IncomingChat& chat);
    void ShowPresence(const PresenceChange& change);

    MSessionPanes& panes;
};

// Whether an event changes anything the user sees or hears; the others
// are not carried to the user-interface thread at all.
bool IsShown(const SessionEvent& event);
