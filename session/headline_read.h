// Headline messages (news items that services push to the user): the record
// the headlines pane keeps, and how one is read from a received message.
#pragma once

#include <functional>
#include <string>

#include "protocol/stanza.h"

struct MHeadline {
    std::string source;  // the sender's name in the roster, or its bare Jabber ID
    std::string subject; // as received: shown as text
    std::string body;    // as received: shown through the network sanitiser
    std::string url;     // the first out-of-band url, or empty
};

// The sender's name in the roster for a bare Jabber ID, or "" when it has none.
using HeadlineNameLookup = std::function<std::string(const std::string& bareJid)>;

// The record of a received headline message. Without a lookup (or when it
// knows no name) the source is the sender without its resource.
MHeadline ReadHeadline(stanza message, const HeadlineNameLookup& displayName = {});
