// The log pane's words for what the session reports: the login's progress
// and failures, as HTML lines. Texts from the user or the network (server
// and proxy names) are escaped. Window-free.
#pragma once

#include <string>
#include <vector>

#include "session/session_events.h"

struct MLogLines {
    std::vector<std::string> lines; // each appended on its own
    bool endOfSource = false;       // the append is followed by the end of the source
};

// The lines for an event; none for events the log pane does not show.
MLogLines LogLinesFor(const SessionEvent& event);

// The message box text for a refused login or account.
const char* LoginRefusedBoxText(const LoginRefused& refusal);
