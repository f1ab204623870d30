#pragma once
// Starting a chat with a contact: the one flow behind the contacts command
// and palavero-contact. The program is started as `palavero -cw JID` (the
// Jabber ID one argument, never through a shell); a running client gets the
// request through the program's single-instance hand-over.

#include <string>
#include <vector>

#include "platform/core/vcard.h"

inline constexpr char16_t kAddinCaption[] = u"Palavero";
inline constexpr char16_t kNoChatAddressText[] =
    u"Unable to message contact. The Email3 field must contain a valid Jabber ID for the "
    u"contact.";

enum class ContactChat {
    Started,
    NoAddress,      // shown: neither Email3 nor an xmpp address
    InvalidAddress, // shown: the address is no usable Jabber ID
    NotStarted,     // the program could not be started
};

// Reads the card's chat address, checks it and starts the program. The two
// refusals are told in the Email3 message box (no owner, OK and Cancel);
// a program that does not start is left to the caller to tell.
ContactChat StartChatWithContact(const vcard& card, std::string* address = nullptr);

// The arguments the program is started with for a Jabber ID.
std::vector<std::string> ChatProgramArguments(const std::string& address);
