// The one object through which the client talks to the Jabber server: the
// login (directly or through a SOCKS5 proxy, encrypted or not, optionally
// creating the account first), the reader and keep-alive threads, and the
// operations with which the program sends messages, presence and roster
// changes.
//
// The login's steps are the state machine of login_steps.h; incoming
// stanzas go through the table of stanza_handlers.h to one handler per
// subject. What happens is reported to the host as value records
// (session_events.h); the session knows no window.
//
// Promises:
// - Encryption asked for is never given up: a failed TLS connection is not
//   retried in plain text. Through a SOCKS5 proxy the handshake runs on the
//   proxy's socket.
// - The reader runs at nice +5 and waits at most 10 s per poll; it is the
//   only thread that receives on the conn, and it ends when the socket
//   closes. The keep-alive writes " \t " every 50 s and ends at once when its
//   connection or login does.
// - Stanzas that arrive after the socket was closed in the same receive
//   (a refused login, Disconnect) are dropped unread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/conn.h"
#include "session/login_steps.h"
#include "session/stanza_handlers.h"

class MJabberService;
class MLastingSendQueue;
class MSessionHost;
struct MConnectionSettings;

// A request that awaits an answer from `jid`, matched by the answer's sender.
struct PendingRequest {
    std::string jid;
    std::string xmlns; // "jabber:iq:register", "jabber:iq:remoteip", or a disco namespace
    bool operator==(const PendingRequest&) const = default;
};

class MJabberSession {
  public:
    // readerState values
    static constexpr int kReaderIdle = MLoginSteps::kReaderIdle;
    static constexpr int kReaderRunning = MLoginSteps::kReaderRunning;
    static constexpr int kReaderLoggingIn = MLoginSteps::kReaderLoggingIn;
    // loginState after a Login that reached no server
    static constexpr int kLoginNoServer = 2;

    // The host outlives the session. The conn is made here, closed; every
    // Login sets its parameters again.
    MJabberSession(MSessionHost* host, const char* user, const char* server, const char* resource,
                   const char* password);
    // Closes the connection and waits for the session's threads to end.
    virtual ~MJabberSession();
    MJabberSession(const MJabberSession&) = delete;
    MJabberSession& operator=(const MJabberSession&) = delete;

    /* the connection */
    // 0 when a socket was obtained and the threads started; -1 when no server
    // could be reached (loginState is then 2). The server text may end in
    // ":" and a port. Any thread; on the user-interface thread it keeps
    // serving that thread's messages while it waits for a previous reader.
    [[nodiscard]] int Login(const char* server, const char* user, const char* password,
                            bool createAccount);
    // Ends the stream as a client should, so contacts see the user go at
    // once: the unavailable presence (when online), the stream's close, the
    // TLS close, then the socket. The reader thread then leaves its loop.
    // 0, or -1 without a conn.
    int Disconnect();
    // The server's host name resolves and the socket is open. For the
    // reconnect decision; the reader loop itself only watches the socket.
    bool IsConnected();

    /* state of the last login */
    int GetLoginState() const { return login.LoginStateNumber(); }
    int GetReaderState() const { return login.ReaderState(); }
    bool IsEncrypted() const { return login.Status().encrypted; }
    bool IsCreatingAccount() const { return login.Status().createAccount; }
    LoginState GetLoginStep() const { return login.State(); }
    std::string GetUserName() const;
    std::string GetServer() const;

    /* sending: 0 sent, 1 queued for the next login, -1 failed */
    int SendStanza(xmlnode node); // the caller keeps and drops the node
    int SendRaw(const char* text);
    // What was queued while offline: the connection's own queue, then the
    // chat messages kept in the device folder, each in its order.
    void FlushSendQueue();
    // Written at once only after this login's roster arrived and no earlier
    // message waits; otherwise kept in the device folder (1), so it survives
    // the program's end, and sent by the flush after the next roster.
    [[nodiscard]] int SendChatMessage(const char* to, const char* subject, const char* body);
    // The chat messages of this account still waiting, oldest first.
    std::vector<std::string> WaitingMessages() const;
    // The requests below go through the connection's senders, which queue
    // what cannot go out: 0 once handed over, -1 without a conn.
    // AddContact: the roster item, then the subscription request.
    int AddContact(const char* group, const char* jid, const char* nickname);
    int RemoveContact(const char* group, const char* jid, const char* nickname);
    int RequestRoster();
    int RequestAgents();

