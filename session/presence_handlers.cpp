// Presence of contacts and gateways, and the subscription requests: granted
// at once to the roster's contacts, put to the user for anyone else.

#include "protocol/jid.h"
#include "roster/MJabberRoster.h"
#include "session/MJabberSession.h"
#include "session/MSessionHost.h"
#include "session/stanza_handlers.h"

namespace {

bool HandlePresence(MSessionContext& context, stanza s, bool available) {
    const std::string from = stanza_from(s);
    MJabberRoster* roster = context.host.Roster();
    if (!ValidSender(s, from) || !roster)
        return true;
    // One call: a gateway lights its "Services" item, a known contact is
    // updated, anyone else changes nothing.
    const std::string status = stanza_status(s);
    const MPresenceOutcome outcome = roster->ApplyPresence(from, status, available);
    if (!outcome.contact)
        return true;
    context.host.Report(PresenceChange{from, outcome.jid, outcome.nickname,
                                       std::string(jid_split_text(from).resource), status,
                                       available, available && !outcome.wasOnline});
    return true;
}

} // namespace

bool HandleSubscription(MSessionContext& context, stanza s) {
    const std::string from = stanza_from(s);
    // A gateway's own registration address subscribes as part of signing up.
    if (!ValidSender(s, from) || from.find("/register") != std::string::npos)
        return true;
    // A contact the user added asks (or confirms) as part of adding; anyone
    // else would see the user's presence without the user knowing.
    // A gateway of the agents list, and the addresses it serves, come with
    // the user's registration there.
    const std::string_view bare = jid_split_text(from).bare;
    const size_t at = bare.find('@');
    const std::string_view domain = at == std::string_view::npos ? bare : bare.substr(at + 1);
    MJabberRoster* roster = context.host.Roster();
    const bool gateway = roster && !roster->FindAgentByJid(domain).jid.empty();
    if (gateway || IsRosterContact(context, bare)) {
        context.session.AcceptSubscription(from.c_str());
        return true;
    }
    context.host.Report(SubscriptionAsked{from});
    return true;
}

bool HandleAvailable(MSessionContext& context, stanza s) {
    return HandlePresence(context, s, true);
}

bool HandleUnavailable(MSessionContext& context, stanza s) {
    return HandlePresence(context, s, false);
}
