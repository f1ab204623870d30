// The standard login's steps: the server's features say what it offers, and
// each step answers them: STARTTLS first (nothing of the login goes out in
// clear), then the account when one is to be made, then SASL, then the
// resource and the session. From there the login goes on as the legacy one
// does, with the agents list and the roster.

#include "session/login_steps.h"

#include <cstdlib>
#include <cstring>

#include "platform/net/secure_socket.h"
#include "protocol/sasl_client.h"
#include "protocol/standard_stream.h"
#include "protocol/stream_management.h"
#include "session/MSessionHost.h"
#include "session/SessionSocket.h"

namespace {

// Returns the server part of the connection's jid, or "" when there is no jid or no server part.
// OnTlsProceed checks the certificate against this name.
std::string ServerName(conn c) {
    const jid user = conn_jid(c);
    return user && user->server ? user->server : "";
}

// The first named child of a SASL or TLS failure: its condition.
std::string Condition(xmlnode element) {
    // "text" is passed over because a failure can carry readable words beside its condition. A
    // failure holding only text, or nothing, yields "".
    for (xmlnode child = xmlnode_first_child(element); child; child = xmlnode_next_sibling(child))
        if (xmlnode_kind(child) == XMLNODE_ELEMENT && std::strcmp(xmlnode_name(child), "text") != 0)
            return xmlnode_name(child);
    return "";
}

} // namespace

// Returns false to leave the element to the caller when the login is not the standard one, or when
// the element is none of those tested below. A recognised element is consumed even when the
// current state ignores it, so a late or out-of-order reply is dropped instead of being handled as
// a stanza.
bool MLoginSteps::OnStreamElement(conn c, xmlnode element) {
    if (!Status().standard)
        return false;
    const LoginState now = State();
    // Stream-management elements are tested first and in every state, since acks and resume
    // answers belong to no single login step.
    if (const int management = conn_sm_read(c, element); management != CONN_SM_NONE) {
        OnManagement(c, management);
        return true;
    }
    if (stream_element_is(element, "features", "http://etherx.jabber.org/streams")) {
        if (now == LoginState::AwaitingFeatures)
            OnFeatures(c, element);
        return true;
    }
    if (stream_element_is(element, "proceed", NS_STREAM_TLS)) {
        if (now == LoginState::StartingTls)
            OnTlsProceed(c);
        return true;
    }
    if (stream_element_is(element, "failure", NS_STREAM_TLS)) {
        if (now == LoginState::StartingTls)
            FailStandard(c, LoginFailure::Unsupported, "The server refused to start encryption.");
        return true;
    }
    // `now` was read once above, so a handler that calls Enter does not change which tests below
    // apply in this call.
    const bool sasl = now == LoginState::Authenticating;
    if (stream_element_is(element, "challenge", NS_STREAM_SASL)) {
        if (sasl)
            OnSaslChallenge(c, element);
        return true;
    }
    if (stream_element_is(element, "success", NS_STREAM_SASL)) {
        if (sasl)
            OnSaslSuccess(c, element);
        return true;
    }
    if (stream_element_is(element, "failure", NS_STREAM_SASL)) {
        if (sasl)
            OnSaslFailure(c, element);
        return true;
    }
    return false;
}

void MLoginSteps::OnFeatures(conn c, xmlnode element) {
    stream_features offered;
    if (!stream_features_read(element, &offered))
        return;
    const LoginStatus now = Status();
    // The step follows what has been reached. Without encryption the next step is STARTTLS. Once
    // encrypted but not authenticated, it is registration or SASL. Once authenticated, it is
    // resume or bind. TLS and SASL both restart the stream, so features arrive here again after
    // each.
    if (!now.encrypted) {
        // Everything of the login waits for encryption: a server that does
        // not offer it is not logged in to.
        if (!offered.starttls) {
            FailStandard(c, LoginFailure::Unsupported,
                         "The server does not offer encryption, so the password is not sent.");
            return;
        }
        Enter(LoginState::StartingTls);
        conn_send_starttls(c);
        return;
    }
    if (!now.authenticated) {
        if (now.createAccount) {
            // LoginRefused{true} marks this as the refusal of a new account, told apart from a
            // refused password.
            if (!offered.registration) {
                Fail(LoginFailure::Refused);
                host.Report(LoginRefused{true});
                conn_close_socket(c);
                return;
            }
            SendRegistration(c);
            return;
        }
        StartSasl(c, offered);
        return;
    }
    {
        // The features seen after authentication are saved under saslLock. A failed resume in
        // OnManagement starts the full session from them.
        std::lock_guard<std::mutex> hold(saslLock);
        lastFeatures = offered;
    }
    managementOffered = offered.stream_management;
    // Resume is tried only when the server offers stream management and the connection still holds
    // a resumable earlier session.
    if (managementOffered && conn_sm_can_resume(c)) {
        Enter(LoginState::Resuming);
        conn_sm_resume(c);
        return;
    }
    StartFullSession(c, offered);
}

