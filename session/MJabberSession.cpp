// The face of the session: the login's connection and threads, and the
// sending with its lasting queue. The login's steps are in login_steps.cpp,
// the dispatch of incoming stanzas in stanza_handlers.cpp and the handler
// files.

#include "session/MJabberSession.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/core/wide_text.h"
#include "platform/window/window.h"
#include "plugins/jabber_service.h"
#include "protocol/jid.h"
#include "protocol/net.h"
#include "protocol/socks5/socks5_client.h"
#include "protocol/srv_lookup.h"
#include "protocol/standard_stream.h"
#include "protocol/stream_management.h"
#include "roster/MJabberRoster.h"
#include "roster/roster_names.h"
#include "session/MLastingSendQueue.h"
#include "session/MSessionHost.h"
#include "session/SessionSocket.h"
#include "session/server_address.h"

namespace {

constexpr long kPollMicroseconds = 10L * 1000 * 1000;
constexpr const char* kKeepAliveText = " \t ";
// The highest priority the protocol allows: this client is where the user
// wants messages to arrive.
constexpr const char* kPresencePriority = "127";
// The reader runs below the user-interface thread, as the lowest priority
// above idle does on the device.
constexpr int kReaderNiceIncrement = 5;

std::string Text(const char* text) {
    return text ? text : "";
}

std::string DroppedWhat(const stream_drop& drop) {
    const char* why = "too large";
    switch (drop.limit) {
    case STREAM_LIMIT_DEPTH:
        why = "nested too deep";
        break;
    case STREAM_LIMIT_CHILDREN:
        why = "with too many child elements";
        break;
    case STREAM_LIMIT_ATTRIBUTE:
        why = "with an attribute too long";
        break;
    case STREAM_LIMIT_TEXT:
        why = "with a text too long";
        break;
    default:
        break;
    }
    return Text(drop.name) + " " + why;
}

// Waits until `done` holds. On the user-interface thread the wait keeps
// handling that thread's messages, so a thread that is reporting to the
// program or showing a message box can finish.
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
      login(*host, {[this] {
                        AnnouncePresence(this->host->StatusText().c_str(),
                                         this->host->StatusShow().c_str());
                    },
                    [this] { FlushSendQueue(); }, [this] { DiscoverGateways(*this); },
                    [this] { lasting->SendAgainUnacknowledged(Account()); }}),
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

int MJabberSession::OpenSocket(const MConnectionSettings& settings, const std::string& text,
                               bool mayAsk) {
    std::string hostPart;
    int explicitPort = 0;
    SplitServer(text, &hostPart, &explicitPort);
    const bool useSsl = settings.encryptSessions;
    const int port = explicitPort ? explicitPort : (useSsl ? 5223 : 5222);

    int sock = -1;
    if (settings.enableProxy) {
        login.Enter(LoginState::ProxyHandshake, settings.proxyServer);
        MSocks5Client proxy;
        const bool connected =
            proxy.ConnectThrough(settings.proxyServer.c_str(), settings.proxyPort,
                                 settings.proxyUserName.c_str(), settings.proxyPassword.c_str(),
                                 hostPart.c_str(), static_cast<unsigned short>(port)) == 0;
        host->Report(ProxyOutcome{connected});
        // With the proxy on, never quietly connect without it: that would
        // show the user's address to the server it is there to hide it from.
        if (!connected) {
            login.Fail(LoginFailure::NoServer);
            return -1;
        }
        sock = proxy.GetSocket();
    }

    login.Enter(LoginState::Connecting, text);
    // Encryption asked for is never given up for a plain login: whoever can
    // block or spoof the SSL port would otherwise get the password in clear.
    ConnectProblem problem = ConnectProblem::NoAnswer;
    if (sock < 0) {
        // Without a port typed, the domain's SRV records say where to go.
        const MLoginDeadline deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs.load());
        const MServerAddress where = FindServerAddress(text, useSsl, deadline);
        for (const MSkippedTarget& skipped : where.skipped)
            host->Report(ServerTargetSkipped{skipped});
        MServerCandidate reached;
        sock = ConnectToFirst(where, deadline, &reached);
        if (sock < 0 && useSsl)
            problem = ConnectProblem::SecurePortSilent;
        std::lock_guard<std::mutex> hold(textLock);
        reachedHost = reached.host;
    }
    if (sock >= 0 && useSsl) {
        login.Enter(LoginState::TlsHandshake);
        const SecureOutcome secured =
            SecureConnectedSocket(sock, hostPart, mayAsk ? host : nullptr);
        if (secured == SecureOutcome::TrustedConnectAgain) {
            // The user's trust spent this connection; the next one asks no
            // more questions.
            net_close(sock);
            return OpenSocket(settings, text, false);
        }
        if (secured != SecureOutcome::Secured) {
            net_close(sock);
            sock = -1;
            problem = ConnectProblem::SecureHandshakeFailed;
        }
    }
    if (sock < 0) {
        login.Fail(LoginFailure::NoServer);
        host->Report(ServerUnreachable{text, hostPart, port, problem});
    }
    return sock;
}

