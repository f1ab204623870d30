// A server that goes away under the client: with login at start-up on, the
// keep-connected thread tries again every 20 seconds and the session comes
// back once the server does. The server is reached through a relay on a
// port of the test's own, so that it can vanish and return on one port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/wide_text.h"
#include "plugins/jabber_service.h"
#include "support/prosody_server.h"

#include "app_fixture.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// Listens on one loopback port and joins every connection to the server.
// Down, it neither listens nor keeps a connection.
class Relay {
  public:
    explicit Relay(int upstreamPort) : upstream_(upstreamPort) {}
    ~Relay() { Down(); }

    bool Up() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0)
            return false;
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Down() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

    int port() const { return port_; }

  private:
    void Run() {
        std::vector<std::pair<int, int>> pairs;
        while (!stop_) {
            std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
            for (auto [a, b] : pairs) {
                fds.push_back({a, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(upstream_));
                if (client >= 0 &&
                    ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    pairs.emplace_back(client, server);
                } else {
                    ::close(client);
                    ::close(server);
                }
                continue;
            }
            for (size_t i = 0; i < pairs.size(); ++i) {
                bool broken = false;
                for (int side = 0; side < 2; ++side) {
                    if (!fds[1 + 2 * i + side].revents)
                        continue;
                    const int from = side ? pairs[i].second : pairs[i].first;
                    const int to = side ? pairs[i].first : pairs[i].second;
                    char buf[4096];
                    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
                    broken |= n <= 0 || ::send(to, buf, size_t(n), MSG_NOSIGNAL) != n;
                }
                if (broken) {
                    ::close(pairs[i].first);
                    ::close(pairs[i].second);
                    pairs[i] = {-1, -1};
                }
            }
            std::erase(pairs, std::pair<int, int>{-1, -1});
        }
        // Going down takes every connection with it, as a stopped server does.
        for (auto [a, b] : pairs) {
            ::close(a);
            ::close(b);
        }
    }

    int upstream_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using Clock = std::chrono::steady_clock;

TEST_F(AppFixture, ServerGoneIsRetriedEveryTwentySecondsUntilItIsBack) {
    palavero_test::ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    Relay relay(server.c2s_port());
    ASSERT_TRUE(relay.Up());

    MJabberService* account = app->NativeAccount();
    ASSERT_NE(account, nullptr);
    const std::u16string serverText =
        wide_from_utf8("localhost:" + std::to_string(relay.port()), 255);
    account->SetServer(serverText.c_str());
    account->SetUserName(u"alice");
    account->SetPassword(u"secret");
    account->SaveSettings();
    settings->loginOnStartup = 1;
    app->StartUp(ProgramModule(), "");
    // The first log-on comes at once.
    ASSERT_TRUE(LogShows("Connected to the Jabber server.", 20000)) << LogText();
    ASSERT_TRUE(pump_until([&] { return Grayed(CMD_LOG_ON); }, 5000));

    relay.Down();
    ASSERT_TRUE(LogShows("Disconnected from the Jabber server.", 20000)) << LogText();
    const std::string attempt = "Connecting to Jabber server";
    const size_t attemptsBefore = LogCount(attempt);
    // The next attempt, at the keep-connected thread's next turn, fails.
    ASSERT_TRUE(pump_until([&] { return LogCount("Cannot connect to Jabber server") >= 1; }, 30000))
        << LogText();
    const auto failedAt = Clock::now();
    EXPECT_EQ(LogCount(attempt), attemptsBefore + 1);
    EXPECT_TRUE(pump_until([&] { return !Grayed(CMD_LOG_ON); }, 5000)) << "offline again";

    ASSERT_TRUE(relay.Up());
    ASSERT_TRUE(pump_until([&] { return LogCount("Connected to the Jabber server.") >= 2; }, 35000))
        << LogText();
    const double gap = std::chrono::duration<double>(Clock::now() - failedAt).count();
    std::printf("from the failed attempt to the session back: %.1f s\n", gap);
    EXPECT_GT(gap, 17.0) << "retried before its 20 seconds";
    EXPECT_LT(gap, 30.0);
    EXPECT_EQ(LogCount(attempt), attemptsBefore + 2);
    EXPECT_TRUE(pump_until([&] { return Grayed(CMD_LOG_ON); }, 5000));
}

} // namespace
