// The standard login's stream elements: reading the features, and sending
// STARTTLS, SASL, bind, session and registration.

#include "protocol/standard_stream.h"

#include "protocol/conn_internal.h"

#include <cstring>
#include <string>

namespace {

// Strips a prefix: for "stream:features" it returns a pointer to "features" inside the same
// string. A name without a colon, or a null name, comes back unchanged.
const char* local_name(const char* name) {
    const char* colon = name ? std::strchr(name, ':') : nullptr;
    return colon ? colon + 1 : name;
}

// The namespace an element is in: its own default, or the one its prefix
// names on itself (servers declare the stream prefix on the root, which
// the features element then shares).
const char* namespace_of(xmlnode element) {
    const char* name = xmlnode_name(element);
    const char* colon = name ? std::strchr(name, ':') : nullptr;
    if (!colon)
        return xmlnode_attr(element, "xmlns");
    // The prefix is the text before the first colon, e.g. "stream" for "stream:features". Any
    // prefix other than "stream" is looked up as an "xmlns:<prefix>" attribute on this element
    // itself.
    const std::string prefix(name, std::size_t(colon - name));
    if (prefix == "stream")
        return "http://etherx.jabber.org/streams";
    return xmlnode_attr(element, ("xmlns:" + prefix).c_str());
}

// A short name for stream_element_is, used by the chain of feature checks in stream_features_read.
bool is(xmlnode child, const char* name, const char* xmlns) {
    return stream_element_is(child, name, xmlns);
}

// Only element children whose local name is "mechanism" are read. Each name, with its terminator,
// goes into the next fixed slot of out. Empty names, names of 21 or more characters, and any name
// after the 16th are skipped without notice, so mechanism_count never exceeds 16.
void read_mechanisms(xmlnode list, stream_features* out) {
    for (xmlnode m = xmlnode_first_child(list); m; m = xmlnode_next_sibling(m)) {
        if (xmlnode_kind(m) != XMLNODE_ELEMENT ||
            std::strcmp(local_name(xmlnode_name(m)), "mechanism"))
            continue;
        const char* text = xmlnode_text(m);
        const std::size_t length = text ? std::strlen(text) : 0;
        if (length == 0 || length >= STREAM_FEATURES_MECHANISM_ROOM ||
            out->mechanism_count >= STREAM_FEATURES_MAX_MECHANISMS)
            continue;
        // The copy always fits: length is at most 20 here, and length + 1 bytes go into a slot of
        // 21.
        std::memcpy(out->mechanisms[out->mechanism_count++], text, length + 1);
    }
}

// Builds an element that has only an xmlns and optional text, sends it, and drops it whatever the
// send returned. An empty text adds no child, so a "response" with "" goes out as an empty
// element.
int send_simple(conn c, const char* name, const char* xmlns, const char* text) {
    xmlnode element = xmlnode_make(name);
    xmlnode_set_attr(element, "xmlns", xmlns);
    if (text && *text)
        xmlnode_add_text(element, text, -1);
    const int result = conn_send_node(c, element);
    xmlnode_drop(element);
    return result;
}

// The iq has no id yet; send_iq_set stamps one just before sending.
xmlnode bare_iq_set() {
    xmlnode iq = xmlnode_make("iq");
    xmlnode_set_attr(iq, "type", "set");
    return iq;
}

// Takes the connection's next id, sends the iq and drops the tree. It returns the id so the caller
// can match it against the server's reply.
const char* send_iq_set(conn c, xmlnode iq) {
    const char* id = conn_next_id(c);
    xmlnode_set_attr(iq, "id", id);
    conn_send_node(c, iq);
    xmlnode_drop(iq);
    return id;
}

} // namespace

// A null xmlns matches any namespace, so only the local name is compared. Given an xmlns, an
// element whose namespace cannot be found does not match. Example: "stream:features" matches the
// streams namespace through the built-in stream prefix, even with no xmlns attribute.
bool stream_element_is(xmlnode element, const char* name, const char* xmlns) {
    if (!element || xmlnode_kind(element) != XMLNODE_ELEMENT)
        return false;
    if (std::strcmp(local_name(xmlnode_name(element)), name) != 0)
        return false;
    const char* ns = namespace_of(element);
    return xmlns == nullptr || (ns && std::strcmp(ns, xmlns) == 0);
}

