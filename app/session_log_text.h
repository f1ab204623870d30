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

// The question put to the user when someone outside the roster asks to see
// the user's presence. The address is shown as plain text.
std::string SubscriptionQuestionText(const std::string& jid);

// The log pane's lines for a chat line from a stranger who may not open
// another pane (the body escaped, its line breaks kept).
std::vector<std::string> StrangerLineWithoutPane(const IncomingChat& chat);

// The log pane's line when a log-on finds no server or user name set.
std::string NoAccountLogLine();
