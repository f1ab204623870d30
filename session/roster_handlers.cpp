// The roster result and the pushes that change it. Only the server speaks
// for the account's roster; a push from anyone else would let a stranger
// rewrite the contact list.

#include "protocol/jid.h"
#include "roster/MJabberRoster.h"
#include "roster/roster_dispatch.h"
#include "roster/roster_names.h"
#include "session/MJabberSession.h"
#include "session/MSessionHost.h"
#include "session/stanza_handlers.h"

namespace {

void ApplyAndGoOnline(MSessionContext& context, stanza s) {
    if (MJabberRoster* roster = context.host.Roster())
        ApplyRosterItems(*roster, stanza_query(s));
    // Every roster, the result and each later push, is followed by the
    // presence and the flush of what was queued.
    context.login.OnRosterArrived(context.connection);
}

} // namespace

bool HandleRosterResult(MSessionContext& context, stanza s) {
    // The answer to our own request: from nobody, or from the account.
    const std::string_view from = stanza_from(s);
    if (!from.empty() && !roster_equal_nocase(jid_split_text(from).bare, context.session.Account()))
        return true;
    ApplyAndGoOnline(context, s);
    return true;
}

bool HandleRosterPush(MSessionContext& context, stanza s) {
    // A push comes from the server: without a sender, or from the account's
    // bare address. Another resource of the account is a client, not the
    // server, and is refused like a stranger.
    const std::string_view from = stanza_from(s);
    if (!from.empty() && !roster_equal_nocase(from, context.session.Account()))
        return false;
    AnswerWithResult(context, s);
    ApplyAndGoOnline(context, s);
    return true;
}
