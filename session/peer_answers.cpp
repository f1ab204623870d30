#include "session/peer_answers.h"

#include <sys/utsname.h>

#include <cstring>
#include <string>

#include "session/MJabberSession.h"
#include "session/MSessionHost.h"

namespace {

constexpr const char* kPingXmlns = "urn:xmpp:ping";
constexpr const char* kVersionXmlns = "jabber:iq:version";
constexpr const char* kDiscoInfoXmlns = "http://jabber.org/protocol/disco#info";

// The first element inside the iq: the request's one payload.
xmlnode Payload(stanza s) {
    for (xmlnode child = xmlnode_first_child(s->node); child; child = xmlnode_next_sibling(child))
        if (xmlnode_kind(child) == XMLNODE_ELEMENT)
            return child;
    return nullptr;
}

bool IsNamed(xmlnode element, const char* name, const char* xmlns) {
    const char* has = element ? xmlnode_attr(element, "xmlns") : nullptr;
    return element && has && std::strcmp(xmlnode_name(element), name) == 0 &&
           std::strcmp(has, xmlns) == 0;
}

// Whether a request may be answered: it has an id, and its sender is the
// server (no `from`) or an address the stream can reply to.
bool Answerable(stanza s) {
    const char* id = xmlnode_attr(s->node, "id");
    const std::string from = stanza_from(s);
    return id && *id && (from.empty() || ValidSender(s, from));
}

void SendResult(MSessionContext& context, xmlnode reply) {
    context.session.SendStanza(reply);
    xmlnode_drop(reply);
}

void AddText(xmlnode parent, const char* name, const std::string& text) {
    xmlnode_add_text(xmlnode_add_element(parent, name), text.c_str(), -1);
}

// The system's name and release, as `uname -sr` prints them.
std::string SystemVersion() {
    utsname names{};
    if (uname(&names) != 0)
        return "";
    return std::string(names.sysname) + " " + names.release;
}

} // namespace

bool AnswerPing(MSessionContext& context, stanza s) {
    if (!IsNamed(Payload(s), "ping", kPingXmlns))
        return false;
    if (Answerable(s))
        AnswerWithResult(context, s);
    return true;
}

bool AnswerVersion(MSessionContext& context, stanza s) {
    if (!IsNamed(Payload(s), "query", kVersionXmlns))
        return false;
    if (!Answerable(s))
        return true;
    xmlnode reply = ReplyTo(s, "result");
    xmlnode query = xmlnode_add_element(reply, "query");
    xmlnode_set_attr(query, "xmlns", kVersionXmlns);
    AddText(query, "name", kProgramName);
    AddText(query, "version", kProgramVersion);
    // The operating system tells an attacker what to try; the user decides.
    if (context.host.ConnectionSettings().shareSystemVersion) {
        const std::string system = SystemVersion();
        if (!system.empty())
            AddText(query, "os", system);
    }
    SendResult(context, reply);
    return true;
}

bool AnswerDiscoInfo(MSessionContext& context, stanza s) {
    xmlnode asked = Payload(s);
    if (!IsNamed(asked, "query", kDiscoInfoXmlns))
        return false;
    if (!Answerable(s))
        return true;
    // This client publishes no nodes of its own.
    if (const char* node = xmlnode_attr(asked, "node"); node && *node) {
        AnswerWithError(context, s, "item-not-found", "cancel", 404);
        return true;
    }
    xmlnode reply = ReplyTo(s, "result");
    xmlnode query = xmlnode_add_element(reply, "query");
    xmlnode_set_attr(query, "xmlns", kDiscoInfoXmlns);
    xmlnode identity = xmlnode_add_element(query, "identity");
    xmlnode_set_attr(identity, "category", "client");
    xmlnode_set_attr(identity, "type", "pc");
    xmlnode_set_attr(identity, "name", kProgramName);
    for (const char* feature : kAnsweredFeatures)
        xmlnode_set_attr(xmlnode_add_element(query, "feature"), "var", feature);
    SendResult(context, reply);
    return true;
}
