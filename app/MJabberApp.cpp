#include "app/MJabberApp.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <chrono>
#include <cstring>

#include "app/MLoginWnd.h"
#include "app/MMainFrame.h"
#include "app/add_user_dialog.h"
#include "app/command_line.h"
#include "app/desktop/desktop_notifier.h"
#include "app/desktop/frame_geometry.h"
#include "app/desktop/frame_tray.h"
#include "app/service_host/service_host.h"
#include "app/session_chat_sender.h"
#include "app/session_log_text.h"
#include "app/settings.h"
#include "app/setup/setup_dialogs.h"
#include "app/version_check.h"
#include "app/voice_call.h"
#include "chat/MChatWnd.h"
#include "chat/message_log.h"
#include "platform/core/wide_text.h"
#include "plugins/jabber_service.h"
#include "protocol/jid.h"
#include "roster/MJabberRoster.h"
#include "session/MJabberSession.h"
#include "ui/MHeadlineWnd.h"
#include "ui/MLogWnd.h"
#include "ui/MRosterWnd.h"
#include "ui/notice_sounds.h"

namespace {

std::atomic<MJabberApp*> g_app{nullptr};

constexpr int kReconnectMilliseconds = 20000;
constexpr int kMainIcon = 101;
constexpr int kMainMenu = 236;
constexpr int kLogMenu = 236;
constexpr int kLoginMenu = 224;
constexpr int kRosterMenu = 222;
constexpr int kHeadlineMenu = 253;
constexpr int kChatMenu = 221;
// The program's own connection to the session bus, for the notifications.
const QString kNoticeBus = QStringLiteral("palavero_notices");

// The session bus as the environment names it now: the bus library reads
// the variable once per process, so a later start in the same process (the
// tests') would otherwise reach the first one's bus.
QDBusConnection SessionBus() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kNoticeBus);
    return QDBusConnection::connectToBus(QString::fromUtf8(address), kNoticeBus);
}

// Where the start-up lines point the user to; nothing is fetched from it.
constexpr const char* kMakerSite = "http://www.orvo-software.example/palavero/";

std::string narrow(const char16_t* text) {
    return text ? utf8_from_wide(wide_until_nul(text, 255), 255) : std::string();
}

struct StatusChoice {
    uint32_t command;
    const char* text;
    const char* show;
};

constexpr StatusChoice kStatuses[] = {
    {CMD_STATUS_AVAILABLE, "Available", "chat"},
    {CMD_STATUS_BUSY, "Busy", "dnd"},
    {CMD_STATUS_AWAY, "Away", "away"},
    {CMD_STATUS_BE_RIGHT_BACK, "Be right back", "away"},
    {CMD_STATUS_IN_A_MEETING, "In a meeting", "dnd"},
};

} // namespace

MJabberApp* JabberApp() {
    return g_app.load();
}

MJabberApp::MJabberApp(MSettings& settings_)
    : settings(settings_), roster(std::make_unique<MJabberRoster>()) {
    LoadServices(settings);
    std::string user = "unknown", server = "unknown", password = "unknown";
    if (MJabberService* account = NativeAccount()) {
        user = narrow(account->GetUserName());
        server = narrow(account->GetServer());
        password = narrow(account->GetPassword());
    }
    session = std::make_unique<MJabberSession>(&presenter, user.c_str(), server.c_str(), "Palavero",
                                               password.c_str());
    chatSender = std::make_unique<MSessionChatSender>(session.get());
    ownDispatcher = std::make_unique<MEventDispatcher>();
    dispatcher = ownDispatcher.get();
    // Our handler waits for the user-interface thread; when that thread
    // unregisters, its wait must serve those sends instead of deadlocking.
    ownDispatcher->SetWaitPump([] { wnd_serve_calls(); });
    ownDispatcher->Register(this, new MSessionEndedEvent);
    ownDispatcher->Register(this, new MSessionStartedEvent);
    const Rect area = work_area();
    displayStripHeight = ::DisplayStripHeight(area.bottom - area.top);
    g_app = this;
}

