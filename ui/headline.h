// Headline messages (news items that services push to the user): the record
// the headlines pane keeps, how one is read from a received message, and the
// HTML pieces of the pane's pages. Window-free.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// The link target of the source at `position` in the pane's order.
std::string HeadlineSourcePage(size_t position);

// The navigation line written at the top and bottom of every page.
extern const char* const kHeadlineNavigation;

// The page pieces. Names, subjects and urls are written as text; a url
// becomes a link only when it is a web address, and is otherwise shown.
std::string HeadlineSourceLinkPiece(size_t position, const std::string& sourceName);
std::vector<std::string> HeadlineItemPieces(const MHeadline& item);
