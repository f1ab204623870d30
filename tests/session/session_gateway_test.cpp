// Gateways through a real server: a gateway component (another library's,
// run as its own process) behind the test's Prosody, found through the old
// agents list or through service discovery, registered with the account of
// the plug-in of its type.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "dispatch_fixture.h"
#include "platform/core/process.h"
#include "support/prosody_server.h"

using palavero_test::ProsodyOptions;
using palavero_test::ProsodyServer;

namespace {

namespace fs = std::filesystem;

constexpr char kGatewayJid[] = "msn.localhost";
constexpr char kSecret[] = "gateway-secret";
constexpr char kFormKey[] = "k3y-0f-th3-f0rm";

int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

// The gateway as a child process, stopped with the object. What it
// receives is written to a record file, one line per event.
class GatewayComponent {
  public:
    GatewayComponent(int port, const std::string& folder) : record_(folder + "/gateway.jsonl") {
        const fs::path script =
            fs::path(PALAVERO_SOURCE_PATH) / "tests" / "support" / "gateway_component.py";
        process_start("/usr/bin/python3",
                      {script.string(), kGatewayJid, kSecret, "127.0.0.1", std::to_string(port),
                       "msn", kFormKey, record_},
                      &pid_);
    }
    ~GatewayComponent() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            process_wait(pid_);
        }
    }
    std::string Record() const {
        std::ifstream in(record_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Ready() {
        return pump_until([&] { return Has("\"ready\""); }, 20000);
    }
    bool Has(const std::string& text) const { return Record().find(text) != std::string::npos; }

  private:
    std::string record_;
    pid_t pid_ = -1;
};

// The program's plug-ins, as far as registration asks them.
class GatewayHost : public DispatchHost {
  public:
    using DispatchHost::DispatchHost;
    MServiceCredentials CredentialsFor(const std::string& serviceType) override {
        auto found = accounts.find(serviceType);
        return found == accounts.end() ? MServiceCredentials{} : found->second;
    }
    std::map<std::string, MServiceCredentials> accounts;
};

struct GatewayCase {
    const char* name;
    bool agentsList;                    // the server keeps the old list; else discovery finds it
    bool pluginLoaded;                  // a plug-in of the gateway's type is loaded
    bool hasPassword;                   // ... and holds a password
    bool secondAgent;                   // the list also names an ICQ gateway nobody runs
    const char* listedAs = kGatewayJid; // the gateway's address in the list
};

class GatewayTest : public SessionTest, public ::testing::WithParamInterface<GatewayCase> {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        delete host_;
        gatewayHost_ = new GatewayHost(group_, frame_);
        host_ = gatewayHost_;
        host_->log = log_;
    }
    GatewayHost* gatewayHost_ = nullptr;
};

TEST_P(GatewayTest, IsListedAndRegisteredWithThePluginsAccount) {
    const GatewayCase c = GetParam();
    const int componentPort = FreePort();
    ProsodyOptions options;
    options.extra_config = "component_ports = { " + std::to_string(componentPort) +
                           " }\ncomponent_interface = \"127.0.0.1\"\n";
    if (c.agentsList) {
        options.extra_modules.push_back("agents_list");
        options.extra_config += "agents_list = { { jid = \"" + std::string(c.listedAs) +
                                "\", name = \"MSN Transport\", service = \"msn\" }";
        if (c.secondAgent)
            options.extra_config +=
                ", { jid = \"icq.localhost\", name = \"ICQ Gateway\", service = \"icq\" }";
        options.extra_config += " }\n";
    }
    options.extra_vhost_config = "Component \"" + std::string(kGatewayJid) +
                                 "\"\n    component_secret = \"" + kSecret + "\"\n";
    ProsodyServer server(options);
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    const fs::path folder =
        fs::temp_directory_path() / ("palavero-gateway-" + std::to_string(getpid()) + "-" + c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    GatewayComponent gateway(componentPort, folder.string());
    ASSERT_TRUE(gateway.Ready()) << gateway.Record();
    if (c.pluginLoaded)
        gatewayHost_->accounts["msn"] = {true, "msn-user", c.hasPassword ? "msn <pass>" : ""};
    if (c.secondAgent)
        gatewayHost_->accounts["icq"] = {true, "icq-user", "icq-pass"};

    MJabberSession* session = MakeSession();
    gatewayHost_->session = session;
    session->SetAgentsTimeout(60000);
    const std::string text = "localhost:" + std::to_string(server.c2s_port());
    ASSERT_EQ(session->Login(text.c_str(), "alice", "secret", false), 0);
    ASSERT_TRUE(pump_until([&] { return session->GetLoginStep() == LoginState::Online; }))
        << LogText();

    // Listed under "Services" by the name the server's list gave, or else
    // the gateway's own.
    ASSERT_TRUE(pump_until([&] {
        return gatewayHost_->roster.FindAgentByJid(kGatewayJid).service == "msn";
    })) << LogText();
    const std::string name = c.agentsList ? "MSN Transport" : "MSN Gateway";
    EXPECT_EQ(gatewayHost_->roster.FindAgentByJid(kGatewayJid).name, name);
    EXPECT_FALSE(gatewayHost_->roster.GroupsHolding(name).empty());

    if (c.secondAgent) {
        // Listed too, though nobody answers for it.
        EXPECT_EQ(gatewayHost_->roster.FindAgentByJid("icq.localhost").name, "ICQ Gateway");
        EXPECT_FALSE(gatewayHost_->roster.GroupsHolding("ICQ Gateway").empty());
    }
    const bool sameLetters = std::string(c.listedAs) == kGatewayJid;
    if (!c.pluginLoaded || !c.hasPassword || !sameLetters) {
        // The form came, but there is no account to answer it with, or it
        // came from an address other than the one asked, byte for byte.
        ASSERT_TRUE(pump_until([&] { return LogHas("REQUESTING ROSTER..."); }));
        pump_until([] { return false; }, 1500);
        EXPECT_FALSE(gateway.Has("\"register\"")) << gateway.Record();
        fs::remove_all(folder);
        return;
    }
    ASSERT_TRUE(pump_until([&] { return gateway.Has("\"subscribed\""); }, 15000))
        << gateway.Record();
    const std::string record = gateway.Record();
    EXPECT_NE(record.find("\"username\": \"msn-user\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"password\": \"msn <pass>\""), std::string::npos) << record;
    EXPECT_NE(record.find(std::string("\"key\": \"") + kFormKey + "\""), std::string::npos)
        << record;
    // The registration first, then the presence that lets the gateway in.
    EXPECT_LT(record.find("\"register\""), record.find("\"subscribed\"")) << record;
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GatewayTest,
    ::testing::Values(GatewayCase{"AgentsList", true, true, true, false},
                      GatewayCase{"TwoAgentsOneRunning", true, true, true, true},
                      GatewayCase{"ServiceDiscovery", false, true, true, false},
                      GatewayCase{"NoPluginOfItsType", true, false, false, false},
                      GatewayCase{"NoPasswordYet", true, true, false, false},
                      GatewayCase{"AnswerInOtherLetters", true, true, true, false,
                                  "MSN.localhost"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
