#pragma once
// What a chat pane needs of the session: one send. The application hands
// each pane the session's implementation; tests hand it a recorder.

#include <string>

class MChatSender {
  public:
    virtual ~MChatSender() = default;
    // 0 sent, 1 queued until the next login, negative: not sent.
    [[nodiscard]] virtual int SendChatMessage(const std::string& to, const std::string& subject,
                                              const std::string& body) = 0;
};
