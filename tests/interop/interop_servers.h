#pragma once
// The three servers of the interop tests behind one face, so that a case is
// written once and run against each.

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace palavero_test {

enum class ServerKind { Prosody, Ejabberd, Jabberd2 };

inline const char* ServerName(ServerKind kind) {
    switch (kind) {
    case ServerKind::Prosody:
        return "prosody";
    case ServerKind::Ejabberd:
        return "ejabberd";
    case ServerKind::Jabberd2:
        return "jabberd2";
    }
    return "?";
}

// For test names and failure messages.
inline void PrintTo(ServerKind kind, std::ostream* out) {
    *out << ServerName(kind);
}

inline const ServerKind kAllServers[] = {ServerKind::Prosody, ServerKind::Ejabberd,
                                         ServerKind::Jabberd2};

// How the program logs in: the old way (its password in a legacy login
// request, TLS only on the direct port), or the standard way (STARTTLS, SASL,
// resource binding, stream management where offered).
enum class LoginMode { Legacy, Standard };

inline const char* LoginModeName(LoginMode mode) {
    return mode == LoginMode::Legacy ? "legacy" : "standard";
}

inline void PrintTo(LoginMode mode, std::ostream* out) {
    *out << LoginModeName(mode);
}

// A certificate and key (PEM files) for the direct TLS port; none: no such port.
struct TlsFiles {
    std::string certificate;
    std::string key;
};

// One running server on loopback, virtual host "localhost", in-band
// registration on; stopped with the object. For the legacy mode the legacy
// login is on and the plain port stays plain; for the standard mode the
// server runs as shipped (STARTTLS, SASL, stream management where it has
// it), which needs the TLS files.
class TestServer {
  public:
    virtual ~TestServer() = default;
    virtual ServerKind kind() const = 0;
    virtual bool running() const = 0;
    virtual const std::string& error() const = 0;
    virtual int c2s_port() const = 0;
    virtual int tls_port() const = 0;
    virtual bool add_account(const std::string& user, const std::string& password) = 0;
    // Some servers make many accounts at once far faster than one by one.
    virtual bool add_accounts(const std::vector<std::pair<std::string, std::string>>& accounts);
    // Same ports, same data.
    virtual bool restart() = 0;
    virtual std::chrono::milliseconds start_time() const = 0;
    // Every run's log so far, for what only the server can tell.
    virtual std::string log_text() const = 0;
};

std::unique_ptr<TestServer> StartServer(ServerKind kind, const TlsFiles& tls = {},
                                        LoginMode mode = LoginMode::Legacy);

} // namespace palavero_test
