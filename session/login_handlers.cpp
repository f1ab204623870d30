// The answers that move the login on, recognised by the ids of this login's
// own requests: the account's answer, the login's, then the agents list (or
// its refusal, which current servers send instead), which leads to the
// roster. Only an error answering the account or login request is a refused
// login; any other error, whoever sends it, ends nothing. Error 401 from a
// gateway is it refusing its registration. A stream error is the server's
// reason for ending the stream.

#include <cstring>

#include "protocol/jid.h"
#include "protocol/stanza.h"
#include "roster/MJabberRoster.h"
#include "roster/roster_names.h"
#include "session/MJabberSession.h"
#include "session/MSessionHost.h"
#include "session/stanza_handlers.h"

namespace {

// The answers to the login's requests come from the server: without a
// sender, from its domain, or from the account itself.
bool FromTheServer(MSessionContext& context, stanza s) {
    const std::string_view from = stanza_from(s);
    if (from.empty() || roster_equal_nocase(from, context.session.GetServerDomain()))
        return true;
    return roster_equal_nocase(jid_split_text(from).bare, context.session.Account());
}

// A login refused for its user name or password, rather than for the way
// it logs in (a server without the legacy login answers "not allowed",
// "service unavailable" or "feature not implemented").
bool RefusesThePassword(stanza s) {
    xmlnode error = xmlnode_find(s->node, "error");
    const char* code = xmlnode_attr(error, "code");
    if (code && (std::strcmp(code, "401") == 0 || std::strcmp(code, "409") == 0))
        return true;
    for (xmlnode child = xmlnode_first_child(error); child; child = xmlnode_next_sibling(child)) {
        const char* name = xmlnode_name(child);
        if (xmlnode_kind(child) == XMLNODE_ELEMENT && name &&
            (std::strcmp(name, "not-authorized") == 0 || std::strcmp(name, "conflict") == 0))
            return true;
    }
    // An error that names nothing is taken as the password's, as it always was.
    return !xmlnode_first_child(error) && !code;
}

void Refuse(MSessionContext& context, bool creatingAccount) {
    context.login.Fail(LoginFailure::Refused);
    // The program tells the user and stops the reconnecting before the
    // stream closes.
    context.host.Report(LoginRefused{creatingAccount});
    context.session.Disconnect();
}

} // namespace

bool HandleLoginAnswer(MSessionContext& context, stanza s) {
    if (!FromTheServer(context, s))
        return false;
    const bool accepted = stanza_subtype(s) == STYPE_RESULT;
    const bool agentsList = stanza_namespace_kind(stanza_query(s)) == NS_AGENTS;
    switch (context.login.TakeAnswer(xmlnode_attr(s->node, "id"))) {
    case LoginAnswer::Account:
        if (!accepted) {
            Refuse(context, true);
            return true;
        }
        context.host.Report(
            AccountCreated{context.session.GetUserName(), context.session.GetServer()});
        context.login.OnAccountCreated(context.connection);
        return true;
    case LoginAnswer::Login:
        if (accepted)
            context.login.OnLoginAccepted(context.connection);
        else if (RefusesThePassword(s) || !context.login.FallBackToStandard(context.connection))
            Refuse(context, false);
        return true;
    case LoginAnswer::Bind:
        if (accepted)
            context.login.OnBound(context.connection, xmlnode_find_text(s->node, "bind/jid")
                                                          ? xmlnode_find_text(s->node, "bind/jid")
                                                          : "");
        else
            context.login.FailStandard(context.connection, LoginFailure::Unsupported,
                                       "The server refused to bind the resource.");
        return true;
    case LoginAnswer::Session:
        if (accepted)
            context.login.OnSessionStarted(context.connection);
        else
            context.login.FailStandard(context.connection, LoginFailure::Unsupported,
                                       "The server refused to start the session.");
        return true;
    case LoginAnswer::Agents:
        break;
    case LoginAnswer::None:
        // An empty agents list may come without its id's match only from
        // servers that number answers their own way: its namespace says it.
        if (!(accepted && agentsList && context.login.State() == LoginState::AgentsRequested))
            return false;
        break;
    }
    // The agents are listed under "Services" and asked for their forms
    // before the roster is; a server without the list may still name its
    // gateways through service discovery.
    if (accepted && agentsList)
        ApplyAgentsList(context, stanza_agents(stanza_query(s)));
    else if (context.login.State() == LoginState::AgentsRequested)
        DiscoverGateways(context.session);
    context.login.OnAgentsAnswered(context.connection);
    return true;
}

bool HandleGatewayRefusal(MSessionContext& context, stanza s) {
    if (stanza_error(s).code != 401)
        return false;
    const std::string from = stanza_from(s);
    // A gateway refusing its registration names itself; the login stays up.
    if (from.empty() || roster_equal_nocase(from, context.session.GetServerDomain()))
        return false;
    MJabberRoster* roster = context.host.Roster();
    const MJabberAgent agent = roster ? roster->FindAgentByJid(from) : MJabberAgent();
    if (!agent.name.empty())
        context.host.Report(GatewayRefused{from, agent.name});
    return true;
}

bool HandleStreamError(MSessionContext& context, stanza s) {
    const char* name = xmlnode_name(s->node);
    if (!name || std::strcmp(name, "stream:error") != 0)
        return false;
    // The condition is the child in the streams' namespace; a `text` child,
    // when there is one, says it in words.
    std::string condition;
    std::string text;
    for (xmlnode child = xmlnode_first_child(s->node); child; child = xmlnode_next_sibling(child)) {
        const char* childName = xmlnode_name(child);
        if (!childName || xmlnode_kind(child) != XMLNODE_ELEMENT)
            continue;
        if (std::strcmp(childName, "text") == 0) {
            const char* data = xmlnode_text(child);
            text = data ? data : "";
        } else if (condition.empty()) {
            condition = childName;
        }
    }
    context.host.Report(StreamErrorReceived{condition, text});
    // A server that ends a legacy stream before answering its login does
    // not offer that login.
    context.login.FallBackToStandard(context.connection);
    return true;
}