MJabberApp::~MJabberApp() {
    // Exit leaves the frame standing: it is kept here. A closed frame kept
    // its place as it went.
    SaveFramePlacement();
    StopKeepConnected();
    // The desktop's side goes before the frame it points to.
    tray.reset();
    if (notifier) {
        notifier.reset();
        QDBusConnection::disconnectFromBus(kNoticeBus);
    }
    MJabberApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
    // The session's threads post to the dispatcher and write to the log
    // pane: they end before either goes.
    if (wnd_is_ui_thread()) {
        session->Disconnect();
        // The reader thread's last event may be on its way to the frame.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (eventsInFlight > 0 || std::chrono::steady_clock::now() < until) {
            wnd_process_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    session.reset();
    if (ownDispatcher)
        ownDispatcher->UnregisterAll(this);
    ownDispatcher.reset();
    dispatcher = nullptr;
    // Newest first, so that the frame goes last with whatever is left in it.
    if (wnd_is_ui_thread())
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            // The headlines pane only hides on Close: it lives for the run.
            if (it->get() == headlinesWindow)
                headlinesWindow->Destroy();
            else
                (*it)->Close();
        }
    windows.clear();
    group.reset();
}

MJabberService* MJabberApp::NativeAccount() const {
    return FindServiceById(settings, u"jud");
}

MHtmlWnd* MJabberApp::LogWindow() {
    return logWindow;
}

std::string MJabberApp::StatusText() {
    std::lock_guard<std::mutex> lock(statusLock);
    return statusText;
}

std::string MJabberApp::StatusShow() {
    std::lock_guard<std::mutex> lock(statusLock);
    return statusShow;
}

MWndHandler* MJabberApp::Adopt(std::unique_ptr<MWndHandler> window) {
    windows.push_back(std::move(window));
    return windows.back().get();
}

int MJabberApp::StartUp(ModuleHandle instance_, const std::string& commandLine) {
    instance = instance_;
    // A new conversation log that cannot be written is told in a box; a
    // pane whose lines later cannot be logged says so itself, once.
    MMessageLog::SetErrorReporter(ReportLogFileError);
    const std::u16string className = resource_string(instance, 3);
    const std::u16string title = resource_string(instance, 1);
    group = std::make_unique<MWndGroup>();

    const MFontEntry frameFont = settings.FontFor(utf8_from_wide(className));
    mainFrame = static_cast<MMainFrame*>(
        Adopt(std::make_unique<MMainFrame>(title.c_str(), instance, className.c_str(), group.get(),
                                           frameFont.face, frameFont.size, this)));
    mainFrame->Create(nullptr, kMainIcon, kMainMenu);
    frameTitle = title;
    PlaceMainFrame();
    // Made here, on the user-interface thread, where their signals arrive.
    // Without a session bus the notifier stays quiet; without a tray the
    // frame closes as it always has.
    notifier = std::make_unique<MDesktopNotifier>(SessionBus());
    notifier->SetClickHandler(
        [this](const std::string& conversation) { ShowConversation(conversation); });
    tray = std::make_unique<MFrameTray>(instance, mainFrame->Hwnd());
    SetIndicators(kIndicatorOffline, false);
    {
        std::lock_guard<std::mutex> lock(commandLineLock);
        frameForCommandLines = mainFrame->Hwnd();
    }

    const MFontEntry headlineFont = settings.FontFor(utf8_from_wide(kHeadlineWindowClass));
    headlinesWindow = static_cast<MHeadlineWnd*>(Adopt(std::make_unique<MHeadlineWnd>(
        instance, kHeadlineWindowClass, group.get(), headlineFont.face, headlineFont.size)));
    headlinesWindow->Create(mainFrame, 0, kHeadlineMenu);

    const MFontEntry rosterFont = settings.FontFor(utf8_from_wide(kRosterWindowClass));
    rosterWindow = static_cast<MRosterWnd*>(Adopt(std::make_unique<MRosterWnd>(
        roster.get(), instance, group.get(), rosterFont.face, rosterFont.size)));
    rosterWindow->Create(mainFrame, 0, kRosterMenu);
    roster->AddDefaultGroups();
    MRosterCommands commands;
    commands.openChatWindow = [this](const std::u16string& name) -> MWndHandler* {
        return OpenChatWindow(name);
    };
    commands.runAddUser = [this](MRosterWnd&) { RunAddUser(); };
    commands.removeContact = [this](const std::string& group, const std::string& jid,
                                    const std::string& nickname) {
        session->RemoveContact(group.c_str(), jid.c_str(), nickname.c_str());
    };
    commands.logOff = [this] { wnd_send(mainFrame->Hwnd(), WM_COMMAND, CMD_LOG_OFF, 0); };
    commands.setup = [this] { wnd_send(mainFrame->Hwnd(), WM_COMMAND, CMD_SETUP, 0); };
    rosterWindow->SetCommands(std::move(commands));

    const MFontEntry logFont = settings.FontFor("JLOGWND");
    logWindow = static_cast<MLogWnd*>(Adopt(std::make_unique<MLogWnd>(
        u"JLOGWND", instance, u"JLOGWND", group.get(), logFont.face, logFont.size)));
    logWindow->SetBannerHeight(displayStripHeight);
    logWindow->Create(mainFrame, 0, kLogMenu);
    logWindow->RequestBringToFront();
    logWindow->Clear();
    logWindow->ShowBanner();

    ApplyFonts();

    logWindow->AppendHtml("<p>Palavero Enterprise Release v" + version + "</p>");
    logWindow->AppendHtml("<p>Copyright (C) Orvo Software. All rights reserved.</p>");
    logWindow->AppendHtml(std::string("<p><A HREF=\"") + kMakerSite + "\">" + kMakerSite +
                          "</A></p>");
    logWindow->AppendHtml("<p>Not logged on.</p>");

    loginWindow = static_cast<MLoginWnd*>(Adopt(std::make_unique<MLoginWnd>(
        u"JLOGINWND", instance, u"JLOGINWND", group.get(), "", -1, this)));
    loginWindow->Create(mainFrame, 0, kLoginMenu);
    loginWindow->Clear();
    loginWindow->ShowBanner();

    RunSetupWizardOnFirstStart(SetupContextFor(*this, roster.get()));

    if (settings.loginOnStartup)
        logWindow->RequestBringToFront();
    else
        loginWindow->RequestBringToFront();

    SetStatus(CMD_STATUS_AVAILABLE);

    RunStartUpVersionCheck(*this);

    keepConnected = std::thread([this] {
        KeepConnected();
        keepConnectedDone = true;
    });
    ParseCommandLine(commandLine);
    std::vector<std::string> early;
    {
        std::lock_guard<std::mutex> lock(commandLineLock);
        early.swap(pendingCommandLines);
    }
    for (const std::string& text : early)
        ParseCommandLine(text);
    return 1;
}

