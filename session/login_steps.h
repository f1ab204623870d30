// The login as one state machine. The states are listed once, in the order a
// login passes them; every transition goes through MLoginSteps::Enter, which
// tells the host (the program writes the log lines of the states that have
// one). What each state sends is in the step functions below, so a new kind
// of login adds states here rather than branches elsewhere.
//
// Order of a legacy login:
//   Idle -> [ProxyHandshake] -> Connecting -> [TlsHandshake] -> StreamOpen
//        -> [CreatingAccount] -> Authenticating -> AgentsRequested
//        -> RosterRequested -> Online (presence sent, queue flushed)
//   any -> Closing (Disconnect, the stream ended) -> Idle (the reader has left)
//   any -> Failed (no server, or the login refused), until the next Login
//
// Order of a standard login (stream version 1.0; the steps after each
// "StreamOpen" wait for the server's features):
//   ... -> StreamOpen -> AwaitingFeatures -> StartingTls -> TlsHandshake
//       -> StreamOpen -> AwaitingFeatures -> [CreatingAccount]
//       -> Authenticating (SASL) -> StreamOpen -> AwaitingFeatures
//       -> Binding -> [StartingSession] -> AgentsRequested -> ...
//   and, when the last stream was managed and the server allows it,
//       ... -> AwaitingFeatures -> Resuming -> Online (the old session goes on;
//       what it never received is written again)
//
// Each step sends its one request and waits for that request's answer before
// the next goes out: servers end a stream that asks for anything before the
// login is accepted. The answers are recognised by the ids of this login's
// requests. The account's answer leads to the login (or ends the login when
// refused); the login's to the agents request (or ends it); an agents
// result, an agents error, or no answer within the agents time-out all lead
// on to the roster request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/conn.h"
#include "protocol/standard_stream.h"

class MSessionHost;

enum class LoginState : std::uint8_t {
    Idle,             // no login under way and no stream
    ProxyHandshake,   // asking the SOCKS5 proxy for the server
    Connecting,       // the TCP connection to the server (or through the proxy)
    TlsHandshake,     // securing the connected socket
    StreamOpen,       // our stream header is out; waiting for the server's
    CreatingAccount,  // the account request is out
    Authenticating,   // the login request is out
    AgentsRequested,  // waiting (bounded) for the gateway list
    RosterRequested,  // waiting for the roster
    AwaitingFeatures, // standard login: waiting for the server's stream features
    StartingTls,      // standard login: STARTTLS asked for
    Binding,          // standard login: the resource binding request is out
    StartingSession,  // standard login: the session request is out
    Resuming,         // standard login: asking to resume the last managed stream
    Online,           // roster applied, presence announced, queue flushed
    Closing,          // the socket is being closed; the reader is leaving
    Failed,           // see LoginFailure; left by the next Login
};

// Which of this login's own requests an answer belongs to.
enum class LoginAnswer : std::uint8_t { None, Account, Login, Agents, Bind, Session };

// Why the last login failed.
// Unsupported: the server and this client found no safe way to log in
// (no encryption offered, no acceptable mechanism, a server that could not
// prove itself).
enum class LoginFailure : std::uint8_t { None, NoServer, Refused, Unsupported };

// The name of a state, for traces and tests.
const char* LoginStateName(LoginState state);

// Everything other threads ask about the current login, in one word, so
// that no reader sees half of a change.
struct alignas(8) LoginStatus {
    LoginState state = LoginState::Idle;
    LoginFailure failure = LoginFailure::None;
    bool createAccount = false; // the choice of the last Login
    bool encrypted = false;     // the current stream runs over TLS
    bool readerRunning = false; // the reader thread is in its loop
    bool standard = false;      // the standard login (version 1.0 stream, SASL)
    bool authenticated = false; // standard login: SASL succeeded on this connection
    // Rounds the record up to a word, so that it is read and changed whole
    // without a lock.
    std::uint8_t spare[1] = {};
};
static_assert(sizeof(LoginStatus) == 8);

class MLoginSteps {
  public:
    // readerState numbers the program shows as its connection indicator.
    static constexpr int kReaderIdle = 0;
    static constexpr int kReaderRunning = 1;
    static constexpr int kReaderLoggingIn = 4;

    // What the session does once the roster has arrived (it owns the
    // presence and the queue).
    struct OnlineActions {
        std::function<void()> announcePresence;
        std::function<void()> flushQueue;
        // The agents list did not come in time: find gateways another way.
        std::function<void()> agentsListMissing;
        // A new session replaces a managed stream that could not be
        // resumed: what it never acknowledged goes out again.
        std::function<void()> sendAgainUnacknowledged;
    };

    MLoginSteps(MSessionHost& host, OnlineActions online);
    ~MLoginSteps();

    /* the one transition */
    // Moves to `next` and reports it to the host with `target` (the proxy or
    // server text of the connecting states). Any thread.
    void Enter(LoginState next, const std::string& target = "");
    // A new login starts: clears the failure and the previous login's facts.
    // A fallback's stream begins with `fallback` set: it keeps the Login's
    // one try spent.
    void Begin(bool createAccount, bool standard = false, bool fallback = false);
    void Fail(LoginFailure why);
    void SetEncrypted(bool on);
    void SetAuthenticated(bool on);
    void SetReaderRunning(bool on);
    // The socket is closing (Disconnect, or the stream ended): Closing,
    // unless the login failed or nothing runs.
    void Close();
    // The reader has left its loop: the stream is over.
    void StreamEnded();

