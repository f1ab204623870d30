// Requests of peers and the answers to the session's own requests.

#include "protocol/jid.h"
#include "roster/MJabberRoster.h"
#include "session/MJabberSession.h"
#include "session/MSessionHost.h"
#include "session/stanza_handlers.h"

bool HandleRemoteIpRequest(MSessionContext& context, stanza s) {
    const std::string from = stanza_from(s);
    // A gateway's own registration address never starts a call.
    if (!ValidSender(s, from) || from.find("/register") != std::string::npos)
        return true;
    // Only a contact of the roster may learn this device's address or start
    // a call.
    const bool contact = IsRosterContact(context, jid_split_text(from).bare);
    context.host.Report(RemoteAddressAsked{from, contact});
    if (!contact) {
        AnswerWithError(context, s, "forbidden", "auth", 403);
        return true;
    }
    // The program has started the voice-call program to answer; the
    // contact's side starts its own with this address.
    context.session.SendRemoteIp(from.c_str());
    return true;
}
