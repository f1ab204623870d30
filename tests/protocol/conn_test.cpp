/*
 * Exercises the conn API through its C functions: each test creates a conn, either with a socket
 * handed over by a WirePeer or with -1 so it stays closed, then drives open, send, flush, poll and
 * receive and checks what the peer reads and which states are reported. StreamRecorder bundles a
 * conn already wired to a peer with the states and stanzas it recorded. Passing an existing conn
 * to conn_create sets it up again with a new jid, password and socket while its send queue
 * survives, which is how texts queued offline reach a later open.
 */
#include "protocol/conn.h"
#include "stream_recorder.h"
#include "wire_peer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// The header written without SASL; the to attribute carries the server part lowercased, so a jid
// on 'Example.ORG' gives 'example.org'.
const std::string client_header =
    "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
    "xmlns='jabber:client' to='example.org'>";

// record_state is installed as a callback that gets no context, so the vector it fills is reached
// through this pointer, which a test must set before the conn can report a state.
std::vector<int>* seen_states;
void record_state(conn, int state) {
    seen_states->push_back(state);
}

TEST(Conn, OpenSendsTheDeclarationAndAnOpenHeader) {
    for (int sasl : {0, 1}) {
        WirePeer peer;
        conn c = conn_create(nullptr, "user@Example.ORG/Res", "pw", 0, peer.hand_over(), sasl);
        conn_open(c);
        EXPECT_EQ(conn_state(c), CONN_STREAM_OPEN);
        // With the SASL flag set the header gains an xmlns:sasl attribute between the client
        // namespace and to; otherwise it is the plain client header.
        std::string expected = sasl
                                   ? "<?xml version='1.0'?><stream:stream "
                                     "xmlns:stream='http://etherx.jabber.org/streams' "
                                     "xmlns='jabber:client' "
                                     "xmlns:sasl='http://www.iana.org/assignments/sasl-mechanisms' "
                                     "to='example.org'>"
                                   : client_header;
        EXPECT_EQ(peer.read(), expected);
        // A short read that comes back empty shows that a second open on an open stream writes no
        // second header.
        conn_open(c); // not closed: nothing happens
        EXPECT_EQ(peer.read(50), "");
        conn_free(c);
    }
}

TEST(Conn, OpenConnectsToTheJidsPort) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Bound with port 0, so the system picks a free port, which getsockname then reads back for
    // the jid.
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The ':port' part of the jid replaces the default port; the header's to attribute still names
    // only the host.
    std::string text = "user@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/Res";

    conn c = conn_create(nullptr, text.c_str(), "pw", 0, -1, 0);
    conn_open(c);
    ASSERT_GE(conn_socket(c), 0);
    int server = ::accept(listener, nullptr, nullptr);
    char buffer[512] = {};
    std::string got;
    // TCP may split the header across several recv calls, so bytes are gathered until its closing
    // "'>" shows up.
    while (got.find("'>") == std::string::npos) {
        ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        got.append(buffer, size_t(n));
    }
    EXPECT_NE(got.find("to='127.0.0.1'>"), std::string::npos);
    ::close(server);
    ::close(listener);
    conn_free(c);
}

// A refused connect leaves no socket and reports CONN_CLOSED exactly once through the state
// callback.
TEST(Conn, NoServerMeansStateZeroAndNoSocket) {
    std::vector<int> states;
    seen_states = &states;
    // Port 1 on loopback refuses at once.
    conn c = conn_create(nullptr, "user@127.0.0.1:1/Res", "pw", 0, -1, 0);
    conn_on_state(c, record_state);
    conn_open(c);
    EXPECT_EQ(conn_socket(c), -1);
    EXPECT_EQ(conn_state(c), CONN_CLOSED);
    EXPECT_EQ(states, std::vector<int>{CONN_CLOSED});
    conn_free(c);
}

