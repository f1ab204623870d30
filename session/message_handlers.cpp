// Chat and normal messages with a body, and headlines. Group chat is not
// taken part in; a message's subject alone is never shown.

#include <ctime>

#include "protocol/jid.h"
#include "roster/MJabberRoster.h"
#include "session/MSessionHost.h"
#include "session/headline_read.h"
#include "session/stanza_handlers.h"

// A message without a body, or from a sender ValidSender rejects, is dropped. Every path returns
// true, so the stanza counts as handled either way.
bool HandleChatMessage(MSessionContext& context, stanza s) {
    const std::string body = stanza_body(s);
    const std::string from = stanza_from(s);
    if (body.empty() || !ValidSender(s, from))
        return true;
    const jid_text_parts sender = jid_split_text(from);
    MJabberRoster* roster = context.host.Roster();
    // With no roster the nickname is "". Otherwise the roster entry for the sender's bare address
    // and resource supplies it.
    std::string nickname = roster ? roster->FindEntry(sender.bare, sender.resource).nickname : "";
    const char* id = xmlnode_attr(s->node, "id");
    context.host.Report(IncomingChat{from, std::move(nickname), stanza_thread(s), body,
                                     std::time(nullptr), id ? id : ""});
    return true;
}

bool HandleHeadline(MSessionContext& context, stanza s) {
    const std::string from = stanza_from(s);
    if (!ValidSender(s, from))
        return true;
    const std::string_view resource = jid_split_text(from).resource;
    MJabberRoster* roster = context.host.Roster();
    // ReadHeadline passes each bare address it needs named. The lookup always pairs it with the
    // sending stanza's resource.
    MHeadline headline = ReadHeadline(s, [&](const std::string& bare) {
        return roster ? roster->FindEntry(std::string_view(bare), resource).nickname
                      : std::string();
    });
    context.host.Report(IncomingHeadline{std::move(headline)});
    return true;
}