void MJabberApp::SetIndicators(int state, bool encrypted) {
    if (!mainFrame)
        return;
    mainFrame->UpdateConnectionIndicators(state, encrypted ? 1 : 0);
    connectionState = state;
    wnd_call_on_ui([this] {
        ShowTray();
        return intptr_t(0);
    });
}

int MJabberApp::LogOn() {
    MJabberService* account = NativeAccount();
    if (!account)
        return -1;
    const std::string user = narrow(account->GetUserName());
    const std::string password = narrow(account->GetPassword());
    const std::string server = narrow(account->GetServer());
    bool createAccount = account->GetCreateAccount() != 0;
    {
        std::lock_guard<std::mutex> hold(createdLock);
        if (createdAccount == user + "@" + server)
            createAccount = false;
    }
    // Nothing to connect to: the wizard was left empty or the stored
    // settings could not be read. No attempt, so no reconnect loop either.
    if (server.empty() || user.empty()) {
        if (wnd_is_ui_thread() && logWindow)
            logWindow->AppendHtml(NoAccountLogLine());
        return -1;
    }

    // The user's log-on and the keep-connected thread's must not run one
    // login over the other. The user-interface thread keeps serving the
    // messages of a log-on under way (it writes to the log pane) while it
    // waits its turn.
    std::unique_lock<std::mutex> turn(logOnLock, std::defer_lock);
    const bool onUiThread = wnd_is_ui_thread();
    if (onUiThread) {
        while (!turn.try_lock()) {
            wnd_process_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        turn.lock();
    }
    const int result =
        session->Login(server.c_str(), user.c_str(), password.c_str(), createAccount);
    SetIndicators(session->GetReaderState(), session->IsEncrypted());
    if (onUiThread)
        QApplication::restoreOverrideCursor();
    return result;
}

int MJabberApp::LogOff() {
    session->Disconnect();
    return 1;
}

void MJabberApp::SetStatus(uint32_t commandId) {
    for (const StatusChoice& s : kStatuses)
        if (mainFrame)
            mainFrame->CheckCommand(s.command, MF_UNCHECKED);
    StatusChoice chosen = kStatuses[0];
    for (const StatusChoice& s : kStatuses)
        if (s.command == commandId)
            chosen = s;
    {
        std::lock_guard<std::mutex> lock(statusLock);
        statusText = chosen.text;
        statusShow = chosen.show;
    }
    if (mainFrame)
        mainFrame->CheckCommand(commandId, MF_CHECKED);
    statusCommand = chosen.command;
    ShowTray();
    session->SendPresence(chosen.text, chosen.show);
}

void MJabberApp::SaveFramePlacement() {
    Rect frame;
    if (mainFrame && wnd_is_window(mainFrame->Hwnd()) &&
        wnd_get_placement(mainFrame->Hwnd(), &frame))
        SaveFrameGeometry(frame);
}

void MJabberApp::PlaceMainFrame() {
    std::vector<Rect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        screens.push_back(
            Rect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
    }
    if (screens.empty())
        return;
    const Rect frame = LoadFrameGeometry(screens).value_or(DefaultFrameGeometry(screens.front()));
    wnd_move(mainFrame->Hwnd(), frame.left, frame.top, frame.right - frame.left,
             frame.bottom - frame.top);
}

std::vector<std::string> MJabberApp::ChatWindowNames() {
    std::vector<std::string> names;
    if (!group)
        return names;
    for (MWndHandler* window : group->Members())
        if (window->ClassName() == kChatWindowClass)
            names.push_back(utf8_from_wide(window->WindowName(), 255));
    return names;
}

void MJabberApp::AnswerSubscription(const std::string& jid, bool allow) {
    if (allow)
        session->AcceptSubscription(jid.c_str());
    else
        session->RefuseSubscription(jid.c_str());
}

void MJabberApp::AccountCreated(const std::string& userName, const std::string& serverText) {
    std::lock_guard<std::mutex> hold(createdLock);
    createdAccount = userName + "@" + serverText;
}

MServiceCredentials MJabberApp::CredentialsFor(const std::string& serviceType) {
    MServiceCredentials credentials;
    MJabberService* service = FindServiceById(settings, wide_from_utf8(serviceType, 255).c_str());
    if (!service)
        return credentials;
    credentials.serviceFound = true;
    credentials.userName = narrow(service->GetUserName());
    credentials.password = narrow(service->GetPassword());
    return credentials;
}

bool MJabberApp::AnswerVoiceCall(const std::string&) {
    return ::AnswerVoiceCall();
}

void MJabberApp::StartVoiceCall(const std::string& jid, const std::string& address) {
    std::string target = address;
    // Only a dotted IPv4 address from the peer goes on the command line;
    // anything else, or none, and the user is asked.
    if (!IsDottedIpv4(target)) {
        MWndHandler* current = MWndHandler::GetCurrent();
        target = AskVoiceCallAddress(SetupContextFor(*this, roster.get()),
                                     mainFrame ? mainFrame->Hwnd() : nullptr, jid);
        if (current)
            current->RequestBringToFront();
    }
    if (target.empty())
        return;
    if (!::StartVoiceCall(target))
        msgbox_show(nullptr, kVoiceCallMissingText, u"Palavero", MB_OK | MB_ICONWARNING);
}

bool MJabberApp::HasAccount() const {
    MJabberService* account = NativeAccount();
    if (!account)
        return false;
    const char16_t* server = account->GetServer();
    const char16_t* user = account->GetUserName();
    return server && *server && user && *user;
}

MChatWnd* MJabberApp::FindChatWindow(const std::u16string& jid) const {
    // Only chat panes count: a sender named like another pane ("JLOGWND", or
    // "Palavero", the frame's title) must get a chat, not that pane.
    if (!group)
        return nullptr;
    const std::u16string wanted = wide_fold(jid);
    for (MWndHandler* window : group->Members())
        if (window->ClassName() == kChatWindowClass && wide_fold(window->WindowName()) == wanted)
            return static_cast<MChatWnd*>(window); // only CreateChatWindow makes this class
    return nullptr;
}

MChatWnd* MJabberApp::FindChatWindow(const std::string& fullJid) {
    return static_cast<const MJabberApp*>(this)->FindChatWindow(wide_from_utf8(fullJid, 255));
}

MChatWnd* MJabberApp::OpenChatWindow(const std::string& fullJid) {
    return OpenChatWindow(wide_from_utf8(fullJid, 255));
}

MChatWnd* MJabberApp::OpenChatWindow(const std::u16string& jid) {
    if (!wnd_is_ui_thread())
        return reinterpret_cast<MChatWnd*>(
            wnd_call_on_ui([&] { return reinterpret_cast<intptr_t>(OpenChatWindow(jid)); }));
    if (MChatWnd* existing = FindChatWindow(jid))
        return existing;
    if (!mainFrame)
        return nullptr;
    // Named with the Jabber ID exactly as received, at most 254 characters.
    MChatWnd* window = CreateChatWindow(jid.substr(0, 254));
    if (!window)
        return nullptr;
    window->Clear();
    if (rosterWindow) {
        const std::u16string name = window->WindowName();
        const size_t slash = name.find(u'/');
        rosterWindow->AddActiveChat(name, slash == std::u16string::npos ? std::u16string()
                                                                        : name.substr(slash + 1));
    }
    PlayChatOpenedSound(settings);
    window->WriteHeader();
    return window;
}

MChatWnd* MJabberApp::CreateChatWindow(const std::u16string& jid) {
    const std::string text = utf8_from_wide(jid, 255);
    const jid_text_parts parts = jid_split_text(text);
    MChatPeer peer;
    const MRosterEntry known = roster->FindEntry(parts.bare, parts.resource);
    if (known.jid.empty()) {
        const std::string bare(parts.bare);
        peer = {bare, bare, std::string(parts.resource)};
    } else {
        peer = {known.jid, known.nickname, known.service};
    }
    const MFontEntry font = settings.FontFor(utf8_from_wide(kChatWindowClass));
    auto chat = std::make_unique<MChatWnd>(peer, session->GetUserName(), "", jid.c_str(), instance,
                                           kChatWindowClass, group.get(), font.face, font.size);
    chat->SetSender(chatSender.get());
    chat->SetAddTimestamp(settings.addTimestamp != 0);
    chat->SetFrontHandler([this](MChatWnd* shown) {
        // In front of the user only while the frame is the active window.
        if (mainFrame && wnd_get_active() == mainFrame->Hwnd())
            MarkRead(shown);
    });
    chat->SetCloseHandler([this](MChatWnd* closed) {
        MarkRead(closed);
        if (!rosterWindow)
            return;
        rosterWindow->RemoveActiveChat(closed->WindowName());
        rosterWindow->RequestBringToFront();
    });
    auto* window = static_cast<MChatWnd*>(Adopt(std::move(chat)));
    window->Create(mainFrame, 0, kChatMenu);
    return window;
}

void MJabberApp::RunAddUser() {
    if (!rosterWindow)
        return;
    MAddUserRequest request;
    request.addContact = [this](const std::string& group, const std::string& jid,
                                const std::string& nickname) {
        session->AddContact(group.c_str(), jid.c_str(), nickname.c_str());
    };
    RunAddUserDialog(instance, rosterWindow->Hwnd(), *roster, settings, request);
}

bool MJabberApp::ToggleMessageLog() {
    if (MMessageLog::IsOn()) {
        MMessageLog::Stop();
        return false;
    }
    MMessageLog::Start(std::time(nullptr));
    return MMessageLog::IsOn();
}

int MJabberApp::ParseCommandLine(const std::string& text) {
    for (const std::string& jid : ChatJidsInCommandLine(text)) {
        // Whoever started us chose this text: a chat opens only for a real
        // Jabber ID.
        if (!IsChatJid(jid)) {
            msgbox_show(mainFrame ? mainFrame->Hwnd() : nullptr,
                        u"The chat address given to Palavero is not a valid Jabber ID, so no "
                        u"chat was opened.",
                        u"Palavero", MB_OK | MB_ICONWARNING);
            continue;
        }
        if (MWndHandler* chat = OpenChatWindow(wide_from_utf8(jid, 255)))
            chat->RequestBringToFront();
    }
    return 1;
}

bool MJabberApp::IsChatJid(const std::string& text) {
    if (text.empty() || text.size() > 255)
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '"')
            return false;
    // A port makes it a connection, not a contact; "@" or "/" with nothing
    // on one side names no one (the parser would read them as absent).
    const std::string_view bare = jid_split_text(text).bare;
    if (bare.empty() || bare.find(':') != std::string::npos || bare.front() == '@' ||
        text.back() == '/' || (bare.find('@') != std::string::npos && bare.back() == '@'))
        return false;
    pool p = pool_make();
    const bool usable = jid_parse(p, text.c_str(), 0) != nullptr;
    pool_drop(p);
    return usable;
}

