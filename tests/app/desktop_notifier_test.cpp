// Notifications through a real session bus of the test's own, to a
// recording notification service on it: one per conversation, replaced by
// the next line, a click handed back, hostile text made plain and bounded,
// and no service at all is quiet.
#include "app/desktop/desktop_notifier.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>

#include <algorithm>
#include <vector>

#include "notification_service.h"

namespace {

using palavero_test::Notification;
using palavero_test::PrivateBus;
using palavero_test::RecordingService;

// Hands done and the time limit in milliseconds (5000 unless given) to the shared helper; the
// tests treat its result as whether done became true in time.
bool Pump(const std::function<bool()>& done, int ms = 5000) {
    return palavero_test::PumpEvents(done, ms);
}

class DesktopNotifierTest : public ::testing::Test {
  protected:
    // One QCoreApplication serves the whole suite. argc and argv are static because Qt keeps
    // referring to them after construction, and the instance check stops a second one from being
    // created.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "desktop_notifier_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    // An empty bus address means the private daemon never started, so the test is skipped rather
    // than failed.
    void SetUp() override {
        if (bus_.address().isEmpty())
            GTEST_SKIP() << "dbus-daemon could not be started";
        // Two separately named connections let the recording service and the notifier talk as
        // distinct peers on the same bus.
        service_ = QDBusConnection::connectToBus(bus_.address(), "service");
        client_ = QDBusConnection::connectToBus(bus_.address(), "client");
        ASSERT_TRUE(service_.isConnected() && client_.isConnected());
    }
    // Dropping the named connections lets the next test's SetUp connect afresh under the same
    // names.
    void TearDown() override {
        QDBusConnection::disconnectFromBus("service");
        QDBusConnection::disconnectFromBus("client");
    }
    void Serve() { ASSERT_TRUE(recorder_.Serve(service_)); }
    PrivateBus bus_;
    // Both connections are unconnected placeholders until SetUp replaces them.
    QDBusConnection service_{""};
    QDBusConnection client_{""};
    RecordingService recorder_;
};

TEST_F(DesktopNotifierTest, OnePerConversationReplacedByTheNextAndAClickNamesIt) {
    Serve();
    MDesktopNotifier notifier(client_);
    std::vector<std::string> clicked;
    notifier.SetClickHandler([&](const std::string& c) { clicked.push_back(c); });

    notifier.Show("bob@localhost/Phone", "Bob", "first");
    notifier.Show("bob@localhost/Phone", "Bob", "second"); // while the first is on its way
    notifier.Show("carol@localhost/Desk", "Carol", "hello");
    ASSERT_TRUE(Pump([&] { return recorder_.calls.size() == 3; })) << recorder_.calls.size();
    // The condition is never true, so this waits the full 200 ms for any extra call to show up in
    // the count check below.
    Pump([] { return false; }, 200);
    ASSERT_EQ(recorder_.calls.size(), 3u);
    EXPECT_EQ(recorder_.calls[0].replaces, 0u);
    EXPECT_EQ(recorder_.calls[0].summary, "Bob");
    EXPECT_EQ(recorder_.calls[0].body, "first");
    EXPECT_TRUE(recorder_.calls[0].actions.contains("default"));
    // Carol's is her own; Bob's second line replaced his first.
    const auto bobSecond = std::find_if(recorder_.calls.begin(), recorder_.calls.end(),
                                        [](const Notification& n) { return n.body == "second"; });
    ASSERT_NE(bobSecond, recorder_.calls.end());
    // Bob's second line carries his first notification's id, so the service replaced it instead of
    // adding a new one.
    EXPECT_NE(bobSecond->replaces, 0u);
    const auto carol = std::find_if(recorder_.calls.begin(), recorder_.calls.end(),
                                    [](const Notification& n) { return n.summary == "Carol"; });
    ASSERT_NE(carol, recorder_.calls.end());
    EXPECT_EQ(carol->replaces, 0u);

    // The user clicks Bob's notification.
    ASSERT_TRUE(RecordingService::Click(service_, bobSecond->replaces));
    ASSERT_TRUE(Pump([&] { return !clicked.empty(); }));
    EXPECT_EQ(clicked, std::vector<std::string>{"bob@localhost/Phone"});
}

TEST_F(DesktopNotifierTest, HostileTextArrivesAsBoundedPlainText) {
    Serve();
    MDesktopNotifier notifier(client_);
    const std::string huge(1 << 20, 'x');
    notifier.Show("m@x", "Mal\x01lory<b>", "<b>bold</b> & \x07\x1b[31mred\nnext line" + huge);
    ASSERT_TRUE(Pump([&] { return recorder_.calls.size() == 1; }));
    const Notification& n = recorder_.calls[0];
    // The control byte is dropped, but markup in the summary arrives as written.
    EXPECT_EQ(n.summary, "Mallory<b>");
    // In the body, markup is escaped, control bytes vanish (leaving "[31m" behind), and the
    // newline becomes a blank.
    EXPECT_TRUE(n.body.startsWith("&lt;b&gt;bold&lt;/b&gt; &amp; [31mred next line"))
        << n.body.toStdString();
    EXPECT_LE(n.body.size(), int(kNotificationBodyChars) + 40);
    // The megabyte of padding is cut, and the cut is marked with an ellipsis.
    EXPECT_TRUE(n.body.endsWith(QChar(0x2026)));
}

TEST_F(DesktopNotifierTest, WithoutAServiceNothingBreaks) {
    // No Serve() here, so nobody owns the notification name on the bus.
    MDesktopNotifier notifier(client_);
    notifier.Show("bob@localhost", "Bob", "nobody listens");
    notifier.Show("bob@localhost", "Bob", "still nobody");
    Pump([] { return false; }, 500);
    EXPECT_TRUE(recorder_.calls.empty());
    // An empty-named connection is not connected at all, and Show must still return quietly.
    MDesktopNotifier unconnected(QDBusConnection(""));
    unconnected.Show("bob@localhost", "Bob", "no bus");
}

} // namespace
