// Correspondents who break the rules, through the real session on a real
// Prosody: a stranger's oversized stanzas are dropped, each with one log line
// naming him, while the user stays online and a friend's lines arrive; and
// an account with a roster of 20,000 contacts logs in with all of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dispatch_fixture.h"
#include "support/hostile_peer.h"
#include "support/prosody_server.h"

using palavero_test::HostilePeer;
using palavero_test::ProsodyOptions;
using palavero_test::ProsodyServer;

namespace {

// The program's presenter, keeping every drop the session reports.
class DropRecorder : public MSessionPresenter {
  public:
    using MSessionPresenter::MSessionPresenter;
    void Report(const SessionEvent& event) override {
        if (const auto* drop = std::get_if<StanzaDropped>(&event)) {
            std::lock_guard<std::mutex> hold(lock_);
            drops_.push_back(*drop);
        }
        MSessionPresenter::Report(event);
    }
    std::vector<StanzaDropped> Drops() {
        std::lock_guard<std::mutex> hold(lock_);
        return drops_;
    }

  private:
    std::mutex lock_;
    std::vector<StanzaDropped> drops_;
};

// Puts a roster into the server's storage for an account that has not
// logged in yet; the server reads it at the account's first login.
bool StoreRoster(const ProsodyServer& server, const std::string& user,
                 const std::vector<std::pair<std::string, std::string>>& contacts) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(server.folder()) / "data" / server.vhost() / "roster";
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::ofstream out(folder / (user + ".dat"), std::ios::trunc);
    out << "return {\n\t[false] = { [\"version\"] = 1; };\n";
    for (const auto& [jid, name] : contacts) {
        out << "\t[\"" << jid << "\"] = { [\"subscription\"] = \"both\"; [\"name\"] = \"" << name
            << "\"; [\"groups\"] = { [\"Friends\"] = true; }; };\n";
    }
    out << "};\n";
    out.close();
    return !ec && bool(out);
}

// Contacts, not the groups' own lines or services.
size_t ContactsIn(MJabberRoster& roster) {
    size_t n = 0;
    for (const MRosterGroup& group : roster.GetGroups()) {
        for (const MRosterEntry& entry : group.entries)
            n += entry.jid.find('@') != std::string::npos;
    }
    return n;
}

class HostileTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        delete host_;
        dispatchHost_ = new DispatchHost(group_, frame_);
        host_ = dispatchHost_;
        host_->log = log_;
    }

    // Logs the session in as alice and waits until she is online: roster
    // applied, presence sent.
    void LogIn(const ProsodyServer& server, int ms = 15000) {
        recorder_ = new DropRecorder(*host_);
        presenter_ = recorder_;
        session_ = new MJabberSession(presenter_, "alice", "localhost", "Palavero", "");
        const std::string text = "localhost:" + std::to_string(server.c2s_port());
        ASSERT_EQ(session_->Login(text.c_str(), "alice", "secret", false), 0);
        ASSERT_TRUE(pump_until([&] { return session_->GetLoginStep() == LoginState::Online; }, ms))
            << LoginStateName(session_->GetLoginStep()) << "\n"
            << LogText();
    }

    DispatchHost* dispatchHost_ = nullptr;
    DropRecorder* recorder_ = nullptr;
};

