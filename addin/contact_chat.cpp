#include "addin/contact_chat.h"

#include "addin/chat_address_check.h"
#include "addin/contact_address.h"
#include "addin/program_path.h"
#include "platform/core/process.h"
#include "platform/window/window.h"

std::vector<std::string> ChatProgramArguments(const std::string& address) {
    // The program quotes a non-option argument when it rebuilds its command
    // line, so this reads as -cw "address" there.
    return {"-cw", address};
}

ContactChat StartChatWithContact(const vcard& card, std::string* addressOut) {
    std::string address = ContactChatAddress(card);
    if (addressOut)
        *addressOut = address;
    if (address.empty()) {
        msgbox_show(nullptr, kNoChatAddressText, kAddinCaption, MB_OKCANCEL);
        return ContactChat::NoAddress;
    }
    // The card comes from outside: what is not a Jabber ID never reaches
    // the program's command line.
    if (!ChatAddressUsable(address)) {
        msgbox_show(nullptr, kNoChatAddressText, kAddinCaption, MB_OKCANCEL);
        return ContactChat::InvalidAddress;
    }
    if (!process_start(PalaveroProgramPath(), ChatProgramArguments(address)))
        return ContactChat::NotStarted;
    return ContactChat::Started;
}
