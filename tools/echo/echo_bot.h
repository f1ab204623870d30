#pragma once
// The echo contact: a Jabber account that answers every message with the
// same text. The embedded server of the first run adds it to the user's
// roster so a newcomer has someone to talk to; tests use it as a peer that
// always answers.
//
// It answers chats and normal messages from users with the same text and
// type, leaves errors, headlines and group chats alone, and accepts
// subscriptions and asks back.
//
// One thread runs it: Connect, then Run until the stop flag is set or the
// stream ends. Built on the protocol library alone.

#include <atomic>
#include <string>

#include "protocol/conn.h"

class MEchoBot {
  public:
    // `jidText` as the connection takes it: "echo@host:port/resource".
    MEchoBot(std::string jidText, std::string password);
    ~MEchoBot();
    MEchoBot(const MEchoBot&) = delete;
    MEchoBot& operator=(const MEchoBot&) = delete;

    // Opens the stream and logs in, waiting at most `timeoutMs`. On success
    // the bot is online (roster asked for, presence sent); otherwise Error()
    // says why.
    bool Connect(int timeoutMs);
    // Answers messages and subscription requests until `stop` is set (checked
    // at least every 200 ms) or the server ends the stream. False when the
    // stream ended on its own.
    bool Run(const std::atomic<bool>& stop);
    // Says goodbye (unavailable presence) and closes the stream.
    void Disconnect();

    const std::string& Error() const { return error_; }
    long Answered() const { return answered_; }

  private:
    static void OnState(conn c, int state);
    static void OnPacket(conn c, stanza s);
    void Handle(stanza s);
    void Answer(stanza s);

    conn c_ = nullptr;
    std::string password_;
    std::string loginId_;
    std::string error_;
    bool streamOpen_ = false;
    int loginResult_ = 0; // 0 waiting, 1 accepted, -1 refused
    std::atomic<long> answered_{0};
};
