// Addresses that arrive from other people (a headline's url, a link in a
// message) are opened in the desktop's web browser only when they are plain
// web addresses; anything else is shown to the user as text.
#pragma once

#include <string>
#include <string_view>

// An http or https address with a host, free of white space, control
// characters, quotes, angle brackets, backslashes and backquotes, so it can neither
// reach a local file or another handler nor break out of an attribute.
bool IsWebAddress(std::string_view url);

// The program that opens web addresses: $PALAVERO_URL_OPENER when set and
// not empty, otherwise "xdg-open".
std::string WebOpenerProgram();

// Starts the opener with the address as its only argument (no shell, no
// wait). Refuses anything IsWebAddress refuses; false also when the opener
// could not be started.
bool OpenWebAddress(const std::string& url);
