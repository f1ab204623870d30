#pragma once
// A control channel for tests that drive the built program from another
// process: with PALAVERO_TEST_CONTROL naming a socket path (in a folder of
// the user's own that nobody else may enter), the program listens there on
// an AF_UNIX socket, serves only peers of its own user, and runs one command
// per connection on the user-interface thread, as the user would act:
//
//   roster              the tree, one "group<TAB>item" line per item
//   online JID          1 when the roster holds JID as available, else 0
//   connected           1 when the session is connected, else 0
//   say JID<TAB>TEXT    opens JID's chat, types TEXT and presses "Send"
//   chats               every chat pane: its name, then its text
//   headlines           the text of the headlines pane as it stands
//   menu ID             carries out the main menu's command ID
//   where roster JID    "left top right bottom" on the screen of JID's roster
//                       row (its group opened, scrolled into view), or "none"
//   where edit JID      the same for the edit box of JID's open chat pane
//   where link TEXT     the same for the headlines pane's link showing TEXT
//   log                 the text of the log pane as it stands
//   modal               the box or dialog that holds the program: its title,
//                       for a message box a tab and its text; or "none"
//   answer              presses the default button of that message box
//
// The channel listens from before the start-up's first box or dialog.
//
// A command line may hold 4 KiB and must arrive within 5 s. The listening
// thread waits with no time-out, so the channel wakes an idle program only
// when a test connects. Without the variable nothing listens. Builds with
// PALAVERO_TEST_CONTROL off (release packages) leave the channel out
// altogether.

#include <string>

class MJabberApp;

// Starts the channel when the environment asks for it; stops with the
// returned object's destruction. Never throws.
class MTestControl {
  public:
    explicit MTestControl(MJabberApp& app);
    ~MTestControl();
    MTestControl(const MTestControl&) = delete;
    MTestControl& operator=(const MTestControl&) = delete;

    // The answer to one command line (user-interface thread).
    static std::string Run(MJabberApp& app, const std::string& command);

  private:
    struct State;
    State* state = nullptr;
};
