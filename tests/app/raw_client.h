#pragma once
// A plain protocol client for tests: logs in, announces itself, keeps every
// stanza it receives (serialized) and sends raw text, on a thread of its own.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/conn.h"
#include "protocol/stanza.h"
#include "protocol/xmlnode.h"

// A plain protocol client that logs in, announces itself, keeps every
// stanza it receives and can send raw text.
class RawClient {
  public:
    RawClient(const std::string& jidText, const char* password) {
        c_ = conn_create(nullptr, jidText.c_str(), password, 0, -1, 0);
        conn_set_user_data(c_, this);
        conn_on_state(c_, &RawClient::OnState);
        conn_on_packet(c_, &RawClient::OnPacket);
        conn_open(c_);
        thread_ = std::thread([this] {
            while (!stop_ && conn_socket(c_) >= 0)
                conn_poll(c_, 100000);
        });
    }
    ~RawClient() {
        stop_ = true;
        conn_close_socket(c_);
        thread_.join();
        conn_free(c_);
    }
    void Send(const std::string& text) { conn_send_text(c_, text.c_str()); }
    bool Received(const std::vector<std::string>& parts) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& s : stanzas_) {
            bool all = true;
            for (const auto& p : parts)
                all = all && s.find(p) != std::string::npos;
            if (all)
                return true;
        }
        return false;
    }
    bool Ready() const { return announced_; }
    std::string All() {
        std::lock_guard<std::mutex> hold(lock_);
        std::string all;
        for (const auto& s : stanzas_)
            all += s + "\n";
        return all;
    }

  private:
    static void OnState(conn c, int state) {
        if (state == CONN_STREAM_OPEN)
            conn_send_login(c);
    }
    static void OnPacket(conn c, stanza s) {
        auto* self = static_cast<RawClient*>(conn_user_data(c));
        char* text = xmlnode_serialize(s->node);
        std::string serialized = text ? text : "";
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            self->stanzas_.push_back(serialized);
        }
        if (!self->announced_ && serialized.find("type='result'") != std::string::npos) {
            xmlnode presence = build_presence(STYPE_AVAILABLE, nullptr, nullptr, nullptr);
            conn_send_node(c, presence);
            xmlnode_drop(presence);
            self->announced_ = true;
        }
        xmlnode_drop(s->node);
    }

    conn c_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> announced_{false};
    std::mutex lock_;
    std::vector<std::string> stanzas_;
    std::thread thread_;
};