std::string Repeated(const std::string& piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

TEST_F(HostileTest, AStrangersOversizedStanzasAreDroppedWhileTheUserStaysOnline) {
    ProsodyOptions options;
    // Prosody itself refuses large stanzas from its clients (after the
    // legacy login it keeps the 10,000-byte bound of a stream not yet
    // authenticated) and ones of more than 25,000 elements; the stranger's
    // must reach the user for this test to mean anything.
    options.extra_config = "c2s_unauthed_stanza_size_limit = 16 * 1024 * 1024\n"
                           "c2s_stanza_size_limit = 16 * 1024 * 1024\n"
                           "c2s_max_child_elements = 1000000\n";
    options.log_level = "info"; // the debug level would log every megabyte
    ProsodyServer server(options);
    ASSERT_TRUE(server.running()) << server.error();
    for (const char* user : {"alice", "bob", "mallory"})
        ASSERT_TRUE(server.add_account(user, "secret")) << server.error();
    ASSERT_TRUE(StoreRoster(server, "alice", {{"bob@localhost", "Bobby"}}));
    LogIn(server);

    RawClient bob(server.jid_text("bob", "Phone"), "secret");
    ASSERT_TRUE(bob.LoggedIn()) << bob.All();
    HostilePeer mallory(server, "mallory", "secret");
    ASSERT_TRUE(mallory.logged_in()) << mallory.error();

    const std::string to = "<message to='alice@localhost/Palavero' type='chat'";
    const struct {
        const char* name;
        std::string stanza;
        const char* what;
    } cases[] = {
        {"300 nested elements in 6.6 KB",
         to + " id='deep'><body>hi</body>" + Repeated("<x>", 300) + Repeated("</x>", 300) +
             std::string(6600 - 2 * 300 * 4, ' ') + "</message>",
         "message nested too deep"},
        {"45,000 empty children", to + " id='wide'>" + Repeated("<x/>", 45000) + "</message>",
         "message with too many child elements"},
        {"a 300 KB attribute",
         to + " id='long' x='" + std::string(300 * 1024, 'a') + "'><body>hi</body></message>",
         "message with an attribute too long"},
        {"a 5 MB body",
         to + " id='big'><body>" + std::string(5 * 1024 * 1024, 'b') + "</body></message>",
         "message with a text too long"},
    };
    size_t dropped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mallory.send(c.stanza));
        ++dropped;
        ASSERT_TRUE(pump_until([&] { return recorder_->Drops().size() >= dropped; }, 30000))
            << LogText() << "\nmallory was sent: " << mallory.received().substr(0, 2000);
        const StanzaDropped drop = recorder_->Drops().back();
        EXPECT_EQ(drop.from, mallory.jid());
        EXPECT_EQ(drop.what, c.what);

        // The friend's line after it still reaches its pane.
        const std::string line = "after " + std::string(c.name);
        bob.Send("<message to='alice@localhost/Palavero' type='chat'><body>" + line +
                 "</body></message>");
        ASSERT_TRUE(pump_until(
            [&] {
                MChatWnd* pane = dispatchHost_->FindChatWindow("bob@localhost/Phone");
                return pane && DispatchHost::Shown(pane).find(line) != std::string::npos;
            },
            15000))
            << LogText();
        EXPECT_EQ(host_->EventCount(kEventSessionEnded), 0);
        EXPECT_TRUE(session_->IsConnected());
        EXPECT_EQ(session_->GetLoginStep(), LoginState::Online);
    }
    // One drop, and one log line naming the stranger, per stanza.
    EXPECT_EQ(recorder_->Drops().size(), std::size(cases));
    const std::string log = LogText();
    const std::string named = "Dropped a stanza from '" + mallory.jid() + "'";
    size_t lines = 0;
    for (size_t at = log.find(named); at != std::string::npos; at = log.find(named, at + 1))
        ++lines;
    EXPECT_EQ(lines, std::size(cases)) << log;
    // Nothing of the stranger's reached a pane.
    EXPECT_EQ(dispatchHost_->FindChatWindow(mallory.jid()), nullptr);
}

TEST_F(HostileTest, ARosterOf20000ContactsIsReadWhole) {
    ProsodyOptions options;
    options.log_level = "info";
    ProsodyServer server(options);
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret")) << server.error();
    const size_t count = 20000;
    std::vector<std::pair<std::string, std::string>> contacts;
    for (size_t i = 0; i < count; ++i)
        contacts.push_back(
            {"contact" + std::to_string(i) + "@localhost", "Contact " + std::to_string(i)});
    ASSERT_TRUE(StoreRoster(server, "alice", contacts));

    LogIn(server, 120000);
    EXPECT_EQ(ContactsIn(dispatchHost_->roster), count);
    EXPECT_TRUE(recorder_->Drops().empty());
    const MRosterEntry last = dispatchHost_->roster.FindEntry("contact19999@localhost", "");
    EXPECT_EQ(last.nickname, "Contact 19999");
    EXPECT_TRUE(session_->IsConnected());
}

} // namespace
