// Where the login connects: the candidates a server text gives through a
// real DNS server on loopback (dnsmasq with the test's records), the connect
// that walks them, and the session logging in to a real Prosody that only
// an SRV record names, in plain and direct TLS, with the certificate held to
// the domain the user typed.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/secure_socket.h"
#include "protocol/srv_lookup.h"
#include "session/server_address.h"
#include "session_fixture.h"
#include "support/dns_server.h"
#include "support/prosody_server.h"
#include "support/test_ca.h"

using namespace palavero_test;

namespace {

// Points every lookup of the process at `dns` while it lives.
class NameserverForTest {
  public:
    explicit NameserverForTest(const DnsServer& dns) {
        srv_set_nameserver(dns.address(), dns.port());
    }
    ~NameserverForTest() { srv_set_nameserver(nullptr, 0); }
};

class ServerAddressTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        DnsRecords records;
        auto srv = [&](const char* name, const char* target, int port, int priority) {
            records.srv.push_back({name, target, port, priority, 0});
        };
        auto host = [&](const char* name, const char* address) {
            records.hosts.push_back({name, address});
        };
        srv("_xmpp-client._tcp.multi.test", "ghost.multi.test", 5003, 5);
        srv("_xmpp-client._tcp.multi.test", "a.multi.test", 5001, 10);
        srv("_xmpp-client._tcp.multi.test", "b.multi.test", 5002, 20);
        srv("_xmpp-client._tcp.multi.test", "zero.multi.test", 0, 30);
        srv("_xmpps-client._tcp.multi.test", "tls.multi.test", 5443, 0);
        srv("_xmpp-client._tcp.declined.test", "", 0, 0);
        srv("_xmpp-client._tcp.self.test", "self.test", 5222, 0);
        host("a.multi.test", "127.0.0.11");
        host("b.multi.test", "127.0.0.12");
        host("zero.multi.test", "127.0.0.14");
        host("tls.multi.test", "127.0.0.15");
        host("multi.test", "127.0.0.10");
        host("plain.test", "127.0.0.13");
        host("self.test", "127.0.0.16");
        dns_ = new DnsServer(records);
    }
    static void TearDownTestSuite() {
        delete dns_;
        dns_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(dns_->running()) << dns_->error(); }

    static DnsServer* dns_;
};

DnsServer* ServerAddressTest::dns_ = nullptr;

using Candidates = std::vector<MServerCandidate>;
using Skips = std::vector<MSkippedTarget>;

TEST_F(ServerAddressTest, CandidatesFollowTheRecordsThenTheDomain) {
    NameserverForTest nameserver(*dns_);
    struct Case {
        const char* text;
        bool directTls;
        Candidates candidates;
        Skips skipped;
    };
    const Case cases[] = {
        {"multi.test",
         false,
         {{"a.multi.test", "127.0.0.11", 5001},
          {"b.multi.test", "127.0.0.12", 5002},
          {"multi.test", "127.0.0.10", 5222}},
         {{"ghost.multi.test", 5003, SkipReason::DoesNotResolve},
          {"zero.multi.test", 0, SkipReason::PortZero}}},
        {"multi.test",
         true,
         {{"tls.multi.test", "127.0.0.15", 5443}, {"multi.test", "127.0.0.10", 5223}},
         {}},
        {"declined.test", false, {}, {{"declined.test", 0, SkipReason::NotOffered}}},
        {"plain.test", false, {{"plain.test", "127.0.0.13", 5222}}, {}},
        {"plain.test", true, {{"plain.test", "127.0.0.13", 5223}}, {}},
        // A record naming the domain on the default port is not tried twice.
        {"self.test", false, {{"self.test", "127.0.0.16", 5222}}, {}},
        // A port typed: the name as typed, nothing looked up.
        {"multi.test:5999", false, {{"multi.test", "", 5999}}, {}},
        {"declined.test:5222", false, {{"declined.test", "", 5222}}, {}},
        {"multi.test:", true, {{"multi.test", "", 5223}}, {}},
        {"127.0.0.1", false, {{"127.0.0.1", "", 5222}}, {}},
        {"nowhere.test", false, {{"nowhere.test", "", 5222}}, {}},
        {"", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.directTls ? " (direct TLS)" : ""));
        const MServerAddress found = FindServerAddress(c.text, c.directTls);
        EXPECT_EQ(found.domain, std::string(c.text).substr(0, std::string(c.text).find(':')));
        EXPECT_EQ(found.candidates, c.candidates) << dns_->log_text();
        EXPECT_EQ(found.skipped, c.skipped);
    }
}

