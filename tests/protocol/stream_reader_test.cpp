#include "protocol/stream_reader.h"
#include "stream_recorder.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string message =
    "<message from='a@b/c' type='chat'><body>hi &amp; bye\nnext</body>"
    "<x xmlns='jabber:x:oob'><url>http://u/</url><desc>d</desc></x></message>";
const std::string message_out =
    "<message from='a@b/c' type='chat'><body>hi &amp; bye\nnext</body>"
    "<x xmlns='jabber:x:oob'><url>http://u/</url><desc>d</desc></x></message>";

TEST(StreamReader, HeaderThenPresenceInOneBuffer) {
    StreamRecorder r;
    EXPECT_EQ(r.feed(std::string(stream_open) + "<presence from='a@b'/>"), 0);
    EXPECT_EQ(r.states, std::vector<int>{CONN_STREAM_OPEN});
    ASSERT_EQ(r.stanzas.size(), 1u);
    EXPECT_EQ(r.stanzas[0].text, "<presence from='a@b'/>");
    EXPECT_EQ(r.stanzas[0].kind, SKIND_PRESENCE);
}

TEST(StreamReader, AStanzaSplitAtAnyByteIsDeliveredOnceAfterItsLastByte) {
    const std::string stream = std::string(stream_open) + message;
    const size_t start = std::string(stream_open).size();
    for (size_t split = 1; split < stream.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        StreamRecorder r;
        ASSERT_EQ(r.feed(stream.substr(0, split)), 0);
        EXPECT_TRUE(r.stanzas.empty());
        EXPECT_EQ(r.states.size(), split >= start ? 1u : 0u);
        ASSERT_EQ(r.feed(stream.substr(split)), 0);
        ASSERT_EQ(r.stanzas.size(), 1u);
        EXPECT_EQ(r.stanzas[0].text, message_out);
        EXPECT_EQ(r.states, std::vector<int>{CONN_STREAM_OPEN});
    }
}

TEST(StreamReader, ByteByByteGivesTheSameTrees) {
    StreamRecorder r;
    const std::string stream = std::string(stream_open) + message + " \t " + message;
    for (char ch : stream)
        ASSERT_EQ(r.feed(std::string(1, ch)), 0);
    ASSERT_EQ(r.stanzas.size(), 2u);
    EXPECT_EQ(r.stanzas[0].text, message_out);
    EXPECT_EQ(r.stanzas[1].text, message_out);
}

TEST(StreamReader, NestingIsKeptAndTextPiecesBecomeOneNode) {
    StreamRecorder r;
    r.keep = true;
    r.feed(std::string(stream_open) + message);
    ASSERT_EQ(r.kept.size(), 1u);
    xmlnode m = r.kept[0]->node;
    xmlnode body = xmlnode_find(m, "body");
    ASSERT_NE(body, nullptr);
    // expat reports "hi ", "&", " bye", "\n", "next" separately; one node holds them.
    EXPECT_EQ(xmlnode_next_sibling(xmlnode_first_child(body)), nullptr);
    EXPECT_STREQ(xmlnode_text(body), "hi & bye\nnext");
    EXPECT_STREQ(xmlnode_find_text(m, "x/url"), "http://u/");
    EXPECT_EQ(xmlnode_parent(xmlnode_find(m, "x")), m);
}

TEST(StreamReader, WhitespaceBetweenStanzasReachesNoTree) {
    StreamRecorder r;
    r.feed(std::string(stream_open) + "\n <presence/> \t \n<presence type='unavailable'/>  ");
    ASSERT_EQ(r.stanzas.size(), 2u);
    EXPECT_EQ(r.stanzas[0].text, "<presence/>");
    EXPECT_EQ(r.stanzas[1].text, "<presence type='unavailable'/>");
}

TEST(StreamReader, ClosingTheRootReportsTheEndAndNoStanza) {
    StreamRecorder r;
    r.feed(std::string(stream_open) + "<presence/>");
    r.feed("</stream:stream>");
    EXPECT_EQ(r.states, (std::vector<int>{CONN_STREAM_OPEN, CONN_CLOSED}));
    EXPECT_EQ(r.stanzas.size(), 1u);
}

