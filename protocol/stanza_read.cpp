// Classification of received stanzas and the readers the dispatcher uses.
// Readers never fail on a stanza of unexpected shape: a missing item reads as
// an empty text (or null where noted).

#include "protocol/stanza.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// One shared empty string is returned for every missing item, so callers can compare or print a
// reader's result without checking for null.
const char empty_text[] = "";

const char* or_empty(const char* text) {
    return text ? text : empty_text;
}

// The copy is on the general heap and is freed by the matching _free function. A null input, or a
// failed malloc, gives null.
char* heap_copy(const char* text) {
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// A decimal number as atoi reads it, clamped instead of overflowing.
int decimal(const char* text) {
    // Leading non-digits read as 0, as with atoi. Example: "99999999999" is beyond int and comes
    // back as INT_MAX.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

const char* type_of(stanza s) {
    return xmlnode_attr(s->node, "type");
}

const char stanza_errors_xmlns[] = "urn:ietf:params:xml:ns:xmpp-stanzas";

// Current servers name an error by a condition element instead of the old
// numeric code; the dispatcher decides on the number (401 is a refused
// login), so a named condition is read as the number it stands for.
int code_of_condition(const char* condition) {
    // The table is searched in order, with exact, case-sensitive comparison. Several conditions
    // share a code; for instance, jid-malformed and unexpected-request both read as 400.
    static const struct {
        const char* name;
        int code;
    } conditions[] = {
        {"bad-request", 400},
        {"conflict", 409},
        {"feature-not-implemented", 501},
        {"forbidden", 403},
        {"gone", 302},
        {"internal-server-error", 500},
        {"item-not-found", 404},
        {"jid-malformed", 400},
        {"not-acceptable", 406},
        {"not-allowed", 405},
        {"not-authorized", 401},
        {"payment-required", 402},
        {"policy-violation", 403},
        {"recipient-unavailable", 404},
        {"redirect", 302},
        {"registration-required", 407},
        {"remote-server-not-found", 404},
        {"remote-server-timeout", 504},
        {"resource-constraint", 500},
        {"service-unavailable", 503},
        {"subscription-required", 407},
        {"undefined-condition", 500},
        {"unexpected-request", 400},
    };
    for (const auto& c : conditions)
        if (std::strcmp(c.name, condition) == 0)
            return c.code;
    return 500; // an unknown condition is still an error
}

// A null text leaves info.text unchanged. Example: a 2000-byte text keeps its first 1023 bytes
// plus the terminator.
void copy_error_text(stanza_error_info& info, const char* text) {
    if (!text)
        return;
    size_t n = std::strlen(text);
    if (n > sizeof info.text - 1)
        n = sizeof info.text - 1;
    std::memcpy(info.text, text, n);
    info.text[n] = '\0';
}

// The code and text of an error element that carries a condition element
// and no code attribute; code 0 when it carries neither.
void read_condition(xmlnode error, stanza_error_info& info) {
    // Only children in the stanza-errors namespace count. A "text" child fills info.text, and the
    // first other child sets the code; later conditions are ignored.
    for (xmlnode c = xmlnode_first_child(error); c; c = xmlnode_next_sibling(c)) {
        if (xmlnode_kind(c) != XMLNODE_ELEMENT ||
            safe_strcmp(xmlnode_attr(c, "xmlns"), stanza_errors_xmlns) != 0)
            continue;
        if (safe_strcmp(xmlnode_name(c), "text") == 0)
            copy_error_text(info, xmlnode_text(c));
        else if (info.code == 0)
            info.code = code_of_condition(xmlnode_name(c));
    }
    // With no condition found, the text is cleared as well, so a text without any code is not
    // reported.
    if (info.code == 0)
        info.text[0] = '\0';
}

} // namespace

stanza stanza_wrap(xmlnode node) {
    if (!node)
        return nullptr;
    // The record is zero-filled in the node's pool and classified at once. It lives exactly as
    // long as the tree and is never freed on its own.
    auto* s = static_cast<stanza>(pmalloc_fill(xmlnode_pool(node), sizeof(stanza_rec), 0));
    s->node = node;
    stanza_classify(s);
    return s;
}

// The kind is decided by the first letter of the name: 'm' is message, 'i' is iq, 'p' is presence,
// and anything else stays SKIND_OTHER. Only presence may get a subtype here; messages and iq keep
// 0 until stanza_subtype computes it.
void stanza_classify(stanza s) {
    if (!s)
        return;
    s->kind = SKIND_OTHER;
    s->subtype = 0;
    s->p = xmlnode_pool(s->node);
    const char* name = xmlnode_name(s->node);
    if (!name)
        return;
    switch (name[0]) {
    case 'm':
        s->kind = SKIND_MESSAGE;
        return;
    case 'i':
        s->kind = SKIND_IQ;
        return;
    case 'p':
        break;
    default:
        return;
    }
    s->kind = SKIND_PRESENCE;
    const char* type = type_of(s);
    if (!type) {
        s->subtype = STYPE_AVAILABLE;
    } else if (std::strcmp(type, "unavailable") == 0) {
        s->subtype = STYPE_UNAVAILABLE;
    } else if (std::strcmp(type, "probe") == 0) {
        s->subtype = STYPE_PROBE;
    } else if (std::strcmp(type, "available") == 0) {
        // An explicit "available" type is removed from the tree, so later readers see it like a
        // presence with no type.
        xmlnode_remove_attr(s->node, "type");
        s->subtype = STYPE_AVAILABLE;
    } else if (type[0] == 's' || type[0] == 'u') {
        s->kind = SKIND_SUBSCRIPTION;
    } else {
        s->kind = SKIND_OTHER;
    }
}

// The result is computed once from the type attribute and then cached. An "error" type wins for
// every kind. A message with no type, or type "normal", reads as STYPE_CHAT. An iq with an unknown
// type, or any SKIND_OTHER stanza, gets STYPE_NONE; since that is 1, the cache check treats it as
// computed.
int stanza_subtype(stanza s) {
    if (!s)
        return 0;
    if (s->subtype)
        return s->subtype;
    const char* type = type_of(s);
    int subtype = STYPE_NONE;
    if (safe_strcmp(type, "error") == 0) {
        subtype = STYPE_ERROR;
    } else if (s->kind == SKIND_MESSAGE) {
        if (safe_strcmp(type, "groupchat") == 0)
            subtype = STYPE_GROUPCHAT;
        else if (safe_strcmp(type, "headline") == 0)
            subtype = STYPE_HEADLINE;
        else
            subtype = STYPE_CHAT;
    } else if (s->kind == SKIND_IQ) {
        if (safe_strcmp(type, "get") == 0)
            subtype = STYPE_GET;
        else if (safe_strcmp(type, "set") == 0)
            subtype = STYPE_SET;
        else if (safe_strcmp(type, "result") == 0)
            subtype = STYPE_RESULT;
    } else if (s->kind == SKIND_SUBSCRIPTION) {
        if (safe_strcmp(type, "subscribe") == 0)
            subtype = STYPE_SUBSCRIBE;
        else if (safe_strcmp(type, "subscribed") == 0)
            subtype = STYPE_SUBSCRIBED;
        else if (safe_strcmp(type, "unsubscribe") == 0)
            subtype = STYPE_UNSUBSCRIBE;
        else if (safe_strcmp(type, "unsubscribed") == 0)
            subtype = STYPE_UNSUBSCRIBED;
    }
    s->subtype = subtype;
    return subtype;
}

const char* stanza_from(stanza s) {
    return or_empty(s ? xmlnode_attr(s->node, "from") : nullptr);
}

namespace {
// Returns the named child's text from xmlnode_find_text, or the shared empty string.
const char* child_text(stanza s, const char* name) {
    return or_empty(s ? xmlnode_find_text(s->node, name) : nullptr);
}
} // namespace

const char* stanza_status(stanza s) {
    return child_text(s, "status");
}
const char* stanza_body(stanza s) {
    return child_text(s, "body");
}
const char* stanza_thread(stanza s) {
    return child_text(s, "thread");
}
const char* stanza_subject(stanza s) {
    return child_text(s, "subject");
}
const char* stanza_host(stanza s) {
    return child_text(s, "host");
}

const char* stanza_url(stanza s) {
    if (!s)
        return empty_text;
    // Searches each direct child for a "url" and returns the first one found.
    for (xmlnode c = xmlnode_first_child(s->node); c; c = xmlnode_next_sibling(c))
        if (const char* url = xmlnode_find_text(c, "url"))
            return url;
    return empty_text;
}

stanza stanza_query(stanza s) {
    if (!s)
        return nullptr;
    // A query child gets its own record in the same pool. Because its name starts with 'q', it
    // classifies as SKIND_OTHER. Without a query child, the stanza itself is returned.
    xmlnode query = xmlnode_find(s->node, "query");
    return query ? stanza_wrap(query) : s;
}

const char* stanza_namespace(stanza s) {
    return or_empty(s ? xmlnode_attr(s->node, "xmlns") : nullptr);
}

int stanza_namespace_kind(stanza s) {
    // stanza_namespace never returns null, so every strcmp here gets a string. Matching is exact.
    const char* ns = stanza_namespace(s);
    if (std::strcmp(ns, "jabber:iq:agents") == 0)
        return NS_AGENTS;
    if (std::strcmp(ns, "jabber:iq:roster") == 0)
        return NS_ROSTER;
    if (std::strcmp(ns, "jabber:iq:remoteip") == 0)
        return NS_REMOTEIP;
    if (std::strcmp(ns, "jabber:x:oob") == 0)
        return NS_OOB;
    return NS_OTHER;
}

const char* stanza_key(stanza s) {
    if (!s)
        return empty_text;
    // The key is searched for only below the first child. A missing key element gives the empty
    // string, while a present key returns the text of its first child.
    xmlnode key = xmlnode_find(xmlnode_first_child(s->node), "key");
    if (!key)
        return empty_text;
    return xmlnode_text(xmlnode_first_child(key));
}

stanza_error_info stanza_error(stanza s) {
    stanza_error_info info;
    info.code = 0;
    info.text[0] = '\0';
    // A code attribute wins: its decimal value and the error element's own text are used.
    // Otherwise the condition elements decide. Example: code='401' with text "Unauthorized" gives
    // 401 and that text; a bare not-authorized condition also gives 401, with empty text.
    xmlnode error = s ? xmlnode_find(s->node, "error") : nullptr;
    const char* code = xmlnode_attr(error, "code");
    if (!code) {
        read_condition(error, info);
        return info;
    }
    info.code = decimal(code);
    copy_error_text(info, xmlnode_text(error));
    return info;
}

agent_entry* stanza_agents(stanza s) {
    agent_entry* first = nullptr;
    agent_entry** tail = &first;
    // Every child becomes an entry, in document order, whatever its name. The tail pointer appends
    // without walking the list. If calloc fails, the list built so far is returned. Texts missing
    // from a child stay null.
    for (xmlnode c = xmlnode_first_child(s ? s->node : nullptr); c; c = xmlnode_next_sibling(c)) {
        auto* entry = static_cast<agent_entry*>(std::calloc(1, sizeof(agent_entry)));
        if (!entry)
            break;
        entry->jid = heap_copy(xmlnode_attr(c, "jid"));
        entry->name = heap_copy(xmlnode_find_text(c, "name"));
        entry->description = heap_copy(xmlnode_find_text(c, "description"));
        entry->service = heap_copy(xmlnode_find_text(c, "service"));
        *tail = entry;
        tail = &entry->next;
    }
    return first;
}

roster_entry* stanza_roster_items(stanza s) {
    roster_entry* first = nullptr;
    roster_entry** tail = &first;
    for (xmlnode c = xmlnode_first_child(s ? s->node : nullptr); c; c = xmlnode_next_sibling(c)) {
        auto* entry = static_cast<roster_entry*>(std::calloc(1, sizeof(roster_entry)));
        if (!entry)
            break;
        entry->jid = heap_copy(xmlnode_attr(c, "jid"));
        entry->name = heap_copy(xmlnode_attr(c, "name"));
        entry->subscription = heap_copy(xmlnode_attr(c, "subscription"));
        const char* group = xmlnode_attr(c, "group");
        // A group attribute takes precedence over a group child's text.
        entry->group = heap_copy(group ? group : xmlnode_find_text(c, "group"));
        *tail = entry;
        tail = &entry->next;
    }
    return first;
}

void agent_entry_free(agent_entry* list) {
    // next is saved before the entry is freed. free accepts null, so null fields and a null list
    // pass through.
    while (list) {
        agent_entry* next = list->next;
        std::free(list->jid);
        std::free(list->name);
        std::free(list->description);
        std::free(list->service);
        std::free(list);
        list = next;
    }
}

void roster_entry_free(roster_entry* list) {
    // Freed in the same way as agent_entry_free, field by field, then the entry itself.
    while (list) {
        roster_entry* next = list->next;
        std::free(list->jid);
        std::free(list->name);
        std::free(list->group);
        std::free(list->subscription);
        std::free(list);
        list = next;
    }
}
