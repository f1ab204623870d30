// Which conversations hold lines the user has not seen yet, and how the
// desktop marks them: a count before the frame's title and before the
// conversation's item under "Active Chats".
#pragma once

#include <map>
#include <string>

class MUnreadChats {
  public:
    // Another unseen line in the conversation (its pane's name).
    void Add(const std::u16string& conversation);
    // The user has the conversation before them; true when it had unseen lines.
    bool Clear(const std::u16string& conversation);
    int LinesOf(const std::u16string& conversation) const;
    // How many conversations hold unseen lines.
    int Conversations() const { return int(lines.size()); }

  private:
    std::map<std::u16string, int> lines; // by the name folded to one case
};

// "(2) Palavero": the number of conversations waiting before the title;
// the title alone when none waits.
std::u16string UnreadFrameTitle(const std::u16string& title, int conversations);
// "(3) bob@example.org/Home": the unseen lines before the pane's name.
std::u16string UnreadChatItemText(const std::u16string& name, int lines);