TEST(StreamReader, WithoutAPacketCallbackTreesAreDropped) {
    StreamRecorder r;
    conn_on_packet(r.c, nullptr);
    EXPECT_EQ(r.feed(std::string(stream_open) + message + message), 0); // leak checker watches
    EXPECT_TRUE(r.stanzas.empty());
}

// Input the stream cannot go on from: the session must hear of it.
TEST(StreamReader, BrokenInputEndsTheStream) {
    const std::string deep_ok = std::string(CONN_MAX_DEPTH - 1, 'x');
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"mismatched tag", "<message><body></message>"},
        {"invalid UTF-8", "<message><body>\xc3\x28</body></message>"},
        {"bad byte in a name", "<mess\x01age/>"},
        {"unquoted attribute", "<message to=a/>"},
        {"undefined entity", "<message>&nope;</message>"},
        {"junk after the root", "</stream:stream><presence/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRecorder r;
        ASSERT_EQ(r.feed(stream_open), 0);
        EXPECT_EQ(r.feed(c.bytes), -1);
        EXPECT_EQ(r.states.back(), CONN_CLOSED);
        EXPECT_EQ(conn_socket(r.c), -1);
        EXPECT_EQ(conn_state(r.c), CONN_CLOSED);
        EXPECT_TRUE(r.stanzas.empty());
        EXPECT_EQ(r.feed("<presence/>"), -1); // nothing more is read
        EXPECT_TRUE(r.stanzas.empty());
    }
}

std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

TEST(StreamReader, NestingIsCappedAtTheLimit) {
    {
        StreamRecorder r;
        EXPECT_EQ(r.feed(std::string(stream_open) + nested(CONN_MAX_DEPTH)), 0);
        EXPECT_EQ(r.stanzas.size(), 1u);
    }
    {
        StreamRecorder r;
        EXPECT_EQ(r.feed(std::string(stream_open) + nested(CONN_MAX_DEPTH + 1)), -1);
        EXPECT_TRUE(r.stanzas.empty());
        EXPECT_EQ(r.states.back(), CONN_CLOSED);
    }
    {
        // Far deeper than any stack could recurse.
        StreamRecorder r;
        std::string opens;
        for (int i = 0; i < 100000; ++i)
            opens += "<a>";
        EXPECT_EQ(r.feed(std::string(stream_open) + opens), -1);
    }
}

// Feeds `bytes` in receive-sized chunks; the index of the chunk that ended
// the stream, or -1 when none did.
long chunk_that_ended(StreamRecorder& r, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 4095) {
        if (r.feed(bytes.substr(at, 4095)) != 0)
            return long(at / 4095);
    }
    return -1;
}

