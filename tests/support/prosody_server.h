#pragma once
// A throwaway Jabber server for tests: a real Prosody started on free loopback
// ports with its own configuration, data and log in a fresh temporary folder,
// run as a child process of the test and stopped with the object.
//
//     palavero_test::ProsodyServer server;            // starts at once
//     ASSERT_TRUE(server.running()) << server.error();
//     ASSERT_TRUE(server.add_account("alice", "secret"));
//     conn c = conn_create(nullptr, server.jid_text("alice", "Palavero").c_str(),
//                          "secret", 0, -1, 0);
//
// Defaults suit the client: legacy "jabber:iq:auth" login and in-band
// registration on, plaintext login allowed on loopback, no TLS, one virtual
// host "localhost". Everything else is off so that nothing binds fixed ports
// and parallel tests never meet.
//
// The server is stopped (SIGTERM, then SIGKILL after a grace period) by
// stop() or the destructor, so an assertion that leaves the test early still
// stops it. Should the test process itself die, the kernel kills the server
// too: the child asks for that before it runs Prosody. That request is tied to
// the thread that started the server, so start it from a thread that outlives
// it (the test's own thread does).
//
// When the test has failed, stopping prints the tail of the server's log and
// keeps its folder for a look; otherwise the folder is removed. A failed
// start puts the log into error().

#include <chrono>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace palavero_test {

struct ProsodyOptions {
    // The virtual host, the server part of every account's Jabber ID. A name
    // other than "localhost" needs a pre-connected socket or a resolver entry
    // on the client side; the server itself listens on 127.0.0.1 only.
    std::string vhost = "localhost";

    bool legacy_auth = true;  // "jabber:iq:auth" login
    bool registration = true; // in-band "jabber:iq:register" account creation

    // Error stanzas get the numeric `code` attribute (401 for a refused
    // login, and so on) that servers of the client's first years sent and the
    // client reads. Off, the server sends only the named conditions.
    bool legacy_error_codes = false;

    // Direct TLS: when both files are given (PEM, readable by the server), an
    // extra c2s port speaks TLS from the first byte with this certificate, for
    // the virtual host and as the port's default. tls_port() tells the port.
    std::string tls_certificate_file;
    std::string tls_key_file;

    // The standard login as the server ships it, beside the options above:
    // STARTTLS on the plain port with the TLS files' certificate (required,
    // as the server's default is), SASL with the mechanisms its hashed store
    // allows and PLAIN only inside TLS, stream management with resumption.
    // Needs the TLS files. Rate limits stay off, as for the legacy login.
    bool stock_login = false;

    // Further modules to load, by their short names ("ping", "offline").
    std::vector<std::string> extra_modules;
    // Lua lines added to the global section, after everything generated, so
    // they override it (e.g. "c2s_require_encryption = true").
    std::string extra_config;
    // Lua lines added under the virtual host.
    std::string extra_vhost_config;

    std::string log_level = "debug"; // lowest level written to the log file
    std::chrono::milliseconds start_timeout{10000};
    std::chrono::milliseconds stop_grace{3000}; // after SIGTERM, before SIGKILL
};

class ProsodyServer {
  public:
    // Starts the server; on failure running() is false and error() says why.
    explicit ProsodyServer(ProsodyOptions options = {});
    ~ProsodyServer();
    ProsodyServer(const ProsodyServer&) = delete;
    ProsodyServer& operator=(const ProsodyServer&) = delete;

    bool running() const { return process_.running(); }
    const std::string& error() const { return error_; }
    void stop();
    // Stops the server and starts it again on the same ports with the same
    // data; accounts and rosters survive. False with error() set when it
    // does not come back.
    bool restart();
    // How long the last start took until the ports accepted connections.
    std::chrono::milliseconds start_time() const { return start_time_; }

    // Where to connect: always 127.0.0.1.
    const char* address() const { return "127.0.0.1"; }
    int c2s_port() const { return c2s_port_; }
    int tls_port() const { return tls_port_; } // 0 without TLS files
    const std::string& vhost() const { return options_.vhost; }

    // "user@vhost"
    std::string bare_jid(const std::string& user) const;
    // The client's Jabber ID text for the plain port: "user@vhost:port/resource"
    // (an empty resource leaves out the "/").
    std::string jid_text(const std::string& user, const std::string& resource) const;

    // Creates an account on the virtual host through the server's own
    // administration tool, or gives an existing one this password; false
    // (with error() set) when that fails.
    bool add_account(const std::string& user, const std::string& password);

    const std::string& folder() const { return folder_; }
    std::string config_file() const;
    std::string log_file() const;
    std::string log_text() const; // every run's log so far

  private:
    bool make_folder();
    bool write_config();
    bool launch();
    // false with `retry` set when the ports were the trouble
    bool wait_until_ready(bool* retry);

    ProsodyOptions options_;
    std::string folder_;
    std::string error_;
    ChildProcess process_;
    int c2s_port_ = 0;
    int tls_port_ = 0;
    std::chrono::milliseconds start_time_{0};
    bool stopped_ = false;
};

} // namespace palavero_test
