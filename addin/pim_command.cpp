#include "addin/pim_command.h"

#include "addin/contact_chat.h"
#include "platform/window/window.h"

namespace {

int show(const char16_t* text) {
    return msgbox_show(nullptr, text, kAddinCaption, MB_OKCANCEL);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
CePimCommand(WindowHandle, int, unsigned int count, const contact_id* items, void*) {
    contacts_open_status opened = contacts_open_status::ok;
    contacts_store store = contacts_store_open(&opened);
    if (opened != contacts_open_status::ok) {
        // Each failure to reach the store is told twice, first what failed.
        show(opened == contacts_open_status::no_device
                 ? u"CoInitializeEx Failed. Please reinstall POOM."
                 : u"POOM Login Failed. Please reinstall POOM.");
        contacts_store_close(store);
        return show(u"Unable to launch Palavero");
    }
    // Only the first selected contact is used; one that is gone or cannot
    // be read ends the command without a word.
    if (count > 0 && items) {
        contact_read card = contacts_store_read(store, items[0]);
        if (card.status == contact_read_status::ok && !card.cards.cards.empty())
            StartChatWithContact(card.cards.cards.front());
    }
    contacts_store_close(store);
    return 0;
}