int MJabberSession::Login(const char* serverText, const char* user, const char* password,
                          bool create) {
    std::lock_guard<std::mutex> oneLogin(loginLock);
    // Only one thread may receive on the conn: the previous reader must be
    // gone before the conn is set up again.
    WaitForPreviousThreads();

    const MConnectionSettings settings = host->ConnectionSettings();
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        pending.clear();
    }
    const std::string text = Text(serverText);
    {
        std::lock_guard<std::mutex> hold(textLock);
        userName = Text(user);
        server = text;
        reachedHost.clear();
    }
    login.ForgetTrustQuestion();
    // Only the same account's next standard login may resume a stream.
    const std::string account = Account();
    if (account != managedAccount || !settings.useSasl)
        conn_sm_forget(connection);
    managedAccount = account;
    if (!OpenStream(settings, text, Text(password), create, settings.useSasl, false))
        return -1;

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

bool MJabberSession::OpenStream(const MConnectionSettings& settings, const std::string& text,
                                const std::string& password, bool create, bool standard,
                                bool fallback) {
    login.Begin(create, standard, fallback);
    const int sock = OpenSocket(settings, text);
    if (sock < 0)
        return false;

    const std::string jidText = GetUserName() + "@" + text + "/" + resource;
    conn_create(connection, jidText.c_str(), password.c_str(), settings.encryptSessions ? 1 : 0,
                sock, settings.useSasl ? 1 : 0);
    conn_set_user_data(connection, this);
    conn_set_standard(connection, standard ? 1 : 0);
    conn_on_packet(connection, &MJabberSession::PacketCallback);
    conn_on_state(connection, &MJabberSession::StateCallback);
    conn_on_acked(connection, [](conn c, const char* text) {
        if (auto* session = static_cast<MJabberSession*>(conn_user_data(c)))
            session->lasting->Acknowledge(session->Account(), text);
    });
    conn_on_drop(connection, [](conn c, const stream_drop* drop) {
        auto* session = static_cast<MJabberSession*>(conn_user_data(c));
        if (session && conn_socket(c) >= 0)
            session->host->Report(StanzaDropped{Text(drop->from), DroppedWhat(*drop)});
    });
    if (conn_jid(connection))
        conn_open(connection);
    else
        conn_close_socket(connection); // not a Jabber ID: nothing to log in as

    if (conn_socket(connection) < 0 || conn_state(connection) == CONN_CLOSED) {
        conn_close_socket(connection);
        std::string hostPart;
        int port = 0;
        SplitServer(text, &hostPart, &port);
        login.Fail(LoginFailure::NoServer);
        host->Report(ServerUnreachable{text, hostPart, port, ConnectProblem::NoAnswer});
        return false;
    }

    // A proxied stream was secured on the proxy's socket like a direct one.
    login.SetEncrypted(settings.encryptSessions);
    login.Enter(LoginState::StreamOpen);
    return true;
}

int MJabberSession::Disconnect() {
    if (!connection)
        return -1;
    const bool online = login.IsOnline();
    login.CancelFallback();
    login.Close();
    // Sent now or not at all: a goodbye kept in the queue would open the
    // next stream.
    if (conn_socket(connection) >= 0) {
        if (online)
            conn_try_send_text(connection, "<presence type='unavailable'/>");
        conn_try_send_text(connection, "</stream:stream>");
    }
    conn_close_socket(connection);
    threadWake.notify_all();
    return 0;
}

