// Headlines from a real server: two services (accounts on a Prosody started
// by the test) send headline messages; a reader thread receives them with the
// protocol library, reads each into a record and hands it to the pane, as the
// session's dispatch does.
#include <atomic>
#include <map>
#include <mutex>

#include "headline_fixture.h"
#include "protocol/conn.h"
#include "protocol/stanza.h"
#include "support/prosody_server.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

using palavero_test::ProsodyServer;
using Clock = std::chrono::steady_clock;

// One logged-in account; `receive` runs the receiving side on a thread.
class Account {
  public:
    // The password matches the one the test gives add_account. `this` is stored as user data
    // because the captureless callback can reach the Account only through the connection. Each
    // node is dropped once packet returns, so handlers must not keep the stanza.
    Account(const ProsodyServer& server, const std::string& user) {
        c_ = conn_create(nullptr, server.jid_text(user, "Palavero").c_str(), "secret", 0, -1, 0);
        conn_set_user_data(c_, this);
        conn_on_packet(c_, [](conn c, stanza s) {
            static_cast<Account*>(conn_user_data(c))->packet(s);
            xmlnode_drop(s->node);
        });
    }
    // Setting stop_ ends the reader loop after its current poll; the join comes before conn_free
    // so the thread never polls a freed connection.
    ~Account() {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        conn_free(c_);
    }

    // Fails at once without a socket or if the login cannot be sent; otherwise polls for up to 10
    // seconds until packet sees an iq result or the stream closes.
    bool login() {
        conn_open(c_);
        if (conn_socket(c_) < 0)
            return false;
        if (!conn_send_login(c_))
            return false;
        // The login's answer: the first iq result while the stream stays open.
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!loggedIn_ && Clock::now() < end && conn_state(c_) != CONN_CLOSED)
            conn_poll(c_, 50000);
        return loggedIn_;
    }
    conn handle() const { return c_; }

    // Receives on a thread of its own from now on, handing each headline
    // to `onHeadline` there.
    void receive(std::function<void(stanza)> onHeadline) {
        // The callback is set before the thread starts, so the reader sees it from its first poll;
        // it then runs on the reader thread, not the UI thread.
        onHeadline_ = std::move(onHeadline);
        reader_ = std::thread([this] {
            while (!stop_ && conn_state(c_) != CONN_CLOSED)
                conn_poll(c_, 50000);
        });
    }

  private:
    // Any iq result counts as the login's answer. Headlines that arrive before receive is called
    // are dropped, because onHeadline_ is still empty.
    void packet(stanza s) {
        const std::string name = xmlnode_name(s->node);
        if (name == "iq" && stanza_subtype(s) == STYPE_RESULT)
            loggedIn_ = true;
        if (name == "message" && stanza_subtype(s) == STYPE_HEADLINE && onHeadline_)
            onHeadline_(s);
    }

    conn c_ = nullptr;
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> stop_{false};
    std::function<void(stanza)> onHeadline_;
    std::thread reader_;
};

// The parts are pasted in unescaped, so callers pass text that is already XML (for example
// "&amp;"). An empty urlXml leaves out the jabber:x:oob element.
std::string headline_xml(const std::string& to, const std::string& subject, const std::string& body,
                         const std::string& urlXml) {
    std::string xml = "<message type='headline' to='" + to + "'><subject>" + subject +
                      "</subject><body>" + body + "</body>";
    if (!urlXml.empty())
        xml += "<x xmlns='jabber:x:oob'><url>" + urlXml + "</url></x>";
    return xml + "</message>";
}

using HeadlineLive = HeadlineFixture;

