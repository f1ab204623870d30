#pragma once
// A throwaway ejabberd for tests, beside ProsodyServer and in its shape: a
// real server started on free loopback ports with its own configuration,
// database and log in a fresh temporary folder, run as a child of the test
// and stopped with the object.
//
//     palavero_test::EjabberdServer server;           // starts at once
//     ASSERT_TRUE(server.running()) << server.error();
//     ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
//
// Defaults suit the client: legacy "jabber:iq:auth" login and in-band
// registration on (with no pause between two registrations from one
// address), plaintext login allowed, no TLS on the plain port, one virtual
// host "localhost". The Erlang node talks to the test's own tools on a
// distribution port of its own, so no port mapper daemon is started or
// needed and a system ejabberd, if any, is never met.
//
// The server is stopped (SIGTERM, then SIGKILL after a grace period) by
// stop() or the destructor, also when an assertion left the test early, and
// dies with the test process. When the test (or, for a server shared by a
// whole program, any test) has failed, stopping prints the tail of the log
// and keeps the folder; otherwise the folder is removed.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/server_process.h"

namespace palavero_test {

struct EjabberdOptions {
    std::string vhost = "localhost";
    bool legacy_auth = true;  // "jabber:iq:auth" login
    bool registration = true; // in-band "jabber:iq:register" account creation

    // Direct TLS: when both files are given (PEM), an extra c2s port speaks
    // TLS from the first byte with this certificate; tls_port() tells it.
    std::string tls_certificate_file;
    std::string tls_key_file;

    // The standard login as the server ships it, beside the options above:
    // STARTTLS required on the plain port (with the TLS files' certificate),
    // the shipped TLS options, passwords stored as SCRAM hashes, the shipped
    // SASL mechanisms (PLAIN only inside TLS), stream management with
    // resumption. Needs the TLS files. The shaper stays off, as for the
    // legacy login.
    bool stock_login = false;
    // The hash SCRAM passwords are stored with ("sha256", "sha512"); empty
    // keeps the shipped SHA-1, and with it SCRAM-SHA-1 as the only SCRAM.
    std::string scram_hash;

    // YAML lines added at the end of the configuration (top-level keys that
    // the generated part does not set).
    std::string extra_config;

    std::string log_level = "info";
    std::chrono::milliseconds start_timeout{60000}; // the virtual machine starts slowly
    std::chrono::milliseconds stop_grace{5000};
};

class EjabberdServer {
  public:
    explicit EjabberdServer(EjabberdOptions options = {});
    ~EjabberdServer();
    EjabberdServer(const EjabberdServer&) = delete;
    EjabberdServer& operator=(const EjabberdServer&) = delete;

    bool running() const { return process_.running(); }
    const std::string& error() const { return error_; }
    void stop();
    // Stops the server and starts it again on the same ports with the same
    // database; accounts and rosters survive. False with error() set when it
    // does not come back.
    bool restart();
    // How long the last start took until the ports accepted connections.
    std::chrono::milliseconds start_time() const { return start_time_; }

    const char* address() const { return "127.0.0.1"; }
    int c2s_port() const { return c2s_port_; }
    int tls_port() const { return tls_port_; } // 0 without TLS files
    const std::string& vhost() const { return options_.vhost; }
    std::string bare_jid(const std::string& user) const;
    // "user@vhost:port/resource" for the plain port ("" resource: no "/").
    std::string jid_text(const std::string& user, const std::string& resource) const;

    // Creates accounts on the virtual host (or gives existing ones these
    // passwords) through the running node; false with error() set.
    bool add_account(const std::string& user, const std::string& password);
    bool add_accounts(const std::vector<std::pair<std::string, std::string>>& accounts);

    const std::string& folder() const { return folder_; }
    std::string config_file() const;
    std::string log_file() const;
    std::string log_text() const; // every run's log so far

  private:
    std::string earlier_log_file() const;
    bool write_files();
    bool launch();
    bool wait_until_ready(bool* retry);
    std::vector<std::string> erlang_environment() const;

    EjabberdOptions options_;
    std::string folder_;
    std::string node_;
    std::string error_;
    ChildProcess process_;
    int c2s_port_ = 0;
    int tls_port_ = 0;
    int dist_port_ = 0;
    std::chrono::milliseconds start_time_{0};
    bool stopped_ = false;
};

} // namespace palavero_test