bool MJabberSession::IsConnected() {
    std::string hostPart;
    int port = 0;
    SplitServer(GetServer(), &hostPart, &port);
    {
        // A domain found through its SRV records may have no address itself.
        std::lock_guard<std::mutex> hold(textLock);
        if (!reachedHost.empty())
            hostPart = reachedHost;
    }
    char address[64];
    return srv_host_address(hostPart.c_str(), nullptr, address, sizeof address) && connection &&
           conn_socket(connection) >= 0;
}

std::string MJabberSession::GetUserName() const {
    std::lock_guard<std::mutex> hold(textLock);
    return userName;
}

std::string MJabberSession::GetServer() const {
    std::lock_guard<std::mutex> hold(textLock);
    return server;
}

std::string MJabberSession::GetServerDomain() const {
    std::string hostPart;
    int port = 0;
    SplitServer(GetServer(), &hostPart, &port);
    return hostPart;
}

std::string MJabberSession::Account() const {
    return roster_fold(GetUserName() + "@" + GetServerDomain());
}

/* threads */

void MJabberSession::ReaderThread(std::uint64_t mine) {
    pid_t self = pid_t(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, id_t(self),
                getpriority(PRIO_PROCESS, id_t(self)) + kReaderNiceIncrement);
    host->Report(SessionStarted{});
    login.SetReaderRunning(true);
    for (;;) {
        // The loop follows the socket alone: a name that fails to resolve
        // for a moment must not end a working stream (that question belongs
        // to the reconnect decision).
        while (conn_socket(connection) >= 0) {
            const char* received =
                conn_poll(connection, login.LoginWaitLeft(login.AgentsWaitLeft(kPollMicroseconds)));
            login.OnAgentsWaitOver(connection);
            login.OnLoginWaitOver(connection);
            if (conn_socket(connection) < 0 || !received || !*received)
                std::this_thread::yield();
        }
        const MLoginSteps::Restart restart = login.TakeRestart();
        if (restart == MLoginSteps::Restart::None ||
            !TryStandardLogin(mine, restart == MLoginSteps::Restart::Fallback ||
                                        login.IsFallbackStream()))
            break;
    }
    login.StreamEnded();
    host->Report(SessionEnded{});
    readerDone = true;
}

bool MJabberSession::TryStandardLogin(std::uint64_t mine, bool fallback) {
    auto superseded = [&] {
        std::lock_guard<std::mutex> hold(threadLock);
        return generation != mine || closing;
    };
    if (superseded())
        return false;
    // The password the legacy login was given, copied before the conn
    // forgets it for the new stream.
    const char* kept = conn_password(connection);
    std::string password = kept ? kept : "";
    MConnectionSettings settings = host->ConnectionSettings();
    settings.useSasl = true;
    const bool opened =
        OpenStream(settings, GetServer(), password, login.Status().createAccount, true, fallback);
    std::fill(password.begin(), password.end(), '\0');
    // A later Login may have begun while this one connected: it owns the
    // conn from now on.
    if (opened && superseded()) {
        conn_close_socket(connection);
        return false;
    }
    return opened;
}

void MJabberSession::KeepAliveThread(std::uint64_t mine) {
    std::unique_lock<std::mutex> lock(threadLock);
    // The first one goes out after an interval: during the login a byte
    // in clear could land in the middle of a TLS handshake.
    auto over = [&] { return generation != mine || closing || conn_socket(connection) < 0; };
    for (;;) {
        threadWake.wait_for(lock, std::chrono::milliseconds(keepAliveMs.load()), over);
        if (over())
            break;
        lock.unlock();
        SendRaw(kKeepAliveText);
        if (conn_sm_unacked(connection) > 0)
            conn_sm_request_ack(connection);
        lock.lock();
    }
    keepAliveDone = true;
}

/* sending */

namespace {

// Long and random, so that a receiver may take two lines with the same id
// from one sender for one line sent twice.
std::string NewMessageId() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char id[32];
    std::snprintf(id, sizeof id, "m%016llx%08x", static_cast<unsigned long long>(random()),
                  static_cast<unsigned>(random() & 0xffffffffu));
    return id;
}

int SendResult(int result) {
    return result == CONN_SENT || result == CONN_QUEUED ? result : -1;
}

} // namespace

int MJabberSession::SendStanza(xmlnode node) {
    return SendResult(conn_send_node(connection, node));
}

int MJabberSession::SendRaw(const char* text) {
    return SendResult(conn_send_text(connection, text));
}

