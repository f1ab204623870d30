/*
 * Routes each incoming stanza through an ordered table of rows, each holding a subtype, an
 * optional query namespace and a handler, and builds the iq replies the handlers share. Dispatch
 * walks the rows in order and stops at the first handler that returns true. Several rows share a
 * subtype, so a handler that returns false passes the stanza on to the next matching row. An iq
 * get or set that no row takes is answered with a service-unavailable error, unless its sender is
 * present but fails ValidSender. Replies come from ReplyTo, are filled in, then sent and freed by
 * SendAndDrop.
 */
#include "session/stanza_handlers.h"

#include <cstring>
#include <utility>

#include "roster/roster_contact.h"
#include "session/MJabberSession.h"
#include "session/MSessionHost.h"
#include "session/peer_answers.h"

namespace {

// Namespace set on the condition child inside every error built by AnswerWithError.
constexpr const char* kStanzaErrors = "urn:ietf:params:xml:ns:xmpp-stanzas";

// Frees the node right after sending, so the caller must not touch it afterwards.
void SendAndDrop(MSessionContext& context, xmlnode node) {
    context.session.SendStanza(node);
    xmlnode_drop(node);
}

} // namespace

// Expects stanza_from to return a string, empty when the stanza has no sender; an empty sender
// gets no "to" attribute.
xmlnode ReplyTo(stanza request, const char* type) {
    xmlnode iq = xmlnode_make("iq");
    xmlnode_set_attr(iq, "type", type);
    const char* from = stanza_from(request);
    if (*from)
        xmlnode_set_attr(iq, "to", from);
    // The id is copied only when the request carries one, so the peer can match the reply to its
    // request.
    if (const char* id = xmlnode_attr(request->node, "id"))
        xmlnode_set_attr(iq, "id", id);
    return iq;
}

// Row order decides who sees a stanza first. A roster result first reaches HandleLoginAnswer, and
// reaches HandleRosterResult only if that returns false. A get whose namespace matches no earlier
// row falls through to AnswerPing.
MStanzaHandlers::MStanzaHandlers()
    : routes({
          // The login's answers, a gateway's refusal, the server's reason
          // for ending the stream.
          {STYPE_RESULT, nullptr, HandleLoginAnswer},
          {STYPE_ERROR, nullptr, HandleLoginAnswer},
          {STYPE_ERROR, nullptr, HandleGatewayRefusal},
          {STYPE_NONE, nullptr, HandleStreamError},
          // The roster.
          {STYPE_RESULT, "jabber:iq:roster", HandleRosterResult},
          {STYPE_SET, "jabber:iq:roster", HandleRosterPush},
          // Messages.
          {STYPE_CHAT, nullptr, HandleChatMessage},
          {STYPE_HEADLINE, nullptr, HandleHeadline},
          {STYPE_GROUPCHAT, nullptr, IgnoreStanza},
          // Presence and subscriptions.
          {STYPE_SUBSCRIBE, nullptr, HandleSubscription},
          {STYPE_SUBSCRIBED, nullptr, HandleSubscription},
          {STYPE_AVAILABLE, nullptr, HandleAvailable},
          {STYPE_UNAVAILABLE, nullptr, HandleUnavailable},
          // Requests of peers, and answers to ours.
          {STYPE_GET, "jabber:iq:remoteip", HandleRemoteIpRequest},
          {STYPE_GET, "jabber:iq:version", AnswerVersion},
          {STYPE_GET, "http://jabber.org/protocol/disco#info", AnswerDiscoInfo},
          {STYPE_GET, nullptr, AnswerPing}, // its element is no query
          {STYPE_RESULT, nullptr, HandleQueryResult},
          {STYPE_ERROR, nullptr, HandleQueryError},
          // Unsubscriptions and probes change nothing.
      }) {}

void MStanzaHandlers::Dispatch(MSessionContext& context, stanza s) const {
    const int subtype = stanza_subtype(s);
    const char* xmlns = nullptr;
    for (const StanzaRoute& route : routes) {
        if (route.subtype != subtype)
            continue;
        if (route.xmlns) {
            // The namespace is looked up once, on the first row that names one, and reused for
            // later rows.
            if (!xmlns)
                xmlns = stanza_namespace(stanza_query(s));
            if (std::strcmp(xmlns, route.xmlns) != 0)
                continue;
        }
        // A false return leaves the stanza to the remaining rows.
        if (route.handle(context, s))
            return;
    }
    // Only get and set expect an answer; other subtypes that no row took are dropped silently.
    if (subtype != STYPE_GET && subtype != STYPE_SET)
        return;
    // A request from a sender that cannot be addressed gets no answer.
    const std::string from = stanza_from(s);
    // An empty sender still gets the error, addressed without "to"; only a present but invalid
    // sender is skipped.
    if (!from.empty() && !ValidSender(s, from))
        return;
    // For example, an unclaimed get yields an iq of type "error" holding code "503", type "cancel"
    // and a service-unavailable element.
    AnswerWithError(context, s, "service-unavailable", "cancel", 503);
}

bool ValidSender(stanza s, const std::string& from) {
    // Rejects empty input and anything longer than 3071 bytes before any parsing.
    if (from.empty() || from.size() > 3071)
        return false;
    // Any byte below 0x20, a control character, rejects the sender.
    for (unsigned char ch : from)
        if (ch < 0x20)
            return false;
    // Parses into the stanza's own pool, so the parsed result lives as long as the stanza tree.
    return jid_parse(xmlnode_pool(s->node), from.c_str(), 0) != nullptr;
}

bool IsRosterContact(MSessionContext& context, std::string_view bareJid) {
    MJabberRoster* roster = context.host.Roster();
    // Gives false while the host has no roster.
    return roster && roster_holds_contact(*roster, bareJid);
}

void AnswerWithError(MSessionContext& context, stanza request, const char* condition,
                     const char* errorType, int legacyCode) {
    xmlnode iq = ReplyTo(request, "error");
    xmlnode error = xmlnode_add_element(iq, "error");
    // The numeric legacy code is written as decimal text, for example 503 becomes "503".
    xmlnode_set_attr(error, "code", std::to_string(legacyCode).c_str());
    xmlnode_set_attr(error, "type", errorType);
    xmlnode_set_attr(xmlnode_add_element(error, condition), "xmlns", kStanzaErrors);
    SendAndDrop(context, iq);
}

void AnswerWithResult(MSessionContext& context, stanza request) {
    SendAndDrop(context, ReplyTo(request, "result"));
}

// Returning true ends the walk, so a groupchat message reaches no later row and gets no answer.
bool IgnoreStanza(MSessionContext&, stanza) {
    return true;
}