    /* presence */
    // The user's presence, with the fixed priority. Until this connection's
    // roster has come nothing goes out: the presence sent after the roster
    // carries the host's status, so a status chosen offline still counts.
    int SendPresence(const char* status, const char* show);
    // Sends the presence now, whatever the state (after each roster).
    int AnnouncePresence(const char* status, const char* show);
    // Grants a subscription: presence "subscribed" to `jid`.
    int AcceptSubscription(const char* jid);
    // Turns a subscription down: presence "unsubscribed" to `jid`.
    int RefuseSubscription(const char* jid);

    /* gateway registration and voice-call addresses */
    // Asks the gateway of the service's type (by the agents list) for its
    // registration form: 1 when one was asked, 0 when no agent has the type.
    int RegisterWithService(MJabberService* service);
    // Remembers the request and asks the gateway for its registration form.
    int RequestRegistration(const char* gatewayJid);
    // Remembers the request and asks `jid` what it offers (disco#items) or
    // what it is (disco#info): how gateways are found on servers without an
    // agents list.
    int RequestDiscovery(const char* jid, const char* xmlns);
    // Remembers the request and asks the contact for its device's address
    // (the answer is reported as VoiceCallAnswered). 0, or -1.
    int RequestRemoteIp(const char* contactJid);
    // Sends this device's address to the contact. 0, or -1.
    int SendRemoteIp(const char* contactJid);

    /* the conn's callbacks; the reader thread calls them */
    // Owns the stanza's tree and drops it.
    void OnPacket(conn c, stanza s);
    void OnConnectionState(conn c, int state);

    /* for the handlers */
    // The oldest request awaiting an answer from exactly `from`.
    std::optional<PendingRequest> FindPending(const std::string& from);
    // Forgets that request (the first entry equal to it).
    void ForgetPending(const PendingRequest& request);
    // user@server of the current login, lower case.
    std::string Account() const;
    // The host part of the server text: the domain of the user's Jabber ID.
    std::string GetServerDomain() const;

    // How long Login waits for a TCP connection, and how long after the
    // login request it waits for the agents list before asking for the
    // roster anyway. Tests shorten them.
    void SetConnectTimeout(int milliseconds) { connectTimeoutMs = milliseconds; }
    void SetAgentsTimeout(int milliseconds) { login.SetAgentsTimeout(milliseconds); }
    // How long a login may take from the connection to the roster.
    void SetLoginTimeout(int milliseconds) { login.SetLoginTimeout(milliseconds); }
    // How often the keep-alive thread writes; set before Login.
    void SetKeepAliveInterval(int milliseconds) { keepAliveMs = milliseconds; }

  private:
    // The socket of a login: through the proxy when one is set, then
    // secured when encryption is asked for; -1 when none (already reported).
    // `mayAsk`: the host may be asked to trust the server's certificate.
    int OpenSocket(const MConnectionSettings& settings, const std::string& serverText,
                   bool mayAsk = true);
    // The host part of a server text and the port it names (0: none).
    static void SplitServer(const std::string& serverText, std::string* host, int* port);
    void WaitForPreviousThreads();
    // Opens the stream of a login on a new socket (the login steps begin
    // anew); false when no server was reached (already reported).
    bool OpenStream(const MConnectionSettings& settings, const std::string& serverText,
                    const std::string& password, bool createAccount, bool standard, bool fallback);
    void ReaderThread(std::uint64_t generation);
    // On the reader thread, once the legacy login was refused (`fallback`)
    // or the user trusted the server's certificate: the standard login on a
    // new connection. False when it could not start, or a later Login took
    // over.
    bool TryStandardLogin(std::uint64_t generation, bool fallback);
    void KeepAliveThread(std::uint64_t generation);

    static void StateCallback(conn c, int state);
    static void PacketCallback(conn c, stanza s);

    MSessionHost* host;
    conn connection = nullptr;
    std::unique_ptr<MLastingSendQueue> lasting;
    std::string resource;
    MLoginSteps login;
    MStanzaHandlers handlers;

    mutable std::mutex textLock; // userName and server, read by other threads
    std::string userName;
    std::string server;
    std::string reachedHost;    // where the stream went: an SRV target, or the typed host
    std::string managedAccount; // whose stream the conn's management belongs to (Login only)

    std::mutex pendingLock;
    std::list<PendingRequest> pending;

    // One login at a time; the keep-alive thread of a login knows it by its
    // number and ends when a later login or the destructor moved it on.
    std::mutex loginLock;
    std::mutex threadLock;
    std::condition_variable threadWake;
    std::uint64_t generation = 0;
    bool closing = false;
    std::thread reader;
    std::thread keepAlive;
    std::atomic<bool> readerDone{true};
    std::atomic<bool> keepAliveDone{true};

    std::atomic<int> connectTimeoutMs{20000};
    std::atomic<int> keepAliveMs{50000};
};
