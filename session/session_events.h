// What the session tells the program: small value records, one per thing
// that happened. The session reports them through MSessionHost::Report on
// the thread where they happen (the reader thread, or the thread that runs
// Login); the program decides what the user sees and hears. Texts from the
// network are as received: whoever shows them escapes them.
#pragma once

#include <ctime>
#include <string>
#include <variant>

#include "session/headline_read.h"
#include "session/login_steps.h"

/* the login */
// A state of the login began. `target` is the proxy server (ProxyHandshake)
// or the server text (Connecting), else empty.
struct LoginProgress {
    LoginState state = LoginState::Idle;
    std::string target;
};
// The proxy answered (or not); without it the login goes on directly.
struct ProxyOutcome {
    bool connected = false;
};
enum class ConnectProblem { NoAnswer, SecurePortSilent, SecureHandshakeFailed };
// No stream could be opened. The login is not retried unencrypted when
// encryption was asked for.
struct ServerUnreachable {
    std::string serverText; // as the user typed it
    std::string host;       // its host part
    int port = 0;           // the port tried
    ConnectProblem problem = ConnectProblem::NoAnswer;
};
// The server refused the login or the new account. The session closes the
// stream once the program has taken this in.
struct LoginRefused {
    bool creatingAccount = false;
};
// The server made the account the login asked for: the choice to create it
// is spent for this user and server.
struct AccountCreated {
    std::string userName;
    std::string serverText;
};
// The server ended the stream and said why (its condition, and its words
// when it gave some).
struct StreamErrorReceived {
    std::string condition;
    std::string text;
};
// The standard login found no safe way on (no encryption offered, no
// mechanism this client accepts, a server that could not prove itself, a
// resource not bound): why, in words for the log.
struct LoginNotPossible {
    std::string reason;
};
// The legacy login was refused, so the standard login is tried once
// (`worked` false); it worked (`worked` true), and the program keeps using
// it for this account.
struct StandardLoginFallback {
    bool worked = false;
};
// A gateway refused its registration; the connection stays up.
struct GatewayRefused {
    std::string gatewayJid;
    std::string agentName; // the name it announced in the agents list, "" when unknown
};

/* the stream */
struct SessionStarted {};
struct SessionEnded {};
// A stanza past the reader's bounds was skipped unread; the stream goes on.
struct StanzaDropped {
    std::string from; // its sender as received, "" when it named none (the server)
    std::string what; // its element and the bound, e.g. "message nested too deep"
};

/* incoming */
// A chat or normal message with a body.
struct IncomingChat {
    std::string fullJid;  // the sender, as received
    std::string nickname; // the roster's name for the sender, "" when none
    std::string thread;   // "" when the message has none
    std::string body;
    std::time_t time = 0; // when it arrived
    std::string id;       // the stanza's id, "" when it has none
};
// A roster contact's presence, after the roster model took it in.
struct PresenceChange {
    std::string fullJid;     // the sender, as received
    std::string jid;         // the contact's bare address as the roster keeps it
    std::string nickname;    // the contact's roster name
    std::string resource;    // "" when none
    std::string status;      // the status text, "" when none
    bool available = false;  // available, or unavailable
    bool cameOnline = false; // available and not online before
};
struct IncomingHeadline {
    MHeadline headline;
};
// A subscription request or confirmation from someone outside the roster:
// the user decides (the session answers the roster's contacts itself).
struct SubscriptionAsked {
    std::string jid;
};
// A remote-address query; `contact` when the sender is a roster contact.
// For a contact the program starts the voice-call program to answer, then
// the session sends this device's address.
struct RemoteAddressAsked {
    std::string fullJid;
    bool contact = false;
};
// The answer to the user's remote-address query: the contact's address as
// sent ("" when the contact refused or sent none). The program checks it.
struct VoiceCallAnswered {
    std::string jid;
    std::string address;
};

using SessionEvent =
    std::variant<LoginProgress, ProxyOutcome, ServerUnreachable, LoginRefused, AccountCreated,
                 StreamErrorReceived, LoginNotPossible, StandardLoginFallback, GatewayRefused,
                 SessionStarted, SessionEnded, StanzaDropped, IncomingChat, PresenceChange,
                 IncomingHeadline, SubscriptionAsked, RemoteAddressAsked, VoiceCallAnswered>;