    /* what other threads read */
    LoginStatus Status() const { return status.load(); }
    LoginState State() const { return Status().state; }
    bool IsOnline() const { return State() == LoginState::Online; }
    int ReaderState() const;
    int LoginStateNumber() const; // 2 after a Login that reached no server, else 0

    /* the steps: each sends its own request only */
    // The server's stream header arrived: the account request when one was
    // asked for, else the login request.
    void OnStreamOpen(conn c);
    // The server made the account: the choice is spent for this login (a
    // refusal from now on is the login's), and the login request goes out.
    void OnAccountCreated(conn c);
    // The server accepted the login: ask for the gateway list, and wait for
    // it at most `agentsTimeoutMs`.
    void OnLoginAccepted(conn c);
    // The agents list came, failed or did not come in time: on to the roster.
    void OnAgentsAnswered(conn c);
    // A roster result arrived. The first of a login is followed by the
    // presence, then Online, then the queue, so nothing queued overtakes the
    // presence; later ones (and pushes) announce nothing again.
    void OnRosterArrived(conn c);

    /* the standard login's steps (standard_login_steps.cpp) */
    // An element of the stream itself (features, STARTTLS, SASL) while a
    // standard login runs: true when it was this login's, and handled.
    bool OnStreamElement(conn c, xmlnode element);
    // The resource is bound (the bound address as the server gave it).
    void OnBound(conn c, const std::string& boundJid);
    void OnSessionStarted(conn c);
    // The standard login cannot go on: says why and ends the stream.
    void FailStandard(conn c, LoginFailure why, const std::string& reason);

    /* falling back to the standard login */
    // The server refused the legacy login for another reason than the
    // password, or ended the stream before answering it: most servers no
    // longer offer it. Once per Login, a legacy login ends its stream here
    // and the reader tries the standard login (never anything weaker: it
    // encrypts before anything of the account goes out). False when that
    // does not apply (already standard, already tried, or past the login).
    bool FallBackToStandard(conn c);
    // What the reader is to do once the stream has ended: nothing, the
    // standard login as the fallback, or the same login again on a new
    // connection (the user trusted the certificate, which spent the first,
    // or the account was just made).
    enum class Restart : std::uint8_t { None, Fallback, ConnectAgain };
    // The reader takes the request once.
    Restart TakeRestart();
    // This stream is the fallback's (reaching the roster reports it).
    bool IsFallbackStream() const { return fellBack; }
    // A new Login may ask the user about a certificate again.
    void ForgetTrustQuestion() { trustAsked = false; }
    // The user logged off: no fallback follows.
    void CancelFallback() {
        fallbackTried = true;
        fallbackWanted = false;
        reconnectWanted = false;
    }

    // Which request of this login `id` answers; each answer is taken once.
    LoginAnswer TakeAnswer(const char* id);
    // How long the reader may wait for the socket: `capUsec`, or less while
    // the agents list is awaited.
    long AgentsWaitLeft(long capUsec) const;
    // The agents list did not come in time (most servers no longer offer
    // one): on to the roster all the same.
    void OnAgentsWaitOver(conn c);
    // How long the reader may wait before the login's own time runs out.
    long LoginWaitLeft(long capUsec) const;
    // A server that stops answering mid-login (a stalled handshake, a
    // challenge that never comes) ends the login after the login time-out.
    void OnLoginWaitOver(conn c);
    void SetLoginTimeout(int milliseconds) { loginTimeoutMs = milliseconds; }
    void SetAgentsTimeout(int milliseconds) { agentsTimeoutMs = milliseconds; }

  private:
    template <typename Change> void Update(Change change);

    MSessionHost& host;
    OnlineActions online;
    std::atomic<LoginStatus> status{LoginStatus{}};
    std::atomic<std::int64_t> agentsDeadlineNs{0};
    std::atomic<int> agentsTimeoutMs{5000};
    std::atomic<std::int64_t> loginDeadlineNs{0};
    std::atomic<int> loginTimeoutMs{60000};
    void SendLogin(conn c);
    void OnFeatures(conn c, xmlnode element);
    void OnTlsProceed(conn c);
    void StartSasl(conn c, const stream_features& offered);
    void OnSaslChallenge(conn c, xmlnode element);
    void OnSaslSuccess(conn c, xmlnode element);
    void OnSaslFailure(conn c, xmlnode element);
    void SendRegistration(conn c);
    void EndSasl();
    void StartFullSession(conn c, const stream_features& offered);
    void SessionReady(conn c);
    void OnManagement(conn c, int event);
    bool managementOffered = false; // the features after SASL offered stream management

    std::mutex saslLock;
    struct sasl_client_rec* sasl = nullptr; // the exchange under way, reader thread only
    stream_features lastFeatures;           // offered after SASL, for a refused resume
    bool sessionNeeded = false;             // the features after SASL asked for a session
    std::string boundJid;

    std::mutex idsLock;
    std::string accountId;              // the account request not yet answered
    std::string loginId;                // the login request not yet answered
    std::vector<std::string> agentsIds; // agents requests of this login not yet answered
    std::string bindId;                 // the bind request not yet answered
    std::string sessionId;              // the session request not yet answered

    std::atomic<bool> fallbackWanted{false};  // the reader is to try the standard login
    std::atomic<bool> fallbackTried{false};   // once per Login
    std::atomic<bool> fellBack{false};        // this stream is the fallback
    std::atomic<bool> reconnectWanted{false}; // trusted, or the account made: connect again
    std::atomic<bool> trustAsked{false};      // the user was asked during this Login
};
