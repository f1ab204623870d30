// The login, the session's threads, the sending with its lasting queue, and
// the dispatch of incoming stanzas with presence and subscriptions.

#include "session/MJabberSession.h"

#include "app/event.h"
#include "app/event_dispatcher.h"
#include "app/settings.h"
#include "chat/MChatWnd.h"
#include "platform/core/sound.h"
#include "platform/core/wide_text.h"
#include "platform/window/window.h"
#include "protocol/net.h"
#include "protocol/socks5/socks5_client.h"
#include "roster/MJabberRoster.h"
#include "roster/roster_dispatch.h"
#include "session/MLastingSendQueue.h"
#include "session/MSessionHost.h"
#include "session/SessionSocket.h"
#include "ui/MHtmlWnd.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace {

constexpr long kPollMicroseconds = 10L * 1000 * 1000;
constexpr const char* kKeepAliveText = " \t ";
constexpr const char* kPresencePriority = "10000";
// The reader runs below the user-interface thread, as the lowest priority
// above idle does on the device.
constexpr int kReaderNiceIncrement = 5;

const char kSetupHint[] = "<p>Please run the Setup Wizard<br>by selecting \"Run Setup "
                          "Wizard\"<br>from the \"Tools\" menu</b></p>";

std::string Escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

std::string Text(const char* text) {
    return text ? text : "";
}