TEST(StreamReader, AnOversizedStanzaEndsTheStreamBeforeItIsAllRead) {
    const size_t over = CONN_MAX_STANZA_BYTES + 64 * 1024;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text", "<message><body>" + std::string(over, 'x') + "</body></message>"},
        {"attribute", "<message to='" + std::string(over, 'x') + "'/>"},
        {"comment between stanzas", "<!--" + std::string(CONN_MAX_TOKEN_BYTES + 8192, '-') + "-->"},
        {"many elements",
         [] {
             std::string s = "<iq><query>";
             while (s.size() < (CONN_MAX_STANZA_BYTES + 64 * 1024))
                 s += "<item/>";
             return s + "</query></iq>";
         }()},
        {"many attributes",
         [] {
             std::string s = "<message";
             for (int i = 0; s.size() < (CONN_MAX_STANZA_BYTES + 64 * 1024); ++i)
                 s += " a" + std::to_string(i) + "=''";
             return s + "/>";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRecorder r;
        ASSERT_EQ(r.feed(stream_open), 0);
        long ended = chunk_that_ended(r, c.bytes);
        ASSERT_NE(ended, -1);
        EXPECT_LT(size_t(ended) * 4095, c.bytes.size() - 4095);
        EXPECT_TRUE(r.stanzas.empty());
        EXPECT_EQ(r.states.back(), CONN_CLOSED);
    }
}

TEST(StreamReader, ALargeButAllowedStanzaWithManyEntitiesIsDelivered) {
    // Each entity is its own piece of character data; gathering must stay linear.
    std::string body;
    for (int i = 0; i < 150000; ++i)
        body += "&lt;";
    StreamRecorder r;
    r.keep = true;
    ASSERT_EQ(r.feed(stream_open), 0);
    ASSERT_EQ(chunk_that_ended(r, "<message><body>" + body + "</body></message>"), -1);
    ASSERT_EQ(r.kept.size(), 1u);
    EXPECT_EQ(std::string(xmlnode_find_text(r.kept[0]->node, "body")), std::string(150000, '<'));
    // A long attribute below the markup limit is fine.
    const std::string long_value(CONN_MAX_TOKEN_BYTES - 1024, 'v');
    ASSERT_EQ(chunk_that_ended(r, "<message to='" + long_value + "'/>"), -1);
    ASSERT_EQ(r.kept.size(), 2u);
    EXPECT_EQ(xmlnode_attr(r.kept[1]->node, "to"), long_value);
    // Many stanzas in a row do not add up against the limit.
    std::string many;
    while (many.size() < size_t(CONN_MAX_STANZA_BYTES) * 2)
        many += "<presence from='someone@example.org/resource'><status>here</status></presence>";
    EXPECT_EQ(chunk_that_ended(r, many), -1);
}

// Entities declared in a document type turn a few hundred bytes on the wire
// into a megabyte inside one tag, past every limit the reader keeps.
TEST(StreamReader, AStreamWithADocumentTypeIsEnded) {
    std::string doctype = "<?xml version='1.0'?><!DOCTYPE stream:stream [<!ENTITY e0 'xxxxxxxxxx'>";
    for (int level = 1; level <= 5; ++level) {
        std::string ten;
        for (int i = 0; i < 10; ++i)
            ten += "&e" + std::to_string(level - 1) + ";";
        doctype += "<!ENTITY e" + std::to_string(level) + " '" + ten + "'>";
    }
    doctype += "]>";
    const std::string header =
        "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client'>";
    ASSERT_LT(doctype.size() + header.size(), 1024u);

    StreamRecorder r;
    EXPECT_EQ(r.feed(doctype + header + "<message to='&e5;'/>"), -1);
    EXPECT_TRUE(r.stanzas.empty());
    EXPECT_EQ(r.states, std::vector<int>{CONN_CLOSED});
    EXPECT_EQ(conn_state(r.c), CONN_CLOSED);
}

TEST(StreamReader, ACallbackMayEndTheConnectionInTheMiddleOfABuffer) {
    StreamRecorder r;
    r.shutdown_on_packet = true;
    EXPECT_EQ(r.feed(std::string(stream_open) + "<presence/><presence/><message><body>x"), -1);
    EXPECT_EQ(r.stanzas.size(), 1u);
    EXPECT_EQ(conn_socket(r.c), -1);
}

TEST(StreamReader, AHalfReadStanzaIsReleasedAtShutdown) {
    StreamRecorder r;
    r.feed(std::string(stream_open) + "<message><body>unfinished");
    conn_shutdown(r.c); // the leak checker would see the partial tree otherwise
    EXPECT_TRUE(r.stanzas.empty());
}

// The reader on its own, as the fuzzer and the benchmark use it: no conn, no
// socket, only bytes in and events out.
struct ReaderEvents {
    std::vector<std::string> seen; // "header", "end", or a delivered stanza as text
    bool reset_on_stanza = false;
    bool free_on_stanza = false;
    stream_reader reader = stream_reader_new(this, on_header, on_stanza, on_end);

    ~ReaderEvents() {
        if (!free_on_stanza)
            stream_reader_free(reader);
    }
    int feed(const std::string& bytes) {
        return stream_reader_feed(reader, bytes.data(), int(bytes.size()));
    }

    static ReaderEvents* of(void* user) { return static_cast<ReaderEvents*>(user); }
    static void on_header(void* user) { of(user)->seen.push_back("header"); }
    static void on_end(void* user) { of(user)->seen.push_back("end"); }
    static void on_stanza(void* user, stanza s) {
        ReaderEvents* e = of(user);
        e->seen.push_back(xmlnode_serialize(s->node));
        xmlnode_drop(s->node);
        if (e->reset_on_stanza)
            stream_reader_reset(e->reader);
        if (e->free_on_stanza)
            stream_reader_free(e->reader);
    }
};

using Events = std::vector<std::string>;

TEST(StreamReaderAlone, DeliversHeaderStanzasAndEndInOrder) {
    ReaderEvents e;
    ASSERT_NE(e.reader, nullptr);
    EXPECT_EQ(e.feed(std::string(stream_open) + "<presence/>" + message.substr(0, 20)), 0);
    EXPECT_EQ(e.seen, (Events{"header", "<presence/>"}));
    EXPECT_EQ(e.feed(message.substr(20) + " \t <iq type='get'/>"), 0);
    EXPECT_EQ(e.feed("</stream:stream>"), -1); // the stream is over
    EXPECT_EQ(e.seen, (Events{"header", "<presence/>", message_out, "<iq type='get'/>", "end"}));
    EXPECT_EQ(e.feed("<presence/>"), -1); // nothing after the end, not even a new root
    EXPECT_EQ(e.seen.size(), 5u);
}

TEST(StreamReaderAlone, ResetStartsANewDocument) {
    ReaderEvents e;
    EXPECT_EQ(e.feed(std::string(stream_open) + "<message><body>cut off"), 0);
    stream_reader_reset(e.reader); // the half-read stanza goes (leak checker)
    EXPECT_EQ(e.feed(std::string(stream_open) + "<presence/>"), 0);
    EXPECT_EQ(e.seen, (Events{"header", "header", "<presence/>"}));

    // After broken input only a reset makes it read again.
    EXPECT_EQ(e.feed("<a></b>"), -1);
    EXPECT_EQ(e.feed("<presence/>"), -1);
    stream_reader_reset(e.reader);
    EXPECT_EQ(e.feed(std::string(stream_open) + "<presence/>"), 0);
    EXPECT_EQ(e.seen.size(), 5u);
}

TEST(StreamReaderAlone, ACallbackMayResetOrFreeTheReaderMidBuffer) {
    const std::string bytes = std::string(stream_open) + "<one/><two/><three>";
    {
        ReaderEvents e;
        e.reset_on_stanza = true;
        EXPECT_EQ(e.feed(bytes), -1); // this stream ended with the reset
        EXPECT_EQ(e.seen, (Events{"header", "<one/>"}));
        e.reset_on_stanza = false;
        EXPECT_EQ(e.feed(std::string(stream_open) + "<two/>"), 0); // a new one reads again
        EXPECT_EQ(e.seen.back(), "<two/>");
    }
    {
        ReaderEvents e;
        e.free_on_stanza = true; // freed once the parser is off the stack (ASan watches)
        EXPECT_EQ(e.feed(bytes), -1);
        EXPECT_EQ(e.seen, (Events{"header", "<one/>"}));
    }
}

TEST(StreamReaderAlone, NullArgumentsAndNoCallbacksAreHarmless) {
    EXPECT_EQ(stream_reader_feed(nullptr, "<a/>", 4), -1);
    stream_reader_reset(nullptr);
    stream_reader_free(nullptr);
    stream_reader quiet = stream_reader_new(nullptr, nullptr, nullptr, nullptr);
    // Trees with nobody to take them are dropped (leak checker).
    EXPECT_EQ(stream_reader_feed(quiet, stream_open, int(std::strlen(stream_open))), 0);
    EXPECT_EQ(stream_reader_feed(quiet, message.data(), int(message.size())), 0);
    EXPECT_EQ(stream_reader_feed(quiet, nullptr, 3), -1);
    stream_reader_free(quiet);
}

} // namespace
