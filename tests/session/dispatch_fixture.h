// For the dispatch tests: a host that also has a real roster model, real chat
// panes made on the window thread and a record of headlines and sounds; and a
// plain client that sends whatever the test writes.
#pragma once

#include <map>

#include "chat/MChatWnd.h"
#include "platform/core/sound.h"
#include "platform/core/wide_text.h"
#include "roster/MJabberRoster.h"
#include "session_fixture.h"

struct Headline {
    std::string source, subject, body, url;
};

// The roster tree as far as presence goes: the last status text and online
// state the model passed on for each contact.
class PresenceView : public MRosterView {
  public:
    void Apply(MRosterTreeOp op) override {
        if (op.kind != MRosterTreeOp::UpdateContacts)
            return;
        std::lock_guard<std::mutex> hold(lock_);
        shown_[op.jid] = {op.status, op.online};
        history_[op.jid].push_back(op.status);
    }
    // "" when nothing was shown for the contact.
    std::string Status(const std::string& jid) {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = shown_.find(jid);
        return found == shown_.end() ? "" : found->second.first;
    }

    // Every status text shown for the contact, in order.
    std::vector<std::string> History(const std::string& jid) {
        std::lock_guard<std::mutex> hold(lock_);
        return history_[jid];
    }

  private:
    std::mutex lock_;
    std::map<std::string, std::pair<std::string, int>> shown_;
    std::map<std::string, std::vector<std::string>> history_;
};

class DispatchHost : public TestHost {
  public:
    DispatchHost(MWndGroup* group, MWndHandler* frame) : group_(group), frame_(frame) {
        roster.SetView(&view);
        roster.AddDefaultGroups();
        sound_set_recorder([this](const std::string& path) {
            std::lock_guard<std::mutex> hold(lock_);
            sounds_.push_back(path);
        });
    }
    ~DispatchHost() override {
        StopEvents();
        sound_set_recorder(nullptr);
        for (auto& [name, pane] : panes_) {
            pane->Close();
            delete pane;
        }
    }

    MJabberRoster* Roster() override { return &roster; }
    MChatWnd* OpenChatWindow(const std::string& fullJid) override {
        if (MChatWnd* existing = FindChatWindow(fullJid))
            return existing;
        // Panes belong to the window thread, as in the program.
        return reinterpret_cast<MChatWnd*>(wnd_call_on_ui([&]() -> intptr_t {
            std::string bare = fullJid.substr(0, fullJid.find('/'));
            std::u16string name = wide_from_utf8(fullJid, 255);
            auto* pane = new MChatWnd({bare, bare, ""}, "alice", "", name.c_str(), ProgramModule(),
                                      kChatWndClass, group_, "", -1);
            pane->Create(frame_, 0, 0);
            std::lock_guard<std::mutex> hold(lock_);
            panes_[Key(fullJid)] = pane;
            ++opened_;
            return reinterpret_cast<intptr_t>(pane);
        }));
    }
    MChatWnd* FindChatWindow(const std::string& fullJid) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = panes_.find(Key(fullJid));
        return found == panes_.end() ? nullptr : found->second;
    }
    std::vector<std::string> ChatWindowNames() override {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> names;
        for (const auto& [name, pane] : panes_)
            names.push_back(name);
        return names;
    }
    // The voice-call program, recorded: the answers started, and the calls
    // with the address each was started with.
    bool AnswerVoiceCall(const std::string& fullJid) override {
        std::lock_guard<std::mutex> hold(lock_);
        voiceAnswers.push_back(fullJid);
        return true;
    }
    void StartVoiceCall(const std::string& jid, const std::string& address) override {
        std::lock_guard<std::mutex> hold(lock_);
        voiceCalls.emplace_back(jid, address);
    }
    std::vector<std::string> VoiceAnswers() {
        std::lock_guard<std::mutex> hold(lock_);
        return voiceAnswers;
    }
    std::vector<std::pair<std::string, std::string>> VoiceCalls() {
        std::lock_guard<std::mutex> hold(lock_);
        return voiceCalls;
    }
    // The program answers through its session, as here.
    void AnswerSubscription(const std::string& jid, bool allow) override {
        if (!session)
            return;
        if (allow)
            session->AcceptSubscription(jid.c_str());
        else
            session->RefuseSubscription(jid.c_str());
    }
    void AddHeadline(const std::string& source, const std::string& subject, const std::string& body,
                     const std::string& url) override {
        std::lock_guard<std::mutex> hold(lock_);
        headlines_.push_back({source, subject, body, url});
    }

    int Opened() {
        std::lock_guard<std::mutex> hold(lock_);
        return opened_;
    }
    std::vector<Headline> Headlines() {
        std::lock_guard<std::mutex> hold(lock_);
        return headlines_;
    }
    int SoundCount(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock_);
        return int(std::count(sounds_.begin(), sounds_.end(), path));
    }
    static std::string Shown(MChatWnd* pane) {
        return html_view_of(pane->Viewer())->document()->toPlainText().toStdString();
    }

    PresenceView view;
    MJabberRoster roster;
    MJabberSession* session = nullptr;

  private:
    static std::string Key(std::string text) {
        for (char& ch : text)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return text;
    }
    MWndGroup* group_;
    MWndHandler* frame_;
    std::mutex lock_;
    std::map<std::string, MChatWnd*> panes_;
    int opened_ = 0;
    std::vector<Headline> headlines_;
    std::vector<std::string> sounds_;
    std::vector<std::string> voiceAnswers;
    std::vector<std::pair<std::string, std::string>> voiceCalls;
};

// A second client that logs in and then sends what the test writes; keeps
// every stanza the server sends it, serialized.
class RawClient : public palavero_test::TestClient {
  public:
    RawClient(const std::string& jidText, const char* password)
        : TestClient(jidText, password, false) {}
    bool LoggedIn(int ms = 15000) {
        return pump_until([&] { return Count({"type='result'"}) > 0; }, ms);
    }
    // Asks for the roster and comes online, so the server passes on
    // subscription answers and presence to this client.
    void Announce() {
        Send("<iq type='get' id='roster-1'><query xmlns='jabber:iq:roster'/></iq>");
        Send("<presence/>");
    }
    bool WaitFor(const std::vector<std::string>& parts, int ms = 15000) {
        return pump_until([&] { return Count(parts) > 0; }, ms);
    }
};
