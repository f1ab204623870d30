/*
 * Puts each concrete test server behind TestServer through a template adapter that forwards every
 * call unchanged. StartServer picks the concrete type for the kind and builds its options from the
 * TLS files and the login mode; the adapter constructs the server from those options. Only the
 * ejabberd adapter replaces add_accounts, with the server's own batch call; the others use the
 * one-by-one loop.
 */
#include "interop/interop_servers.h"

#include "support/ejabberd_server.h"
#include "support/jabberd2_server.h"
#include "support/prosody_server.h"

namespace palavero_test {

namespace {

template <class Server, class Options> class Adapter : public TestServer {
  public:
    Adapter(ServerKind kind, Options options) : kind_(kind), server_(std::move(options)) {}
    ServerKind kind() const override { return kind_; }
    bool running() const override { return server_.running(); }
    const std::string& error() const override { return server_.error(); }
    int c2s_port() const override { return server_.c2s_port(); }
    int tls_port() const override { return server_.tls_port(); }
    bool add_account(const std::string& user, const std::string& password) override {
        return server_.add_account(user, password);
    }
    bool restart() override { return server_.restart(); }
    std::chrono::milliseconds start_time() const override { return server_.start_time(); }
    std::string log_text() const override { return server_.log_text(); }

  protected:
    ServerKind kind_;
    Server server_;
};

class EjabberdAdapter : public Adapter<EjabberdServer, EjabberdOptions> {
  public:
    using Adapter::Adapter;
    bool add_accounts(const std::vector<std::pair<std::string, std::string>>& accounts) override {
        return server_.add_accounts(accounts);
    }
};

// The legacy login is on in the standard mode only where the server ships
// with it.
template <class Options>
Options OptionsFor(const TlsFiles& tls, LoginMode mode, bool shipsLegacyLogin) {
    // Standard mode turns the stock login on. The legacy login is on in legacy mode, or in any
    // mode when shipsLegacyLogin is set: for jabberd2 in standard mode both are on, while for
    // Prosody in standard mode only the stock login is.
    Options options;
    options.tls_certificate_file = tls.certificate;
    options.tls_key_file = tls.key;
    options.stock_login = mode == LoginMode::Standard;
    options.legacy_auth = mode == LoginMode::Legacy || shipsLegacyLogin;
    return options;
}

} // namespace

// Stops at the first failure, leaving the accounts made before it in place; an empty list gives
// true.
bool TestServer::add_accounts(const std::vector<std::pair<std::string, std::string>>& accounts) {
    for (const auto& [user, password] : accounts)
        if (!add_account(user, password))
            return false;
    return true;
}

std::unique_ptr<TestServer> StartServer(ServerKind kind, const TlsFiles& tls, LoginMode mode) {
    switch (kind) {
    case ServerKind::Prosody: {
        ProsodyOptions options = OptionsFor<ProsodyOptions>(tls, mode, false);
        // SASL as well, for the other side's client, which logs in as most do.
        options.extra_modules = {"saslauth"};
        return std::make_unique<Adapter<ProsodyServer, ProsodyOptions>>(kind, std::move(options));
    }
    case ServerKind::Ejabberd:
        return std::make_unique<EjabberdAdapter>(kind,
                                                 OptionsFor<EjabberdOptions>(tls, mode, false));
    case ServerKind::Jabberd2:
        // The only server passed shipsLegacyLogin = true.
        return std::make_unique<Adapter<Jabberd2Server, Jabberd2Options>>(
            kind, OptionsFor<Jabberd2Options>(tls, mode, true));
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

} // namespace palavero_test
