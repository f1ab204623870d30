#include "app/desktop/unread_chats.h"

#include "platform/core/wide_text.h"

namespace {

std::u16string counted(int count, const std::u16string& text) {
    if (count <= 0)
        return text;
    const std::string number = std::to_string(count);
    return u"(" + std::u16string(number.begin(), number.end()) + u") " + text;
}

} // namespace

void MUnreadChats::Add(const std::u16string& conversation) {
    ++lines[wide_fold(conversation)];
}

bool MUnreadChats::Clear(const std::u16string& conversation) {
    return lines.erase(wide_fold(conversation)) > 0;
}

int MUnreadChats::LinesOf(const std::u16string& conversation) const {
    const auto it = lines.find(wide_fold(conversation));
    return it == lines.end() ? 0 : it->second;
}

std::u16string UnreadFrameTitle(const std::u16string& title, int conversations) {
    return counted(conversations, title);
}

std::u16string UnreadChatItemText(const std::u16string& name, int lines) {
    return counted(lines, name);
}