// out is reset first, so features from an earlier stream never carry over. Children are matched by
// local name and namespace, and unknown ones are ignored. A repeated mechanisms element appends to
// the same list, up to 16 entries.
bool stream_features_read(xmlnode element, stream_features* out) {
    if (!out || !is(element, "features", "http://etherx.jabber.org/streams"))
        return false;
    *out = stream_features{};
    for (xmlnode child = xmlnode_first_child(element); child; child = xmlnode_next_sibling(child)) {
        if (is(child, "starttls", NS_STREAM_TLS)) {
            out->starttls = true;
            // required is true when xmlnode_find locates a "required" child under starttls.
            out->starttls_required = xmlnode_find(child, "required") != nullptr;
        } else if (is(child, "mechanisms", NS_STREAM_SASL)) {
            read_mechanisms(child, out);
        } else if (is(child, "bind", NS_STREAM_BIND)) {
            out->bind = true;
        } else if (is(child, "session", NS_STREAM_SESSION)) {
            out->session = true;
            // session_optional is likewise set from an "optional" child under session.
            out->session_optional = xmlnode_find(child, "optional") != nullptr;
        } else if (is(child, "register", NS_FEATURE_REGISTER)) {
            out->registration = true;
        } else if (is(child, "sm", NS_STREAM_MANAGEMENT)) {
            out->stream_management = true;
        }
    }
    return true;
}

// A null connection is ignored here, and conn_is_standard reads it as 0.
void conn_set_standard(conn c, int on) {
    if (c)
        c->standard = on;
}

int conn_is_standard(conn c) {
    return c ? c->standard : 0;
}

void conn_pause_sending(conn c, int paused) {
    if (!c)
        return;
    // The flag is changed under send_lock, the lock that write_now in stream management also holds
    // while it writes.
    std::lock_guard<std::mutex> hold(c->send_lock);
    c->sends_paused = paused != 0;
}

void conn_restart_stream(conn c) {
    // Nothing happens without c->user. The reader is restarted before our header goes out, so the
    // server's answering header starts a fresh document.
    if (!c || !c->user)
        return;
    stream_reader_restart(c->reader);
    conn_send_stream_header(c);
}

int conn_send_starttls(conn c) {
    return c ? send_simple(c, "starttls", NS_STREAM_TLS, nullptr) : CONN_SEND_FAILED;
}

int conn_send_sasl_auth(conn c, const char* mechanism, const char* text) {
    if (!c || !mechanism)
        return CONN_SEND_FAILED;
    xmlnode auth = xmlnode_make("auth");
    xmlnode_set_attr(auth, "xmlns", NS_STREAM_SASL);
    xmlnode_set_attr(auth, "mechanism", mechanism);
    if (text && *text)
        xmlnode_add_text(auth, text, -1);
    const int result = conn_send_node(c, auth);
    xmlnode_drop(auth);
    // The state moves to CONN_AUTH_SENT after the send, whatever its result.
    conn_enter_state(c, CONN_AUTH_SENT);
    return result;
}

int conn_send_sasl_response(conn c, const char* text) {
    return c ? send_simple(c, "response", NS_STREAM_SASL, text) : CONN_SEND_FAILED;
}

// Without a resource, or with an empty one, the bind element goes out with no children.
const char* conn_send_bind(conn c, const char* resource) {
    if (!c)
        return nullptr;
    xmlnode iq = bare_iq_set();
    xmlnode bind = xmlnode_add_element(iq, "bind");
    xmlnode_set_attr(bind, "xmlns", NS_STREAM_BIND);
    if (resource && *resource)
        xmlnode_add_text(xmlnode_add_element(bind, "resource"), resource, -1);
    return send_iq_set(c, iq);
}

const char* conn_send_session(conn c) {
    if (!c)
        return nullptr;
    xmlnode iq = bare_iq_set();
    xmlnode_set_attr(xmlnode_add_element(iq, "session"), "xmlns", NS_STREAM_SESSION);
    return send_iq_set(c, iq);
}

// A user name is required. A missing password is sent as an empty password element.
const char* conn_send_registration(conn c) {
    if (!c || !c->user || !c->user->user)
        return nullptr;
    // build_iq already adds the query child carrying the register namespace, so xmlnode_find picks
    // up that child for the username and password.
    xmlnode iq = build_iq(STYPE_SET, "jabber:iq:register");
    xmlnode query = xmlnode_find(iq, "query");
    xmlnode_add_text(xmlnode_add_element(query, "username"), c->user->user, -1);
    xmlnode_add_text(xmlnode_add_element(query, "password"), c->password ? c->password : "", -1);
    const char* id = send_iq_set(c, iq);
    conn_enter_state(c, CONN_AUTH_SENT);
    return id;
}
