// The session against three real servers - Prosody, ejabberd and jabberd2 -
// with a client of another library on the other side, one case per server,
// feature and login mode: login plain, over STARTTLS and over direct TLS, a
// wrong password, account creation (and a name already taken), the roster
// with groups and nameless items, presence both ways, chat both ways,
// subscription, removal, headlines, a clean exit the contact sees, lines
// sent across a cut connection, and a reconnect after the server restarted.
// The legacy mode meets servers set up for it; the standard mode meets them
// as they ship. Each server starts once per mode for all its cases; every
// case has accounts of its own. A table of feature x server x mode closes
// the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "interop/interop_peer.h"
#include "interop/interop_servers.h"
#include "platform/net/secure_socket.h"
#include "session/dispatch_fixture.h"
#include "support/ejabberd_server.h"
#include "support/loopback_relay.h"
#include "support/test_ca.h"

using namespace palavero_test;

namespace {

enum class Feature {
    LoginPlain,
    LoginStartTls,
    LoginTls,
    Fallback,
    WrongPassword,
    CreateAccount,
    CreateTaken,
    RosterGroups,
    RosterNameless,
    PresenceIn,
    PresenceOut,
    ChatOut,
    ChatIn,
    Subscription,
    Removal,
    Headline,
    CleanExit,
    ScramSha256,
    CutConnection,
    Reconnect, // last: it restarts the server under every other connection
};

// The features in the table's order, and the modes each is tried in.
struct FeatureRow {
    Feature feature;
    const char* name;
    bool legacy;
    bool standard;
};
const FeatureRow kFeatures[] = {
    // The standard login never goes on without TLS, and the legacy one
    // knows no STARTTLS.
    {Feature::LoginPlain, "login_plain", true, false},
    {Feature::LoginStartTls, "login_starttls", false, true},
    {Feature::LoginTls, "login_tls", true, true},
    // The legacy mode against the server as shipped.
    {Feature::Fallback, "fallback", true, false},
    {Feature::WrongPassword, "wrong_password", true, true},
    {Feature::CreateAccount, "create_account", true, true},
    {Feature::CreateTaken, "create_taken", true, true},
    {Feature::RosterGroups, "roster_groups", true, true},
    {Feature::RosterNameless, "roster_nameless", true, true},
    {Feature::PresenceIn, "presence_in", true, true},
    {Feature::PresenceOut, "presence_out", true, true},
    {Feature::ChatOut, "chat_out", true, true},
    {Feature::ChatIn, "chat_in", true, true},
    {Feature::Subscription, "subscription", true, true},
    // Once logged in, both modes share these paths: tried once.
    {Feature::Removal, "removal", true, false},
    {Feature::Headline, "headline", true, false},
    // Reads the stream's end on the wire, which TLS hides.
    {Feature::CleanExit, "clean_exit", true, false},
    {Feature::ScramSha256, "scram_sha256", false, true},
    {Feature::CutConnection, "cut_connection", true, true},
    {Feature::Reconnect, "reconnect", true, true},
};

const char* FeatureName(Feature feature) {
    for (const auto& row : kFeatures)
        if (row.feature == feature)
            return row.name;
    return "?";
}

bool TriedIn(const FeatureRow& row, LoginMode mode) {
    return mode == LoginMode::Legacy ? row.legacy : row.standard;
}

const LoginMode kModes[] = {LoginMode::Legacy, LoginMode::Standard};

// Where the server, as set up for the mode, resumes a broken stream, and
// the line its log writes when it does.
const char* ResumptionLogLine(ServerKind kind, LoginMode mode) {
    if (mode == LoginMode::Legacy)
        return nullptr;
    switch (kind) {
    case ServerKind::Prosody:
        return "mod_smacks resuming existing session";
    case ServerKind::Ejabberd:
        return ") Resumed session for ";
    case ServerKind::Jabberd2:
        return nullptr; // it has no stream management
    }
    return nullptr;
}

constexpr char kPassword[] = "secret";
constexpr char kResource[] = "Palavero"; // the session's
// For anything a server or a peer does on loopback; generous for a loaded
// machine, short enough that the cases known to fail do not hold CI up long.
constexpr int kLimitMs = 15000;

// Texts that must arrive exactly as written, both ways: characters that
// need escaping (but no well-formed tag, which a pane may show as markup),
// text beyond ASCII, and a line far longer than any buffer of the original
// program.
std::vector<std::string> ChatBodies() {
    std::string longLine;
    for (int i = 0; longLine.size() < 5000; ++i)
        longLine += "word" + std::to_string(i) + " ";
    longLine.resize(4997);
    longLine += "END";
    return {"a<b & c>d \"quoted\" 'single' ]]> if (x<y && y>z) 1 < 2",
            "Gr\u00fc\u00dfe aus K\u00f6ln \u2014 \u4f60\u597d, \u05e9\u05dc\u05d5\u05dd, "
            "\u041f\u0440\u0438\u0432\u0435\u0442 \U0001F600",
            longLine};
}

// Where two texts part, for a failure message that a 5,000-character line
// does not drown.
std::string Difference(const std::string& got, const std::string& wanted) {
    size_t at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at])
        ++at;
    if (at == got.size() && at == wanted.size())
        return "equal";
    const size_t from = at > 20 ? at - 20 : 0;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(wanted.size()) +
           ", first difference at " + std::to_string(at) + ": got \"" + got.substr(from, 60) +
           "\", wanted \"" + wanted.substr(from, 60) + "\"";
}

