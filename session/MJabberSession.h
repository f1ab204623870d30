// The one object through which the client talks to the Jabber server: the
// login (directly or through a SOCKS5 proxy, encrypted or not, optionally
// creating the account first), the reader and keep-alive threads, and the
// operations with which the windows send messages, presence and roster
// changes. Incoming stanzas are dispatched by OnPacket on the reader thread.
//
// Progress and errors of the login are written as HTML into the host's log
// pane; the start and end of each reader thread are posted as events through
// the host's dispatcher.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/conn.h"

class MJabberService;
class MLastingSendQueue;
class MSessionHost;

// A request that awaits an answer from `jid`, matched by the answer's sender.
struct PendingRequest {
    std::string jid;
    std::string xmlns; // "jabber:iq:register" or "jabber:iq:remoteip"
};

class MJabberSession {
  public:
    // readerState values
    static constexpr int kReaderIdle = 0;
    static constexpr int kReaderRunning = 1;
    static constexpr int kReaderLoggingIn = 4;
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
    int Login(const char* server, const char* user, const char* password, bool createAccount);
    // Closes the socket; the reader thread then leaves its loop. 0, or -1
    // without a conn.
    int Disconnect();
    // The server's host name resolves and the socket is open. For the
    // reconnect decision; the reader loop itself only watches the socket.
    bool IsConnected();

    /* state of the last login */
    int GetLoginState() const { return loginState.load(); }
    int GetReaderState() const { return readerState.load(); }
    bool IsEncrypted() const { return encrypted.load(); }
    bool IsCreatingAccount() const { return createAccount.load(); }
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
    int SendChatMessage(const char* to, const char* subject, const char* body);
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
    // Grants a subscription: presence "subscribed" to `jid`.
    int AcceptSubscription(const char* jid);

    /* gateway registration and voice-call addresses */
    // Not built yet: the agents list is not kept, so no agent is found and
    // nothing is sent (0).
    int RegisterWithService(MJabberService* service);
    // Remembers the request and asks the gateway for its registration form.
    int RequestRegistration(const char* gatewayJid);
    // Not built yet: always -1 and nothing sent.
    int RequestRemoteIp(const char* contactJid);
    int SendRemoteIp(const char* contactJid);
    int LaunchVoiceCall(const char* contactJid);

    /* the conn's callbacks; the reader thread calls them */
    // Owns the stanza's tree and drops it.
    void OnPacket(conn c, stanza s);
    void OnConnectionState(conn c, int state);

    // How long Login waits for a TCP connection, and how long after the
    // login request it waits for the agents list before asking for the
    // roster anyway. Tests shorten them.
    void SetConnectTimeout(int milliseconds) { connectTimeoutMs = milliseconds; }
    void SetAgentsTimeout(int milliseconds) { agentsTimeoutMs = milliseconds; }
    // How often the keep-alive thread writes; set before Login.
    void SetKeepAliveInterval(int milliseconds) { keepAliveMs = milliseconds; }

  private:
    // Sends the presence now, whatever the state (after each roster result).
    int AnnouncePresence(const char* status, const char* show);
    void Log(const std::string& html);
    void EndOfSource();
    // The host part of the server text: the domain of the user's Jabber ID.
    std::string GetServerDomain() const;
    // The host part of a server text and the port it names (0: none).
    static void SplitServer(const std::string& serverText, std::string* host, int* port);
    void WaitForPreviousThreads();
    void ReaderThread(std::uint64_t generation);
    void KeepAliveThread(std::uint64_t generation);
    // The agents list came, failed or did not come in time: on to the roster.
    void MoveOnToRoster();
    // Whether the stanza answers an agents request (and forgets the request).
    bool AnswersAgentsRequest(stanza s);
    void OnLoginError(stanza s);
    void OnRosterResult(stanza s);
    void OnMessage(stanza s);
    void OnHeadline(stanza s);
    void OnSubscription(stanza s);
    void OnPresence(stanza s, bool available);
    void OnRemoteIpRequest(stanza s);
    // Not built yet (the gateway and voice-call work fills them): answers to
    // pending registration and remote-address requests, errors that match
    // them, and the remote-address request of a roster contact.
    void OnQueryResult(stanza s);
    void OnQueryError(stanza s);
    void AnswerRemoteIpOfContact(stanza s);
    // An iq error "forbidden" to the sender of `request`, with its id.
    void RefuseRequest(stanza request);
    // Empty, or the user's own account: the only senders of roster pushes.
    bool FromOwnAccount(const std::string& from) const;
    // user@server of the current login, lower case: whose queued messages.
    std::string Account() const;
    void PlaySound(const char* devicePath, bool eventSwitch);
    void PostEvent(bool started);
    static bool SentOrQueued(int result) { return result == 0 || result == 1; }
    static int SendResult(int result) { return SentOrQueued(result) ? result : -1; }

    static void StateCallback(conn c, int state);
    static void PacketCallback(conn c, stanza s);

    MSessionHost* host;
    conn connection = nullptr;
    std::unique_ptr<MLastingSendQueue> lasting;
    // This login's roster has arrived: chat messages may go out directly.
    std::atomic<bool> rosterArrived{false};
    std::string resource;

    std::atomic<bool> createAccount{false};
    std::atomic<int> loginState{0};
    std::atomic<bool> encrypted{false};
    std::atomic<int> readerState{kReaderIdle};

    mutable std::mutex textLock; // userName and server, read by other threads
    std::string userName;
    std::string server;

    std::mutex pendingLock;
    std::list<PendingRequest> pending;
    std::vector<std::string> agentsIds; // agents requests of this login not yet answered

    // One login at a time; the threads of a login know it by its number and
    // end when a later login or the destructor has moved the number on.
    std::mutex loginLock;
    std::mutex threadLock;
    std::condition_variable threadWake;
    std::uint64_t generation = 0;
    bool closing = false;
    std::thread reader;
    std::thread keepAlive;
    std::atomic<bool> readerDone{true};
    std::atomic<bool> keepAliveDone{true};
    // When the reader stops waiting for the agents list (0: not waiting).
    std::atomic<std::int64_t> agentsDeadlineNs{0};

    int connectTimeoutMs = 20000;
    int agentsTimeoutMs = 5000;
    int keepAliveMs = 50000;
};