void MJabberApp::ReceiveCommandLine(const char* text) {
    if (!text)
        return;
    WindowHandle frame = nullptr;
    {
        // A start that arrives before the main frame exists is read when
        // start-up has made it, so it is neither lost nor read too early.
        std::lock_guard<std::mutex> lock(commandLineLock);
        if (!frameForCommandLines) {
            pendingCommandLines.emplace_back(text, strnlen(text, kForwardedCommandLineBytes - 1));
            return;
        }
        frame = frameForCommandLines;
    }
    wnd_call_on_ui([frame] { return intptr_t(wnd_set_foreground(frame)); });
    CopyData data;
    data.dwData = kCommandLineCopyData;
    data.cbData = static_cast<uint32_t>(kForwardedCommandLineBytes);
    data.lpData = text;
    wnd_send(frame, WM_COPYDATA, reinterpret_cast<uintptr_t>(frame),
             reinterpret_cast<intptr_t>(&data));
}

void MJabberApp::ApplyFonts() {
    if (!group)
        return;
    for (MWndHandler* window : group->Members()) {
        const MFontEntry font = settings.FontFor(utf8_from_wide(window->ClassName()));
        window->SetFont(window->Hwnd(), font.face, font.size);
    }
}

int MJabberApp::OnSessionStateChanged() {
    if (session->IsConnected()) {
        if (logWindow)
            logWindow->AppendHtml("<p>Connected to the Jabber server.</p>");
        const bool loginPaneInFront =
            (logWindow && logWindow->IsCurrent()) || (loginWindow && loginWindow->IsCurrent());
        if (loginPaneInFront && rosterWindow)
            rosterWindow->RequestBringToFront();
    } else {
        if (logWindow)
            logWindow->AppendHtml("<p>Disconnected from the Jabber server.</p>");
        if (!settings.loginOnStartup) {
            // The pane first: its Clear closes the listed chats and refills
            // the default groups, which the model's Clear must not race.
            if (rosterWindow)
                rosterWindow->Clear();
            roster->Clear();
            if (loginWindow)
                loginWindow->RequestBringToFront();
        }
    }
    // The started event can overtake the reader, which marks itself running
    // only after posting it; connected is online, not "logging in".
    const int state = session->IsConnected() ? kIndicatorOnline : session->GetReaderState();
    SetIndicators(state, session->IsEncrypted());
    return 1;
}

