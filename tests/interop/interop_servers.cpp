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

template <class Options> Options WithTls(const TlsFiles& tls) {
    Options options;
    options.tls_certificate_file = tls.certificate;
    options.tls_key_file = tls.key;
    return options;
}

} // namespace

bool TestServer::add_accounts(const std::vector<std::pair<std::string, std::string>>& accounts) {
    for (const auto& [user, password] : accounts)
        if (!add_account(user, password))
            return false;
    return true;
}

std::unique_ptr<TestServer> StartServer(ServerKind kind, const TlsFiles& tls) {
    switch (kind) {
    case ServerKind::Prosody: {
        ProsodyOptions options = WithTls<ProsodyOptions>(tls);
        // SASL as well, for the other side's client, which logs in as most do.
        options.extra_modules = {"saslauth"};
        return std::make_unique<Adapter<ProsodyServer, ProsodyOptions>>(kind, std::move(options));
    }
    case ServerKind::Ejabberd:
        return std::make_unique<EjabberdAdapter>(kind, WithTls<EjabberdOptions>(tls));
    case ServerKind::Jabberd2:
        return std::make_unique<Adapter<Jabberd2Server, Jabberd2Options>>(
            kind, WithTls<Jabberd2Options>(tls));
    }
    return nullptr;
}

} // namespace palavero_test
