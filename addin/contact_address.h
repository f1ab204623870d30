#pragma once
// Which Jabber ID a contact card offers for a chat. The address book of the
// handheld kept it in the third e-mail field ("Email3"); a card written on
// the desktop may name it as an instant-messaging address instead.

#include <string>
#include <string_view>

#include "platform/core/vcard.h"

// The third EMAIL of the card, in the order written, without surrounding
// blanks; when there is none (or it is empty), the preferred IMPP entry of
// the xmpp scheme (TYPE=pref or the lowest PREF, else the first). "" when
// the card offers neither.
std::string ContactChatAddress(const vcard& card);

// The address of an xmpp URI ("xmpp:alice@example.org?message",
// "xmpp://me@host/alice@example.org"), percent-decoded; "" for another
// scheme or an empty path.
std::string XmppUriAddress(std::string_view uri);