int MJabberApp::OnEvent(MEvent* event) {
    eventsInFlight++;
    if (event && mainFrame)
        wnd_send(mainFrame->Hwnd(), event->id, 0, 0);
    eventsInFlight--;
    return 1;
}

void MJabberApp::RunServiceSetup() {
    ::RunServiceSetup(SetupContextFor(*this, roster.get()));
}

void MJabberApp::RunSetupWizardAgain() {
    RunSetupWizard(SetupContextFor(*this, roster.get()));
    // The accounts may have changed: log on again with what is stored now.
    LogOff();
    LogOn();
}

void MJabberApp::RunFontsDialog() {
    ::RunFontsDialog(SetupContextFor(*this, roster.get()));
}

void MJabberApp::AddHeadline(const std::string& source, const std::string& subject,
                             const std::string& body, const std::string& url) {
    if (headlinesWindow)
        headlinesWindow->AddHeadline(source, subject, body, url);
}

bool MJabberApp::WaitOrStop(int milliseconds) {
    std::unique_lock<std::mutex> lock(stopLock);
    return stopSignal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [this] { return stopping; });
}

void MJabberApp::ShowSessionState() {
    // Read and shown on the user-interface thread, in turn with the updates
    // made there: a state read here earlier could land after a newer one.
    wnd_call_on_ui([this] {
        SetIndicators(session->GetReaderState(), session->IsEncrypted());
        return intptr_t(0);
    });
}