// The roster tree as the user would see it: which groups show an item for
// each address, under which name. Passes every change on to the dispatch
// host's presence view as well.
class TreeRecord : public MRosterView {
  public:
    explicit TreeRecord(MRosterView* next) : next_(next) {}
    void Apply(MRosterTreeOp op) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            const std::string jid = Lower(op.jid);
            if (op.kind == MRosterTreeOp::AddContact)
                items_[jid].emplace(op.group, op.nickname);
            else if (op.kind == MRosterTreeOp::UpdateContacts && items_[jid].empty())
                items_[jid].emplace(op.group, op.nickname);
            else if (op.kind == MRosterTreeOp::RemoveContact)
                items_[jid].erase(op.group);
        }
        next_->Apply(op);
    }
    // The groups that show an item for the address, by name.
    std::vector<std::string> Groups(const std::string& jid) {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> groups;
        for (const auto& [group, name] : items_[Lower(jid)])
            groups.push_back(group);
        return groups;
    }
    // The name shown for the address in the group; none without an item.
    std::optional<std::string> Name(const std::string& group, const std::string& jid) {
        std::lock_guard<std::mutex> hold(lock_);
        auto& items = items_[Lower(jid)];
        auto found = items.find(group);
        if (found == items.end())
            return std::nullopt;
        return found->second;
    }

  private:
    static std::string Lower(std::string text) {
        for (char& ch : text)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return text;
    }
    MRosterView* next_;
    std::mutex lock_;
    std::map<std::string, std::map<std::string, std::string>> items_;
};

// The mechanism ejabberd's log says it accepted last, or "".
std::string AcceptedMechanism(const std::string& log) {
    const std::string before = "Accepted c2s ";
    const size_t at = log.rfind(before);
    if (at == std::string::npos)
        return "";
    const size_t from = at + before.size();
    return log.substr(from, log.find(' ', from) - from);
}

using Param = std::tuple<ServerKind, Feature, LoginMode>;
using ServerKey = std::pair<ServerKind, LoginMode>;

// How a case ended, for the closing table: "pass", "FAIL" or "skip", and
// what the case noted beside it.
struct Outcome {
    std::string result;
    std::string note;
};

// What lives for the whole program: the certificate authority, the servers
// (started on first use) and the results for the closing table.
struct SharedState {
    TestCa ca;
    CertificateFolder files{"palavero-interop"};
    TlsFiles tls;
    std::string caFile;
    std::string trustFolder;
    std::map<ServerKey, std::unique_ptr<TestServer>> servers;
    std::map<ServerKey, std::string> startErrors;
    std::map<Param, Outcome> outcomes;
};
SharedState* shared = nullptr;

std::string Account(Feature feature, const std::string& role) {
    return FeatureName(feature) + std::string("_") + role;
}

std::string ServerLabel(ServerKey key) {
    return ServerName(key.first) + std::string("/") + LoginModeName(key.second);
}

// The server of this kind for this mode, started on first use with every
// case's accounts.
TestServer* SharedServer(ServerKey key) {
    auto& server = shared->servers[key];
    if (!server && !shared->startErrors.count(key)) {
        server = StartServer(key.first, shared->tls, key.second);
        std::vector<std::pair<std::string, std::string>> accounts;
        for (const auto& row : kFeatures)
            for (const char* role : {"a", "b"})
                accounts.push_back({Account(row.feature, role), kPassword});
        if (!server->running())
            shared->startErrors[key] = server->error();
        else if (!server->add_accounts(accounts))
            shared->startErrors[key] = "accounts: " + server->error();
        else
            std::cout << ServerLabel(key) << " started in " << server->start_time().count()
                      << " ms\n";
    }
    return shared->startErrors.count(key) ? nullptr : server.get();
}

class InteropEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        shared = new SharedState;
        TestCertificate identity = shared->ca.issue("localhost");
        shared->tls = {shared->files.write("server.crt", identity.cert_pem),
                       shared->files.write("server.key", identity.key_pem)};
        shared->caFile = shared->files.write("ca.pem", shared->ca.cert_pem());
        shared->trustFolder = shared->files.path() + "/trusted";
        std::filesystem::create_directory(shared->trustFolder);
        shared->files.write("trusted/ca.pem", shared->ca.cert_pem());
    }
    void TearDown() override {
        PrintTable();
        shared->servers.clear(); // each prints its log when a case failed
        delete shared;
        shared = nullptr;
    }

  private:
    // One column per server and mode; "n/a" where a feature is not tried
    // in a mode, "-" where its case did not run. Notes follow the table.
    static void PrintTable() {
        constexpr int kWidth = 11;
        std::cout << "\nInterop: feature x server x mode\n" << std::left << std::setw(16) << "";
        for (ServerKind kind : kAllServers)
            std::cout << std::setw(2 * kWidth) << ServerName(kind);
        std::cout << "\n" << std::setw(16) << "feature";
        for (size_t i = 0; i < std::size(kAllServers); ++i)
            for (LoginMode mode : kModes)
                std::cout << std::setw(kWidth) << LoginModeName(mode);
        std::cout << "\n";
        std::vector<std::string> notes; // each text once, numbered in order
        for (const auto& row : kFeatures) {
            std::cout << std::setw(16) << row.name;
            for (ServerKind kind : kAllServers) {
                for (LoginMode mode : kModes) {
                    auto found = shared->outcomes.find({kind, row.feature, mode});
                    std::string cell = !TriedIn(row, mode)               ? "n/a"
                                       : found == shared->outcomes.end() ? "-"
                                                                         : found->second.result;
                    if (found != shared->outcomes.end() && !found->second.note.empty()) {
                        const std::string& note = found->second.note;
                        auto same = std::find(notes.begin(), notes.end(), note);
                        if (same == notes.end())
                            same = notes.insert(notes.end(), note);
                        cell += " (" + std::to_string(same - notes.begin() + 1) + ")";
                    }
                    std::cout << std::setw(kWidth) << cell;
                }
            }
            std::cout << "\n";
        }
        for (size_t i = 0; i < notes.size(); ++i)
            std::cout << i + 1 << ") " << notes[i] << "\n";
        for (const auto& [key, error] : shared->startErrors)
            std::cout << ServerLabel(key) << " did not start: " << error.substr(0, 2000) << "\n";
        std::cout << std::flush;
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new InteropEnvironment);

