// The requests the client sends: each builds one stanza, sends it and drops
// it. Every iq get or set carries an id from the conn's counter (servers
// refuse those without one), set right after the type.

#include "protocol/conn_internal.h"

#include "protocol/net.h"

#include <cstdlib>

namespace {

void add_text_child(xmlnode parent, const char* name, const char* text) {
    xmlnode_add_text(xmlnode_add_element(parent, name), text, -1);
}

bool present(const char* text) {
    return text && *text;
}

// An iq of `kind` with the next id and, when given, the addressee.
xmlnode iq_with_id(conn c, int kind, const char* xmlns, const char* to, const char** id) {
    xmlnode iq = build_iq(kind, xmlns);
    *id = conn_next_id(c);
    xmlnode_set_attr(iq, "id", *id);
    xmlnode_set_attr(iq, "to", to);
    return iq;
}

const char* send_and_drop(conn c, xmlnode node, const char* id) {
    conn_send_node(c, node);
    xmlnode_drop(node);
    return id;
}

// The login and the account request: the user name when the jid has one,
// the resource (empty when there is none) and the password; the account
// request leaves the password out when none is set. Both move the conn on.
const char* send_credentials(conn c, const char* xmlns, bool password_always) {
    const char* id;
    xmlnode iq = iq_with_id(c, STYPE_SET, xmlns, nullptr, &id);
    xmlnode query = xmlnode_find(iq, "query");
    jid user = c->user;
    if (user && user->user)
        add_text_child(query, "username", user->user);
    xmlnode resource = xmlnode_add_element(query, "resource");
    if (user && user->resource)
        xmlnode_add_text(resource, user->resource, -1);
    if (password_always || c->password)
        add_text_child(query, "password", c->password);
    send_and_drop(c, iq, id);
    conn_enter_state(c, CONN_AUTH_SENT);
    return id;
}

// A get with an empty query of `xmlns`, to the addressee when given.
const char* send_query_get(conn c, const char* xmlns, const char* to) {
    const char* id;
    xmlnode iq = iq_with_id(c, STYPE_GET, xmlns, to, &id);
    return send_and_drop(c, iq, id);
}

xmlnode roster_item(conn c, const char** id) {
    xmlnode iq = iq_with_id(c, STYPE_SET, "jabber:iq:roster", nullptr, id);
    return xmlnode_add_element(xmlnode_find(iq, "query"), "item");
}

} // namespace

const char* conn_send_login(conn c) {
    if (!c)
        return nullptr;
    return send_credentials(c, "jabber:iq:auth", true);
}

const char* conn_send_account_request(conn c) {
    if (!c)
        return nullptr;
    return send_credentials(c, "jabber:iq:register", false);
}

const char* conn_send_gateway_register(conn c, const char* gateway, const char* user,
                                       const char* password, const char* key) {
    if (!c)
        return nullptr;
    const char* id;
    xmlnode iq = iq_with_id(c, STYPE_SET, "jabber:iq:register", gateway, &id);
    xmlnode query = xmlnode_find(iq, "query");
    if (present(user))
        add_text_child(query, "username", user);
    if (present(password))
        add_text_child(query, "password", password);
    if (present(key))
        add_text_child(query, "key", key);
    return send_and_drop(c, iq, id);
}

const char* conn_request_register_form(conn c, const char* gateway) {
    if (!c)
        return nullptr;
    return send_query_get(c, "jabber:iq:register", gateway);
}

const char* conn_send_presence(conn c, int kind, const char* to, const char* status,
                               const char* show) {
    if (!c)
        return nullptr;
    // The id is taken to keep the numbering the session expects, not shown.
    const char* id = conn_next_id(c);
    return send_and_drop(c, build_presence(kind, to, status, show), id);
}

const char* conn_request_roster(conn c) {
    if (!c)
        return nullptr;
    return send_query_get(c, "jabber:iq:roster", nullptr);
}

const char* conn_request_agents(conn c) {
    if (!c)
        return nullptr;
    return send_query_get(c, "jabber:iq:agents", nullptr);
}

const char* conn_request_disco_items(conn c, const char* to) {
    if (!c)
        return nullptr;
    return send_query_get(c, "http://jabber.org/protocol/disco#items", to);
}

const char* conn_request_disco_info(conn c, const char* to) {
    if (!c)
        return nullptr;
    return send_query_get(c, "http://jabber.org/protocol/disco#info", to);
}

const char* conn_request_remote_ip(conn c, const char* contact) {
    if (!c)
        return nullptr;
    return send_query_get(c, "jabber:iq:remoteip", contact);
}

const char* conn_send_remote_ip(conn c, const char* contact) {
    if (!c)
        return nullptr;
    const char* id;
    xmlnode iq = iq_with_id(c, STYPE_RESULT, "jabber:iq:remoteip", contact, &id);
    if (char* address = local_ip_text()) {
        add_text_child(iq, "host", address);
        std::free(address);
    }
    return send_and_drop(c, iq, id);
}

const char* conn_roster_set(conn c, const char* group, const char* jid_text, const char* name) {
    if (!c)
        return nullptr;
    const char* id;
    xmlnode item = roster_item(c, &id);
    xmlnode_set_attr(item, "jid", jid_text);
    xmlnode_set_attr(item, "name", name);
    if (present(group))
        add_text_child(item, "group", group);
    return send_and_drop(c, xmlnode_parent(xmlnode_parent(item)), id);
}

const char* conn_roster_remove(conn c, const char* group, const char* jid_text, const char* name) {
    if (!c)
        return nullptr;
    const char* id;
    xmlnode item = roster_item(c, &id);
    xmlnode_set_attr(item, "jid", jid_text);
    if (present(name))
        xmlnode_set_attr(item, "name", name);
    xmlnode_set_attr(item, "subscription", "remove");
    if (present(group))
        add_text_child(item, "group", group);
    return send_and_drop(c, xmlnode_parent(xmlnode_parent(item)), id);
}
