/*
 * Runs the echo contact on one connection from the protocol library. The constructor stores `this`
 * as the connection's user data, so the static OnState and OnPacket callbacks can reach the bot
 * while conn_poll runs on the calling thread. Connect first polls until OnState marks the stream
 * open, then sends the login and polls until Handle matches the reply's id and sets loginResult_.
 * After an accepted login, Handle returns each subscription request and asks back, and Answer
 * echoes chat messages to their sender.
 */
#include "tools/echo/echo_bot.h"

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

const char* TextOrEmpty(const char* text) {
    return text ? text : "";
}

} // namespace

MEchoBot::MEchoBot(std::string jidText, std::string password) : password_(std::move(password)) {
    c_ = conn_create(nullptr, jidText.c_str(), password_.c_str(), 0, -1, 0);
    // When the ID is refused, c_ stays null and error_ is set. Connect and Run then return false,
    // and Disconnect does nothing.
    if (!c_) {
        error_ = "not a valid Jabber ID: " + jidText;
        return;
    }
    conn_set_user_data(c_, this);
    conn_on_state(c_, &MEchoBot::OnState);
    conn_on_packet(c_, &MEchoBot::OnPacket);
}

MEchoBot::~MEchoBot() {
    if (c_)
        conn_free(c_);
    // The password stays in this process no longer than the bot.
    password_.assign(password_.size(), '\0');
}

void MEchoBot::OnState(conn c, int state) {
    auto* self = static_cast<MEchoBot*>(conn_user_data(c));
    if (state == CONN_STREAM_OPEN)
        self->streamOpen_ = true;
}

void MEchoBot::OnPacket(conn c, stanza s) {
    static_cast<MEchoBot*>(conn_user_data(c))->Handle(s);
    // The node is dropped once Handle returns, so neither Handle nor Answer may keep `s`.
    xmlnode_drop(s->node);
}

bool MEchoBot::Connect(int timeoutMs) {
    if (!c_)
        return false;
    // One deadline covers both waits. With 15000 ms and a stream that opens after 4 s, the login
    // has 11 s left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    conn_open(c_);
    if (conn_socket(c_) < 0) {
        error_ = "cannot reach the server";
        return false;
    }
    while (!streamOpen_ && conn_state(c_) != CONN_CLOSED && Clock::now() < deadline)
        conn_poll(c_, 100000);
    if (!streamOpen_) {
        error_ = "the server did not open the stream";
        return false;
    }
    loginId_ = TextOrEmpty(conn_send_login(c_));
    while (loginResult_ == 0 && conn_state(c_) != CONN_CLOSED && Clock::now() < deadline)
        conn_poll(c_, 100000);
    // An error_ already set by Handle, holding the server's code and text, is kept over the
    // generic messages.
    if (loginResult_ != 1) {
        if (error_.empty())
            error_ = loginResult_ < 0 ? "the server refused the login"
                                      : "no answer to the login in time";
        return false;
    }
    conn_request_roster(c_);
    conn_send_presence(c_, STYPE_AVAILABLE, nullptr, "Answers every message", nullptr);
    return true;
}

bool MEchoBot::Run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        if (!c_ || conn_state(c_) == CONN_CLOSED) {
            error_ = "the server ended the stream";
            return false;
        }
        conn_poll(c_, 200000);
    }
    return true;
}

void MEchoBot::Disconnect() {
    if (!c_ || conn_state(c_) == CONN_CLOSED)
        return;
    conn_send_presence(c_, STYPE_UNAVAILABLE, nullptr, nullptr, nullptr);
    conn_send_text(c_, "</stream:stream>");
    conn_shutdown(c_);
}

void MEchoBot::Handle(stanza s) {
    stanza_classify(s);
    const int subtype = stanza_subtype(s);
    // Only the reply whose id equals the login request's id settles the login, and only while the
    // result is still pending.
    if (s->kind == SKIND_IQ && !loginId_.empty() && loginResult_ == 0 &&
        loginId_ == TextOrEmpty(xmlnode_attr(s->node, "id"))) {
        if (subtype == STYPE_RESULT) {
            loginResult_ = 1;
        } else {
            loginResult_ = -1;
            const stanza_error_info e = stanza_error(s);
            error_ = "the server refused the login (" + std::to_string(e.code) + " " + e.text + ")";
        }
        return;
    }
    // Until the login is accepted, every other stanza is ignored.
    if (loginResult_ != 1)
        return;
    const char* from = stanza_from(s);
    if (!*from)
        return;
    if (s->kind == SKIND_SUBSCRIPTION && subtype == STYPE_SUBSCRIBE) {
        // Whoever adds the echo contact sees it online, and it sees them.
        conn_send_presence(c_, STYPE_SUBSCRIBED, from, nullptr, nullptr);
        conn_send_presence(c_, STYPE_SUBSCRIBE, from, nullptr, nullptr);
        return;
    }
    if (s->kind == SKIND_MESSAGE)
        Answer(s);
}

void MEchoBot::Answer(stanza s) {
    // Errors, group chats and headlines are not conversations: answering
    // them could start a loop with another bot or a room. Only people (an
    // address with a user part) get an answer, not the server itself.
    if (stanza_subtype(s) != STYPE_CHAT || !std::strchr(stanza_from(s), '@'))
        return;
    const char* body = stanza_body(s);
    if (!*body)
        return;
    // The reply keeps the type "chat" only when the attribute says exactly that; any other value,
    // or none, is answered as "normal".
    const bool chat = std::strcmp(TextOrEmpty(xmlnode_attr(s->node, "type")), "chat") == 0;
    xmlnode reply =
        build_message(chat ? "chat" : "normal", stanza_from(s), nullptr, body, stanza_thread(s));
    // The counter counts only sends that did not report CONN_SEND_FAILED.
    if (conn_send_node(c_, reply) != CONN_SEND_FAILED)
        ++answered_;
    xmlnode_drop(reply);
}