void PrintTo(Feature feature, std::ostream* out) {
    *out << FeatureName(feature);
}

class InteropTest : public SessionTest, public ::testing::WithParamInterface<Param> {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        delete host_;
        dispatchHost_ = new DispatchHost(group_, frame_);
        host_ = dispatchHost_;
        host_->log = log_;
        tree_ = std::make_unique<TreeRecord>(&dispatchHost_->view);
        dispatchHost_->roster.SetView(tree_.get());
        // The program trusts the test CA as a user would: its certificate
        // in the Certificates folder.
        secure_socket_set_trust_folder(shared->trustFolder.c_str());
        host_->settings.useSasl = mode() == LoginMode::Standard;
        server_ = SharedServer({kind(), ServerMode()});
    }
    void TearDown() override {
        Outcome& outcome = shared->outcomes[GetParam()];
        outcome.result = HasFailure() ? "FAIL" : IsSkipped() ? "skip" : "pass";
        outcome.note = note_;
        peers_.clear();
        SessionTest::TearDown();
        secure_socket_set_trust_folder(nullptr);
    }

    ServerKind kind() const { return std::get<0>(GetParam()); }
    Feature feature() const { return std::get<1>(GetParam()); }
    LoginMode mode() const { return std::get<2>(GetParam()); }
    // How the case's server is set up: for the mode, except that the
    // fallback meets the server as shipped.
    LoginMode ServerMode() const {
        return feature() == Feature::Fallback ? LoginMode::Standard : mode();
    }
    std::string User(const std::string& role) const { return Account(feature(), role); }
    std::string Jid(const std::string& role) const { return User(role) + "@localhost"; }
    std::string SessionJid() const { return Jid("a") + "/" + kResource; }
    std::string PlainText() const { return "localhost:" + std::to_string(server_->c2s_port()); }

    // A client of the other library for `jid` on the plain port, asking for
    // TLS there when the server runs as shipped.
    std::unique_ptr<InteropPeer> MakePeer(const std::string& jid,
                                          const std::string& password = kPassword) {
        if (ServerMode() == LoginMode::Legacy)
            return std::make_unique<InteropPeer>(jid, password, server_->c2s_port());
        return std::make_unique<InteropPeer>(jid, password, server_->c2s_port(), shared->caFile,
                                             InteropPeer::Tls::StartTls);
    }

    // A client of the other library logged in as `role`/`resource`; null
    // (with a failure recorded) when it could not log in.
    InteropPeer* StartPeer(const std::string& role, const std::string& resource) {
        peers_.push_back(MakePeer(Jid(role) + "/" + resource));
        InteropPeer* peer = peers_.back().get();
        if (!Wait([&] { return peer->Ready() || peer->Gone(); }) || !peer->Ready()) {
            ADD_FAILURE() << "the peer " << Jid(role) << "/" << resource << " did not log in\n"
                          << peer->Transcript();
            return nullptr;
        }
        return peer;
    }

    // Serves the window thread while waiting, as the session's reader may
    // be waiting on it.
    static bool Wait(const std::function<bool()>& cond, int ms = kLimitMs) {
        return pump_until(cond, ms);
    }

    // The session, answering for the program through the host.
    void NewSession(const std::string& user) {
        MakeSession(user, "localhost");
        dispatchHost_->session = session_;
    }

    // The session logs in as `a` and comes online: roster applied, presence out.
    ::testing::AssertionResult LogIn(const std::string& serverText, bool create = false,
                                     const std::string& user = "",
                                     const std::string& password = kPassword) {
        const std::string name = user.empty() ? User("a") : user;
        if (!session_)
            NewSession(name);
        const int ended = host_->EventCount(kEventSessionEnded);
        if (session_->Login(serverText.c_str(), name.c_str(), password.c_str(), create) != 0)
            return ::testing::AssertionFailure() << "no connection to " << serverText << "\n"
                                                 << LogText();
        // A login the server ended or refused is not waited out.
        Wait([&] {
            const LoginState step = session_->GetLoginStep();
            return step == LoginState::Online || step == LoginState::Failed ||
                   host_->EventCount(kEventSessionEnded) > ended;
        });
        if (session_->GetLoginStep() != LoginState::Online)
            return ::testing::AssertionFailure()
                   << "not online but " << LoginStateName(session_->GetLoginStep()) << "\n"
                   << LogText();
        return ::testing::AssertionSuccess();
    }

    // The session still runs a while later: the server did not end the stream.
    ::testing::AssertionResult StaysOnline() {
        Wait([] { return false; }, 1500);
        if (session_->GetLoginStep() != LoginState::Online ||
            host_->EventCount(kEventSessionEnded) != 0)
            return ::testing::AssertionFailure()
                   << "the stream ended: " << LoginStateName(session_->GetLoginStep()) << "\n"
                   << LogText();
        return ::testing::AssertionSuccess();
    }

    // `a`'s roster names `b` "Bobby" in these groups, written by another
    // client of `a`'s.
    bool PutInRoster(InteropPeer& own, const std::string& jid, const std::string& name,
                     const std::string& groups) {
        const int before = own.Count("result", {jid});
        own.Send({"roster_set", jid, name, groups});
        return Wait([&] { return own.Count("result", {jid, "result"}) > before; });
    }

    // `a` (through its other client `own`) and `b` see each other's presence,
    // and `a`'s roster names `b` "Bobby" in "Friends".
    bool MakeContacts(InteropPeer& own, InteropPeer& bob) {
        if (!PutInRoster(own, Jid("b"), "Bobby", "Friends"))
            return false;
        own.Send({"presence", "subscribe", Jid("b"), "", ""});
        if (!Wait([&] { return bob.Has("presence", {Jid("a"), "subscribe"}); }))
            return false;
        bob.Send({"presence", "subscribed", Jid("a"), "", ""});
        bob.Send({"presence", "subscribe", Jid("a"), "", ""});
        if (!Wait([&] { return own.Has("presence", {Jid("b"), "subscribe"}); }))
            return false;
        own.Send({"presence", "subscribed", Jid("b"), "", ""});
        return Wait([&] { return bob.Has("presence", {Jid("a") + "/setup", "available"}); });
    }

    void RunLoginPlain();
    void RunLoginStartTls();
    void RunLoginTls();
    void RunFallback();
    void RunWrongPassword();
    void RunCreateAccount();
    void RunCreateTaken();
    void RunRosterGroups();
    void RunRosterNameless();
    void RunPresenceIn();
    void RunPresenceOut();
    void RunChatOut();
    void RunChatIn();
    void RunSubscription();
    void RunRemoval();
    void RunHeadline();
    void RunCleanExit();
    void RunScramSha256();
    void RunCutConnection();
    void RunReconnect();

    TestServer* server_ = nullptr;
    std::string note_; // for the closing table
    DispatchHost* dispatchHost_ = nullptr;
    std::unique_ptr<TreeRecord> tree_;
    std::vector<std::unique_ptr<InteropPeer>> peers_;
};

