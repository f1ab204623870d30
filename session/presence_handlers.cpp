// Presence of contacts and gateways, and the subscription requests, which
// are granted without asking the user.

#include "platform/core/wide_text.h"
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
    const jid_text_parts sender = jid_split_text(from);
    const std::string resource(sender.resource);
    // A bare address without "@" is a gateway or the server.
    if (sender.bare.find('@') == std::string_view::npos) {
        roster->UpdateServicePresence(sender.bare, available ? 1 : 0);
        return true;
    }
    const MRosterEntry entry = roster->FindEntry(sender.bare, "");
    if (entry.nickname.empty())
        return true;
    const std::string status = stanza_status(s);
    const bool wasOnline = roster->IsOnline(entry.jid, resource) != 0;
    roster->UpdatePresence(wide_from_utf8(entry.nickname, 255), entry.jid, resource, status, "",
                           available ? 1 : 0);
    context.host.Report(PresenceChange{from, entry.jid, entry.nickname, resource, status, available,
                                       available && !wasOnline});
    return true;
}

} // namespace

bool HandleSubscription(MSessionContext& context, stanza s) {
    const std::string from = stanza_from(s);
    // A gateway's own registration address subscribes as part of signing up.
    if (!ValidSender(s, from) || from.find("/register") != std::string::npos)
        return true;
    context.session.AcceptSubscription(from.c_str());
    context.host.Report(SubscriptionAsked{from});
    return true;
}

bool HandleAvailable(MSessionContext& context, stanza s) {
    return HandlePresence(context, s, true);
}

bool HandleUnavailable(MSessionContext& context, stanza s) {
    return HandlePresence(context, s, false);
}
