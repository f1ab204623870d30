// Builders of the stanzas the client sends. Attributes and children are added
// in a fixed order because the serializer writes them in that order.

#include "protocol/stanza.h"

namespace {

// Maps a presence kind to its type attribute. STYPE_AVAILABLE, and any kind not listed, gives
// null.
const char* presence_type(int kind) {
    switch (kind) {
    case STYPE_SUBSCRIBE:
        return "subscribe";
    case STYPE_SUBSCRIBED:
        return "subscribed";
    case STYPE_UNSUBSCRIBE:
        return "unsubscribe";
    case STYPE_UNSUBSCRIBED:
        return "unsubscribed";
    case STYPE_UNAVAILABLE:
        return "unavailable";
    case STYPE_PROBE:
        return "probe";
    default:
        return nullptr; // available presence carries no type
    }
}

// Only the four iq kinds have a type; any other kind, e.g. STYPE_CHAT, gives null.
const char* iq_type(int kind) {
    switch (kind) {
    case STYPE_ERROR:
        return "error";
    case STYPE_GET:
        return "get";
    case STYPE_SET:
        return "set";
    case STYPE_RESULT:
        return "result";
    default:
        return nullptr;
    }
}

void add_text_child(xmlnode parent, const char* name, const char* text) {
    xmlnode_add_text(xmlnode_add_element(parent, name), text, -1);
}

} // namespace

// Children go in the order status, then show. Each is added only when its text is non-null, so an
// empty string still yields an empty element.
xmlnode build_presence(int kind, const char* to, const char* status, const char* show) {
    xmlnode presence = xmlnode_make("presence");
    xmlnode_set_attr(presence, "type", presence_type(kind));
    xmlnode_set_attr(presence, "to", to);
    if (status)
        add_text_child(presence, "status", status);
    if (show)
        add_text_child(presence, "show", show);
    return presence;
}

// Priority is appended after any status and show already present. A null presence passes through
// as null.
xmlnode presence_add_priority(xmlnode presence, const char* priority) {
    if (!presence)
        return nullptr;
    add_text_child(presence, "priority", priority);
    return presence;
}

xmlnode build_iq(int kind, const char* xmlns) {
    xmlnode iq = xmlnode_make("iq");
    xmlnode_set_attr(iq, "type", iq_type(kind));
    xmlnode_set_attr(xmlnode_add_element(iq, "query"), "xmlns", xmlns);
    return iq;
}

xmlnode build_message(const char* type, const char* to, const char* subject, const char* body,
                      const char* thread) {
    xmlnode message = xmlnode_make("message");
    xmlnode_set_attr(message, "type", type);
    xmlnode_set_attr(message, "to", to);
    if (subject)
        add_text_child(message, "subject", subject);
    if (thread && *thread)
        add_text_child(message, "thread", thread);
    // The body is added in every case, unlike subject (needs non-null text) and thread (needs
    // non-empty text).
    add_text_child(message, "body", body);
    return message;
}

xmlnode build_stream_header(const char* xmlns, const char* to, const char* sasl_xmlns) {
    // Both xmlns and to are required. The stream prefix's namespace is fixed here, while
    // sasl_xmlns is passed to xmlnode_set_attr as given.
    if (!xmlns || !to)
        return nullptr;
    xmlnode header = xmlnode_make("stream:stream");
    xmlnode_set_attr(header, "xmlns:stream", "http://etherx.jabber.org/streams");
    xmlnode_set_attr(header, "xmlns", xmlns);
    xmlnode_set_attr(header, "xmlns:sasl", sasl_xmlns);
    xmlnode_set_attr(header, "to", to);
    return header;
}