TEST_F(HeadlineLive, TwoServicesOnARealServerReachThePane) {
    Watchdog dog(std::chrono::seconds(90), "headlines over a real server");
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    for (const char* user : {"reader", "news", "weather"})
        ASSERT_TRUE(server.add_account(user, "secret")) << server.error();

    Account reader(server, "reader");
    ASSERT_TRUE(reader.login());
    conn_send_presence(reader.handle(), STYPE_AVAILABLE, nullptr, "here", nullptr);

    // The roster knows one of the services by name, the other not at all.
    std::atomic<int> received{0};
    // The lookup names only the news account; for weather it returns an empty string, and the pane
    // then lists that source under its bare JID, as the source check below expects.
    reader.receive([&](stanza s) {
        MHeadline h = ReadHeadline(s, [&](const std::string& bare) {
            return bare == server.bare_jid("news") ? std::string("Daily News") : std::string();
        });
        pane->AddHeadline(h);
        ++received;
    });

    Account news(server, "news");
    Account weather(server, "weather");
    ASSERT_TRUE(news.login());
    ASSERT_TRUE(weather.login());
    const std::string to = server.bare_jid("reader") + "/Palavero";
    conn_send_text(news.handle(), headline_xml(to, "Markets up", "Stocks &amp; bonds rose.",
                                               "https://news.example/markets?day=1&amp;lang=en")
                                      .c_str());
    conn_send_text(news.handle(), headline_xml(to, "Rain later", "Bring an umbrella.", "").c_str());
    conn_send_text(weather.handle(),
                   headline_xml(to, "Storm warning", "Stay inside.", "file:///etc/passwd").c_str());
    conn_send_text(weather.handle(), headline_xml(to, "Quoted", "A url with quotes.",
                                                  "http://w.example/&quot;&gt;&lt;b&gt;x&lt;/b&gt;")
                                         .c_str());

    // Pumps the UI loop so the pane can draw what the reader thread handed it; it stops once all
    // four have arrived or the limit passes.
    ASSERT_TRUE(pump_until([&] { return received.load() == 4; }, 20000))
        << "headlines received: " << received.load();

    const std::string weatherName = server.bare_jid("weather");
    EXPECT_EQ(pane->SourceNames(), (std::vector<std::string>{"Daily News", weatherName}));
    // The index puts the navigation links both above and below the source links; sources are
    // numbered by position, hrefid0 for the first and hrefid1 for the second.
    const std::vector<Anchor> nav = {{"[Index]", "index"}, {"[Close]", "close"}};
    std::vector<Anchor> expected = nav;
    expected.push_back({"Daily News", "hrefid0"});
    expected.push_back({weatherName, "hrefid1"});
    expected.insert(expected.end(), nav.begin(), nav.end());
    EXPECT_EQ(anchors(), expected);

    ASSERT_TRUE(click("Daily News"));
    std::string page = text();
    EXPECT_NE(page.find("Stocks & bonds rose."), std::string::npos) << page;
    EXPECT_NE(page.find("Rain later"), std::string::npos) << page;
    EXPECT_EQ(page.find("Storm warning"), std::string::npos) << page;
    // The URL reaches the opener with its entities decoded once: "&amp;" in the stanza becomes
    // "&".
    ASSERT_TRUE(click("Markets up"));
    EXPECT_EQ(wait_for_opened(1), (std::vector<std::vector<std::string>>{
                                      {"https://news.example/markets?day=1&lang=en"}}));

    ASSERT_TRUE(click("[Index]"));
    ASSERT_TRUE(click(weatherName));
    page = text();
    // Both weather addresses show up as plain text. The file: address and the one with quotes
    // become no links, and their quote and angle brackets appear literally instead of as markup,
    // so the opener still has only its one call.
    EXPECT_NE(page.find("file:///etc/passwd"), std::string::npos) << page;
    EXPECT_NE(page.find("http://w.example/\"><b>x</b>"), std::string::npos) << page;
    expected = nav;
    expected.insert(expected.end(), nav.begin(), nav.end());
    EXPECT_EQ(anchors(), expected) << "neither address is a link";
    EXPECT_FALSE(click("Storm warning"));
    EXPECT_EQ(opened().size(), 1u);
}

} // namespace
