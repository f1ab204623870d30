/*
 * Runs the legacy login's steps and keeps the status that other threads read. State, failure and
 * flags share one atomic word, changed through Update's compare-and-swap loop. The ids of requests
 * not yet answered are guarded by idsLock and matched once each by TakeAnswer. Steady-clock
 * deadlines bound the agents wait and the whole login; the reader polls them through the WaitLeft
 * and WaitOver pairs. Fallback and reconnect requests are flags that the reader takes once after
 * the stream ends.
 */
#include "session/login_steps.h"

#include <algorithm>
#include <chrono>

#include "session/MSessionHost.h"

namespace {

// Uses the steady clock, so a change of the wall clock moves no deadline; a deadline of 0 means
// none is set.
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

const char* LoginStateName(LoginState state) {
    switch (state) {
    case LoginState::Idle:
        return "Idle";
    case LoginState::ProxyHandshake:
        return "ProxyHandshake";
    case LoginState::Connecting:
        return "Connecting";
    case LoginState::TlsHandshake:
        return "TlsHandshake";
    case LoginState::StreamOpen:
        return "StreamOpen";
    case LoginState::CreatingAccount:
        return "CreatingAccount";
    case LoginState::Authenticating:
        return "Authenticating";
    case LoginState::AgentsRequested:
        return "AgentsRequested";
    case LoginState::RosterRequested:
        return "RosterRequested";
    case LoginState::AwaitingFeatures:
        return "AwaitingFeatures";
    case LoginState::StartingTls:
        return "StartingTls";
    case LoginState::Binding:
        return "Binding";
    case LoginState::StartingSession:
        return "StartingSession";
    case LoginState::Resuming:
        return "Resuming";
    case LoginState::Online:
        return "Online";
    case LoginState::Closing:
        return "Closing";
    case LoginState::Failed:
        return "Failed";
    }
    // Reached only for a value outside the listed states.
    return "?";
}

MLoginSteps::MLoginSteps(MSessionHost& host, OnlineActions online)
    : host(host), online(std::move(online)) {}

// On a failed exchange, compare_exchange_weak reloads `now`, and the change is applied again to
// that fresher copy. A change may therefore run several times, so it should only assign fields.
template <typename Change> void MLoginSteps::Update(Change change) {
    LoginStatus now = status.load();
    LoginStatus next;
    do {
        next = now;
        change(next);
    } while (!status.compare_exchange_weak(now, next));
}

// The state is stored before the report, so the host reading Status while it handles the report
// already sees `next`.
void MLoginSteps::Enter(LoginState next, const std::string& target) {
    Update([&](LoginStatus& s) { s.state = next; });
    host.Report(LoginProgress{next, target});
}

MLoginSteps::~MLoginSteps() {
    EndSasl();
}

void MLoginSteps::Begin(bool createAccount, bool standard, bool fallback) {
    fallbackWanted = false;
    reconnectWanted = false;
    // A fallback's stream starts with its try spent, so it cannot fall back again, and with
    // fellBack set, so reaching the roster reports the fallback.
    fallbackTried = fallback;
    fellBack = fallback;
    Update([&](LoginStatus& s) {
        s.failure = LoginFailure::None;
        s.createAccount = createAccount;
        s.encrypted = false;
        s.standard = standard;
        s.authenticated = false;
    });
    agentsDeadlineNs = 0;
    // The product is taken in 64 bits: the default 60000 ms gives 60000 * 1000 * 1000 = 6e10 ns,
    // which would overflow a 32-bit int.
    loginDeadlineNs = NowNs() + std::int64_t(loginTimeoutMs.load()) * 1000 * 1000;
    EndSasl();
    // The ids are cleared under the lock, so no late answer to an earlier login's request is taken
    // as this login's.
    std::lock_guard<std::mutex> hold(idsLock);
    accountId.clear();
    loginId.clear();
    agentsIds.clear();
    bindId.clear();
    sessionId.clear();
    sessionNeeded = false;
    boundJid.clear();
}

void MLoginSteps::Fail(LoginFailure why) {
    // The failure is stored before the state becomes Failed, so a reader that sees Failed also
    // sees why.
    Update([&](LoginStatus& s) { s.failure = why; });
    Enter(LoginState::Failed);
}

void MLoginSteps::SetEncrypted(bool on) {
    Update([&](LoginStatus& s) { s.encrypted = on; });
}

void MLoginSteps::SetAuthenticated(bool on) {
    Update([&](LoginStatus& s) { s.authenticated = on; });
}

void MLoginSteps::SetReaderRunning(bool on) {
    Update([&](LoginStatus& s) { s.readerRunning = on; });
}

void MLoginSteps::Close() {
    agentsDeadlineNs = 0;
    const LoginState now = State();
    // Idle, Failed and Closing are kept as they are: a failure keeps its reason and Closing is not
    // reported twice.
    if (now != LoginState::Idle && now != LoginState::Failed && now != LoginState::Closing)
        Enter(LoginState::Closing);
}

void MLoginSteps::StreamEnded() {
    agentsDeadlineNs = 0;
    // A failed login keeps saying why until the next one begins.
    Update([&](LoginStatus& s) {
        s.readerRunning = false;
        if (s.state != LoginState::Failed)
            s.state = LoginState::Idle;
    });
}

int MLoginSteps::ReaderState() const {
    const LoginStatus s = Status();
    // A running reader counts as 1 whatever the state; otherwise every state between Idle and
    // Online counts as logging in (4).
    if (s.readerRunning)
        return kReaderRunning;
    switch (s.state) {
    case LoginState::Idle:
    case LoginState::Failed:
    case LoginState::Closing:
        return kReaderIdle;
    default:
        return kReaderLoggingIn;
    }
}

int MLoginSteps::LoginStateNumber() const {
    const LoginStatus s = Status();
    // NoServer is the only failure that gives 2.
    return s.state == LoginState::Failed && s.failure == LoginFailure::NoServer ? 2 : 0;
}

/* the steps */

void MLoginSteps::OnStreamOpen(conn c) {
    // The standard stream says what comes next in its features.
    if (Status().standard) {
        Enter(LoginState::AwaitingFeatures);
        return;
    }
    if (!Status().createAccount) {
        SendLogin(c);
        return;
    }
    Enter(LoginState::CreatingAccount);
    // Closed while the step was reported: a request queued now would be
    // replayed into the next stream by its flush.
    if (conn_socket(c) < 0)
        return;
    // A null id is stored as empty, and TakeAnswer never matches an empty id.
    const char* id = conn_send_account_request(c);
    std::lock_guard<std::mutex> hold(idsLock);
    accountId = id ? id : "";
}

void MLoginSteps::SendLogin(conn c) {
    Enter(LoginState::Authenticating);
    if (conn_socket(c) < 0)
        return;
    const char* id = conn_send_login(c);
    std::lock_guard<std::mutex> hold(idsLock);
    loginId = id ? id : "";
}

void MLoginSteps::OnAccountCreated(conn c) {
    Update([&](LoginStatus& s) { s.createAccount = false; });
    if (Status().standard) {
        // The login goes on over a new connection, as an existing account's
        // does: a server may keep the registration's state on this stream
        // (jabberd2 binds the resource but never answers the bind).
        reconnectWanted = true;
        // reconnectWanted is set before the socket closes, so when the reader sees the stream end,
        // TakeRestart gives ConnectAgain.
        conn_try_send_text(c, "</stream:stream>");
        conn_close_socket(c);
        return;
    }
    SendLogin(c);
}

void MLoginSteps::OnLoginAccepted(conn c) {
    // The deadline is set before the state shows AgentsRequested, so AgentsWaitLeft shortens the
    // reader's wait from the start: the default 5000 ms becomes 5e9 ns.
    agentsDeadlineNs = NowNs() + std::int64_t(agentsTimeoutMs.load()) * 1000 * 1000;
    Enter(LoginState::AgentsRequested);
    if (conn_socket(c) < 0)
        return;
    const char* id = conn_request_agents(c);
    // An empty id is not recorded; its answer then comes back from TakeAnswer as None.
    if (id && *id) {
        std::lock_guard<std::mutex> hold(idsLock);
        agentsIds.push_back(id);
    }
}

LoginAnswer MLoginSteps::TakeAnswer(const char* id) {
    if (!id || !*id)
        return LoginAnswer::None;
    std::lock_guard<std::mutex> hold(idsLock);
    // Each match clears its id, so a duplicate answer comes back as None. agentsIds holds several
    // ids, so more than one agents request can wait for its answer.
    if (id == accountId) {
        accountId.clear();
        return LoginAnswer::Account;
    }
    if (id == loginId) {
        loginId.clear();
        return LoginAnswer::Login;
    }
    if (id == bindId) {
        bindId.clear();
        return LoginAnswer::Bind;
    }
    if (id == sessionId) {
        sessionId.clear();
        return LoginAnswer::Session;
    }
    auto found = std::find(agentsIds.begin(), agentsIds.end(), id);
    if (found == agentsIds.end())
        return LoginAnswer::None;
    agentsIds.erase(found);
    return LoginAnswer::Agents;
}

long MLoginSteps::AgentsWaitLeft(long capUsec) const {
    const std::int64_t deadline = agentsDeadlineNs.load();
    if (!deadline)
        return capUsec;
    // Example: a deadline 2.5 s ahead with a cap of 1000000 µs gives 2500000, clamped to 1000000;
    // a deadline already past gives 0.
    const std::int64_t left = (deadline - NowNs()) / 1000;
    return long(std::clamp<std::int64_t>(left, 0, capUsec));
}

void MLoginSteps::OnAgentsWaitOver(conn c) {
    const std::int64_t deadline = agentsDeadlineNs.load();
    if (!deadline || NowNs() < deadline || conn_socket(c) < 0)
        return;
    // The fallback lookup runs only if the login is still waiting for the list. OnAgentsAnswered
    // then clears the deadline, so this fires once.
    if (State() == LoginState::AgentsRequested && online.agentsListMissing)
        online.agentsListMissing();
    OnAgentsAnswered(c);
}

long MLoginSteps::LoginWaitLeft(long capUsec) const {
    const std::int64_t deadline = loginDeadlineNs.load();
    if (!deadline)
        return capUsec;
    return long(std::clamp<std::int64_t>((deadline - NowNs()) / 1000, 0, capUsec));
}

void MLoginSteps::OnLoginWaitOver(conn c) {
    const std::int64_t deadline = loginDeadlineNs.load();
    if (!deadline || NowNs() < deadline)
        return;
    // The deadline is cleared first, so the time-out acts once per login.
    loginDeadlineNs = 0;
    switch (State()) {
    case LoginState::Online:
    case LoginState::Failed:
    case LoginState::Closing:
    case LoginState::Idle:
        return;
    default:
        // Whole seconds by integer division: 60000 ms reads 60, and 1500 ms would read 1.
        FailStandard(c, LoginFailure::Unsupported,
                     "The server did not finish the login within " +
                         std::to_string(loginTimeoutMs.load() / 1000) + " seconds.");
    }
}

void MLoginSteps::OnAgentsAnswered(conn c) {
    // Clearing the deadline first keeps OnAgentsWaitOver from acting after this answer.
    agentsDeadlineNs = 0;
    // A late second answer (the time-out came first) asks for nothing more.
    if (State() != LoginState::AgentsRequested)
        return;
    Enter(LoginState::RosterRequested);
    conn_request_roster(c);
}

void MLoginSteps::OnRosterArrived(conn c) {
    // Only the roster that completes the login announces the user: a push,
    // or a result asked for later, would otherwise re-send the presence to
    // every contact each time (a stranger's subscription churn makes many).
    if (State() != LoginState::RosterRequested)
        return;
    online.announcePresence();
    // Clearing the deadline keeps OnLoginWaitOver from failing a login that has arrived; Online is
    // entered only while the socket is still open.
    loginDeadlineNs = 0;
    if (conn_socket(c) >= 0)
        Enter(LoginState::Online);
    // The exchange reports a successful fallback once.
    if (fellBack.exchange(false))
        host.Report(StandardLoginFallback{true});
    online.flushQueue();
}

bool MLoginSteps::FallBackToStandard(conn c) {
    const LoginStatus now = Status();
    const bool beforeAnswer = now.state == LoginState::StreamOpen ||
                              now.state == LoginState::Authenticating ||
                              now.state == LoginState::CreatingAccount;
    // fallbackTried is tested last, so the one try is spent only when the other conditions allow
    // the fallback.
    if (now.standard || !beforeAnswer || fallbackTried.exchange(true))
        return false;
    // The flag is set before the socket closes, so the reader finds it once the stream ends.
    fallbackWanted = true;
    host.Report(StandardLoginFallback{false});
    if (conn_socket(c) >= 0) {
        conn_try_send_text(c, "</stream:stream>");
        conn_close_socket(c);
    }
    return true;
}

MLoginSteps::Restart MLoginSteps::TakeRestart() {
    // A fallback request wins over a reconnect; each flag is cleared as it is returned.
    if (fallbackWanted.exchange(false))
        return Restart::Fallback;
    if (reconnectWanted.exchange(false))
        return Restart::ConnectAgain;
    return Restart::None;
}
