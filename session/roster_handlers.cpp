// The roster result and the pushes that change it. Only the server speaks
// for the account's roster; a push from anyone else would let a stranger
// rewrite the contact list.

#include <cctype>

#include "protocol/jid.h"
#include "roster/MJabberRoster.h"
#include "roster/roster_dispatch.h"
#include "session/MJabberSession.h"
#include "session/MSessionHost.h"
#include "session/stanza_handlers.h"

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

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
    if (!from.empty() && Lower(jid_split_text(from).bare) != context.session.Account())
        return true;
    ApplyAndGoOnline(context, s);
    return true;
}

bool HandleRosterPush(MSessionContext& context, stanza s) {
    // A push comes from the server: without a sender, or from the account's
    // bare address. Another resource of the account is a client, not the
    // server, and is refused like a stranger.
    const std::string_view from = stanza_from(s);
    if (!from.empty() && Lower(from) != context.session.Account())
        return false;
    AnswerWithResult(context, s);
    ApplyAndGoOnline(context, s);
    return true;
}
