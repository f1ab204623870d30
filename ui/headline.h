// The HTML pieces of the headlines pane's pages. Window-free; the record
// itself, and how one is read from a received message, are the session's.
#pragma once

#include <string>
#include <vector>

#include "session/headline_read.h"

// The link target of the source at `position` in the pane's order.
std::string HeadlineSourcePage(size_t position);

// The navigation line written at the top and bottom of every page.
extern const char* const kHeadlineNavigation;

// The page pieces. Names, subjects and urls are written as text; a url
// becomes a link only when it is a web address, and is otherwise shown.
std::string HeadlineSourceLinkPiece(size_t position, const std::string& sourceName);
std::vector<std::string> HeadlineItemPieces(const MHeadline& item);
