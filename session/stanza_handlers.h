// Incoming stanzas go to handlers registered in one table by their kind and
// type (the protocol's subtype number holds both) and the namespace of their
// query. Each subject has a file of its own: login_handlers.cpp,
// roster_handlers.cpp, message_handlers.cpp, presence_handlers.cpp and
// request_handlers.cpp; the table itself is in stanza_handlers.cpp.
//
// An iq get or set that no handler takes is answered with the error
// "service-unavailable", as the protocol requires, so a peer never waits
// for an answer that will not come.
//
// The rules the handlers keep:
// - A sender that is absent or not a valid Jabber ID (jid_parse, no control
//   bytes) is dropped before anything acts on it.
// - The login's requests are answered by id, from the server only. An error
//   answering the account or login request is the refused login: reported
//   (the program tells the user and stops reconnecting), then the stream is
//   closed. No other error ends anything. A 401 from a gateway is reported
//   only when the roster knows the gateway's name; the connection stays up.
// - "subscribe" and "subscribed" from a roster contact are answered
//   "subscribed"; from anyone else they are put to the user (the program
//   asks). A sender holding "/register" (a gateway's own registration) is
//   not answered.
// - Presence updates the roster model first; a sender without "@" is a
//   gateway, shown under "Services".
// - The remote-address query is forbidden to anyone but a roster contact
//   (not "Active Chats", not "Services").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/conn.h"

class MJabberSession;
class MLoginSteps;
class MSessionHost;

// What a handler works with. Everything runs on the reader thread.
struct MSessionContext {
    MJabberSession& session;
    MSessionHost& host;
    MLoginSteps& login;
    conn connection;
};

// True when the handler took the stanza; false leaves it to the next row
// (and, for an iq get or set that nobody takes, to the error answer). The
// stanza's tree stays the dispatcher's.
using StanzaHandler = bool (*)(MSessionContext& context, stanza s);

struct StanzaRoute {
    int subtype;       // STYPE_*: the kind and the type
    const char* xmlns; // the namespace of the query child; null: any
    StanzaHandler handle;
};

class MStanzaHandlers {
  public:
    // The session's table.
    MStanzaHandlers();
    explicit MStanzaHandlers(std::vector<StanzaRoute> routes) : routes(std::move(routes)) {}

    // Runs the stanza through the table in order until a handler takes it.
    void Dispatch(MSessionContext& context, stanza s) const;

  private:
    std::vector<StanzaRoute> routes;
};

/* shared by the handlers */
// A sender the dispatch can act on: a Jabber ID that parses and validates.
// Anything else (absent, empty, a broken server part, control bytes) is
// dropped before it reaches the program or the roster.
bool ValidSender(stanza s, const std::string& from);
// Whether the roster holds this bare address as a contact (roster_contact.h).
bool IsRosterContact(MSessionContext& context, std::string_view bareJid);
// An iq error to the sender of `request` (none when it came from the
// server), with its id and a condition of the stanza-error namespace.
void AnswerWithError(MSessionContext& context, stanza request, const char* condition,
                     const char* errorType, int legacyCode);
// The reply to `request`: an iq of `type` to its sender (none when it came
// from the server), with its id; the caller fills, sends and drops it.
xmlnode ReplyTo(stanza request, const char* type);
// An empty iq result to the sender of `request`, with its id.
void AnswerWithResult(MSessionContext& context, stanza request);

/* the handlers, by subject */
// login_handlers.cpp: the agents list (or its refusal) moves the login on;
// error 401 is a refused login, or a gateway refusing its registration.
bool HandleLoginAnswer(MSessionContext& context, stanza s);
bool HandleGatewayRefusal(MSessionContext& context, stanza s);
bool HandleStreamError(MSessionContext& context, stanza s);
// roster_handlers.cpp
bool HandleRosterResult(MSessionContext& context, stanza s);
bool HandleRosterPush(MSessionContext& context, stanza s);
// message_handlers.cpp
bool HandleChatMessage(MSessionContext& context, stanza s);
bool HandleHeadline(MSessionContext& context, stanza s);
// presence_handlers.cpp
bool HandleSubscription(MSessionContext& context, stanza s);
bool HandleAvailable(MSessionContext& context, stanza s);
bool HandleUnavailable(MSessionContext& context, stanza s);
// request_handlers.cpp
bool HandleRemoteIpRequest(MSessionContext& context, stanza s);
// Gateways (gateway_handlers.cpp): the agents list taken in (the list is
// freed), or service discovery asked for when the server keeps none.
void ApplyAgentsList(MSessionContext& context, agent_entry* list);
void DiscoverGateways(MJabberSession& session);
bool HandleQueryResult(MSessionContext& context, stanza s);
bool HandleQueryError(MSessionContext& context, stanza s);
// Takes a stanza and does nothing with it.
bool IgnoreStanza(MSessionContext& context, stanza s);
