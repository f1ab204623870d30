#pragma once
// A throwaway jabberd2 for tests, beside ProsodyServer and in its shape: the
// router, the session manager and the client listener started as children
// of the test on free loopback ports, with their configuration, one SQLite
// store and their logs in a fresh temporary folder, and stopped with the
// object.
//
//     palavero_test::Jabberd2Server server;           // starts at once
//     ASSERT_TRUE(server.running()) << server.error();
//     ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
//
// Defaults suit the client: legacy "jabber:iq:auth" login with a plain
// password and in-band registration on, plaintext login allowed, no TLS on
// the plain port, one virtual host "localhost".
//
// Accounts are rows written into the store: the password row that the
// client listener checks and the "active" row without which the session
// manager refuses to start a session.
//
// Stopping (stop(), the destructor, also after a failed assertion) ends the
// three processes; they die with the test process too. When the test (or,
// for a server shared by a whole program, any test) has failed, stopping
// prints the tail of the logs and keeps the folder; otherwise it is removed.

#include <chrono>
#include <string>

#include "support/server_process.h"

namespace palavero_test {

struct Jabberd2Options {
    std::string vhost = "localhost";
    bool legacy_auth = true;  // "jabber:iq:auth" login
    bool registration = true; // in-band "jabber:iq:register" account creation

    // Direct TLS: when both files are given (PEM), an extra port speaks TLS
    // from the first byte with this certificate; tls_port() tells it.
    std::string tls_certificate_file;
    std::string tls_key_file;

    // The standard login as the server ships it, beside the options above:
    // STARTTLS offered (not required, as shipped) on the plain port with the
    // TLS files' certificate, and the shipped SASL mechanisms (PLAIN and
    // DIGEST-MD5; EXTERNAL inside TLS). Needs the TLS files. The server has
    // no stream management. Rate and size limits stay off, as for the
    // legacy login.
    bool stock_login = false;

    std::chrono::milliseconds start_timeout{15000};
    std::chrono::milliseconds stop_grace{3000};
};

class Jabberd2Server {
  public:
    explicit Jabberd2Server(Jabberd2Options options = {});
    ~Jabberd2Server();
    Jabberd2Server(const Jabberd2Server&) = delete;
    Jabberd2Server& operator=(const Jabberd2Server&) = delete;

    // All three processes run.
    bool running() const { return router_.running() && sm_.running() && c2s_.running(); }
    const std::string& error() const { return error_; }
    void stop();
    // Stops the server and starts it again on the same ports with the same
    // store; accounts and rosters survive. False with error() set when it
    // does not come back.
    bool restart();
    // How long the last start took until a session could be started.
    std::chrono::milliseconds start_time() const { return start_time_; }

    const char* address() const { return "127.0.0.1"; }
    int c2s_port() const { return c2s_port_; }
    int tls_port() const { return tls_port_; } // 0 without TLS files
    const std::string& vhost() const { return options_.vhost; }
    std::string bare_jid(const std::string& user) const;
    // "user@vhost:port/resource" for the plain port ("" resource: no "/").
    std::string jid_text(const std::string& user, const std::string& resource) const;

    // Creates the account (or gives an existing one this password); false
    // with error() set.
    bool add_account(const std::string& user, const std::string& password);

    const std::string& folder() const { return folder_; }
    std::string store_file() const { return folder_ + "/store.sqlite"; }
    std::string log_text() const; // every run's logs so far

  private:
    bool make_store();
    bool write_config();
    bool launch();
    bool wait_until_ready(bool* retry);
    void stop_processes();
    std::string current_logs() const;

    Jabberd2Options options_;
    std::string folder_;
    std::string error_;
    std::string component_secret_;
    ChildProcess router_;
    ChildProcess sm_;
    ChildProcess c2s_;
    int router_port_ = 0;
    int c2s_port_ = 0;
    int tls_port_ = 0;
    std::chrono::steady_clock::time_point launched_at_;
    std::chrono::milliseconds start_time_{0};
    bool stopped_ = false;
};

} // namespace palavero_test
