// The connection: socket, stream, send queue, stanza ids and callbacks.
// It owns one stream reader, fed by each receive, and turns the reader's
// events into the session's two callbacks.

#include "protocol/conn_internal.h"

#include "protocol/net.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr long write_wait_usec = 100000;
constexpr int receive_size = 4095; // one less than the buffer, for the terminator

const char sasl_namespace[] = "http://www.iana.org/assignments/sasl-mechanisms";

void forget_login(conn c) {
    // The password goes out of memory with the login it belonged to.
    if (c->password)
        std::memset(c->password, 0, std::strlen(c->password));
    pool_drop(c->login_pool);
    c->login_pool = nullptr;
    c->user = nullptr;
    c->password = nullptr;
}

// Closes the socket without pulling it from under a sender or the reader:
// the shutdown (after a secured socket's goodbye, which must precede it to
// reach the peer) wakes a send blocked on a peer that stopped reading and a
// receive waiting for data, and the descriptor is released only once neither
// holds it, so no later receive meets the number reused for another file.
void close_socket(conn c) {
    int sock = c->socket.exchange(-1);
    if (sock < 0)
        return;
    net_shutdown(sock);
    std::lock_guard<std::mutex> sending(c->send_lock);
    std::lock_guard<std::mutex> receiving(c->receive_lock);
    net_close(sock);
}

// Caller holds the send lock.
void append_item(conn c, send_item* item) {
    item->next = nullptr;
    if (c->queue_last)
        c->queue_last->next = item;
    else
        c->queue_first = item;
    c->queue_last = item;
}

// A heap copy of `text` at the tail of the queue; false when there was no
// memory for it, and then nothing was kept. Caller holds the send lock.
bool append_to_queue(conn c, const char* text) {
    auto* item = static_cast<send_item*>(std::malloc(sizeof(send_item)));
    if (!item)
        return false;
    size_t n = std::strlen(text) + 1;
    item->text = static_cast<char*>(std::malloc(n));
    if (!item->text) {
        std::free(item);
        return false;
    }
    std::memcpy(item->text, text, n);
    append_item(c, item);
    return true;
}