// A resolver that does not answer is no reason to give up: the domain
// itself is still tried, and the log learns why the records were not used.
TEST_F(ServerAddressTest, FailedLookupFallsBackToTheDomain) {
    srv_set_nameserver("127.0.0.1", free_loopback_port());
    const MServerAddress found = FindServerAddress("multi.test", false);
    srv_set_nameserver(nullptr, 0);
    EXPECT_EQ(found.candidates, (Candidates{{"multi.test", "", 5222}}));
    EXPECT_EQ(found.skipped, (Skips{{"multi.test", 0, SkipReason::LookupFailed}}));
}

// A listening socket on loopback, for the connect to reach.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

MLoginDeadline In(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// Past the login's deadline no target is looked up any more: a domain with
// many dead names cannot hold the login beyond its time.
TEST_F(ServerAddressTest, TargetsPastTheDeadlineAreNotLookedUp) {
    NameserverForTest nameserver(*dns_);
    const MServerAddress found = FindServerAddress("multi.test", false, In(-1));
    EXPECT_EQ(found.candidates, (Candidates{{"multi.test", "127.0.0.10", 5222}}));
    EXPECT_EQ(found.skipped, (Skips{{"ghost.multi.test", 5003, SkipReason::NoTimeLeft},
                                    {"a.multi.test", 5001, SkipReason::NoTimeLeft},
                                    {"b.multi.test", 5002, SkipReason::NoTimeLeft},
                                    {"zero.multi.test", 0, SkipReason::PortZero}}));
}

TEST(ConnectToFirstTest, WalksTheCandidatesUntilOneAnswers) {
    Listener listening;
    const int closed = free_loopback_port();
    MServerAddress where;
    where.candidates = {{"refuses.test", "127.0.0.1", closed},
                        {"unknown.invalid", "", listening.port()},
                        {"answers.test", "127.0.0.1", listening.port()},
                        {"never.test", "127.0.0.1", closed}};
    MServerCandidate reached;
    const int sock = ConnectToFirst(where, In(5000), &reached);
    ASSERT_GE(sock, 0);
    ::close(sock);
    EXPECT_EQ(reached.host, "answers.test");

    where.candidates = {{"refuses.test", "127.0.0.1", closed}};
    EXPECT_EQ(ConnectToFirst(where, In(5000), &reached), -1);
    EXPECT_EQ(ConnectToFirst(MServerAddress{}, In(5000), nullptr), -1);
    // No time left: nothing is tried.
    where.candidates = {{"answers.test", "127.0.0.1", listening.port()}};
    EXPECT_EQ(ConnectToFirst(where, In(0), &reached), -1);
}

/* the session */

// The domain "chat.test" exists only in the test's DNS: its SRV records name
// first a port where nothing listens, then the Prosody that serves the
// domain, so a login proves both the records and the walk through them.
class SrvLoginTest : public SessionTest {
  protected:
    void TearDown() override {
        SessionTest::TearDown();
        srv_set_nameserver(nullptr, 0);
        secure_socket_set_trust_folder(nullptr);
    }

    static ProsodyOptions Options(const TestCertificate* identity, const CertificateFolder& files) {
        ProsodyOptions options;
        options.vhost = "chat.test";
        if (identity) {
            options.tls_certificate_file = files.write("server.crt", identity->cert_pem);
            options.tls_key_file = files.write("server.key", identity->key_pem);
        }
        return options;
    }

    // Starts the DNS server for `server`'s ports under `service` and points
    // the process's lookups at it.
    void Publish(const ProsodyServer& server, const char* service, int port) {
        DnsRecords records;
        const std::string name = std::string(service) + ".chat.test";
        records.srv.push_back({name, "dead.chat.test", free_loopback_port(), 0, 0});
        records.srv.push_back({name, "xmpp.chat.test", port, 10, 0});
        records.hosts.push_back({"dead.chat.test", "127.0.0.1"});
        records.hosts.push_back({"xmpp.chat.test", server.address()});
        dns_ = std::make_unique<DnsServer>(records);
        ASSERT_TRUE(dns_->running()) << dns_->error();
        srv_set_nameserver(dns_->address(), dns_->port());
    }

    bool WaitOnline() {
        return pump_until([&] { return session_->GetLoginStep() == LoginState::Online; }, 15000);
    }

    std::unique_ptr<DnsServer> dns_;
};

TEST_F(SrvLoginTest, LogsInThroughTheRecordsOfTheTypedDomain) {
    CertificateFolder files;
    ProsodyServer server(Options(nullptr, files));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    Publish(server, SRV_CLIENT_SERVICE, server.c2s_port());
    if (HasFatalFailure())
        return;

    MJabberSession* session = MakeSession("alice", "chat.test");
    session->SetAgentsTimeout(60000);
    ASSERT_EQ(session->Login("chat.test", "alice", "secret", false), 0) << LogText();
    ASSERT_TRUE(WaitOnline()) << LogText() << dns_->log_text();
    EXPECT_TRUE(LogHas("Connecting to Jabber server 'chat.test'")) << LogText();
    // The domain itself has no address anywhere: the stream still counts
    // as connected, through the host the records named.
    EXPECT_TRUE(session->IsConnected());
    EXPECT_EQ(session->Account(), "alice@chat.test");
}

// Direct TLS: the TLS service's records lead to the server, and its
// certificate must name the domain the user typed. One that names only the
// SRV target is refused: DNS must not choose the name the server is held to.
TEST_F(SrvLoginTest, DirectTlsChecksTheCertificateAgainstTheTypedDomain) {
    struct Case {
        const char* name;
        const char* certifiedHost;
        bool accepted;
    };
    const Case cases[] = {
        {"certificate for the domain", "chat.test", true},
        {"certificate for the SRV target only", "xmpp.chat.test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestCa ca;
        CertificateFolder trusted, files;
        trusted.write("ca.pem", ca.cert_pem());
        secure_socket_set_trust_folder(trusted.path().c_str());
        host_->settings.encryptSessions = 1;
        const TestCertificate identity = ca.issue(c.certifiedHost);
        ProsodyServer server(Options(&identity, files));
        ASSERT_TRUE(server.running()) << server.error();
        ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
        Publish(server, SRV_CLIENT_TLS_SERVICE, server.tls_port());
        if (HasFatalFailure())
            return;

        delete session_;
        delete presenter_;
        MJabberSession* session = MakeSession("alice", "chat.test");
        session->SetAgentsTimeout(60000);
        const int result = session->Login("chat.test", "alice", "secret", false);
        if (c.accepted) {
            ASSERT_EQ(result, 0) << LogText();
            EXPECT_TRUE(session->IsEncrypted());
            EXPECT_TRUE(WaitOnline()) << LogText();
        } else {
            EXPECT_EQ(result, -1) << LogText();
            EXPECT_NE(session->GetLoginStep(), LoginState::Online);
        }
        session->Disconnect();
    }
}

// What the log says when the records lead nowhere: the skipped targets with
// their reasons, and a domain that says it serves no clients ends the login
// at once.
TEST_F(SrvLoginTest, SkippedTargetsAndADecliningDomainAreLogged) {
    DnsRecords records;
    records.srv.push_back({"_xmpp-client._tcp.chat.test", "ghost.chat.test", 5222, 0, 0});
    records.srv.push_back({"_xmpp-client._tcp.chat.test", "zero.chat.test", 0, 1, 0});
    records.srv.push_back({"_xmpp-client._tcp.declined.test", "", 0, 0, 0});
    records.hosts.push_back({"zero.chat.test", "127.0.0.1"});
    dns_ = std::make_unique<DnsServer>(records);
    ASSERT_TRUE(dns_->running()) << dns_->error();
    srv_set_nameserver(dns_->address(), dns_->port());

    MJabberSession* session = MakeSession("alice", "chat.test");
    session->SetConnectTimeout(3000);
    EXPECT_EQ(session->Login("chat.test", "alice", "secret", false), -1);
    EXPECT_TRUE(LogInOrder({"Connecting to Jabber server 'chat.test'", "ghost.chat.test",
                            "zero.chat.test", "Cannot connect to Jabber server 'chat.test'"}));
    EXPECT_EQ(session->GetLoginState(), MJabberSession::kLoginNoServer);

    EXPECT_EQ(session->Login("declined.test", "alice", "secret", false), -1);
    EXPECT_TRUE(LogInOrder({"Connecting to Jabber server 'declined.test'", "declined.test",
                            "Cannot connect to Jabber server 'declined.test'"}))
        << LogText();
}

} // namespace
