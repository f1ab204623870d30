#pragma once
// A correspondent that plays by no rules: a raw client that logs in to the
// test's Prosody with the legacy "jabber:iq:auth" login and then writes
// whatever bytes the test gives it, unchecked, as they are.
//
//     palavero_test::HostilePeer mallory(server, "mallory", "secret");
//     ASSERT_TRUE(mallory.logged_in()) << mallory.error();
//     mallory.send("<message to='alice@localhost/Palavero'>" + nested + "</message>");
//
// What the server sends it is drained on a thread of its own (so the server
// never stalls writing to it) and kept for the test. The server's own limits
// still apply to what it relays: a test that sends megabytes raises Prosody's
// stanza size limit ("c2s_stanza_size_limit") in the server's options.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace palavero_test {

class ProsodyServer;

class HostilePeer {
  public:
    // Connects to the server's plain port and logs in as user@vhost/resource;
    // logged_in() tells whether that worked, error() why not.
    HostilePeer(const ProsodyServer& server, const std::string& user, const std::string& password,
                const std::string& resource = "hostile", int limit_ms = 15000);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    bool logged_in() const { return logged_in_; }
    const std::string& error() const { return error_; }
    // "user@vhost/resource"
    const std::string& jid() const { return jid_; }

    // Writes all of `bytes`; false when the connection broke first.
    bool send(const std::string& bytes);
    // Waits until `marker` is among what the server sent (at most `limit_ms`).
    bool wait_for(const std::string& marker, int limit_ms = 15000);
    std::string received() const; // everything the server sent so far
    bool closed() const;          // the server ended the connection

  private:
    void drain();

    int sock_ = -1;
    std::string jid_;
    std::string error_;
    bool logged_in_ = false;
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::string received_;
    bool closed_ = false;
    std::thread reader_;
};

} // namespace palavero_test
