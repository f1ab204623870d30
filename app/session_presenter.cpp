#include "app/session_presenter.h"

#include "app/event.h"
#include "app/event_dispatcher.h"
#include "app/session_log_text.h"
#include "app/settings.h"
#include "app/settings_save.h"
#include "app/trust_dialog.h"
#include "app/voice_call.h"
#include "chat/MChatWnd.h"
#include "platform/core/wide_text.h"
#include "platform/window/window.h"
#include "protocol/jid.h"
#include "roster/roster_contact.h"
#include "roster/roster_names.h"
#include "ui/MHtmlWnd.h"
#include "ui/ProgramModule.h"
#include "ui/notice_sounds.h"

namespace {

MConnectionSettings SnapshotOf(const MSettings& s) {
    MConnectionSettings c;
    c.enableProxy = s.enableProxy != 0;
    c.proxyServer = s.proxyServer;
    c.proxyPort = static_cast<std::uint16_t>(s.proxyPort);
    c.proxyUserName = s.proxyUserName;
    c.proxyPassword = s.proxyPassword;
    c.encryptSessions = s.encryptSessions != 0;
    c.useSasl = s.useSasl != 0;
    c.shareSystemVersion = s.shareSystemVersion != 0;
    return c;
}

} // namespace

bool IsShown(const SessionEvent& event) {
    if (const auto* progress = std::get_if<LoginProgress>(&event))
        return !LogLinesFor(*progress).lines.empty();
    if (const auto* asked = std::get_if<RemoteAddressAsked>(&event))
        return asked->contact;
    return true;
}

MConnectionSettings MSessionPresenter::ConnectionSettings() {
    MConnectionSettings snapshot;
    bool taken = false;
    wnd_call_on_ui([&] {
        snapshot = SnapshotOf(panes.Settings());
        taken = true;
        return intptr_t(0);
    });
    // Without a running user-interface thread nobody writes the options.
    if (!taken)
        snapshot = SnapshotOf(panes.Settings());
    return snapshot;
}

MServiceCredentials MSessionPresenter::CredentialsFor(const std::string& serviceType) {
    // The plug-ins keep their accounts in buffers of the user-interface
    // thread's.
    MServiceCredentials found;
    wnd_call_on_ui([&] {
        found = panes.CredentialsFor(serviceType);
        return intptr_t(0);
    });
    return found;
}

bool MSessionPresenter::TrustCertificate(const MServerCertificate& certificate, bool changed) {
    bool trusted = false;
    wnd_call_on_ui([&] {
        MHtmlWnd* pane = panes.LogWindow();
        trusted =
            RunTrustDialog(ProgramModule(), pane ? pane->Hwnd() : nullptr, certificate, changed);
        return intptr_t(0);
    });
    return trusted;
}

void MSessionPresenter::Report(const SessionEvent& event) {
    if (std::holds_alternative<SessionStarted>(event) ||
        std::holds_alternative<SessionEnded>(event)) {
        // Delivered on a thread of the dispatcher's; the session goes on.
        if (MEventDispatcher* dispatcher = panes.Dispatcher()) {
            if (std::holds_alternative<SessionStarted>(event))
                dispatcher->Post(new MSessionStartedEvent);
            else
                dispatcher->Post(new MSessionEndedEvent);
        }
        return;
    }
    if (!IsShown(event))
        return;
    // One crossing per event; the reporting thread waits, so events keep
    // their order and a message box holds the reader as it should.
    wnd_call_on_ui([&] {
        Show(event);
        return intptr_t(0);
    });
}

void MSessionPresenter::Show(const SessionEvent& event) {
    if (auto* refused = std::get_if<LoginRefused>(&event)) {
        ShowLoginRefused(*refused);
        return;
    }
    const MLogLines log = LogLinesFor(event);
    if (MHtmlWnd* pane = panes.LogWindow(); pane && !log.lines.empty()) {
        for (const std::string& line : log.lines)
            pane->AppendHtml(line);
        if (log.endOfSource)
            pane->EndOfSource();
    }
    if (auto* chat = std::get_if<IncomingChat>(&event))
        ShowChat(*chat);
    else if (auto* asked = std::get_if<SubscriptionAsked>(&event))
        AskSubscription(*asked);
    else if (auto* fallback = std::get_if<StandardLoginFallback>(&event);
             fallback && fallback->worked)
        KeepStandardLogin();
    else if (auto* created = std::get_if<AccountCreated>(&event))
        panes.AccountCreated(created->userName, created->serverText);
    else if (auto* asked = std::get_if<RemoteAddressAsked>(&event))
        AnswerVoiceCall(*asked);
    else if (auto* answered = std::get_if<VoiceCallAnswered>(&event))
        // The address dialog may follow: asked from the message loop, so the
        // reader goes on meanwhile.
        Later([this, call = *answered] { panes.StartVoiceCall(call.jid, call.address); });
    else if (auto* change = std::get_if<PresenceChange>(&event))
        ShowPresence(*change);
    else if (auto* item = std::get_if<IncomingHeadline>(&event))
        panes.AddHeadline(item->headline.source, item->headline.subject, item->headline.body,
                          item->headline.url);
}