TEST(Conn, AnInvalidJidLeavesNothingToOpen) {
    // The underscore fails host validation: the conn is still created but holds no jid, and
    // conn_open on it stays closed.
    conn c = conn_create(nullptr, "user@bad_host/Res", "pw", 0, -1, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(conn_jid(c), nullptr);
    conn_open(c);
    EXPECT_EQ(conn_state(c), CONN_CLOSED);
    conn_free(c);
    // Without jid text no conn is made at all.
    EXPECT_EQ(conn_create(nullptr, nullptr, "pw", 0, -1, 0), nullptr);
}

// conn_next_id gives decimal strings counting up from "1"; setting the conn up again resets the
// count and takes the new jid, password and ssl flag, where ssl 1 gives the default port 5223.
TEST(Conn, IdsCountFromOneAgainAfterEachCreate) {
    conn c = conn_create(nullptr, "user@example.org/Res", "pw", 0, -1, 0);
    EXPECT_STREQ(conn_next_id(c), "1");
    EXPECT_STREQ(conn_next_id(c), "2");
    EXPECT_EQ(conn_create(c, "other@example.org/Res", "pw2", 1, -1, 0), c);
    EXPECT_STREQ(conn_next_id(c), "1");
    EXPECT_STREQ(conn_jid(c)->user, "other");
    EXPECT_EQ(conn_jid(c)->port, 5223);
    EXPECT_STREQ(conn_password(c), "pw2");
    conn_free(c);
}

TEST(Conn, TextsWrittenOfflineGoOutInOrderAfterTheNextOpen) {
    conn c = conn_create(nullptr, "user@example.org/Res", "pw", 0, -1, 0);
    // With no socket each text is queued, which the send reports as 1.
    EXPECT_EQ(conn_send_text(c, "<one/>"), 1);
    EXPECT_EQ(conn_send_text(c, "<two/>"), 1);
    EXPECT_EQ(conn_send_text(c, "<three/>"), 1);

    WirePeer peer;
    conn_create(c, "user@example.org/Res", "pw", 0, peer.hand_over(), 0);
    conn_open(c);
    EXPECT_EQ(peer.read(), client_header);
    // On an open stream a text goes straight to the wire and reports 0, so it appears before the
    // queued texts that only the flush writes.
    EXPECT_EQ(conn_send_text(c, "<now/>"), 0);
    conn_flush_queue(c);
    EXPECT_EQ(peer.read(), "<now/><one/><two/><three/>");
    conn_flush_queue(c); // the queue is empty now
    EXPECT_EQ(peer.read(50), "");

    // A closed socket with the state left open: texts queue again, in order.
    conn_close_socket(c);
    EXPECT_EQ(conn_socket(c), -1);
    EXPECT_EQ(conn_state(c), CONN_STREAM_OPEN);
    EXPECT_EQ(conn_send_text(c, "<a/>"), 1);
    conn_flush_queue(c);
    EXPECT_EQ(conn_send_text(c, "<b/>"), 1);
    WirePeer second;
    conn_create(c, "user@example.org/Res", "pw", 0, second.hand_over(), 0);
    conn_open(c);
    conn_flush_queue(c);
    EXPECT_EQ(second.read(), client_header + "<a/><b/>");
    conn_free(c);
}

// Every entry point accepts a null conn: send reports 1, the socket is -1, poll gives null,
// receive gives an empty string and the rest return with no effect.
TEST(Conn, NullConnNeitherSendsNorQueues) {
    EXPECT_EQ(conn_send_text(nullptr, "<x/>"), 1);
    conn_flush_queue(nullptr);
    EXPECT_EQ(conn_socket(nullptr), -1);
    EXPECT_EQ(conn_poll(nullptr, 0), nullptr);
    EXPECT_STREQ(conn_receive(nullptr), "");
    conn_open(nullptr);
    conn_shutdown(nullptr);
    conn_close_socket(nullptr);
}

// The peer closing makes the receive read zero bytes: CONN_CLOSED is reported once and the socket
// is closed; a later receive finds it closed and reports nothing more.
TEST(Conn, ReceiveOfZeroBytesReportsOnceAndClosesTheSocket) {
    StreamRecorder r;
    r.peer.close_peer();
    EXPECT_STREQ(conn_receive(r.c), "");
    EXPECT_EQ(r.states, std::vector<int>{CONN_CLOSED});
    EXPECT_EQ(conn_socket(r.c), -1);
    EXPECT_EQ(conn_state(r.c), CONN_CLOSED);
    EXPECT_STREQ(conn_receive(r.c), ""); // closed now: no second report
    EXPECT_EQ(r.states.size(), 1u);
}

TEST(Conn, PollWaitsThenReceivesAndFeedsTheReader) {
    StreamRecorder r;
    // Poll gives null when nothing arrives within its timeout; otherwise it gives the received
    // text, which also goes through the reader that reports the stream header and stanzas.
    EXPECT_EQ(conn_poll(r.c, 20000), nullptr); // nothing received yet
    r.peer.write(stream_open);
    EXPECT_STREQ(conn_poll(r.c, 1000000), stream_open);
    EXPECT_EQ(r.states, std::vector<int>{CONN_STREAM_OPEN});
    r.peer.write("<presence/>");
    EXPECT_STREQ(conn_poll(r.c, -1), "<presence/>");
    EXPECT_EQ(r.stanzas.size(), 1u);
    // Closing the socket from outside does not change the state by itself; the next poll finds the
    // socket gone and ends the stream.
    conn_close_socket(r.c); // another thread's Disconnect: the next poll ends the stream
    conn_poll(r.c, 10000000);
    EXPECT_EQ(r.states.back(), CONN_CLOSED);
    EXPECT_EQ(conn_state(r.c), CONN_CLOSED);
}

// A 10000-byte body forces several receives, none of which may exceed 4095 bytes of text.
TEST(Conn, OneReceiveTakesAtMost4095Bytes) {
    StreamRecorder r;
    r.peer.write(std::string(stream_open) + "<message><body>" + std::string(10000, 'x') +
                 "</body></message>");
    size_t total = 0;
    while (r.stanzas.empty()) {
        const char* got = conn_poll(r.c, 1000000);
        ASSERT_NE(got, nullptr);
        ASSERT_LE(strlen(got), 4095u);
        total += strlen(got);
    }
    // The 32 is the wrapper: "<message><body>" has 15 bytes and "</body></message>" has 17.
    EXPECT_EQ(total, std::string(stream_open).size() + 10000 + 32);
}

TEST(Conn, TwoConnsReceiveOnTheirOwnThreads) {
    StreamRecorder a, b;
    // Each thread fills its bodies with its own letter, so the other conn's letter turning up in
    // what a poll returned would mean data crossed between conns.
    auto run = [](StreamRecorder* r, char fill) {
        std::thread server([r, fill] {
            std::string body(3000, fill);
            r->peer.write(stream_open);
            for (int i = 0; i < 200; ++i)
                r->peer.write("<message><body>" + body + "</body></message>");
        });
        while (r->stanzas.size() < 200) {
            const char* got = conn_poll(r->c, 2000000);
            // A poll that times out returns null and the loop simply polls again.
            if (!got)
                continue;
            // Whatever this conn got came from its own peer only.
            for (const char* p = got; *p; ++p)
                EXPECT_NE(*p, fill == 'X' ? 'Y' : 'X');
        }
        server.join();
    };
    std::thread ta(run, &a, 'X');
    std::thread tb(run, &b, 'Y');
    ta.join();
    tb.join();
    EXPECT_EQ(a.stanzas.size(), 200u);
    EXPECT_EQ(b.stanzas.size(), 200u);
    EXPECT_EQ(a.stanzas[199].text.find('Y'), std::string::npos);
    EXPECT_EQ(b.stanzas[199].text.find('X'), std::string::npos);
}

TEST(Conn, SendersOnManyThreadsNeverInterleave) {
    StreamRecorder r;
    std::string got;
    std::thread reader([&] {
        // The peer is drained on its own thread while the senders write; 4 threads times 100 texts
        // times 1003 bytes each, as "<" plus 1000 letters plus "/>" gives 1003.
        while (got.size() < 4 * 100 * 1003)
            got += r.peer.read(2000);
    });
    std::vector<std::thread> senders;
    for (char fill : {'p', 'q', 'r', 's'})
        senders.emplace_back([&, fill] {
            std::string text = "<" + std::string(1000, fill) + "/>";
            for (int i = 0; i < 100; ++i)
                conn_send_text(r.c, text.c_str());
        });
    for (auto& t : senders)
        t.join();
    reader.join();
    ASSERT_EQ(got.size(), 4u * 100 * 1003);
    // Each 1003-byte block must hold one letter throughout, which holds only if every send reached
    // the wire whole, without another thread's bytes inside it.
    for (size_t at = 0; at < got.size(); at += 1003)
        ASSERT_EQ(got.substr(at + 1, 1000), std::string(1000, got[at + 1])) << at;
}

// Sends that can do neither say so: a caller must never take such a text for
// sent or queued.
TEST(Conn, WhatCannotBeSentIsNeitherSentNorQueued) {
    // The tree supplies a text node and an attribute node, neither of which may be sent as a
    // stanza.
    xmlnode tree = xmlnode_make("message");
    xmlnode text = xmlnode_add_text(tree, "only a text node", -1);
    xmlnode_set_attr(tree, "to", "a@b");
    xmlnode attribute = xmlnode_first_attr(tree);
    ASSERT_NE(attribute, nullptr);
    const struct {
        const char* name;
        std::function<int(conn)> send;
    } cases[] = {
        {"null node", [](conn c) { return conn_send_node(c, nullptr); }},
        {"text node", [&](conn c) { return conn_send_node(c, text); }},
        {"attribute node", [&](conn c) { return conn_send_node(c, attribute); }},
        {"null text", [](conn c) { return conn_send_text(c, nullptr); }},
    };
    // Each case is tried on an open stream, where the peer must read nothing, and on a closed
    // conn, where after the next open and flush the peer must read the header alone.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Open: nothing reaches the wire.
        StreamRecorder open;
        EXPECT_EQ(k.send(open.c), CONN_SEND_FAILED);
        EXPECT_EQ(open.peer.read(50), "");
        // Closed: nothing is queued for the next login.
        conn c = conn_create(nullptr, "user@example.org/Res", "pw", 0, -1, 0);
        EXPECT_EQ(k.send(c), CONN_SEND_FAILED);
        WirePeer peer;
        conn_create(c, "user@example.org/Res", "pw", 0, peer.hand_over(), 0);
        conn_open(c);
        conn_flush_queue(c);
        EXPECT_EQ(peer.read(), client_header);
        conn_free(c);
    }
    // A node that does serialize still gives what the send gave.
    StreamRecorder open;
    // A whole element serializes with its attribute and text child and reports CONN_SENT.
    EXPECT_EQ(conn_send_node(open.c, tree), CONN_SENT);
    EXPECT_EQ(open.peer.read(), "<message to='a@b'>only a text node</message>");
    xmlnode_drop(tree);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under AddressSanitizer; Clang reports it through __has_feature
// instead.
#define PALAVERO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PALAVERO_UNDER_ASAN 1
#endif
#endif

// The first field of /proc/self/statm is the total program size in pages; times the page size that
// gives bytes, or 0 when the file cannot be read.
long address_space_bytes() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

// With the address space capped just above what the process holds, the heap
// copy of a big text cannot be made: the queue append fails for memory, which
// must not be reported as queued.
TEST(Conn, AQueueAppendWithoutMemoryIsReportedAsFailed) {
#ifdef PALAVERO_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator reports running out instead of returning null";
#else
    const std::string big = "<message><body>" + std::string(64 << 20, 'x') + "</body></message>";
    conn c = conn_create(nullptr, "user@example.org/Res", "pw", 0, -1, 0);
    EXPECT_EQ(conn_send_text(c, "<before/>"), CONN_QUEUED);

    long used = address_space_bytes();
    ASSERT_GT(used, 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    // The cap leaves 16 MiB of room above what is held now, too little for a copy of the 64 MiB
    // text but enough for small ones.
    capped.rlim_cur = rlim_t(used) + (16 << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    int result = conn_send_text(c, big.c_str());
    int small = conn_send_text(c, "<after/>"); // small texts still fit
    // The limit is restored before any check so that test output and later allocations run without
    // it.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);

    EXPECT_EQ(result, CONN_SEND_FAILED);
    EXPECT_EQ(small, CONN_QUEUED);
    WirePeer peer;
    conn_create(c, "user@example.org/Res", "pw", 0, peer.hand_over(), 0);
    conn_open(c);
    conn_flush_queue(c);
    // The failed big text is missing while the texts before and after it still go out in order.
    EXPECT_EQ(peer.read(), client_header + "<before/><after/>");
    conn_free(c);
#endif
}

// Texts that fail again during a flush keep their place without being copied.
TEST(Conn, AFlushThatFailsAgainKeepsEveryTextInOrder) {
    conn c = conn_create(nullptr, "user@example.org/Res", "pw", 0, -1, 0);
    for (const char* text : {"<one/>", "<two/>", "<three/>"})
        EXPECT_EQ(conn_send_text(c, text), CONN_QUEUED);
    // Flushing while closed fails every text again; they stay queued in order, and a later send
    // goes after them.
    conn_flush_queue(c); // still closed: all fail again
    conn_flush_queue(c);
    EXPECT_EQ(conn_send_text(c, "<four/>"), CONN_QUEUED);
    WirePeer peer;
    conn_create(c, "user@example.org/Res", "pw", 0, peer.hand_over(), 0);
    conn_open(c);
    conn_flush_queue(c);
    EXPECT_EQ(peer.read(), client_header + "<one/><two/><three/><four/>");
    conn_free(c);
}

// The server ending the stream and then the connection is one end, told once.
TEST(Conn, TheServerClosingTheStreamEndsItOnce) {
    StreamRecorder r;
    // The server's closing tag ends the stream within one poll: the stanza before it is delivered,
    // CONN_STREAM_OPEN and then CONN_CLOSED are reported and the socket is closed.
    r.peer.write(std::string(stream_open) + "<presence/></stream:stream>");
    conn_poll(r.c, 1000000);
    EXPECT_EQ(r.states, (std::vector<int>{CONN_STREAM_OPEN, CONN_CLOSED}));
    EXPECT_EQ(r.stanzas.size(), 1u);
    EXPECT_EQ(conn_state(r.c), CONN_CLOSED);
    EXPECT_EQ(conn_socket(r.c), -1);
    EXPECT_EQ(conn_send_text(r.c, "<presence/>"), CONN_QUEUED); // for the next login
    r.peer.close_peer();
    // The peer then closing the connection adds no second CONN_CLOSED report.
    conn_poll(r.c, 20000);
    EXPECT_EQ(r.states.size(), 2u);
}

// The session sends its login when it hears 3; a header that arrives after a
// login went out some other way is told, but the state stays "login sent".
TEST(Conn, AHeaderAfterTheLoginKeepsLoginSent) {
    StreamRecorder r;
    // Sending the login reports CONN_AUTH_SENT; the header fed afterwards still reports
    // CONN_STREAM_OPEN, yet conn_state keeps CONN_AUTH_SENT.
    conn_send_login(r.c);
    ASSERT_EQ(r.feed(stream_open), 0);
    EXPECT_EQ(r.states, (std::vector<int>{CONN_AUTH_SENT, CONN_STREAM_OPEN}));
    EXPECT_EQ(conn_state(r.c), CONN_AUTH_SENT);
}

} // namespace