void InteropTest::RunLoginPlain() {
    InteropPeer* own = StartPeer("a", "watch");
    ASSERT_TRUE(own);
    ASSERT_TRUE(LogIn(PlainText()));
    EXPECT_FALSE(session_->IsEncrypted());
    // The server passes the session's presence to the account's other client.
    EXPECT_TRUE(Wait([&] {
        return own->Has("presence", {SessionJid(), "available", "Be right back", "away"});
    })) << own->Transcript();
    EXPECT_TRUE(StaysOnline());
    EXPECT_TRUE(Boxes().empty());
}

void InteropTest::RunLoginStartTls() {
    InteropPeer* own = StartPeer("a", "watch");
    ASSERT_TRUE(own);
    // In front of the server, to see what crossed the wire in the clear.
    Relay relay(server_->c2s_port());
    ASSERT_TRUE(relay.Up());
    ASSERT_TRUE(LogIn("localhost:" + std::to_string(relay.port())));
    EXPECT_TRUE(session_->IsEncrypted());
    EXPECT_TRUE(Wait([&] {
        return own->Has("presence", {SessionJid(), "available", "Be right back", "away"});
    })) << own->Transcript();
    EXPECT_TRUE(StaysOnline());
    EXPECT_TRUE(Boxes().empty());
    // Before TLS only the stream's opening and the request for TLS; every
    // byte after is ciphertext, where neither the password nor the start of
    // an authentication can be read.
    const std::string sent = relay.ClientBytes();
    if (kind() == ServerKind::Ejabberd)
        note_ = "the server accepted " + AcceptedMechanism(server_->log_text());
    EXPECT_NE(sent.find("<starttls"), std::string::npos) << sent.substr(0, 400);
    EXPECT_EQ(sent.find("<auth"), std::string::npos) << sent.substr(0, 400);
    EXPECT_EQ(sent.find(kPassword), std::string::npos);
}

void InteropTest::RunLoginTls() {
    InteropPeer* own = StartPeer("a", "watch");
    ASSERT_TRUE(own);
    host_->settings.encryptSessions = 1;
    ASSERT_TRUE(LogIn("localhost:" + std::to_string(server_->tls_port())));
    EXPECT_TRUE(session_->IsEncrypted());
    EXPECT_FALSE(LogHas("Could not initiate encrypted connection")) << LogText();
    EXPECT_TRUE(Wait([&] {
        return own->Has("presence", {SessionJid(), "available"});
    })) << own->Transcript();
    EXPECT_TRUE(StaysOnline());
}

// A user who never turned the standard login on, on a server as shipped:
// where the server offers no legacy login the session tries the standard
// one, encrypted before anything of the account goes out; where it still
// offers the legacy login (jabberd2), that is what logs in.
void InteropTest::RunFallback() {
    InteropPeer* own = StartPeer("a", "watch");
    ASSERT_TRUE(own);
    ASSERT_TRUE(LogIn(PlainText()));
    EXPECT_TRUE(Wait([&] {
        return own->Has("presence", {SessionJid(), "available"});
    })) << own->Transcript();
    EXPECT_TRUE(StaysOnline());
    const bool offersLegacy = kind() == ServerKind::Jabberd2;
    EXPECT_EQ(session_->IsEncrypted(), !offersLegacy) << LogText();
    note_ = offersLegacy ? "the legacy login is offered as shipped" : "fell back to standard";
}

void InteropTest::RunWrongPassword() {
    NewSession(User("a"));
    ASSERT_EQ(session_->Login(PlainText().c_str(), User("a").c_str(), "wrong", false), 0);
    ASSERT_TRUE(Wait([&] { return session_->GetLoginStep() == LoginState::Failed; }))
        << LoginStateName(session_->GetLoginStep()) << "\n"
        << LogText();
    EXPECT_TRUE(WaitForLog("AUTHORIZATION ERROR")) << LogText();
    EXPECT_TRUE(Wait([&] { return !Boxes().empty(); }));
    EXPECT_TRUE(Wait([&] { return !session_->IsConnected(); }));
    EXPECT_EQ(host_->settings.loginOnStartup, 0); // no retry with the same password
}

