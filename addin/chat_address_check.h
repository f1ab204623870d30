#pragma once
// Whether a text taken from outside (a contact card, a command line) may be
// handed to the program as the Jabber ID of a chat: it must parse as one,
// and it must survive the trip through the program's command line, which
// carries it between double quotes in at most 1023 bytes.

#include <cstddef>
#include <string_view>

// 1023 bytes of forwarded command line, less `-cw ""`.
inline constexpr std::size_t kMaxChatAddressBytes = 1023 - 6;

// True for user@server or server with an optional resource. Refused: what
// the Jabber ID parser refuses, a port (a contact is not a connection), a
// double quote, a leading "-" (either would end the option early), control
// characters, and texts longer than kMaxChatAddressBytes.
bool ChatAddressUsable(std::string_view address);
