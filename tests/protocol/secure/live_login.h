#pragma once
// Drives one conn through a login to a real server the way the session does
// (stream header, login, roster request), recording what comes back, so the
// tests of the secure and proxied transports share one account of "it works".

#include "protocol/conn.h"
#include "protocol/pool.h"

#include <chrono>
#include <string>
#include <vector>

namespace palavero_test {

class LiveLogin {
  public:
    // The conn is made once and reused, as the session reuses its own.
    static conn shared_conn() { return conn_; }

    // conn_create and conn_open with these arguments and the recorder's
    // callbacks; the socket after the open (-1 when none was obtained).
    int open(const std::string& jid_text, const char* password, int use_ssl, int socket = -1) {
        conn_ = conn_create(conn_, jid_text.c_str(), password, use_ssl, socket, 0);
        states.clear();
        packets.clear();
        conn_set_user_data(conn_, this);
        conn_on_state(conn_, &LiveLogin::on_state);
        conn_on_packet(conn_, &LiveLogin::on_packet);
        conn_open(conn_);
        return conn_socket(conn_);
    }

    // The whole login: waits for the server's header, logs in, asks for the
    // roster. True when both answers came back as results.
    bool log_in(int limit_ms = 10000) {
        if (!wait_for([&] { return !states.empty(); }, limit_ms) ||
            states.front() != CONN_STREAM_OPEN)
            return false;
        std::string login_id = copy(conn_send_login(conn_));
        if (!wait_for([&] { return has("iq", login_id); }, limit_ms) ||
            !has("iq", login_id, "result"))
            return false;
        std::string roster_id = copy(conn_request_roster(conn_));
        return wait_for([&] { return has("iq", roster_id); }, limit_ms) &&
               has("iq", roster_id, "result");
    }

    void close() { conn_shutdown(conn_); }

    struct Packet {
        std::string name, id, type;
    };
    std::vector<int> states;
    std::vector<Packet> packets;

  private:
    static std::string copy(const char* text) { return text ? text : ""; }

    bool has(const std::string& name, const std::string& id, const char* type = nullptr) const {
        for (const auto& p : packets) {
            if (p.name == name && p.id == id && (!type || p.type == type))
                return true;
        }
        return false;
    }

    template <typename Done> bool wait_for(Done done, int limit_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done()) {
            if (conn_socket(conn_) < 0 || std::chrono::steady_clock::now() > deadline)
                return done();
            conn_poll(conn_, 200000);
        }
        return true;
    }

    static void on_state(conn c, int state) {
        static_cast<LiveLogin*>(conn_user_data(c))->states.push_back(state);
    }
    static void on_packet(conn c, stanza s) {
        auto* self = static_cast<LiveLogin*>(conn_user_data(c));
        const char* id = xmlnode_attr(s->node, "id");
        const char* type = xmlnode_attr(s->node, "type");
        self->packets.push_back({xmlnode_name(s->node), id ? id : "", type ? type : ""});
        pool_drop(s->p);
    }

    static inline conn conn_ = nullptr;
};

} // namespace palavero_test
