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
#include "support/loopback_relay.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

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

// Without a server or user name (the wizard left empty, or settings that
// could not be read) there is nothing to connect to: no attempt at start,
// none every 20 seconds, and a Log On says what is missing.
TEST_F(AppFixture, NoServerMeansNoAttemptAndNoReconnectLoop) {
    MJabberService* account = app->NativeAccount();
    ASSERT_NE(account, nullptr);
    account->SetServer(u"");
    account->SetUserName(u"alice");
    account->SaveSettings();
    settings->loginOnStartup = 1;
    app->StartUp(ProgramModule(), "");
    pump_until([] { return false; }, 1500);
    EXPECT_EQ(LogCount("Connecting to Jabber server"), 0u) << LogText();
    EXPECT_EQ(app->LogOn(), -1);
    EXPECT_TRUE(LogShows("No server or user name is set.", 5000)) << LogText();
    EXPECT_EQ(LogCount("Connecting to Jabber server"), 0u) << LogText();
}

// "Create New Account" holds until the server has made the account: the
// next log-on of the same run (after Log Off, or the reconnect) logs in
// rather than asks for the account again and hears it is taken.
TEST_F(AppFixture, AnAccountMadeOnceIsNotAskedForAgain) {
    palavero_test::ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    const std::u16string serverText =
        wide_from_utf8("localhost:" + std::to_string(server.c2s_port()), 255);
    dlg_set_shown_hook([&](WindowHandle dialog, ModuleHandle, int) {
        if (wnd_get_text(dialog) != u"Jabber Service Setup")
            return;
        for (auto [id, text] : {std::pair{1000, serverText}, std::pair{1001, std::u16string(u"carol")},
                                std::pair{1002, std::u16string(u"secret")}})
            dlg_set_item_text(dialog, id, text.c_str());
        wnd_send(dlg_item(dialog, 1005), BM_CLICK); // Create New Account
        wnd_send(dlg_item(dialog, IDOK), BM_CLICK);
    });
    MJabberService* account = app->NativeAccount();
    ASSERT_NE(account, nullptr);
    account->RunAccountDialog(nullptr);
    dlg_set_shown_hook(nullptr);
    ASSERT_EQ(account->GetCreateAccount(), 1);

    settings->loginOnStartup = 1;
    app->StartUp(ProgramModule(), "");
    ASSERT_TRUE(LogShows("Connected to the Jabber server.", 20000)) << LogText();
    ASSERT_TRUE(LogShows("The new account was created.", 20000)) << LogText();
    ASSERT_TRUE(LogShows("REQUESTING ROSTER...", 20000)) << LogText();

    app->LogOff();
    ASSERT_TRUE(LogShows("Disconnected from the Jabber server.", 20000)) << LogText();
    ASSERT_NE(app->LogOn(), -1);
    ASSERT_TRUE(pump_until([&] { return LogCount("REQUESTING ROSTER...") >= 2; }, 20000))
        << LogText();
    EXPECT_EQ(LogCount("The new account was created."), 1u) << LogText();
    EXPECT_EQ(LogCount("ERROR CREATING ACCOUNT."), 0u) << LogText();
}

} // namespace
