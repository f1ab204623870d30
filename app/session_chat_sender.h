#pragma once
// The chat panes send through the session: this adapter is the one sender
// the application hands to every pane it opens.

#include <string>

#include "chat/chat_sender.h"

class MJabberSession;

class MSessionChatSender : public MChatSender {
  public:
    explicit MSessionChatSender(MJabberSession* session) : session(session) {}
    int SendChatMessage(const std::string& to, const std::string& subject,
                        const std::string& body) override;

  private:
    MJabberSession* session;
};