void MLoginSteps::StartFullSession(conn c, const stream_features& offered) {
    // Nothing of an earlier managed stream carries over: its unacknowledged
    // chat lines are in the lasting queue and go out after the roster.
    if (conn_sm_enabled(c) || conn_sm_can_resume(c) || conn_sm_unacked(c)) {
        conn_sm_forget(c);
        if (online.sendAgainUnacknowledged)
            online.sendAgainUnacknowledged();
    }
    if (!offered.bind) {
        FailStandard(c, LoginFailure::Unsupported, "The server offers no resource binding.");
        return;
    }
    // A session request follows binding only when the server lists session and does not mark it
    // optional. OnBound reads this flag.
    sessionNeeded = offered.session && !offered.session_optional;
    Enter(LoginState::Binding);
    const jid user = conn_jid(c);
    const char* id = conn_send_bind(c, user ? user->resource : nullptr);
    std::lock_guard<std::mutex> hold(idsLock);
    // The id is kept so the bind result can be matched to this request; it is "" when
    // conn_send_bind gave none.
    bindId = id ? id : "";
}

void MLoginSteps::OnTlsProceed(conn c) {
    Enter(LoginState::TlsHandshake);
    const int sock = conn_socket(c);
    // Sending stays paused while the handshake runs on the same socket, so nothing else is written
    // to it in between.
    conn_pause_sending(c, 1);
    // The user is asked about a certificate once per Login: the connection
    // made after trusting it never asks again.
    const SecureOutcome outcome =
        SecureConnectedSocket(sock, ServerName(c), trustAsked ? nullptr : &host);
    conn_pause_sending(c, 0);
    // After the user trusts a certificate the socket is closed for a new connection. trustAsked
    // keeps that attempt from asking again.
    if (outcome == SecureOutcome::TrustedConnectAgain) {
        trustAsked = true;
        reconnectWanted = true;
        conn_close_socket(c);
        return;
    }
    if (outcome != SecureOutcome::Secured) {
        FailStandard(c, LoginFailure::Unsupported,
                     "The encrypted connection could not be made: the server's certificate "
                     "was refused, or the handshake broke off.");
        return;
    }
    SetEncrypted(true);
    Enter(LoginState::StreamOpen);
    // The restarted stream brings new features to OnFeatures, now with encrypted set.
    conn_restart_stream(c);
}

void MLoginSteps::SendRegistration(conn c) {
    Enter(LoginState::CreatingAccount);
    const char* id = conn_send_registration(c);
    std::lock_guard<std::mutex> hold(idsLock);
    accountId = id ? id : "";
}

void MLoginSteps::StartSasl(conn c, const stream_features& offered) {
    const char* names[STREAM_FEATURES_MAX_MECHANISMS];
    for (int i = 0; i < offered.mechanism_count; ++i)
        names[i] = offered.mechanisms[i];
    unsigned char bindingData[64];
    char bindingType[16] = {};
    std::size_t bindingLength = sizeof bindingData;
    sasl_channel_binding binding;
    // Channel binding is used only when the socket yields binding data and the offered features
    // accept that binding type. Otherwise `binding` keeps its default.
    if (secure_socket_channel_binding(conn_socket(c), bindingType, bindingData, &bindingLength) ==
            0 &&
        stream_features_take_binding(&offered, bindingType)) {
        binding.type = bindingType;
        binding.data = bindingData;
        binding.length = bindingLength;
    }
    const jid user = conn_jid(c);
    const char* why = "";
    // Any client left from an earlier attempt is freed before a new one is made.
    EndSasl();
    sasl_client client =
        sasl_client_new(names, offered.mechanism_count, user ? user->user : nullptr,
                        conn_password(c), Status().encrypted ? 1 : 0, &binding, &why);
    if (!client) {
        FailStandard(c, LoginFailure::Unsupported, why);
        return;
    }
    char* first = nullptr;
    // The first message must be one to send, since the auth element carries it. On failure the
    // client is freed here because it is not yet stored in `sasl`.
    if (sasl_client_start(client, &first) != SASL_SEND) {
        FailStandard(c, LoginFailure::Unsupported, sasl_client_error(client));
        sasl_client_free(client);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(saslLock);
        // Stored under saslLock because EndSasl frees it and OnManagement reads lastFeatures under
        // the same lock.
        sasl = client;
    }
    Enter(LoginState::Authenticating);
    conn_send_sasl_auth(c, sasl_client_mechanism(client), first);
    std::free(first);
}