void InteropTest::RunCreateAccount() {
    const std::string fresh = User("new");
    ASSERT_TRUE(LogIn(PlainText(), true, fresh, "fresh-pw"));
    EXPECT_TRUE(StaysOnline());
    EXPECT_FALSE(LogHas("ERROR CREATING ACCOUNT")) << LogText();
    EXPECT_TRUE(Boxes().empty());
    // The account is real: another client logs in with it.
    peers_.push_back(MakePeer(fresh + "@localhost/check", "fresh-pw"));
    InteropPeer& check = *peers_.back();
    EXPECT_TRUE(Wait([&] { return check.Ready() || check.Gone(); }) && check.Ready())
        << check.Transcript();
    // The next login of the program only logs in.
    EXPECT_EQ(session_->Disconnect(), 0);
    // The end of this stream is posted; it must not be taken for the next one's.
    ASSERT_TRUE(WaitForEvent(kEventSessionEnded));
    auto readerIdle = [&] { return session_->GetReaderState() == MJabberSession::kReaderIdle; };
    ASSERT_TRUE(Wait(readerIdle));
    ::testing::AssertionResult again = LogIn(PlainText(), false, fresh, "fresh-pw");
    // jabberd2 ends a login that comes within half a second of the same
    // account's logoff with "internal server error", whichever login it is;
    // the program's reconnect tries again after 20 s, the test after one.
    if (!again && kind() == ServerKind::Jabberd2 && LogHas("internal server error")) {
        ASSERT_TRUE(Wait(readerIdle));
        Wait([] { return false; }, 1000);
        again = LogIn(PlainText(), false, fresh, "fresh-pw");
    }
    EXPECT_TRUE(again);
}

void InteropTest::RunCreateTaken() {
    NewSession(User("a"));
    ASSERT_EQ(session_->Login(PlainText().c_str(), User("a").c_str(), kPassword, true), 0);
    ASSERT_TRUE(Wait([&] { return session_->GetLoginStep() == LoginState::Failed; }))
        << LoginStateName(session_->GetLoginStep()) << "\n"
        << LogText();
    EXPECT_TRUE(WaitForLog("ERROR CREATING ACCOUNT")) << LogText();
    EXPECT_TRUE(Wait([&] { return !Boxes().empty(); }));
    EXPECT_TRUE(Wait([&] { return !session_->IsConnected(); }));
}

// Once online, the roster result has been applied: the model passes each
// change on to the tree as it makes it, so the tree is read without waiting.
void InteropTest::RunRosterGroups() {
    InteropPeer* own = StartPeer("a", "setup");
    ASSERT_TRUE(own);
    ASSERT_TRUE(PutInRoster(*own, Jid("b"), "Bobby", "Friends,Work")) << own->Transcript();
    ASSERT_TRUE(LogIn(PlainText()));
    // In either order: the groups come as the server lists them.
    auto sorted = [](std::vector<std::string> groups) {
        std::sort(groups.begin(), groups.end());
        return groups;
    };
    const std::vector<std::string> both = {"Friends", "Work"};
    EXPECT_EQ(sorted(tree_->Groups(Jid("b"))), both);
    EXPECT_EQ(tree_->Name("Work", Jid("b")).value_or("(none)"), "Bobby");
    EXPECT_EQ(sorted(dispatchHost_->roster.GroupsHolding(Jid("b"))), both);

    // A push while online: another client adds a contact in two groups. A
    // push is applied whole, so once one group shows carol, all do.
    ASSERT_TRUE(PutInRoster(*own, "carol@localhost", "Carol", "Family,Work"));
    ASSERT_TRUE(Wait([&] { return !tree_->Groups("carol@localhost").empty(); }));
    const std::vector<std::string> carols = {"Family", "Work"};
    EXPECT_EQ(sorted(tree_->Groups("carol@localhost")), carols);
    EXPECT_EQ(sorted(dispatchHost_->roster.GroupsHolding("carol@localhost")), carols);
}

void InteropTest::RunRosterNameless() {
    InteropPeer* own = StartPeer("a", "setup");
    ASSERT_TRUE(own);
    // What most other clients create: no name, no group.
    ASSERT_TRUE(PutInRoster(*own, Jid("b"), "", ""));
    ASSERT_TRUE(PutInRoster(*own, "gateway.localhost", "", ""));
    ASSERT_TRUE(LogIn(PlainText()));
    EXPECT_EQ(tree_->Name(kContactsGroup, Jid("b")).value_or("(none)"), User("b"));
    EXPECT_EQ(tree_->Name(kContactsGroup, "gateway.localhost").value_or("(none)"),
              "gateway.localhost");
    EXPECT_FALSE(dispatchHost_->roster.FindEntry(Jid("b"), "").jid.empty());

    // Pushes while online, applied in order: once the named one shows, the
    // nameless one before it has been handled.
    ASSERT_TRUE(PutInRoster(*own, "erin@localhost", "", ""));
    ASSERT_TRUE(PutInRoster(*own, "frank@localhost", "Frank", ""));
    ASSERT_TRUE(Wait([&] { return tree_->Name(kContactsGroup, "frank@localhost").has_value(); }));
    EXPECT_EQ(tree_->Name(kContactsGroup, "erin@localhost").value_or("(none)"), "erin");
}

void InteropTest::RunPresenceIn() {
    InteropPeer* own = StartPeer("a", "setup");
    InteropPeer* bob = StartPeer("b", "peer");
    ASSERT_TRUE(own && bob);
    ASSERT_TRUE(MakeContacts(*own, *bob)) << own->Transcript() << bob->Transcript();
    bob->Send({"presence", "", "", "Lunch", "away"});
    ASSERT_TRUE(LogIn(PlainText()));
    // The presence bob had when the session came online, then each change.
    EXPECT_TRUE(Wait([&] { return dispatchHost_->view.Status(Jid("b")) == "Lunch"; }))
        << dispatchHost_->view.Status(Jid("b")) << "\n"
        << bob->Transcript();
    EXPECT_TRUE(dispatchHost_->roster.IsOnline(Jid("b"), "peer"));
    bob->Send({"presence", "", "", "Back at \u00e9l\u00e8ve's desk", ""});
    EXPECT_TRUE(Wait([&] {
        return dispatchHost_->view.Status(Jid("b")) == "Back at \u00e9l\u00e8ve's desk";
    })) << dispatchHost_->view.Status(Jid("b"));
    bob->Send({"presence", "unavailable", "", "", ""});
    EXPECT_TRUE(Wait([&] { return !dispatchHost_->roster.IsOnline(Jid("b"), "peer"); }));
}

