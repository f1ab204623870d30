// Stream management: counting, acknowledging and resuming.

#include "protocol/stream_management.h"

#include "protocol/conn_internal.h"
#include "protocol/net.h"
#include "protocol/standard_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A server's id for a resumable stream is opaque but short; a longer one is
// not kept (the stream is then not resumed).
constexpr std::size_t max_id_length = 256;
// What we keep for the server to acknowledge. A server that never answers
// must not make the client hold everything it ever wrote.
constexpr std::size_t max_unacked = 5000;

bool is_stanza_text(const char* text) {
    return std::strncmp(text, "<message", 8) == 0 || std::strncmp(text, "<presence", 9) == 0 ||
           std::strncmp(text, "<iq", 3) == 0;
}

bool is_stanza_name(const char* name) {
    return name && (std::strcmp(name, "message") == 0 || std::strcmp(name, "presence") == 0 ||
                    std::strcmp(name, "iq") == 0);
}

// The h attribute: a count modulo 2^32. False when missing or not a number.
bool read_count(xmlnode element, std::uint32_t* out) {
    const char* text = xmlnode_attr(element, "h");
    if (!text || !*text || *text == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end || errno == ERANGE || value > 0xffffffffULL)
        return false;
    *out = std::uint32_t(value);
    return true;
}

// Written directly, outside the count: these elements are not stanzas.
void write_now(conn c, const std::string& text) {
    std::lock_guard<std::mutex> hold(c->send_lock);
    const int sock = c->socket;
    if (sock >= 0 && c->state != CONN_CLOSED)
        net_send(sock, text.data(), text.size());
}

// Drops what the server has handled, up to `h`, and tells the owner of
// each. An h that acknowledges more than we wrote is taken as far as it
// goes.
void acknowledge(conn c, std::uint32_t h) {
    std::vector<std::string> done;
    {
        std::lock_guard<std::mutex> hold(c->send_lock);
        while (!c->sm_unacked.empty() && std::int32_t(h - c->sm_unacked.front().seq) >= 0) {
            done.push_back(std::move(c->sm_unacked.front().text));
            c->sm_unacked.pop_front();
        }
    }
    if (c->on_acked)
        for (const std::string& text : done)
            c->on_acked(c, text.c_str());
}

} // namespace

void conn_on_acked(conn c, conn_acked_callback cb) {
    if (c)
        c->on_acked = cb;
}

void conn_sm_count_sent(conn c, const char* text) {
    if (!c->sm_on || !is_stanza_text(text))
        return;
    ++c->sm_out;
    if (c->sm_unacked.size() >= max_unacked)
        c->sm_unacked.pop_front();
    c->sm_unacked.push_back({c->sm_out, text});
}

void conn_sm_count_received(conn c, xmlnode element) {
    if (c->sm_counting_in && is_stanza_name(xmlnode_name(element)))
        ++c->sm_in;
}

int conn_sm_enable(conn c) {
    if (!c)
        return CONN_SEND_FAILED;
    {
        std::lock_guard<std::mutex> hold(c->send_lock);
        c->sm_out = 0;
        c->sm_unacked.clear();
        c->sm_on = true;
    }
    c->sm_counting_in = false;
    c->sm_in = 0;
    c->sm_resumable = false;
    c->sm_id.clear();
    return conn_send_text(c, "<enable xmlns='" NS_STREAM_MANAGEMENT "' resume='true'/>");
}

int conn_sm_read(conn c, xmlnode element) {
    if (!c || !element)
        return CONN_SM_NONE;
    const char* name = xmlnode_name(element);
    const char* xmlns = xmlnode_attr(element, "xmlns");
    if (!name || !xmlns || std::strcmp(xmlns, NS_STREAM_MANAGEMENT) != 0)
        return CONN_SM_NONE;
    std::uint32_t h = 0;
    if (std::strcmp(name, "r") == 0) {
        if (c->sm_counting_in)
            write_now(c,
                      "<a xmlns='" NS_STREAM_MANAGEMENT "' h='" + std::to_string(c->sm_in) + "'/>");
        return CONN_SM_HANDLED;
    }
    if (std::strcmp(name, "a") == 0) {
        if (read_count(element, &h))
            acknowledge(c, h);
        return CONN_SM_HANDLED;
    }
    if (std::strcmp(name, "enabled") == 0) {
        const char* id = xmlnode_attr(element, "id");
        const char* resume = xmlnode_attr(element, "resume");
        c->sm_counting_in = true;
        c->sm_in = 0;
        c->sm_resumable = id && *id && std::strlen(id) <= max_id_length && resume &&
                          (std::strcmp(resume, "true") == 0 || std::strcmp(resume, "1") == 0);
        c->sm_id = c->sm_resumable ? id : "";
        return CONN_SM_ENABLED;
    }
    if (std::strcmp(name, "failed") == 0)
        return CONN_SM_FAILED;
    if (std::strcmp(name, "resumed") == 0) {
        if (!read_count(element, &h))
            return CONN_SM_FAILED;
        acknowledge(c, h);
        // What the old stream never delivered goes out again, numbered on
        // from where the server stopped counting.
        std::deque<conn_rec::sm_sent> again;
        {
            std::lock_guard<std::mutex> hold(c->send_lock);
            again.swap(c->sm_unacked);
            c->sm_out = h;
            c->sm_on = true;
        }
        for (const conn_rec::sm_sent& item : again)
            conn_send_text(c, item.text.c_str());
        return CONN_SM_RESUMED;
    }
    return CONN_SM_NONE;
}

bool conn_sm_enabled(conn c) {
    return c && c->sm_on;
}

bool conn_sm_can_resume(conn c) {
    return c && c->sm_resumable && !c->sm_id.empty();
}

int conn_sm_resume(conn c) {
    if (!conn_sm_can_resume(c))
        return CONN_SEND_FAILED;
    xmlnode resume = xmlnode_make("resume");
    xmlnode_set_attr(resume, "xmlns", NS_STREAM_MANAGEMENT);
    xmlnode_set_attr(resume, "h", std::to_string(c->sm_in).c_str());
    xmlnode_set_attr(resume, "previd", c->sm_id.c_str());
    // Nothing of ours is counted until the server says where it stands.
    c->sm_on = false;
    const int result = conn_send_node(c, resume);
    xmlnode_drop(resume);
    return result;
}

void conn_sm_forget(conn c) {
    if (!c)
        return;
    std::lock_guard<std::mutex> hold(c->send_lock);
    c->sm_on = false;
    c->sm_unacked.clear();
    c->sm_out = 0;
    c->sm_counting_in = false;
    c->sm_in = 0;
    c->sm_resumable = false;
    c->sm_id.clear();
}

void conn_sm_request_ack(conn c) {
    if (c && c->sm_on)
        write_now(c, "<r xmlns='" NS_STREAM_MANAGEMENT "'/>");
}

std::size_t conn_sm_unacked(conn c) {
    if (!c)
        return 0;
    std::lock_guard<std::mutex> hold(c->send_lock);
    return c->sm_unacked.size();
}