std::string Lower(std::string text) {
    for (char& ch : text)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// The text before the first "/", and the text after it ("" when none).
void SplitJid(const std::string& full, std::string* bare, std::string* resource) {
    size_t slash = full.find('/');
    *bare = full.substr(0, slash);
    *resource = slash == std::string::npos ? "" : full.substr(slash + 1);
}

// A sender the dispatch can act on: a Jabber ID that parses and validates.
// Anything else (absent, empty, a broken server part, control bytes) is
// dropped before it reaches a window or the roster.
bool ValidSender(stanza s, const std::string& from) {
    if (from.empty() || from.size() > 3071)
        return false;
    for (unsigned char ch : from)
        if (ch < 0x20)
            return false;
    return jid_parse(xmlnode_pool(s->node), from.c_str(), 0) != nullptr;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until `done` holds. On the user-interface thread the wait keeps
// handling that thread's messages, so a thread that is sending to a window
// or showing a message box can finish.
template <typename Done> void WaitServingWindows(Done done) {
    bool serve = wnd_is_ui_thread();
    while (!done()) {
        if (serve)
            wnd_process_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

MJabberSession::MJabberSession(MSessionHost* host, const char* user, const char* server,
                               const char* resource, const char* password)
    : host(host), lasting(std::make_unique<MLastingSendQueue>()), resource(Text(resource)),
      userName(Text(user)), server(Text(server)) {
    std::string jidText = Text(user) + "@" + Text(server) + "/" + this->resource;
    connection = conn_create(nullptr, jidText.c_str(), Text(password).c_str(), 0, -1, 0);
    conn_set_user_data(connection, this);
}

MJabberSession::~MJabberSession() {
    std::lock_guard<std::mutex> oneLogin(loginLock);
    {
        std::lock_guard<std::mutex> hold(threadLock);
        closing = true;
    }
    WaitForPreviousThreads();
    conn_free(connection);
}

/* the connection */

void MJabberSession::SplitServer(const std::string& serverText, std::string* hostPart, int* port) {
    size_t colon = serverText.find(':');
    *hostPart = serverText.substr(0, colon);
    *port = colon == std::string::npos ? 0 : std::atoi(serverText.c_str() + colon + 1);
}

void MJabberSession::WaitForPreviousThreads() {
    {
        std::lock_guard<std::mutex> hold(threadLock);
        ++generation;
    }
    threadWake.notify_all();
    // A stream still running ends here; its reader then leaves the loop.
    conn_close_socket(connection);
    WaitServingWindows([this] { return readerDone.load() && keepAliveDone.load(); });
    if (reader.joinable())
        reader.join();
    if (keepAlive.joinable())
        keepAlive.join();
}

int MJabberSession::Login(const char* serverText, const char* user, const char* password,
                          bool create) {
    std::lock_guard<std::mutex> oneLogin(loginLock);
    // Only one thread may receive on the conn: the previous reader must be
    // gone before the conn is set up again.
    WaitForPreviousThreads();

    MSettings& settings = host->Settings();
    loginState = 0;
    readerState = kReaderLoggingIn;
    rosterArrived = false;
    encrypted = false;
    createAccount = create;
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        pending.clear();
        agentsIds.clear();
    }
    agentsDeadlineNs = 0;

    const std::string text = Text(serverText);
    std::string hostPart;
    int explicitPort = 0;
    SplitServer(text, &hostPart, &explicitPort);
    const bool useSsl = settings.encryptSessions != 0;
    const int port = explicitPort ? explicitPort : (useSsl ? 5223 : 5222);

    int sock = -1;
    if (settings.enableProxy) {
        std::string proxyServer = settings.proxyServer;
        Log("<p>Connecting to proxy server '" + Escaped(proxyServer) + "'...</p>");
        MSocks5Client proxy;
        if (proxy.ConnectThrough(proxyServer.c_str(),
                                 static_cast<unsigned short>(settings.proxyPort),
                                 settings.proxyUserName.c_str(), settings.proxyPassword.c_str(),
                                 hostPart.c_str(), static_cast<unsigned short>(port)) == 0) {
            Log("<p>Proxy connection successful</p>");
            sock = proxy.GetSocket();
        } else {
            Log("<p><b>Proxy connection unsuccessful</p>");
            Log("<p>Please check your proxy settings using the \"Tools->Setup->Advanced\" "
                "menu.</p></b>");
            Log("<p>Attempting to login without a proxy...</p>");
            EndOfSource();
        }
    }

    {
        std::lock_guard<std::mutex> hold(textLock);
        userName = Text(user);
    }
    const std::string jidText = Text(user) + "@" + text + "/" + resource;

    Log("<p>Connecting to Jabber server '" + Escaped(text) + "'...</p><br>");
    EndOfSource();

    // Encryption asked for is never given up for a plain login: whoever can
    // block or spoof the SSL port would otherwise get the password in clear.
    std::string sslFailure;
    if (sock < 0) {
        sock = ConnectWithin(hostPart, port, connectTimeoutMs);
        if (sock < 0 && useSsl)
            sslFailure = "<p><b>No answer on the SSL port " + std::to_string(port) + " of '" +
                         Escaped(hostPart) + "'.</b></p>";
    }
    if (sock >= 0 && useSsl && !SecureConnectedSocket(sock, hostPart)) {
        net_close(sock);
        sock = -1;
        sslFailure = "<p><b>The encrypted connection to '" + Escaped(hostPart) +
                     "' failed: its certificate was refused, or it does not speak SSL on "
                     "port " +
                     std::to_string(port) + ".</b></p>";
    }

    if (sock >= 0) {
        conn_create(connection, jidText.c_str(), Text(password).c_str(), useSsl ? 1 : 0, sock,
                    settings.useSasl ? 1 : 0);
        conn_set_user_data(connection, this);
        conn_on_packet(connection, &MJabberSession::PacketCallback);
        conn_on_state(connection, &MJabberSession::StateCallback);
        if (conn_jid(connection))
            conn_open(connection);
        else
            conn_close_socket(connection); // not a Jabber ID: nothing to log in as
    }

    {
        std::lock_guard<std::mutex> hold(textLock);
        server = text;
    }

    if (conn_socket(connection) < 0 || conn_state(connection) == CONN_CLOSED) {
        conn_close_socket(connection);
        if (!sslFailure.empty()) {
            Log(sslFailure);
            Log("<p>The login is not tried without encryption. To log in unencrypted, clear "
                "\"Encrypt sessions\" using the \"Tools->Setup->Advanced\" menu.</p>");
        }
        Log("<b><p>Cannot connect to Jabber server '" + Escaped(text) + "'.</p><br>");
        Log("<p>Check your settings by selecting \"Run Setup Wizard\" from the \"Tools\" "
            "menu.</p></b><br>");
        EndOfSource();
        loginState = kLoginNoServer;
        readerState = kReaderIdle;
        return -1;
    }

    // A proxied stream was secured on the proxy's socket like a direct one.
    encrypted = useSsl;

    std::uint64_t current;
    {
        std::lock_guard<std::mutex> hold(threadLock);
        current = generation;
    }
    readerDone = false;
    keepAliveDone = false;
    reader = std::thread(&MJabberSession::ReaderThread, this, current);
    keepAlive = std::thread(&MJabberSession::KeepAliveThread, this, current);
    return 0;
}

int MJabberSession::Disconnect() {
    if (!connection)
        return -1;
    rosterArrived = false;
    conn_close_socket(connection);
    threadWake.notify_all();
    return 0;
}

bool MJabberSession::IsConnected() {
    std::string hostPart;
    int port = 0;
    SplitServer(GetServer(), &hostPart, &port);
    in_addr address{};
    return resolve_host(hostPart.c_str(), &address) && connection && conn_socket(connection) >= 0;
}

std::string MJabberSession::GetUserName() const {
    std::lock_guard<std::mutex> hold(textLock);
    return userName;
}

std::string MJabberSession::GetServer() const {
    std::lock_guard<std::mutex> hold(textLock);
    return server;
}

/* threads */

void MJabberSession::PostEvent(bool started) {
    MEventDispatcher* dispatcher = host->Dispatcher();
    if (!dispatcher)
        return;
    if (started)
        dispatcher->Post(new MSessionStartedEvent);
    else
        dispatcher->Post(new MSessionEndedEvent);
}

void MJabberSession::ReaderThread(std::uint64_t) {
    pid_t self = pid_t(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, id_t(self),
                getpriority(PRIO_PROCESS, id_t(self)) + kReaderNiceIncrement);
    PostEvent(true);
    readerState = kReaderRunning;
    // The loop follows the socket alone: a name that fails to resolve for a
    // moment must not end a working stream (that question belongs to the
    // reconnect decision).
    while (conn_socket(connection) >= 0) {
        long timeout = kPollMicroseconds;
        std::int64_t deadline = agentsDeadlineNs.load();
        if (deadline) {
            std::int64_t left = (deadline - NowNs()) / 1000;
            timeout = std::max<long>(0, std::min<long>(timeout, long(left)));
        }
        const char* received = conn_poll(connection, timeout);
        deadline = agentsDeadlineNs.load();
        if (deadline && NowNs() >= deadline && conn_socket(connection) >= 0) {
            // No agents list came (most servers no longer offer one): the
            // roster must come all the same.
            agentsDeadlineNs = 0;
            MoveOnToRoster();
        }
        if (conn_socket(connection) < 0 || !received || !*received)
            std::this_thread::yield();
    }
    readerState = kReaderIdle;
    PostEvent(false);
    readerDone = true;
}

void MJabberSession::KeepAliveThread(std::uint64_t mine) {
    std::unique_lock<std::mutex> lock(threadLock);
    while (generation == mine && !closing && conn_socket(connection) >= 0) {
        lock.unlock();
        SendRaw(kKeepAliveText);
        lock.lock();
        threadWake.wait_for(lock, std::chrono::milliseconds(keepAliveMs), [&] {
            return generation != mine || closing || conn_socket(connection) < 0;
        });
    }
    keepAliveDone = true;
}

/* sending */

int MJabberSession::SendStanza(xmlnode node) {
    return SendResult(conn_send_node(connection, node));
}

int MJabberSession::SendRaw(const char* text) {
    return SendResult(conn_send_text(connection, text));
}

void MJabberSession::FlushSendQueue() {
    conn_flush_queue(connection);
    lasting->Flush(Account(), [this](const std::string& text) {
        return conn_try_send_text(connection, text.c_str()) == CONN_SENT;
    });
}

int MJabberSession::SendChatMessage(const char* to, const char* subject, const char* body) {
    xmlnode message = build_message("chat", to, subject, body, nullptr);
    char* text = xmlnode_serialize(message);
    std::string serialized = text ? text : "";
    xmlnode_drop(message);
    if (serialized.empty())
        return -1;
    const bool online = rosterArrived.load() && conn_socket(connection) >= 0;
    return lasting->SendOrKeep(Account(), serialized, online, [this](const std::string& t) {
        return conn_try_send_text(connection, t.c_str()) == CONN_SENT;
    });
}

std::vector<std::string> MJabberSession::WaitingMessages() const {
    return lasting->Waiting(Account());
}

std::string MJabberSession::Account() const {
    return Lower(GetUserName() + "@" + GetServerDomain());
}

int MJabberSession::AddContact(const char* group, const char* jid, const char* nickname) {
    if (!conn_roster_set(connection, group, jid, nickname))
        return -1;
    return conn_send_presence(connection, STYPE_SUBSCRIBE, jid, "Normal Subscription Request",
                              nullptr)
               ? 0
               : -1;
}

int MJabberSession::RemoveContact(const char* group, const char* jid, const char* nickname) {
    return conn_roster_remove(connection, group, jid, nickname) ? 0 : -1;
}

int MJabberSession::RequestRoster() {
    return conn_request_roster(connection) ? 0 : -1;
}

int MJabberSession::RequestAgents() {
    const char* id = conn_request_agents(connection);
    if (!id)
        return -1;
    if (*id) {
        std::lock_guard<std::mutex> hold(pendingLock);
        agentsIds.push_back(id);
    }
    return 0;
}

/* presence */

int MJabberSession::SendPresence(const char* status, const char* show) {
    // Before the roster has come, the presence that follows it carries the
    // status chosen now (the host keeps it); sending this one from the queue
    // as well would announce the user twice.
    if (!rosterArrived.load())
        return CONN_QUEUED;
    return AnnouncePresence(status, show);
}

int MJabberSession::AnnouncePresence(const char* status, const char* show) {
    xmlnode presence = build_presence(STYPE_AVAILABLE, nullptr, status, show);
    presence_add_priority(presence, kPresencePriority);
    int result = SendStanza(presence);
    xmlnode_drop(presence);
    return result;
}

int MJabberSession::AcceptSubscription(const char* jid) {
    xmlnode presence = build_presence(STYPE_SUBSCRIBED, jid, nullptr, nullptr);
    int result = SendStanza(presence);
    xmlnode_drop(presence);
    return result;
}

/* gateway registration and voice-call addresses */

int MJabberSession::RegisterWithService(MJabberService*) {
    return 0;
}

int MJabberSession::RequestRegistration(const char* gatewayJid) {
    if (!gatewayJid || !*gatewayJid)
        return -1;
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        pending.push_back({gatewayJid, "jabber:iq:register"});
    }
    return conn_request_register_form(connection, gatewayJid) ? 0 : -1;
}

int MJabberSession::RequestRemoteIp(const char*) {
    return -1;
}

int MJabberSession::SendRemoteIp(const char*) {
    return -1;
}

int MJabberSession::LaunchVoiceCall(const char*) {
    return -1;
}

/* the conn's callbacks */

void MJabberSession::StateCallback(conn c, int state) {
    if (auto* session = static_cast<MJabberSession*>(conn_user_data(c)))
        session->OnConnectionState(c, state);
}

void MJabberSession::PacketCallback(conn c, stanza s) {
    if (auto* session = static_cast<MJabberSession*>(conn_user_data(c)))
        session->OnPacket(c, s);
    else if (s)
        xmlnode_drop(s->node);
}

void MJabberSession::OnConnectionState(conn c, int state) {
    if (state == CONN_CLOSED)
        rosterArrived = false;
    if (state == CONN_STREAM_OPEN) {
        Log("<p>AUTHORIZING...</p>");
        EndOfSource();
        // Closed while the line was written: a login queued now would be
        // replayed into the next stream by its flush.
        if (conn_socket(c) < 0)
            return;
        // Both go out at once; each reports CONN_AUTH_SENT, which asks for
        // the agents list.
        if (createAccount)
            conn_send_account_request(c);
        conn_send_login(c);
    } else if (state == CONN_AUTH_SENT) {
        agentsDeadlineNs = NowNs() + std::int64_t(agentsTimeoutMs) * 1000 * 1000;
        RequestAgents();
    }
}

void MJabberSession::MoveOnToRoster() {
    Log("<p>REQUESTING ROSTER...</p>");
    RequestRoster();
}

bool MJabberSession::AnswersAgentsRequest(stanza s) {
    if (stanza_namespace_kind(stanza_query(s)) == NS_AGENTS)
        return true;
    const char* id = xmlnode_attr(s->node, "id");
    if (!id)
        return false;
    std::lock_guard<std::mutex> hold(pendingLock);
    auto found = std::find(agentsIds.begin(), agentsIds.end(), id);
    if (found == agentsIds.end())
        return false;
    agentsIds.erase(found);
    return true;
}

void MJabberSession::OnPacket(conn c, stanza s) {
    if (!s)
        return;
    // What follows a refused login or a Disconnect in the same receive is
    // not acted on: its answers would only be queued for the next stream.
    if (conn_socket(c) < 0) {
        xmlnode_drop(s->node);
        return;
    }
    switch (stanza_subtype(s)) {
    case STYPE_ERROR:
        // Current servers refuse the agents request (some with 401 while the
        // login is still under way): go on as with an empty list.
        if (AnswersAgentsRequest(s)) {
            agentsDeadlineNs = 0;
            MoveOnToRoster();
        } else if (stanza_error(s).code == 401) {
            OnLoginError(s);
        } else {
            OnQueryError(s);
        }
        break;
    case STYPE_CHAT:
        OnMessage(s);
        break;
    case STYPE_GET:
        if (stanza_namespace_kind(stanza_query(s)) == NS_REMOTEIP)
            OnRemoteIpRequest(s);
        break;
    case STYPE_RESULT:
        // An empty agents list may come without its query element.
        switch (AnswersAgentsRequest(s) ? int(NS_AGENTS) : stanza_namespace_kind(stanza_query(s))) {
        case NS_AGENTS:
            agentsDeadlineNs = 0;
            // The agents themselves are listed under "Services" and
            // registered with by the gateway work.
            agent_entry_free(stanza_agents(stanza_query(s)));
            MoveOnToRoster();
            break;
        case NS_ROSTER:
            OnRosterResult(s);
            break;
        default:
            OnQueryResult(s);
            break;
        }
        break;
    case STYPE_SET:
        if (stanza_namespace_kind(stanza_query(s)) == NS_ROSTER)
            OnRosterResult(s);
        break;
    case STYPE_SUBSCRIBE:
    case STYPE_SUBSCRIBED:
        OnSubscription(s);
        break;
    case STYPE_AVAILABLE:
        OnPresence(s, true);
        break;
    case STYPE_UNAVAILABLE:
        OnPresence(s, false);
        break;
    case STYPE_HEADLINE:
        OnHeadline(s);
        break;
    // Group chat, unsubscriptions, probes and stream-level errors change nothing.
    default:
        break;
    }
    xmlnode_drop(s->node);
}

void MJabberSession::OnLoginError(stanza s) {
    std::string from = Text(stanza_from(s));
    // A gateway refusing its registration names itself; the login stays up.
    // Current servers name themselves when they refuse the login.
    if (!from.empty() && Lower(from) != Lower(GetServerDomain())) {
        MJabberRoster* roster = host->Roster();
        MJabberAgent agent = roster ? roster->FindAgentByJid(from) : MJabberAgent();
        if (!agent.name.empty()) {
            Log("<p><b>Error logging into the " + Escaped(agent.name) + ".</p>");
            Log("<p>Please check the settings for this service</p>");
            Log("<p>by choosing \"Setup\" from the \"Tools\" menu.</p></bb>");
            EndOfSource();
        }
        return;
    }

    MHtmlWnd* log = host->LogWindow();
    if (log)
        log->RequestBringToFront();
    const char* message;
    if (IsCreatingAccount()) {
        Log("<p><b>ERROR CREATING ACCOUNT.</p>");
        Log("<p>THE SPECIFIED ACCOUNT NAME MAY ALREADY BE IN USE.</p>");
        Log(kSetupHint);
        message = "Error creating new account. The specified account name may already be in "
                  "use. Please choose a different username.";
    } else {
        Log("<p><b>AUTHORIZATION ERROR.</p><p>CHECK USERNAME AND PASSWORD.</p>");
        Log(kSetupHint);
        message = "Error logging onto your account. Please make sure your password and "
                  "username are correct.";
    }
    // The reconnect thread must stop trying a refused account; the stored
    // choice stays as the user made it.
    host->Settings().loginOnStartup = 0;
    std::u16string text = wide_from_utf8(message, 1023);
    msgbox_show(log ? log->Hwnd() : nullptr, text.c_str(), u"Palavero", MB_OK | MB_ICONWARNING);
    Disconnect();
}

void MJabberSession::OnRosterResult(stanza s) {
    // Only the server speaks for the account's roster; a push from anyone
    // else would let a stranger rewrite the contact list.
    if (!FromOwnAccount(Text(stanza_from(s))))
        return;
    if (MJabberRoster* roster = host->Roster())
        ApplyRosterItems(*roster, stanza_query(s));
    AnnouncePresence(host->StatusText().c_str(), host->StatusShow().c_str());
    rosterArrived = conn_socket(connection) >= 0;
    FlushSendQueue();
}

bool MJabberSession::FromOwnAccount(const std::string& from) const {
    if (from.empty())
        return true;
    std::string bare, rest;
    SplitJid(Lower(from), &bare, &rest);
    return bare == Account();
}

void MJabberSession::PlaySound(const char* devicePath, bool eventSwitch) {
    if (host->Settings().soundSupport && eventSwitch)
        sound_play(devicePath);
}

void MJabberSession::OnMessage(stanza s) {
    const std::string body = Text(stanza_body(s));
    const std::string from = Text(stanza_from(s));
    if (body.empty() || !ValidSender(s, from))
        return;
    MChatWnd* window = host->OpenChatWindow(from);
    if (!window)
        return;
    const bool wasCurrent = window->IsCurrent();
    if (const char* thread = stanza_thread(s))
        window->SetThread(thread);
    std::string bare, resource;
    SplitJid(from, &bare, &resource);
    MJabberRoster* roster = host->Roster();
    const std::string nickname = roster ? roster->FindEntry(bare, resource).nickname : "";
    MSettings& settings = host->Settings();
    PlaySound("\\WINDOWS\\alarm3.wav", settings.soundMessage);
    window->AppendIncoming(from, nickname, body);
    // Pop-up notices are off in this program; the pane itself comes forward
    // instead when the user asked for that.
    if (!wasCurrent && !settings.enablePopups && settings.bringToFront)
        window->RequestBringToFront();
}

void MJabberSession::OnHeadline(stanza s) {
    const std::string from = Text(stanza_from(s));
    if (!ValidSender(s, from))
        return;
    std::string bare, resource;
    SplitJid(from, &bare, &resource);
    MJabberRoster* roster = host->Roster();
    std::string source = roster ? roster->FindEntry(bare, resource).nickname : "";
    if (source.empty())
        source = bare;
    host->AddHeadline(source, Text(stanza_subject(s)), Text(stanza_body(s)), Text(stanza_url(s)));
}

void MJabberSession::OnSubscription(stanza s) {
    const std::string from = Text(stanza_from(s));
    // A gateway's own registration address subscribes as part of signing up.
    if (!ValidSender(s, from) || from.find("/register") != std::string::npos)
        return;
    AcceptSubscription(from.c_str());
}

void MJabberSession::OnPresence(stanza s, bool available) {
    const std::string from = Text(stanza_from(s));
    if (!ValidSender(s, from))
        return;
    MJabberRoster* roster = host->Roster();
    if (!roster)
        return;
    const MPresenceOutcome outcome = roster->ApplyPresence(from, Text(stanza_status(s)), available);
    if (!outcome.contact)
        return;
    MSettings& settings = host->Settings();
    PlaySound(available ? "\\WINDOWS\\alarm1.wav" : "\\WINDOWS\\alarm2.wav", settings.soundEnter);
    // Only a pane named with exactly this resource hears of it.
    if (available && outcome.wasOnline)
        return;
    if (MChatWnd* window = host->FindChatWindow(from))
        window->AppendPresence(available, outcome.nickname, outcome.jid);
}

void MJabberSession::OnRemoteIpRequest(stanza s) {
    const std::string from = Text(stanza_from(s));
    if (!ValidSender(s, from))
        return;
    // Only a contact of the roster may learn this device's address or start
    // a call; "Active Chats" lists strangers who merely wrote, and "Services"
    // the gateways.
    std::string bare, resource;
    SplitJid(from, &bare, &resource);
    MJabberRoster* roster = host->Roster();
    std::string group;
    const MRosterEntry entry = roster ? roster->FindEntry(bare, "", &group) : MRosterEntry();
    const bool contact =
        !entry.jid.empty() && group != kActiveChatsGroup && group != kServicesGroup;
    if (contact)
        AnswerRemoteIpOfContact(s);
    else
        RefuseRequest(s);
}

void MJabberSession::RefuseRequest(stanza request) {
    xmlnode iq = xmlnode_make("iq");
    xmlnode_set_attr(iq, "type", "error");
    xmlnode_set_attr(iq, "to", stanza_from(request));
    if (const char* id = xmlnode_attr(request->node, "id"))
        xmlnode_set_attr(iq, "id", id);
    xmlnode error = xmlnode_add_element(iq, "error");
    xmlnode_set_attr(error, "code", "403");
    xmlnode_set_attr(error, "type", "auth");
    xmlnode forbidden = xmlnode_add_element(error, "forbidden");
    xmlnode_set_attr(forbidden, "xmlns", "urn:ietf:params:xml:ns:xmpp-stanzas");
    SendStanza(iq);
    xmlnode_drop(iq);
}

void MJabberSession::AnswerRemoteIpOfContact(stanza) {
    // Not built yet: the voice-call work answers with this device's address
    // and starts the call program here.
}

void MJabberSession::OnQueryResult(stanza) {
    // Not built yet: the gateway work matches the answer with its pending
    // registration or remote-address request here.
}

void MJabberSession::OnQueryError(stanza) {
    // Not built yet: the gateway work matches the error with its pending
    // request here; until then other errors are ignored, as unmatched ones
    // will be.
}

/* the log pane */

void MJabberSession::Log(const std::string& html) {
    if (MHtmlWnd* log = host->LogWindow())
        log->AppendHtml(html);
}

void MJabberSession::EndOfSource() {
    if (MHtmlWnd* log = host->LogWindow())
        log->EndOfSource();
}

std::string MJabberSession::GetServerDomain() const {
    std::string hostPart;
    int port = 0;
    SplitServer(GetServer(), &hostPart, &port);
    return hostPart;
}