void InteropTest::RunPresenceOut() {
    InteropPeer* own = StartPeer("a", "setup");
    InteropPeer* bob = StartPeer("b", "peer");
    ASSERT_TRUE(own && bob);
    ASSERT_TRUE(MakeContacts(*own, *bob)) << own->Transcript() << bob->Transcript();
    ASSERT_TRUE(LogIn(PlainText()));
    ASSERT_TRUE(Wait([&] {
        return bob->Has("presence", {SessionJid(), "available", "Be right back", "away"});
    })) << bob->Transcript();
    // The priority stays inside the protocol's range of -128 to 127.
    for (const auto& line : bob->Lines("stanza")) {
        const std::string& xml = line[1];
        const size_t at = xml.find("<priority>");
        if (xml.find(SessionJid()) == std::string::npos || at == std::string::npos)
            continue;
        const int priority = std::atoi(xml.c_str() + at + 10);
        EXPECT_TRUE(priority >= -128 && priority <= 127) << xml;
    }
    session_->SendPresence("In a meeting", "dnd");
    EXPECT_TRUE(Wait([&] {
        return bob->Has("presence", {SessionJid(), "available", "In a meeting", "dnd"});
    })) << bob->Transcript();
}

void InteropTest::RunChatOut() {
    InteropPeer* bob = StartPeer("b", "peer");
    ASSERT_TRUE(bob);
    ASSERT_TRUE(LogIn(PlainText()));
    std::vector<std::string> bodies = ChatBodies();
    // Markup in the text goes out as text, to be read as the other side likes.
    bodies.push_back("<b>bold?</b> &amp; &lt;");
    for (const std::string& body : bodies)
        EXPECT_EQ(session_->SendChatMessage((Jid("b") + "/peer").c_str(), "chat", body.c_str()), 0);
    ASSERT_TRUE(Wait([&] { return bob->Lines("message").size() >= bodies.size(); }))
        << bob->Transcript();
    const auto got = bob->Lines("message");
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(got[i][1], SessionJid());
        EXPECT_EQ(got[i][2], "chat");
        EXPECT_TRUE(got[i][4] == bodies[i]) << Difference(got[i][4], bodies[i]);
    }
}