void MSessionPresenter::KeepStandardLogin() {
    // Stored at once: the next start must not try the refused login again.
    MSettings& settings = panes.Settings();
    settings.useSasl = 1;
    MHtmlWnd* pane = panes.LogWindow();
    SaveSettingsOrTell(settings, pane ? pane->Hwnd() : nullptr);
}

void MSessionPresenter::ShowLoginRefused(const LoginRefused& refusal) {
    MHtmlWnd* pane = panes.LogWindow();
    if (pane) {
        pane->RequestBringToFront();
        for (const std::string& line : LogLinesFor(refusal).lines)
            pane->AppendHtml(line);
    }
    // The reconnect thread must stop trying a refused account; the stored
    // choice stays as the user made it.
    panes.Settings().loginOnStartup = 0;
    const std::u16string text = wide_from_utf8(LoginRefusedBoxText(refusal), 1023);
    msgbox_show(pane ? pane->Hwnd() : nullptr, text.c_str(), u"Palavero", MB_OK | MB_ICONWARNING);
}

bool MSessionPresenter::SeenBefore(const IncomingChat& chat) {
    if (chat.id.size() < kUniqueIdMinLength)
        return false;
    std::deque<std::string>& ids = recentIds[roster_fold(chat.fullJid)];
    for (const std::string& id : ids)
        if (id == chat.id)
            return true;
    ids.push_back(chat.id);
    if (ids.size() > kRememberedIdsPerSender)
        ids.pop_front();
    return false;
}

MChatWnd* MSessionPresenter::PaneFor(const IncomingChat& chat) {
    MJabberRoster* roster = panes.Roster();
    const std::string_view bare = jid_split_text(chat.fullJid).bare;
    if (!roster || roster_holds_contact(*roster, bare))
        return panes.OpenChatWindow(chat.fullJid);
    if (MChatWnd* own = panes.FindChatWindow(chat.fullJid))
        return own;
    // A stranger writing from another resource goes on in the pane it has.
    std::size_t strangerPanes = 0;
    for (const std::string& name : panes.ChatWindowNames()) {
        const std::string_view otherBare = jid_split_text(name).bare;
        if (roster_equal_nocase(otherBare, bare))
            return panes.FindChatWindow(name);
        if (!roster_holds_contact(*roster, otherBare))
            ++strangerPanes;
    }
    if (strangerPanes >= kMaxStrangerPanes)
        return nullptr;
    return panes.OpenChatWindow(chat.fullJid);
}

void MSessionPresenter::ShowChat(const IncomingChat& chat) {
    if (SeenBefore(chat))
        return;
    MChatWnd* window = PaneFor(chat);
    if (!window) {
        // Kept where the user can read it, without a pane of its own.
        if (MHtmlWnd* pane = panes.LogWindow())
            for (const std::string& line : StrangerLineWithoutPane(chat))
                pane->AppendHtml(line);
        return;
    }
    const bool wasCurrent = window->IsCurrent();
    window->SetThread(chat.thread);
    const MSettings& settings = panes.Settings();
    PlayMessageSound(settings);
    window->AppendIncoming(chat.fullJid, chat.nickname, chat.body, chat.time);
    // Pop-up notices are off in this program; the pane itself comes forward
    // instead when the user asked for that.
    if (!wasCurrent && !settings.enablePopups && settings.bringToFront)
        window->RequestBringToFront();
    panes.ChatLineShown(*window, chat, window->IsCurrent());
}

void MSessionPresenter::ShowPresence(const PresenceChange& change) {
    PlayPresenceSound(panes.Settings(), change.available);
    // A contact already online only changed its status: no line.
    if (change.available && !change.cameOnline)
        return;
    // Only a pane named with exactly this resource hears of it.
    if (MChatWnd* window = panes.FindChatWindow(change.fullJid))
        window->AppendPresence(change.available, change.nickname, change.jid);
}

void MSessionPresenter::AskSubscription(const SubscriptionAsked& asked) {
    const std::string key = roster_fold(jid_split_text(asked.jid).bare);
    // One open question per address, however often it asks.
    if (!openQuestions.insert(key).second)
        return;
    // Asked from the message loop, later: the reader thread that reported
    // the request goes on reading while the user thinks.
    std::weak_ptr<bool> stillHere = alive;
    const std::string jid = asked.jid;
    Later([this, stillHere, jid, key] {
        MHtmlWnd* pane = panes.LogWindow();
        const std::u16string text = wide_from_utf8(SubscriptionQuestionText(jid), 1023);
        const int answer = msgbox_show(pane ? pane->Hwnd() : nullptr, text.c_str(), u"Palavero",
                                       MB_YESNO | MB_ICONQUESTION);
        // The presenter may have gone while the box was open.
        if (stillHere.expired())
            return;
        panes.AnswerSubscription(jid, answer == IDYES);
        openQuestions.erase(key);
    });
}

void MSessionPresenter::AnswerVoiceCall(const RemoteAddressAsked& asked) {
    if (panes.AnswerVoiceCall(asked.fullJid))
        return;
    // The address is sent all the same; the box waits for the message loop.
    Later([] { msgbox_show(nullptr, kVoiceCallMissingText, u"Palavero", MB_OK | MB_ICONWARNING); });
}

void MSessionPresenter::Later(std::function<void()> step) {
    std::weak_ptr<bool> stillHere = alive;
    wnd_call_later([stillHere, step = std::move(step)] {
        if (!stillHere.expired())
            step();
    });
}