void MLoginSteps::OnSaslChallenge(conn c, xmlnode element) {
    char* answer = nullptr;
    const int result = sasl_client_step(sasl, xmlnode_text(element), &answer);
    // Any result but SASL_SEND ends the login, as does a challenge after which the client has
    // nothing to send.
    if (result != SASL_SEND) {
        FailStandard(c, LoginFailure::Unsupported, sasl_client_error(sasl));
        return;
    }
    conn_send_sasl_response(c, answer);
    std::free(answer);
}

void MLoginSteps::OnSaslSuccess(conn c, xmlnode element) {
    // The data in the success element goes to the client for a final check. The session counts as
    // authenticated only when that check returns SASL_DONE.
    if (sasl_client_finish(sasl, xmlnode_text(element)) != SASL_DONE) {
        FailStandard(c, LoginFailure::Unsupported, sasl_client_error(sasl));
        return;
    }
    EndSasl();
    SetAuthenticated(true);
    Enter(LoginState::StreamOpen);
    conn_restart_stream(c);
}

void MLoginSteps::OnSaslFailure(conn c, xmlnode element) {
    const std::string condition = Condition(element);
    EndSasl();
    // These three conditions are reported as LoginRefused. Any other condition, or none, fails as
    // not possible and names the condition, e.g. "The server refused the login
    // (temporary-auth-failure)."
    if (condition == "not-authorized" || condition == "credentials-expired" ||
        condition == "account-disabled") {
        Fail(LoginFailure::Refused);
        host.Report(LoginRefused{false});
        conn_try_send_text(c, "</stream:stream>");
        conn_close_socket(c);
        return;
    }
    FailStandard(c, LoginFailure::Unsupported,
                 "The server refused the login (" +
                     (condition.empty() ? std::string("no reason given") : condition) + ").");
}

void MLoginSteps::OnBound(conn c, const std::string& bound) {
    {
        std::lock_guard<std::mutex> hold(idsLock);
        boundJid = bound;
    }
    // Example: features listing session as optional leave sessionNeeded false, so the session is
    // ready right after binding.
    if (!sessionNeeded) {
        SessionReady(c);
        return;
    }
    Enter(LoginState::StartingSession);
    const char* id = conn_send_session(c);
    std::lock_guard<std::mutex> hold(idsLock);
    sessionId = id ? id : "";
}

void MLoginSteps::OnSessionStarted(conn c) {
    SessionReady(c);
}

void MLoginSteps::SessionReady(conn c) {
    // Stream management is enabled only after bind and any session step, and only when the last
    // features offered it.
    if (managementOffered)
        conn_sm_enable(c);
    OnLoginAccepted(c);
}

void MLoginSteps::OnManagement(conn c, int event) {
    const bool resuming = State() == LoginState::Resuming;
    // A resume answer counts only in the Resuming state. Bind, roster and presence are skipped,
    // and only the queue is flushed.
    if (event == CONN_SM_RESUMED && resuming) {
        // The server kept the session: roster, presence and subscriptions
        // stand as they were, so the login ends here.
        loginDeadlineNs = 0;
        Enter(LoginState::Online);
        online.flushQueue();
        return;
    }
    // A refused resume falls back to binding a new session, using the features saved in
    // OnFeatures.
    if (event == CONN_SM_FAILED && resuming) {
        stream_features offered;
        {
            std::lock_guard<std::mutex> hold(saslLock);
            offered = lastFeatures;
        }
        StartFullSession(c, offered);
        return;
    }
    if (event == CONN_SM_FAILED)
        conn_sm_forget(c); // not managed: lines leave the queue when written, as before
}

void MLoginSteps::FailStandard(conn c, LoginFailure why, const std::string& reason) {
    EndSasl();
    Fail(why);
    host.Report(LoginNotPossible{reason});
    // The stream end and close happen only while a socket is still open, so a failure reported
    // after closing writes nothing.
    if (conn_socket(c) >= 0) {
        conn_try_send_text(c, "</stream:stream>");
        conn_close_socket(c);
    }
}

void MLoginSteps::EndSasl() {
    std::lock_guard<std::mutex> hold(saslLock);
    // Clearing the pointer under the lock keeps the handlers from stepping a client already freed.
    sasl_client_free(sasl);
    sasl = nullptr;
}
