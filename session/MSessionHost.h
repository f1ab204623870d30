#pragma once
#include <string>

class MEventDispatcher;
class MHtmlWnd;
class MSettings;

// What the session needs from the program around it. The application object
// implements it; the session's tests implement it with a real log pane and
// dispatcher of their own, so the session runs without the whole program.
class MSessionHost {
  public:
    virtual ~MSessionHost() = default;
    // The options (proxy, encryption, SASL, loginOnStartup, ...).
    virtual MSettings& Settings() = 0;
    // The pane that shows connection progress and errors; null before it exists.
    virtual MHtmlWnd* LogWindow() = 0;
    // Where the reader thread posts the session-started and -ended events.
    virtual MEventDispatcher* Dispatcher() = 0;
    // The user's current presence (text and show), sent after each roster result.
    virtual std::string StatusText() = 0;
    virtual std::string StatusShow() = 0;
};
