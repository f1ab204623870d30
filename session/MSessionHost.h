// What the session needs from the program around it: the connection
// options, the roster model, the user's status, and one place to report
// what happened. The session includes nothing of the program's windows.
#pragma once

#include <cstdint>
#include <string>

#include "session/session_events.h"

class MJabberRoster;

// The options one login connects with, read once at its start.
struct MConnectionSettings {
    bool enableProxy = false;
    std::string proxyServer;
    std::uint16_t proxyPort = 1080;
    std::string proxyUserName;
    std::string proxyPassword;
    bool encryptSessions = false;
    bool useSasl = false;
};

class MSessionHost {
  public:
    virtual ~MSessionHost() = default;
    // A copy of the connection options as they stand now. Any thread.
    virtual MConnectionSettings ConnectionSettings() = 0;
    // The roster model that roster results, pushes and presence update;
    // null when there is none. It outlives the session.
    virtual MJabberRoster* Roster() = 0;
    // The user's current presence (text and show), sent after each roster.
    virtual std::string StatusText() = 0;
    virtual std::string StatusShow() = 0;
    // Something happened. Called on the thread where it happened; returns
    // once the program has taken it in (a refused login's message box is
    // closed, a chat line is on the screen), so events are seen in order.
    virtual void Report(const SessionEvent& event) = 0;
};
