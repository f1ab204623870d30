#pragma once
#include <string>

class MChatWnd;
class MEventDispatcher;
class MHtmlWnd;
class MJabberRoster;
class MSettings;

// What the session needs from the program around it. The application object
// implements it; the session's tests implement it with real panes, a real
// roster model and a dispatcher of their own, so the session runs without the
// whole program.
//
// The session calls everything below from its reader thread as well as from
// the user-interface thread; the operations that touch windows get there by
// sending to the window's own thread and waiting.
class MSessionHost {
  public:
    virtual ~MSessionHost() = default;
    // The options (proxy, encryption, SASL, loginOnStartup, sounds, ...).
    virtual MSettings& Settings() = 0;
    // The pane that shows connection progress and errors; null before it exists.
    virtual MHtmlWnd* LogWindow() = 0;
    // Where the reader thread posts the session-started and -ended events.
    virtual MEventDispatcher* Dispatcher() = 0;
    // The user's current presence (text and show), sent after each roster result.
    virtual std::string StatusText() = 0;
    virtual std::string StatusShow() = 0;

    // The operations below answer "none" until the program provides them, so
    // a host without those panes still runs the login; the session then
    // drops what it cannot show.
    //
    // The roster model that roster results, pushes and presence update; null
    // before it exists.
    virtual MJabberRoster* Roster() { return nullptr; }
    // The chat pane named with this full Jabber ID (case-insensitive), made on
    // the user-interface thread when there is none yet (listed under "Active
    // Chats", with the new-window sound). Null when it cannot be made.
    virtual MChatWnd* OpenChatWindow(const std::string& /*fullJid*/) { return nullptr; }
    // The chat pane named exactly this full Jabber ID (case-insensitive), or
    // null; never makes one.
    virtual MChatWnd* FindChatWindow(const std::string& /*fullJid*/) { return nullptr; }
    // A headline for the headlines pane, filed under `source` (the sender's
    // roster nickname, else its bare Jabber ID). Texts are as received: the
    // pane escapes them.
    virtual void AddHeadline(const std::string& /*source*/, const std::string& /*subject*/,
                             const std::string& /*body*/, const std::string& /*url*/) {}
};
