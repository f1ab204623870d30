// Gateways to other networks. The agents list (or, from servers that no
// longer keep one, service discovery: the server's items, then each item's
// identity) lists them under "Services"; each is asked for its registration
// form, which is answered with the user name, password and form key of the
// plug-in of the gateway's type, followed by the "subscribed" presence.
// Answers are matched with the request by their sender, exactly.

#include <cstring>

#include "protocol/jid.h"
#include "protocol/stanza.h"
#include "roster/MJabberRoster.h"
#include "session/MJabberSession.h"
#include "session/MSessionHost.h"
#include "session/stanza_handlers.h"

namespace {

constexpr char kRegister[] = "jabber:iq:register";
constexpr char kRemoteIp[] = "jabber:iq:remoteip";
constexpr char kDiscoItems[] = "http://jabber.org/protocol/disco#items";
constexpr char kDiscoInfo[] = "http://jabber.org/protocol/disco#info";
// A server lists its components and more; only so many are asked what they
// are, so a server with thousands of items cannot flood the login.
constexpr int kMaxDiscoveredItems = 64;

std::string Attr(xmlnode node, const char* name) {
    const char* value = xmlnode_attr(node, name);
    return value ? value : "";
}

bool Named(xmlnode node, const char* name) {
    const char* own = xmlnode_name(node);
    return xmlnode_kind(node) == XMLNODE_ELEMENT && own && std::strcmp(own, name) == 0;
}

// Lists a gateway under "Services" and asks it for its registration form.
void OfferGateway(MSessionContext& context, const MJabberAgent& agent) {
    if (MJabberRoster* roster = context.host.Roster())
        roster->AddService(agent.name, agent.service);
    context.session.RequestRegistration(agent.jid.c_str());
}

void AnswerRegistrationForm(MSessionContext& context, stanza s, const PendingRequest& request) {
    MJabberRoster* roster = context.host.Roster();
    const MJabberAgent agent = roster ? roster->FindAgentByJid(request.jid) : MJabberAgent();
    if (agent.service.empty()) {
        context.session.ForgetPending(request);
        return;
    }
    const MServiceCredentials account = context.host.CredentialsFor(agent.service);
    if (!account.serviceFound) {
        context.session.ForgetPending(request);
        return;
    }
    // Without an account on that network yet, the request stays: a later
    // form from the gateway (after the user filled in the plug-in) is
    // answered then.
    if (account.userName.empty() || account.password.empty())
        return;
    const char* key = stanza_key(s);
    if (!key || !*key) {
        context.session.ForgetPending(request);
        return;
    }
    conn_send_gateway_register(context.connection, request.jid.c_str(), account.userName.c_str(),
                               account.password.c_str(), key);
    context.session.AcceptSubscription(request.jid.c_str());
    context.session.ForgetPending(request);
}

void AskEachItem(MSessionContext& context, stanza s) {
    int asked = 0;
    for (xmlnode item = xmlnode_first_child(xmlnode_find(s->node, "query")); item;
         item = xmlnode_next_sibling(item)) {
        if (!Named(item, "item"))
            continue;
        const std::string jid = Attr(item, "jid");
        // Gateways are addresses of their own, without a node.
        if (jid.empty() || !Attr(item, "node").empty() || !ValidSender(s, jid))
            continue;
        context.session.RequestDiscovery(jid.c_str(), kDiscoInfo);
        if (++asked == kMaxDiscoveredItems)
            break;
    }
}

void TakeGatewayIdentity(MSessionContext& context, stanza s, const std::string& jid) {
    for (xmlnode identity = xmlnode_first_child(xmlnode_find(s->node, "query")); identity;
         identity = xmlnode_next_sibling(identity)) {
        if (!Named(identity, "identity") || Attr(identity, "category") != "gateway")
            continue;
        MJabberAgent agent;
        agent.jid = jid;
        agent.name = Attr(identity, "name").empty() ? jid : Attr(identity, "name");
        agent.service = Attr(identity, "type");
        MJabberRoster* roster = context.host.Roster();
        if (!roster || !roster->FindAgentByJid(jid).jid.empty())
            return;
        std::vector<MJabberAgent> agents = roster->GetAgents();
        agents.push_back(agent);
        roster->SetAgents(agents);
        OfferGateway(context, agent);
        return;
    }
}

} // namespace

void ApplyAgentsList(MSessionContext& context, agent_entry* list) {
    std::vector<MJabberAgent> agents;
    for (agent_entry* entry = list; entry; entry = entry->next) {
        if (!entry->name || !*entry->name || !entry->jid || !*entry->jid)
            continue;
        agents.push_back(MJabberAgent(entry->jid, entry->name,
                                      entry->description ? entry->description : "",
                                      entry->service ? entry->service : ""));
    }
    agent_entry_free(list);
    if (agents.empty())
        return;
    // Known before any form comes back, so the answers find their agent.
    if (MJabberRoster* roster = context.host.Roster())
        roster->SetAgents(agents);
    for (const MJabberAgent& agent : agents)
        OfferGateway(context, agent);
}

void DiscoverGateways(MJabberSession& session) {
    const std::string domain = session.GetServerDomain();
    session.RequestDiscovery(domain.c_str(), kDiscoItems);
}

bool HandleQueryResult(MSessionContext& context, stanza s) {
    const std::string from = stanza_from(s);
    const std::optional<PendingRequest> request = context.session.FindPending(from);
    if (!request)
        return true;
    if (request->xmlns == kRegister) {
        AnswerRegistrationForm(context, s, *request);
        return true;
    }
    context.session.ForgetPending(*request);
    if (request->xmlns == kRemoteIp)
        context.host.Report(VoiceCallAnswered{from, stanza_host(s)});
    else if (request->xmlns == kDiscoItems)
        AskEachItem(context, s);
    else if (request->xmlns == kDiscoInfo)
        TakeGatewayIdentity(context, s, from);
    return true;
}

bool HandleQueryError(MSessionContext& context, stanza s) {
    const std::string from = stanza_from(s);
    const std::optional<PendingRequest> request = context.session.FindPending(from);
    if (!request)
        return true;
    context.session.ForgetPending(*request);
    // A peer that cannot tell its address: the user is asked for it.
    if (request->xmlns == kRemoteIp)
        context.host.Report(VoiceCallAnswered{from, ""});
    return true;
}