// One blocking send; a short write (a signal) is completed rather than
// leaving half a stanza on the stream. A failure after part of the text went
// out still counts as not sent: that stream is broken, and the whole text
// goes out again after the next login.
bool send_all(int sock, const char* text, size_t length) {
    size_t done = 0;
    while (done < length) {
        long n = net_send(sock, text + done, length - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Caller holds the send lock.
bool try_send(conn c, const char* text) {
    if (c->state == CONN_CLOSED || c->sends_paused)
        return false;
    int sock = c->socket;
    if (!(sock >= 0 && net_wait_writable(sock, write_wait_usec) &&
          send_all(sock, text, std::strlen(text))))
        return false;
    conn_sm_count_sent(c, text);
    // A chat line asks for the server's acknowledgement at once, so it
    // leaves the lasting queue soon after it arrived.
    static const char request[] = "<r xmlns='urn:xmpp:sm:3'/>";
    if (c->sm_on && std::strncmp(text, "<message", 8) == 0)
        send_all(sock, request, sizeof request - 1);
    return true;
}

// The stream is over (the server closed it, a receive failed, or what came
// cannot be read): the session hears 0 once, then the conn shuts down.
void end_of_stream(conn c) {
    if (c->state != CONN_CLOSED)
        conn_enter_state(c, CONN_CLOSED);
    conn_shutdown(c);
}

/* the stream reader's events */

void reader_header(void* user) {
    conn_enter_state(static_cast<conn>(user), CONN_STREAM_OPEN);
}

void reader_stanza(void* user, stanza s) {
    conn c = static_cast<conn>(user);
    conn_sm_count_received(c, s->node);
    if (c->on_packet)
        c->on_packet(c, s);
    else
        xmlnode_drop(s->node);
}

void reader_end(void* user) {
    end_of_stream(static_cast<conn>(user));
}

void reader_drop(void* user, const stream_drop* drop) {
    conn c = static_cast<conn>(user);
    if (c->on_drop)
        c->on_drop(c, drop);
}

// Only the server answers for its own domain and for the account's bare
// address; its answers may be larger than anyone else's stanzas.
void trust_the_server(conn c) {
    const jid user = c->user;
    if (!user) {
        stream_reader_set_server(c->reader, nullptr, nullptr);
        return;
    }
    const std::string account = user->user ? std::string(user->user) + "@" + user->server : "";
    stream_reader_set_server(c->reader, user->server, account.c_str());
}

} // namespace

conn conn_create(conn existing, const char* jid_text, const char* password, int use_ssl, int socket,
                 int announce_sasl) {
    if (!jid_text)
        return nullptr;
    conn c = existing;
    if (!c) {
        pool p = pool_make();
        void* memory = pmalloc(p, sizeof(conn_rec));
        stream_reader reader =
            memory ? stream_reader_new(memory, reader_header, reader_stanza, reader_end) : nullptr;
        if (!reader) {
            pool_drop(p);
            return nullptr;
        }
        c = new (memory) conn_rec;
        c->p = p;
        c->reader = reader;
        stream_reader_on_drop(reader, reader_drop);
    } else {
        stream_reader_reset(c->reader);
        forget_login(c);
        int old = c->socket.load();
        if (old >= 0 && old != socket)
            close_socket(c);
    }
    c->login_pool = pool_make();
    c->user = jid_parse(c->login_pool, jid_text, use_ssl);
    c->password = pool_strcopy(c->login_pool, password);
    trust_the_server(c);
    c->use_ssl = use_ssl;
    c->announce_sasl = announce_sasl;
    c->state = CONN_CLOSED;
    {
        std::lock_guard<std::mutex> hold(c->id_lock);
        std::memset(c->id_text, 0, sizeof c->id_text);
        c->id_counter = 1;
    }
    c->socket = socket;
    return c;
}

void conn_free(conn c) {
    if (!c)
        return;
    conn_shutdown(c);
    stream_reader_free(c->reader);
    c->reader = nullptr;
    for (send_item* item = c->queue_first; item;) {
        send_item* next = item->next;
        std::free(item->text);
        std::free(item);
        item = next;
    }
    forget_login(c);
    pool p = c->p;
    c->~conn_rec();
    pool_drop(p);
}

void conn_on_state(conn c, conn_state_callback cb) {
    if (c)
        c->on_state = cb;
}

void conn_on_packet(conn c, conn_packet_callback cb) {
    if (c)
        c->on_packet = cb;
}

void conn_on_drop(conn c, conn_drop_callback cb) {
    if (c)
        c->on_drop = cb;
}

void conn_set_user_data(conn c, void* data) {
    if (c)
        c->user_data = data;
}

void* conn_user_data(conn c) {
    return c ? c->user_data : nullptr;
}

int conn_socket(conn c) {
    return c ? c->socket.load() : -1;
}
int conn_state(conn c) {
    return c ? c->state.load() : CONN_CLOSED;
}
jid conn_jid(conn c) {
    return c ? c->user : nullptr;
}
const char* conn_password(conn c) {
    return c ? c->password : nullptr;
}

const char* conn_next_id(conn c) {
    if (!c)
        return nullptr;
    // The caller gets a copy of its own: another thread taking the next id
    // must not change the text a sender is about to put on its stanza.
    thread_local char taken[sizeof c->id_text];
    std::lock_guard<std::mutex> hold(c->id_lock);
    std::snprintf(c->id_text, 9, "%d", c->id_counter);
    std::memcpy(taken, c->id_text, sizeof taken);
    c->id_counter = c->id_counter == INT_MAX ? 1 : c->id_counter + 1;
    return taken;
}

void conn_open(conn c) {
    if (!c || !c->user || c->state != CONN_CLOSED)
        return;
    stream_reader_reset(c->reader); // each login reads a new document
    if (c->socket < 0)
        c->socket = net_connect(c->user->port, c->user->server, c->use_ssl);
    if (c->socket < 0) {
        conn_enter_state(c, CONN_CLOSED);
        return;
    }
    c->state = CONN_STREAM_OPEN;
    // A new stream is not managed until it says so (or resumes the last).
    c->sm_on = false;
    c->sm_counting_in = false;
    c->sends_paused = false;
    conn_send_stream_header(c);
}

void conn_send_stream_header(conn c) {
    xmlnode header = build_stream_header("jabber:client", c->user->server,
                                         c->announce_sasl ? sasl_namespace : nullptr);
    // Without the version the server takes us for a client of the first
    // years and offers no features (no STARTTLS, no SASL).
    if (c->standard)
        xmlnode_set_attr(header, "version", "1.0");
    char* text = xmlnode_serialize(header);
    // The header has no children, so it serializes as an empty element; the
    // stream's root must stay open.
    if (char* end = text ? std::strstr(text, "/>") : nullptr) {
        end[0] = '>';
        end[1] = '\0';
    }
    conn_send_text(c, "<?xml version='1.0'?>");
    conn_send_text(c, text);
    xmlnode_drop(header);
}

void conn_close_socket(conn c) {
    if (c)
        close_socket(c);
}

void conn_shutdown(conn c) {
    if (!c)
        return;
    c->state = CONN_CLOSED;
    close_socket(c);
    // From a callback the reader stops at once and lets go of its parser
    // when the feed has returned.
    stream_reader_reset(c->reader);
}

void conn_enter_state(conn c, int state) {
    // The server's header may come after the login went out (the session
    // sends it on hearing 3); it must not undo "login sent".
    if (!(state == CONN_STREAM_OPEN && c->state == CONN_AUTH_SENT))
        c->state = state;
    if (c->on_state)
        c->on_state(c, state);
}

int conn_send_node(conn c, xmlnode node) {
    char* text = xmlnode_serialize(node);
    if (!text)
        return CONN_SEND_FAILED; // nothing that could go out: not sent, not kept
    return conn_send_text(c, text);
}

int conn_send_text(conn c, const char* text) {
    if (!c)
        return CONN_QUEUED;
    if (!text)
        return CONN_SEND_FAILED;
    std::lock_guard<std::mutex> hold(c->send_lock);
    if (try_send(c, text))
        return CONN_SENT;
    return append_to_queue(c, text) ? CONN_QUEUED : CONN_SEND_FAILED;
}

int conn_try_send_text(conn c, const char* text) {
    if (!c || !text)
        return CONN_SEND_FAILED;
    std::lock_guard<std::mutex> hold(c->send_lock);
    return try_send(c, text) ? CONN_SENT : CONN_SEND_FAILED;
}

void conn_flush_queue(conn c) {
    if (!c)
        return;
    send_item* item;
    {
        std::lock_guard<std::mutex> hold(c->send_lock);
        item = c->queue_first;
        c->queue_first = c->queue_last = nullptr;
    }
    // Each text is tried under the lock on its own, so senders on other
    // threads can go in between. One that fails again goes back at the tail
    // as it is: no copy, so no memory is needed to keep it.
    while (item) {
        send_item* next = item->next;
        std::lock_guard<std::mutex> hold(c->send_lock);
        if (try_send(c, item->text)) {
            std::free(item->text);
            std::free(item);
        } else {
            append_item(c, item);
        }
        item = next;
    }
}

const char* conn_poll(conn c, long timeout_usec) {
    if (!c)
        return nullptr;
    if (c->state != CONN_CLOSED) {
        bool readable;
        {
            std::lock_guard<std::mutex> hold(c->receive_lock);
            int sock = c->socket;
            // A socket closed by another thread is handled by the receive,
            // which reports the end of the connection.
            readable = sock < 0 || net_wait_readable(sock, timeout_usec);
        }
        if (readable)
            conn_receive(c);
    }
    return c->received ? c->receive_buffer : nullptr;
}

const char* conn_receive(conn c) {
    static const char nothing[] = "";
    if (!c)
        return nothing;
    c->receive_buffer[0] = '\0';
    c->received = true;
    if (c->state == CONN_CLOSED)
        return c->receive_buffer;
    long n;
    {
        std::lock_guard<std::mutex> hold(c->receive_lock);
        int sock = c->socket;
        n = sock >= 0 ? net_recv(sock, c->receive_buffer, receive_size) : -1;
    }
    if (c->socket >= 0 && n > 0) {
        c->receive_buffer[n] = '\0';
        conn_feed(c, c->receive_buffer, int(n));
    } else {
        c->receive_buffer[0] = '\0';
        end_of_stream(c);
    }
    return c->receive_buffer;
}

int conn_feed(conn c, const char* bytes, int length) {
    // A closed conn reads nothing until it is opened again: its reader would
    // otherwise take what follows as the start of a new document.
    if (!c || !bytes || length < 0 || c->state == CONN_CLOSED)
        return -1;
    if (stream_reader_feed(c->reader, bytes, length) == 0)
        return 0;
    end_of_stream(c);
    return -1;
}