void MJabberSession::FlushSendQueue() {
    conn_flush_queue(connection);
    lasting->Flush(
        Account(),
        [this](const std::string& text) {
            return conn_try_send_text(connection, text.c_str()) == CONN_SENT;
        },
        conn_sm_enabled(connection));
}

int MJabberSession::SendChatMessage(const char* to, const char* subject, const char* body) {
    xmlnode message = build_message("chat", to, subject, body, nullptr);
    // The id is kept with the text in the lasting queue: a line sent again
    // after a crash mid-flush carries the same id, and the receiving pane
    // drops the second copy.
    xmlnode_set_attr(message, "id", NewMessageId().c_str());
    char* text = xmlnode_serialize(message);
    std::string serialized = text ? text : "";
    xmlnode_drop(message);
    if (serialized.empty())
        return -1;
    const bool online = login.IsOnline() && conn_socket(connection) >= 0;
    return lasting->SendOrKeep(
        Account(), serialized, online,
        [this](const std::string& t) {
            return conn_try_send_text(connection, t.c_str()) == CONN_SENT;
        },
        conn_sm_enabled(connection));
}

std::vector<std::string> MJabberSession::WaitingMessages() const {
    return lasting->Waiting(Account());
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
    return conn_request_agents(connection) ? 0 : -1;
}

/* presence */

int MJabberSession::SendPresence(const char* status, const char* show) {
    // Before the roster has come, the presence that follows it carries the
    // status chosen now (the host keeps it); sending this one from the queue
    // as well would announce the user twice.
    if (!login.IsOnline())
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

int MJabberSession::RefuseSubscription(const char* jid) {
    xmlnode presence = build_presence(STYPE_UNSUBSCRIBED, jid, nullptr, nullptr);
    int result = SendStanza(presence);
    xmlnode_drop(presence);
    return result;
}

/* gateway registration and voice-call addresses */

int MJabberSession::RegisterWithService(MJabberService* service) {
    MJabberRoster* roster = host->Roster();
    if (!service || !roster)
        return 0;
    const char16_t* id = service->GetServiceId();
    const MJabberAgent agent = roster->FindAgentByService(
        utf8_from_wide(id ? std::u16string_view(id) : std::u16string_view(), kRosterTextMax));
    if (agent.jid.empty())
        return 0;
    RequestRegistration(agent.jid.c_str());
    return 1;
}

int MJabberSession::RequestDiscovery(const char* jid, const char* xmlns) {
    if (!jid || !*jid || !xmlns)
        return -1;
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        pending.push_back({jid, xmlns});
    }
    const bool items = std::string_view(xmlns) == "http://jabber.org/protocol/disco#items";
    const char* id = items ? conn_request_disco_items(connection, jid)
                           : conn_request_disco_info(connection, jid);
    return id ? 0 : -1;
}

std::optional<PendingRequest> MJabberSession::FindPending(const std::string& from) {
    std::lock_guard<std::mutex> hold(pendingLock);
    for (const PendingRequest& request : pending)
        if (request.jid == from)
            return request;
    return std::nullopt;
}

void MJabberSession::ForgetPending(const PendingRequest& request) {
    std::lock_guard<std::mutex> hold(pendingLock);
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (*it == request) {
            pending.erase(it);
            return;
        }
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

int MJabberSession::RequestRemoteIp(const char* contactJid) {
    if (!contactJid || !*contactJid)
        return -1;
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        pending.push_back({contactJid, "jabber:iq:remoteip"});
    }
    return conn_request_remote_ip(connection, contactJid) ? 0 : -1;
}

int MJabberSession::SendRemoteIp(const char* contactJid) {
    if (!contactJid || !*contactJid)
        return -1;
    return conn_send_remote_ip(connection, contactJid) ? 0 : -1;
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
    switch (state) {
    case CONN_CLOSED:
        login.Close();
        break;
    case CONN_STREAM_OPEN:
        login.OnStreamOpen(c);
        break;
    default:
        break;
    }
}

void MJabberSession::OnPacket(conn c, stanza s) {
    if (!s)
        return;
    // What follows a refused login or a Disconnect in the same receive is
    // not acted on: its answers would only be queued for the next stream.
    if (conn_socket(c) >= 0 && !login.OnStreamElement(c, s->node)) {
        MSessionContext context{*this, *host, login, c};
        handlers.Dispatch(context, s);
    }
    xmlnode_drop(s->node);
}
