#include "session/login_steps.h"

#include <algorithm>
#include <chrono>

#include "session/MSessionHost.h"

namespace {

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
    case LoginState::Online:
        return "Online";
    case LoginState::Closing:
        return "Closing";
    case LoginState::Failed:
        return "Failed";
    }
    return "?";
}

MLoginSteps::MLoginSteps(MSessionHost& host, OnlineActions online)
    : host(host), online(std::move(online)) {}

template <typename Change> void MLoginSteps::Update(Change change) {
    LoginStatus now = status.load();
    LoginStatus next;
    do {
        next = now;
        change(next);
    } while (!status.compare_exchange_weak(now, next));
}

void MLoginSteps::Enter(LoginState next, const std::string& target) {
    Update([&](LoginStatus& s) { s.state = next; });
    host.Report(LoginProgress{next, target});
}

void MLoginSteps::Begin(bool createAccount) {
    Update([&](LoginStatus& s) {
        s.failure = LoginFailure::None;
        s.createAccount = createAccount;
        s.encrypted = false;
    });
    agentsDeadlineNs = 0;
    std::lock_guard<std::mutex> hold(idsLock);
    agentsIds.clear();
}

void MLoginSteps::Fail(LoginFailure why) {
    Update([&](LoginStatus& s) { s.failure = why; });
    Enter(LoginState::Failed);
}

void MLoginSteps::SetEncrypted(bool on) {
    Update([&](LoginStatus& s) { s.encrypted = on; });
}

void MLoginSteps::SetReaderRunning(bool on) {
    Update([&](LoginStatus& s) { s.readerRunning = on; });
}

void MLoginSteps::Close() {
    agentsDeadlineNs = 0;
    const LoginState now = State();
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
    return s.state == LoginState::Failed && s.failure == LoginFailure::NoServer ? 2 : 0;
}

/* the steps */

void MLoginSteps::OnStreamOpen(conn c) {
    // The account request and the login go out at once; each reports
    // CONN_AUTH_SENT, which asks for the agents list.
    const bool create = Status().createAccount;
    Enter(create ? LoginState::CreatingAccount : LoginState::Authenticating);
    // Closed while the step was reported: a request queued now would be
    // replayed into the next stream by its flush.
    if (create && conn_socket(c) >= 0)
        conn_send_account_request(c);
    if (conn_socket(c) >= 0)
        conn_send_login(c);
}

void MLoginSteps::OnAuthSent(conn c) {
    agentsDeadlineNs = NowNs() + std::int64_t(agentsTimeoutMs.load()) * 1000 * 1000;
    if (State() != LoginState::AgentsRequested)
        Enter(LoginState::AgentsRequested);
    const char* id = conn_request_agents(c);
    if (id && *id) {
        std::lock_guard<std::mutex> hold(idsLock);
        agentsIds.push_back(id);
    }
}

bool MLoginSteps::TakeAgentsAnswer(const char* id) {
    if (!id)
        return false;
    std::lock_guard<std::mutex> hold(idsLock);
    auto found = std::find(agentsIds.begin(), agentsIds.end(), id);
    if (found == agentsIds.end())
        return false;
    agentsIds.erase(found);
    return true;
}

long MLoginSteps::AgentsWaitLeft(long capUsec) const {
    const std::int64_t deadline = agentsDeadlineNs.load();
    if (!deadline)
        return capUsec;
    const std::int64_t left = (deadline - NowNs()) / 1000;
    return long(std::clamp<std::int64_t>(left, 0, capUsec));
}

void MLoginSteps::OnAgentsWaitOver(conn c) {
    const std::int64_t deadline = agentsDeadlineNs.load();
    if (deadline && NowNs() >= deadline && conn_socket(c) >= 0)
        OnAgentsAnswered(c);
}

void MLoginSteps::OnAgentsAnswered(conn c) {
    agentsDeadlineNs = 0;
    Enter(LoginState::RosterRequested);
    conn_request_roster(c);
}

void MLoginSteps::OnRosterArrived(conn c) {
    online.announcePresence();
    if (conn_socket(c) >= 0 && State() != LoginState::Online)
        Enter(LoginState::Online);
    online.flushQueue();
}