void MJabberApp::KeepConnected() {
    while (true) {
        if (!session->IsConnected()) {
            while (true) {
                ShowSessionState();
                if (settings.loginOnStartup && HasAccount()) {
                    SetIndicators(kIndicatorConnecting, false);
                    LogOn();
                    ShowSessionState();
                }
                if (session->IsConnected())
                    break;
                if (WaitOrStop(kReconnectMilliseconds))
                    return;
                if (session->IsConnected())
                    break;
            }
        }
        ShowSessionState();
        if (WaitOrStop(kReconnectMilliseconds))
            return;
    }
}

void MJabberApp::StopKeepConnected() {
    {
        std::lock_guard<std::mutex> lock(stopLock);
        stopping = true;
    }
    stopSignal.notify_all();
    // The thread may be waiting for this thread to handle a message (a log
    // line of a login under way): keep serving them until it has ended.
    if (keepConnected.joinable() && wnd_is_ui_thread())
        while (!keepConnectedDone) {
            wnd_process_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    if (keepConnected.joinable())
        keepConnected.join();
}

void MJabberApp::ChatLineShown(MChatWnd& pane, const IncomingChat& chat, bool inFront) {
    const bool frameActive = mainFrame && wnd_get_active() == mainFrame->Hwnd();
    if (inFront && frameActive)
        return;
    const std::u16string name = pane.WindowName();
    unread.Add(name);
    ShowUnread(name);
    if (!settings.showNotifications || !notifier)
        return;
    // The roster's name for the sender, else the address it wrote from.
    const std::string title =
        !chat.nickname.empty() ? chat.nickname : std::string(jid_split_text(chat.fullJid).bare);
    notifier->Show(utf8_from_wide(name, 255), title, chat.body);
}

void MJabberApp::MarkRead(MChatWnd* pane) {
    if (pane && unread.Clear(pane->WindowName()))
        ShowUnread(pane->WindowName());
}

void MJabberApp::FrameActivated() {
    MWndHandler* current = MWndHandler::GetCurrent();
    if (current && current->ClassName() == kChatWindowClass)
        MarkRead(static_cast<MChatWnd*>(current)); // only CreateChatWindow makes this class
}

void MJabberApp::ShowUnread(const std::u16string& changedPane) {
    if (mainFrame)
        wnd_set_text(mainFrame->Hwnd(),
                     UnreadFrameTitle(frameTitle, unread.Conversations()).c_str());
    if (rosterWindow)
        rosterWindow->SetActiveChatText(
            changedPane, UnreadChatItemText(changedPane, unread.LinesOf(changedPane)));
    ShowTray();
}

void MJabberApp::ShowTray() {
    if (!tray)
        return;
    MTrayState state;
    state.statusCommand = statusCommand;
    state.statusText = StatusText();
    state.statusShow = StatusShow();
    state.connection = connectionState;
    state.unreadConversations = unread.Conversations();
    tray->Show(state);
}

TrayHandle MJabberApp::Tray() const {
    return tray ? tray->Handle() : nullptr;
}

bool MJabberApp::HideFrameToTray() {
    if (!tray || !tray->Present() || !mainFrame)
        return false;
    wnd_show(mainFrame->Hwnd(), false);
    return true;
}

void MJabberApp::ToggleFrame() {
    if (!mainFrame)
        return;
    const WindowHandle frame = mainFrame->Hwnd();
    if (wnd_is_visible(frame)) {
        wnd_show(frame, false);
        return;
    }
    wnd_show(frame, true);
    wnd_set_foreground(frame);
}

void MJabberApp::ShowConversation(const std::string& windowName) {
    if (!mainFrame)
        return;
    wnd_show(mainFrame->Hwnd(), true);
    wnd_set_foreground(mainFrame->Hwnd());
    if (MChatWnd* pane = FindChatWindow(wide_from_utf8(windowName, 255))) {
        pane->RequestBringToFront();
        MarkRead(pane);
    }
}