void InteropTest::RunChatIn() {
    InteropPeer* bob = StartPeer("b", "peer");
    ASSERT_TRUE(bob);
    ASSERT_TRUE(LogIn(PlainText()));
    const std::vector<std::string> bodies = ChatBodies();
    for (const std::string& body : bodies)
        bob->Send({"message", SessionJid(), "chat", body});
    const std::string from = Jid("b") + "/peer";
    ASSERT_TRUE(Wait([&] { return dispatchHost_->FindChatWindow(from) != nullptr; }))
        << bob->Transcript();
    MChatWnd* pane = dispatchHost_->FindChatWindow(from);
    // The viewer continues a very long run of text in a new block, which
    // reads as a line break; the text itself must all be there.
    auto shownText = [&] {
        std::string text = DispatchHost::Shown(pane);
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return text;
    };
    // The lines arrive in order: once the last is shown, all are.
    auto lines = [&] {
        const std::string text = shownText();
        size_t count = 0;
        for (size_t at = text.find(" says:"); at != std::string::npos;
             at = text.find(" says:", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(Wait([&] { return lines() >= bodies.size(); })) << shownText().substr(0, 1000);
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.substr(0, 40));
        // Where the pane has the text's first words, how it differs.
        const std::string text = shownText();
        const size_t start = text.find(body.substr(0, 12));
        EXPECT_NE(text.find(body), std::string::npos)
            << (start == std::string::npos ? "not in the pane: " + text.substr(0, 1000)
                                           : Difference(text.substr(start, body.size()), body));
    }
    EXPECT_NE(DispatchHost::Shown(pane).find(User("b") + " says:"), std::string::npos);
    EXPECT_EQ(dispatchHost_->Opened(), 1);
}

void InteropTest::RunSubscription() {
    InteropPeer* bob = StartPeer("b", "peer");
    ASSERT_TRUE(bob);
    ASSERT_TRUE(LogIn(PlainText()));
    // Bob, not a contact yet, asks for the session's presence: the user is
    // asked, says yes, and bob hears so.
    std::mutex asked;
    std::vector<std::u16string> questions;
    msgbox_set_hook([&](const MessageBoxInfo& box) {
        std::lock_guard<std::mutex> hold(asked);
        questions.push_back(box.text);
        return (box.flags & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
    });
    bob->Send({"presence", "subscribe", Jid("a"), "", ""});
    EXPECT_TRUE(Wait([&] {
        return bob->Has("presence", {Jid("a"), "subscribed"});
    })) << bob->Transcript();
    {
        std::lock_guard<std::mutex> hold(asked);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_NE(questions[0].find(wide_from_utf8(Jid("b"), 255)), std::u16string::npos);
    }
    // The session adds bob: the roster holds him, bob is asked.
    ASSERT_EQ(session_->AddContact("Friends", Jid("b").c_str(), "Bobby"), 0);
    EXPECT_TRUE(Wait([&] {
        return bob->Has("presence", {Jid("a"), "subscribe"});
    })) << bob->Transcript();
    EXPECT_TRUE(Wait([&] {
        return dispatchHost_->roster.GroupsHolding(Jid("b")) == std::vector<std::string>{"Friends"};
    }));
    // Bob agrees: his presence reaches the session from then on.
    bob->Send({"presence", "subscribed", Jid("a"), "", ""});
    bob->Send({"presence", "", "", "Here now", ""});
    EXPECT_TRUE(Wait([&] { return dispatchHost_->roster.IsOnline(Jid("b"), "peer"); }))
        << bob->Transcript() << LogText();
}

void InteropTest::RunRemoval() {
    InteropPeer* own = StartPeer("a", "setup");
    ASSERT_TRUE(own);
    ASSERT_TRUE(PutInRoster(*own, Jid("b"), "Bobby", "Friends"));
    ASSERT_TRUE(LogIn(PlainText()));
    ASSERT_TRUE(Wait([&] { return tree_->Name("Friends", Jid("b")).has_value(); }));
    ASSERT_EQ(session_->RemoveContact("Friends", Jid("b").c_str(), "Bobby"), 0);
    EXPECT_TRUE(Wait([&] { return dispatchHost_->roster.FindEntry(Jid("b"), "").jid.empty(); }));
    EXPECT_TRUE(Wait([&] { return !tree_->Name("Friends", Jid("b")).has_value(); }));
    // The server has let him go: its push tells the other client, and a
    // client that logs in now gets a roster without him.
    EXPECT_TRUE(Wait([&] {
        for (const auto& line : own->Lines("stanza"))
            if (line[1].find(Jid("b")) != std::string::npos &&
                line[1].find("subscription=\"remove\"") != std::string::npos)
                return true;
        return false;
    })) << own->Transcript();
    InteropPeer* later = StartPeer("a", "later");
    ASSERT_TRUE(later);
    for (const auto& line : later->Lines("stanza")) {
        if (line[1].find("jabber:iq:roster") != std::string::npos) {
            EXPECT_EQ(line[1].find(Jid("b")), std::string::npos) << line[1];
        }
    }
}

void InteropTest::RunHeadline() {
    InteropPeer* own = StartPeer("a", "setup");
    InteropPeer* bob = StartPeer("b", "feed");
    ASSERT_TRUE(own && bob);
    ASSERT_TRUE(PutInRoster(*own, Jid("b"), "Bobby", "Friends"));
    ASSERT_TRUE(LogIn(PlainText()));
    bob->Send({"headline", SessionJid(), "News \u00e0 la carte", "It & more <b>"});
    ASSERT_TRUE(Wait([&] { return dispatchHost_->Headlines().size() == 1; })) << bob->Transcript();
    const Headline got = dispatchHost_->Headlines()[0];
    EXPECT_EQ(got.source, "Bobby");
    EXPECT_EQ(got.subject, "News \u00e0 la carte");
    EXPECT_EQ(got.body, "It & more <b>");
    EXPECT_EQ(dispatchHost_->Opened(), 0); // a headline opens no chat pane
}

void InteropTest::RunCleanExit() {
    InteropPeer* own = StartPeer("a", "setup");
    InteropPeer* bob = StartPeer("b", "peer");
    ASSERT_TRUE(own && bob);
    ASSERT_TRUE(MakeContacts(*own, *bob)) << own->Transcript() << bob->Transcript();
    // In front of the server, to read how the session leaves.
    Relay relay(server_->c2s_port());
    ASSERT_TRUE(relay.Up());
    ASSERT_TRUE(LogIn("localhost:" + std::to_string(relay.port())));
    ASSERT_TRUE(Wait([&] {
        return bob->Has("presence", {SessionJid(), "available"});
    })) << bob->Transcript();

    EXPECT_EQ(session_->Disconnect(), 0);
    EXPECT_TRUE(Wait(
        [&] {
            return bob->Has("presence", {SessionJid(), "unavailable"});
        },
        5000))
        << bob->Transcript();
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded));
    // Said, not merely dropped: the unavailable presence, then the stream's end.
    const std::string sent = relay.ClientBytes();
    const size_t presence = sent.rfind("unavailable");
    const size_t close = sent.rfind("</stream:stream>");
    EXPECT_NE(presence, std::string::npos)
        << sent.substr(sent.size() > 600 ? sent.size() - 600 : 0);
    EXPECT_NE(close, std::string::npos) << sent.substr(sent.size() > 600 ? sent.size() - 600 : 0);
    if (presence != std::string::npos && close != std::string::npos) {
        EXPECT_LT(presence, close);
    }
}

// SCRAM with SHA-256, which none of the three offers as shipped. ejabberd
// does once it keeps its hashes with SHA-256, a setting of its own, which
// the table notes; the other two cannot (Prosody keeps SHA-1 hashes, and
// jabberd2 offers no SCRAM).
void InteropTest::RunScramSha256() {
    if (kind() != ServerKind::Ejabberd) {
        note_ = "not offered";
        GTEST_SKIP() << ServerName(kind()) << " offers no SCRAM-SHA-256";
    }
    EjabberdOptions options;
    options.tls_certificate_file = shared->tls.certificate;
    options.tls_key_file = shared->tls.key;
    options.stock_login = true;
    options.legacy_auth = false;
    options.scram_hash = "sha256";
    EjabberdServer sha256(options);
    ASSERT_TRUE(sha256.running()) << sha256.error();
    ASSERT_TRUE(sha256.add_account(User("a"), kPassword)) << sha256.error();
    ASSERT_TRUE(LogIn("localhost:" + std::to_string(sha256.c2s_port())));
    const std::string used = AcceptedMechanism(sha256.log_text());
    note_ = "hashes stored with SHA-256, not as shipped; the server accepted " + used;
    EXPECT_EQ(used.rfind("SCRAM-SHA-256", 0), 0u) << used;
    EXPECT_TRUE(StaysOnline());
}

