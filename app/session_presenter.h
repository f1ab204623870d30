// What the user sees and hears of the session. The session reports each
// event on its own thread; the presenter carries it to the user-interface
// thread once and there writes the log lines, opens and fills the chat
// pane, plays the sound, brings a pane forward or files a headline. The
// session's start and end are posted through the event dispatcher instead,
// without waiting.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "session/MSessionHost.h"

class MChatWnd;
class MEventDispatcher;
class MHtmlWnd;
class MJabberRoster;
class MSettings;

// The panes and options the presenter works with. The application object
// provides them; the session's tests provide real panes of their own.
class MSessionPanes {
  public:
    virtual ~MSessionPanes() = default;
    // The options; written here only on the user-interface thread.
    virtual MSettings& Settings() = 0;
    // The pane that shows connection progress and errors; null before it exists.
    virtual MHtmlWnd* LogWindow() = 0;
    // Where the session's start and end are posted; null: nowhere.
    virtual MEventDispatcher* Dispatcher() = 0;
    // The user's current presence (text and show). Any thread.
    virtual std::string StatusText() = 0;
    virtual std::string StatusShow() = 0;
    // The roster model; null before it exists.
    virtual MJabberRoster* Roster() { return nullptr; }
    // User-interface thread. The chat pane named with this full Jabber ID
    // (case-insensitive), made when there is none yet; null when it cannot
    // be made.
    virtual MChatWnd* OpenChatWindow(const std::string& /*fullJid*/) { return nullptr; }
    // The chat pane named exactly this full Jabber ID, or null; never makes one.
    virtual MChatWnd* FindChatWindow(const std::string& /*fullJid*/) { return nullptr; }
    // The full Jabber IDs that name the open chat panes.
    virtual std::vector<std::string> ChatWindowNames() { return {}; }
    // A headline for the headlines pane. Texts are as received.
    virtual void AddHeadline(const std::string& /*source*/, const std::string& /*subject*/,
                             const std::string& /*body*/, const std::string& /*url*/) {}
    // The user's answer to a subscription request from outside the roster.
    virtual void AnswerSubscription(const std::string& /*jid*/, bool /*allow*/) {}
    // The account the plug-in of this service type holds (user-interface
    // thread).
    virtual MServiceCredentials CredentialsFor(const std::string& /*serviceType*/) { return {}; }
    // A contact asked for this device's address to call it: the voice-call
    // program starts to answer. False when it could not be started.
    virtual bool AnswerVoiceCall(const std::string& /*fullJid*/) { return false; }
    // The contact's answer to the user's call: the program calls the
    // address, or asks the user for one when the answer gave none usable.
    virtual void StartVoiceCall(const std::string& /*jid*/, const std::string& /*address*/) {}
    // The server made the account: the choice to create it is spent for this
    // user and server.
    virtual void AccountCreated(const std::string& /*userName*/,
                                const std::string& /*serverText*/) {}
    // An incoming line has been written to this pane; `inFront`: the pane
    // was the one in front once it had been written. What the desktop shows
    // of a line the user may not have seen (notices, unread marks).
    virtual void ChatLineShown(MChatWnd& /*pane*/, const IncomingChat& /*chat*/, bool /*inFront*/) {
    }
};

class MSessionPresenter : public MSessionHost {
  public:
    explicit MSessionPresenter(MSessionPanes& panes) : panes(panes) {}

    // Read on the user-interface thread, where the options are written.
    MConnectionSettings ConnectionSettings() override;
    MJabberRoster* Roster() override { return panes.Roster(); }
    std::string StatusText() override { return panes.StatusText(); }
    std::string StatusShow() override { return panes.StatusShow(); }
    MServiceCredentials CredentialsFor(const std::string& serviceType) override;
    // Asks with the trust dialog over the log pane, on the user-interface
    // thread, while the login's thread waits for the answer.
    bool TrustCertificate(const MServerCertificate& certificate, bool changed) override;
    void Report(const SessionEvent& event) override;

  private:
    // On the user-interface thread.
    void Show(const SessionEvent& event);
    void KeepStandardLogin();
    void ShowLoginRefused(const LoginRefused& refusal);
    void ShowChat(const IncomingChat& chat);
    void ShowPresence(const PresenceChange& change);
    void AskSubscription(const SubscriptionAsked& asked);
    void AnswerVoiceCall(const RemoteAddressAsked& asked);
    // Runs `step` on the user-interface thread from its message loop, unless
    // the presenter is gone by then.
    void Later(std::function<void()> step);
    // The pane a line goes to; null when it may not open one.
    MChatWnd* PaneFor(const IncomingChat& chat);
    // Whether this sender's line with this id was shown already.
    bool SeenBefore(const IncomingChat& chat);

    MSessionPanes& panes;
    // User-interface thread only, as everything below.
    std::set<std::string> openQuestions;                      // folded bare addresses asked about
    std::map<std::string, std::deque<std::string>> recentIds; // per folded sender
    // Tells a question still on its way that the presenter is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Senders outside the roster get at most this many panes at once; lines of
// further ones are written to the log pane instead. A pane per stranger's
// resource would let one stranger open hundreds.
inline constexpr std::size_t kMaxStrangerPanes = 3;
// How many ids per sender are remembered to drop a line sent twice.
inline constexpr std::size_t kRememberedIdsPerSender = 64;
// Only ids this long are taken as unique: some clients number their
// messages from 1 in every session, and a short id seen again is a new line.
inline constexpr std::size_t kUniqueIdMinLength = 16;

// Whether an event changes anything the user sees or hears; the others
// are not carried to the user-interface thread at all.
bool IsShown(const SessionEvent& event);
