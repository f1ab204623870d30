// The answers that move the login on: the agents list (or its refusal, which
// current servers send instead) leads to the roster; error 401 is the server
// refusing the login or the new account, or a gateway refusing its
// registration.

#include "protocol/stanza.h"
#include "roster/MJabberRoster.h"
#include "roster/roster_names.h"
#include "session/MJabberSession.h"
#include "session/MSessionHost.h"
#include "session/stanza_handlers.h"

bool HandleAgentsAnswer(MSessionContext& context, stanza s) {
    const bool agentsList = stanza_namespace_kind(stanza_query(s)) == NS_AGENTS;
    // An empty agents list may come without its query element, and servers
    // that no longer offer the list refuse it (some with 401 while the login
    // is still under way): all of them answer our request by its id.
    const bool answersOurs = context.login.TakeAgentsAnswer(xmlnode_attr(s->node, "id"));
    if (!answersOurs && !agentsList)
        return false;
    // The agents themselves are listed under "Services" and registered
    // with by the gateway work.
    if (agentsList)
        agent_entry_free(stanza_agents(stanza_query(s)));
    context.login.OnAgentsAnswered(context.connection);
    return true;
}

bool HandleRefusal(MSessionContext& context, stanza s) {
    if (stanza_error(s).code != 401)
        return false;
    const std::string from = stanza_from(s);
    // A gateway refusing its registration names itself; the login stays up.
    // Current servers name themselves when they refuse the login.
    if (!from.empty() && !roster_equal_nocase(from, context.session.GetServerDomain())) {
        MJabberRoster* roster = context.host.Roster();
        const MJabberAgent agent = roster ? roster->FindAgentByJid(from) : MJabberAgent();
        if (!agent.name.empty())
            context.host.Report(GatewayRefused{from, agent.name});
        return true;
    }
    const bool creatingAccount = context.login.Status().createAccount;
    context.login.Fail(LoginFailure::Refused);
    // The program tells the user and stops the reconnecting before the
    // stream closes.
    context.host.Report(LoginRefused{creatingAccount});
    context.session.Disconnect();
    return true;
}