// Lines the session sends while its link to the server dies under it: some
// delivered, some in flight (written, never arrived), one written while the
// session knows it is offline. After the next login each must reach the peer
// once, none twice. Where the server offers stream management the stream is
// resumed and the lines in flight go again; without it they are lost, as
// before stream management, and the table says how many.
void InteropTest::RunCutConnection() {
    InteropPeer* bob = StartPeer("b", "peer");
    ASSERT_TRUE(bob);
    Relay relay(server_->c2s_port());
    ASSERT_TRUE(relay.Up());
    const std::string serverText = "localhost:" + std::to_string(relay.port());
    ASSERT_TRUE(LogIn(serverText));
    const std::string to = Jid("b") + "/peer";
    auto line = [](int n) { return "line " + std::to_string(n); };
    auto send = [&](int n) {
        return session_->SendChatMessage(to.c_str(), "chat", line(n).c_str());
    };
    auto arrived = [&](int n) {
        return bob->Count("message", {SessionJid(), "chat", "", line(n)});
    };

    for (int n = 1; n <= 3; ++n)
        send(n);
    ASSERT_TRUE(Wait([&] { return arrived(3) > 0; })) << bob->Transcript();
    relay.Hold();
    for (int n = 4; n <= 6; ++n)
        send(n);
    Wait([] { return false; }, 300); // into the relay's buffers
    relay.Pause();
    ASSERT_TRUE(WaitForEvent(kEventSessionEnded)) << LogText();
    ASSERT_TRUE(Wait([&] { return session_->GetReaderState() == MJabberSession::kReaderIdle; }));
    EXPECT_EQ(send(7), 1) << "not queued while offline";
    relay.Release();
    relay.Resume();

    // As the program's reconnect thread does once the connection is down.
    ASSERT_TRUE(LogIn(serverText));
    ASSERT_TRUE(Wait([&] { return arrived(7) > 0; })) << bob->Transcript() << LogText();
    Wait([] { return false; }, 1500); // a line sent twice would come by now
    const char* resumed = ResumptionLogLine(kind(), mode());
    int lost = 0;
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(line(n));
        if (resumed || n < 4 || n > 6)
            EXPECT_EQ(arrived(n), 1) << bob->Transcript();
        else
            EXPECT_LE(arrived(n), 1) << bob->Transcript();
        lost += arrived(n) == 0;
    }
    if (resumed) {
        EXPECT_NE(server_->log_text().find(resumed), std::string::npos)
            << "the server did not resume the stream";
        note_ = "stream resumed";
    } else {
        note_ = std::string(mode() == LoginMode::Standard ? "stream management not offered; "
                                                          : "no stream management; ") +
                std::to_string(lost) + " of 3 lines in flight lost";
    }
}

void InteropTest::RunReconnect() {
    auto own = MakePeer(Jid("a") + "/setup");
    auto bob = MakePeer(Jid("b") + "/peer");
    ASSERT_TRUE(Wait([&] { return own->Ready() && bob->Ready(); }))
        << own->Transcript() << bob->Transcript();
    ASSERT_TRUE(MakeContacts(*own, *bob)) << own->Transcript() << bob->Transcript();
    ASSERT_TRUE(LogIn(PlainText()));

    ASSERT_TRUE(server_->restart()) << server_->error();
    EXPECT_TRUE(WaitForEvent(kEventSessionEnded)) << LogText();
    EXPECT_TRUE(Wait([&] { return session_->GetReaderState() == MJabberSession::kReaderIdle; }));
    own.reset();
    bob.reset();

    // As the program's reconnect thread does once the connection is down.
    bob = MakePeer(Jid("b") + "/again");
    ASSERT_TRUE(Wait([&] { return bob->Ready() || bob->Gone(); }) && bob->Ready())
        << bob->Transcript();
    ASSERT_TRUE(LogIn(PlainText()));
    EXPECT_TRUE(Wait([&] {
        return bob->Has("presence", {SessionJid(), "available"});
    })) << bob->Transcript();
    EXPECT_EQ(session_->SendChatMessage((Jid("b") + "/again").c_str(), "chat", "back again"), 0);
    EXPECT_TRUE(Wait([&] {
        return bob->Has("message", {SessionJid(), "chat", "", "back again"});
    })) << bob->Transcript();
}

TEST_P(InteropTest, Works) {
    ASSERT_TRUE(server_) << ServerLabel({kind(), ServerMode()})
                         << " did not start: " << shared->startErrors[{kind(), ServerMode()}];
    switch (feature()) {
    case Feature::LoginPlain:
        return RunLoginPlain();
    case Feature::LoginStartTls:
        return RunLoginStartTls();
    case Feature::LoginTls:
        return RunLoginTls();
    case Feature::Fallback:
        return RunFallback();
    case Feature::WrongPassword:
        return RunWrongPassword();
    case Feature::CreateAccount:
        return RunCreateAccount();
    case Feature::CreateTaken:
        return RunCreateTaken();
    case Feature::RosterGroups:
        return RunRosterGroups();
    case Feature::RosterNameless:
        return RunRosterNameless();
    case Feature::PresenceIn:
        return RunPresenceIn();
    case Feature::PresenceOut:
        return RunPresenceOut();
    case Feature::ChatOut:
        return RunChatOut();
    case Feature::ChatIn:
        return RunChatIn();
    case Feature::Subscription:
        return RunSubscription();
    case Feature::Removal:
        return RunRemoval();
    case Feature::Headline:
        return RunHeadline();
    case Feature::CleanExit:
        return RunCleanExit();
    case Feature::ScramSha256:
        return RunScramSha256();
    case Feature::CutConnection:
        return RunCutConnection();
    case Feature::Reconnect:
        return RunReconnect();
    }
}

// Server by server, each mode's cases together, so the reconnect, which
// restarts the server, comes last on each.
std::vector<Param> AllCases() {
    std::vector<Param> all;
    for (ServerKind kind : kAllServers)
        for (LoginMode mode : kModes)
            for (const auto& row : kFeatures)
                if (TriedIn(row, mode))
                    all.emplace_back(kind, row.feature, mode);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Servers, InteropTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(ServerName(std::get<0>(info.param))) + "_" +
                                    LoginModeName(std::get<2>(info.param)) + "_" +
                                    FeatureName(std::get<1>(info.param));
                         });

} // namespace
