// Requests of peers and the answers to the session's own requests.

#include "protocol/jid.h"
#include "roster/MJabberRoster.h"
#include "session/MSessionHost.h"
#include "session/stanza_handlers.h"

bool HandleRemoteIpRequest(MSessionContext& context, stanza s) {
    const std::string from = stanza_from(s);
    if (!ValidSender(s, from))
        return true;
    // Only a contact of the roster may learn this device's address or start
    // a call.
    const bool contact = IsRosterContact(context, jid_split_text(from).bare);
    context.host.Report(RemoteAddressAsked{from, contact});
    if (!contact) {
        AnswerWithError(context, s, "forbidden", "auth", 403);
        return true;
    }
    // The answer with this device's address is not built yet: until it is,
    // the contact hears that the service is unavailable.
    return false;
}

bool HandleQueryResult(MSessionContext&, stanza) {
    // Not built yet: the gateway work matches the answer with its pending
    // registration or remote-address request here.
    return true;
}

bool HandleQueryError(MSessionContext&, stanza) {
    // Not built yet: the gateway work matches the error with its pending
    // request here; until then other errors are ignored, as unmatched ones
    // will be.
    return true;
}
