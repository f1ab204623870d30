/*
 * A protocol client that logs in and records what it receives, on a poll thread of its own. The
 * constructor wires the callbacks through the connection's user data, sends the login once the
 * stream opens, and starts the thread. OnPacket then runs on that thread: it stores each stanza as
 * text under lock_ and, when announce_ is set, sends one presence after the first result. The
 * test's thread reads the record through Count, Received, Bodies and All.
 */
#pragma once
// A plain protocol client for tests, on a thread of its own: logs in (and,
// when asked, announces itself once the login is answered), keeps every
// stanza the server sends it, serialized, and sends raw text.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/conn.h"
#include "protocol/stanza.h"
#include "protocol/xmlnode.h"

namespace palavero_test {

class TestClient {
  public:
    TestClient(const std::string& jidText, const char* password, bool announce)
        : announce_(announce) {
        c_ = conn_create(nullptr, jidText.c_str(), password, 0, -1, 0);
        // The static callbacks find this object through the user data.
        conn_set_user_data(c_, this);
        conn_on_state(c_, [](conn c, int state) {
            if (state == CONN_STREAM_OPEN)
                conn_send_login(c);
        });
        conn_on_packet(c_, &TestClient::OnPacket);
        conn_open(c_);
        thread_ = std::thread([this] {
            // The loop ends once stop_ is set or the socket is closed.
            while (!stop_ && conn_socket(c_) >= 0)
                conn_poll(c_, 100000);
        });
    }
    ~TestClient() {
        stop_ = true;
        // Closing the socket ends the poll loop. The thread must be joined before conn_free,
        // because until then it still uses the connection.
        conn_close_socket(c_);
        thread_.join();
        conn_free(c_);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Send(const std::string& text) { return conn_send_text(c_, text.c_str()) == CONN_SENT; }
    // Whether the presence went out after the login was answered.
    bool Announced() const { return announced_; }
    // How many received stanzas hold every part.
    int Count(const std::vector<std::string>& parts) {
        // An empty parts list matches every stanza.
        std::lock_guard<std::mutex> hold(lock_);
        int n = 0;
        for (const auto& s : stanzas_) {
            bool all = true;
            for (const auto& p : parts)
                all = all && s.find(p) != std::string::npos;
            n += all;
        }
        return n;
    }
    bool Received(const std::vector<std::string>& parts) { return Count(parts) > 0; }
    // The bodies of the messages received, in order.
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> bodies;
        for (const auto& s : stanzas_) {
            const size_t at = s.find("<body>");
            // Only stanzas that start with <message and hold <body> count. The 6 skips the
            // "<body>" tag itself, so "<message><body>hi</body></message>" yields "hi".
            if (s.rfind("<message", 0) == 0 && at != std::string::npos)
                bodies.push_back(s.substr(at + 6, s.find("</body>") - at - 6));
        }
        return bodies;
    }
    std::string All() {
        std::lock_guard<std::mutex> hold(lock_);
        std::string all;
        for (const auto& s : stanzas_)
            all += s + "\n";
        return all;
    }
    conn Conn() { return c_; }

  private:
    static void OnPacket(conn c, stanza s) {
        auto* self = static_cast<TestClient*>(conn_user_data(c));
        char* text = xmlnode_serialize(s->node);
        const std::string serialized = text ? text : "";
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            self->stanzas_.push_back(serialized);
        }
        if (self->announce_ && !self->announced_ &&
            serialized.find("type='result'") != std::string::npos) {
            xmlnode presence = build_presence(STYPE_AVAILABLE, nullptr, nullptr, nullptr);
            conn_send_node(c, presence);
            xmlnode_drop(presence);
            self->announced_ = true;
        }
        // The node is dropped here once it has been serialized.
        xmlnode_drop(s->node);
    }

    const bool announce_;
    conn c_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> announced_{false};
    // Guards stanzas_ between the poll thread and the test's thread.
    std::mutex lock_;
    std::vector<std::string> stanzas_;
    std::thread thread_;
};

} // namespace palavero_test
