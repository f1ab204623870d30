#pragma once
// A plain protocol client for the latency benchmark, on a reader thread of
// its own: logs in, announces itself, and hands every message with a body to
// a callback on that thread at once, so a round trip is timed where the
// bytes arrive rather than after a queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/conn.h"
#include "protocol/stanza.h"
#include "protocol/xmlnode.h"

class BenchClient {
  public:
    // from (full Jabber ID), body; on the reader thread.
    using OnMessage = std::function<void(const std::string&, const std::string&)>;

    BenchClient(const std::string& jidText, const char* password, OnMessage onMessage)
        : onMessage_(std::move(onMessage)) {
        c_ = conn_create(nullptr, jidText.c_str(), password, 0, -1, 0);
        conn_set_user_data(c_, this);
        conn_on_state(c_, [](conn c, int state) {
            if (state == CONN_STREAM_OPEN)
                conn_send_login(c);
        });
        conn_on_packet(c_, &BenchClient::OnPacket);
        conn_open(c_);
        thread_ = std::thread([this] {
            while (!stop_ && conn_socket(c_) >= 0)
                conn_poll(c_, 100000);
        });
    }
    ~BenchClient() {
        stop_ = true;
        conn_close_socket(c_);
        thread_.join();
        conn_free(c_);
    }
    BenchClient(const BenchClient&) = delete;
    BenchClient& operator=(const BenchClient&) = delete;

    // Whether the login was answered (and the presence sent) in time.
    bool WaitLoggedIn(int ms) {
        std::unique_lock<std::mutex> hold(lock_);
        return loggedInSignal_.wait_for(hold, std::chrono::milliseconds(ms),
                                        [&] { return loggedIn_; });
    }
    // Whether a result with this id came in time.
    bool WaitResult(const std::string& id, int ms) {
        std::unique_lock<std::mutex> hold(lock_);
        return loggedInSignal_.wait_for(hold, std::chrono::milliseconds(ms),
                                        [&] { return lastResultId_ == id; });
    }

    // Sends now, waiting while the server is slow to read: a flood must not
    // pile up in the connection's queue, which only a flush would empty.
    bool SendText(const std::string& text) {
        for (int tries = 0; tries < 3000; ++tries) {
            if (conn_try_send_text(c_, text.c_str()) == CONN_SENT)
                return true;
            if (conn_socket(c_) < 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool SendMessage(const std::string& to, const std::string& body) {
        return SendNode(build_message("chat", to.c_str(), nullptr, body.c_str(), nullptr));
    }
    bool SendPresence(const std::string& to, bool available, const std::string& status) {
        return SendNode(build_presence(available ? STYPE_AVAILABLE : STYPE_UNAVAILABLE, to.c_str(),
                                       status.c_str(), nullptr));
    }

  private:
    bool SendNode(xmlnode node) {
        char* text = node ? xmlnode_serialize(node) : nullptr;
        const bool sent = text && SendText(text);
        xmlnode_drop(node);
        return sent;
    }

    static void OnPacket(conn c, stanza s) {
        auto* self = static_cast<BenchClient*>(conn_user_data(c));
        const char* name = xmlnode_name(s->node);
        const int subtype = stanza_subtype(s);
        // A bounced message carries the original body: no answer.
        if (name && std::string(name) == "message" && subtype != STYPE_ERROR) {
            const char* body = stanza_body(s);
            const char* from = stanza_from(s);
            if (body && from && self->onMessage_)
                self->onMessage_(from, body);
        } else if (name && std::string(name) == "iq" && subtype == STYPE_RESULT) {
            const char* id = xmlnode_attr(s->node, "id");
            bool first = false;
            {
                std::lock_guard<std::mutex> hold(self->lock_);
                first = !self->loggedIn_;
                self->loggedIn_ = true;
                self->lastResultId_ = id ? id : "";
            }
            if (first) {
                xmlnode presence = build_presence(STYPE_AVAILABLE, nullptr, nullptr, nullptr);
                conn_send_node(c, presence);
                xmlnode_drop(presence);
            }
            self->loggedInSignal_.notify_all();
        }
        xmlnode_drop(s->node);
    }

    OnMessage onMessage_;
    conn c_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable loggedInSignal_;
    bool loggedIn_ = false;
    std::string lastResultId_;
    std::thread thread_;
};
