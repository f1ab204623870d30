#include "protocol/stream_reader.h"
#include "stream_recorder.h"

#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>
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

// Feeds `bytes` in receive-sized chunks; the index of the chunk that ended
// the stream, or -1 when none did.
long chunk_that_ended(StreamRecorder& r, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 4095) {
        if (r.feed(bytes.substr(at, 4095)) != 0)
            return long(at / 4095);
    }
    return -1;
}

std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Input the stream cannot go on from: the session must hear of it, and
// nothing after it is read. The large ones end it before they are all read.
TEST(StreamReader, FaultsOfTheStreamItselfEndIt) {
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
        {"broken XML inside a stanza being skipped",
         "<message>" + repeated("<a>", STREAM_MAX_DEPTH + 10) + "</b>"},
        {"nesting past the stream's own bound", repeated("<a>", 100000)},
        {"a comment longer than the token limit",
         "<!--" + std::string(STREAM_MAX_TOKEN_BYTES + 8192, '-') + "-->"},
        {"a start tag longer than the token limit",
         [] {
             std::string s = "<message";
             for (int i = 0; s.size() < STREAM_MAX_TOKEN_BYTES + 64 * 1024; ++i)
                 s += " a" + std::to_string(i) + "=''";
             return s + "/>";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRecorder r;
        ASSERT_EQ(r.feed(stream_open), 0);
        const long ended = chunk_that_ended(r, c.bytes);
        ASSERT_NE(ended, -1);
        if (c.bytes.size() > 2 * 4095) {
            EXPECT_LT(size_t(ended) * 4095, c.bytes.size() - 4095);
        }
        EXPECT_EQ(r.states.back(), CONN_CLOSED);
        EXPECT_EQ(conn_socket(r.c), -1);
        EXPECT_EQ(conn_state(r.c), CONN_CLOSED);
        EXPECT_TRUE(r.stanzas.empty());
        EXPECT_TRUE(r.drops.empty());
        EXPECT_EQ(r.feed("<presence/>"), -1); // nothing more is read
        EXPECT_TRUE(r.stanzas.empty());
    }
}

const std::string friends_line =
    "<message from='friend@example.org/Home' type='chat'><body>still here</body></message>";

// One correspondent's oversized stanza is skipped and reported; the stream,
// and the next correspondent's line, go on.
TEST(StreamReader, AStanzaPastABoundIsDroppedAndTheStreamGoesOn) {
    using Dropped = StreamRecorder::Dropped;
    const std::string stranger = " from='stranger@example.net/x' id='s1' type='chat'";
    const Dropped by_stranger{"message", "stranger@example.net/x", "s1", 0};
    const auto because = [](Dropped d, int limit) {
        d.limit = limit;
        return d;
    };
    const struct {
        const char* name;
        std::string stanza;
        Dropped dropped;
    } cases[] = {
        {"nested 300 deep", "<message" + stranger + ">" + nested(299) + "</message>",
         because(by_stranger, STREAM_LIMIT_DEPTH)},
        {"45,000 empty children",
         "<message" + stranger + ">" + repeated("<a/>", 45000) + "</message>",
         because(by_stranger, STREAM_LIMIT_CHILDREN)},
        {"a 300 KB attribute on a child",
         "<message" + stranger + "><x a='" + std::string(300 * 1024, 'v') + "'/></message>",
         because(by_stranger, STREAM_LIMIT_ATTRIBUTE)},
        {"a 300 KB attribute on the stanza itself",
         "<message" + stranger + " a='" + std::string(300 * 1024, 'v') +
             "'><body>x</body></message>",
         because(by_stranger, STREAM_LIMIT_ATTRIBUTE)},
        {"a 5 MB body",
         "<message" + stranger + "><body>" + std::string(5 * 1024 * 1024, 'x') +
             "</body></message>",
         because(by_stranger, STREAM_LIMIT_TEXT)},
        {"a tree past the stanza's size",
         "<message" + stranger + ">" + repeated("<a b='1' c='2' d='3' e='4' f='5' g='6'/>", 9000) +
             "</message>",
         because(by_stranger, STREAM_LIMIT_SIZE)},
        {"markup past the stanza's size on the wire",
         "<message" + stranger + ">" + repeated("<!--" + std::string(1000, 'c') + "-->", 4500) +
             "</message>",
         because(by_stranger, STREAM_LIMIT_SIZE)},
        {"no sender, no id",
         "<presence>" + nested(300) + "</presence>",
         {"presence", "", "", STREAM_LIMIT_DEPTH}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRecorder r;
        ASSERT_EQ(r.feed(stream_open), 0);
        ASSERT_EQ(chunk_that_ended(r, c.stanza + " \t " + friends_line), -1);
        ASSERT_EQ(r.stanzas.size(), 1u);
        EXPECT_EQ(r.stanzas[0].text, friends_line);
        ASSERT_EQ(r.drops.size(), 1u);
        EXPECT_EQ(r.drops[0], c.dropped);
        EXPECT_EQ(r.states, std::vector<int>{CONN_STREAM_OPEN});
        EXPECT_NE(conn_socket(r.c), -1);
    }
}

// Just within each bound a stanza is built as before.
TEST(StreamReader, AStanzaAtEachBoundIsDelivered) {
    const int inner = STREAM_MAX_DEPTH - 2; // between the stanza and its innermost element
    const struct {
        const char* name;
        std::string stanza; // as the tree serializes it
    } cases[] = {
        {"depth",
         "<message>" + repeated("<a>", inner) + "<b/>" + repeated("</a>", inner) + "</message>"},
        {"children", "<message>" + repeated("<a/>", STREAM_MAX_CHILDREN) + "</message>"},
        {"attribute", "<message to='" + std::string(STREAM_MAX_ATTRIBUTE_BYTES, 'v') + "'/>"},
        {"text", "<message><body>" + std::string(STREAM_MAX_TEXT_BYTES, 't') + "</body></message>"},
        // Each entity is a piece of character data of its own: gathering
        // them must stay linear.
        {"text in many entities",
         "<message><body>" + repeated("&lt;", 150000) + "</body></message>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRecorder r;
        ASSERT_EQ(r.feed(stream_open), 0);
        ASSERT_EQ(chunk_that_ended(r, c.stanza), -1);
        ASSERT_EQ(r.stanzas.size(), 1u);
        EXPECT_TRUE(r.stanzas[0].text == c.stanza); // not printed: megabytes
        EXPECT_TRUE(r.drops.empty());
    }
    // Many stanzas in a row do not add up against any bound.
    StreamRecorder r;
    ASSERT_EQ(r.feed(stream_open), 0);
    const std::string presence =
        "<presence from='someone@example.org/resource'><status>here</status></presence>";
    const size_t count = size_t(STREAM_MAX_STANZA_BYTES) * 2 / presence.size();
    EXPECT_EQ(chunk_that_ended(r, repeated(presence, count)), -1);
    EXPECT_EQ(r.stanzas.size(), count);
    EXPECT_TRUE(r.drops.empty());
}

// Skipping counts depth only: reading on through a stanza already past its
// bound takes no memory however long it goes on.
TEST(StreamReader, SkippingAStanzaHoldsNoMemory) {
    const struct {
        const char* name;
        std::string opening; // puts the stanza past a bound
        std::string piece;   // then comes again and again
        std::string closing;
    } cases[] = {
        {"text", "<message><body>" + std::string(STREAM_MAX_TEXT_BYTES + 1, 'x'), "xxxxxxxx",
         "</body></message>"},
        {"children", "<message>" + repeated("<a/>", STREAM_MAX_CHILDREN + 1), "<a b='c'/>",
         "</message>"},
        {"attributes", "<message><a b='" + std::string(STREAM_MAX_ATTRIBUTE_BYTES + 1, 'v') + "'/>",
         "<a b='" + std::string(100 * 1024, 'v') + "'/>", "</message>"},
    };
    const size_t more = 32 * 1024 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRecorder r;
        ASSERT_EQ(r.feed(stream_open), 0);
        ASSERT_EQ(chunk_that_ended(r, c.opening), -1);
        const std::string chunk = repeated(c.piece, 64 * 1024 / c.piece.size() + 1);
        const size_t before = mallinfo2().uordblks;
        for (size_t fed = 0; fed < more; fed += chunk.size())
            ASSERT_EQ(r.feed(chunk), 0);
        const size_t after = mallinfo2().uordblks;
        EXPECT_LT(after, before + 1024 * 1024) << "grew by " << after - before;
        ASSERT_EQ(chunk_that_ended(r, c.closing + friends_line), -1);
        EXPECT_EQ(r.drops.size(), 1u);
        EXPECT_EQ(r.stanzas.size(), 1u);
    }
}

std::string roster_result(const std::string& attributes, int items, bool named = true) {
    std::string s = "<iq" + attributes + " id='roster'><query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        s += named ? "<item jid='contact" + n + "@example.org' name='Contact " + n +
                         "' subscription='both'><group>Friends</group></item>"
                   : "<item/>";
    }
    return s + "</query></iq>";
}

int items_in(xmlnode iq) {
    int n = 0;
    for (xmlnode item = xmlnode_first_child(xmlnode_find(iq, "query")); item;
         item = xmlnode_next_sibling(item))
        ++n;
    return n;
}

// A roster result of tens of thousands of items is one stanza; only the
// server can send an iq result without a sender or from its own domain or
// the account's bare address, so only those take the larger bounds. The
// recorder's account is user@example.org.
TEST(StreamReader, TheServersOwnResultsTakeTheLargerBounds) {
    const int roster = 50000;
    const struct {
        const char* name;
        std::string attributes;
        int items;
        bool named;
        int dropped; // the bound it went past, 0: delivered
    } cases[] = {
        {"no sender", " type='result'", roster, true, 0},
        {"the server's domain", " type='result' from='Example.ORG'", roster, true, 0},
        {"the account's bare address", " type='result' from='user@example.org'", roster, true, 0},
        {"another resource of the account", " type='result' from='user@example.org/Other'", roster,
         true, STREAM_LIMIT_SIZE},
        {"a stranger", " type='result' from='stranger@example.net'", roster, true,
         STREAM_LIMIT_SIZE},
        {"a stranger's server", " type='result' from='example.net'", roster, true,
         STREAM_LIMIT_SIZE},
        {"not a result", " type='set'", roster, true, STREAM_LIMIT_SIZE},
        {"the server, past its own bound", " type='result'", STREAM_MAX_RESULT_CHILDREN + 1, false,
         STREAM_LIMIT_CHILDREN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRecorder r;
        r.keep = true;
        ASSERT_EQ(r.feed(stream_open), 0);
        ASSERT_EQ(chunk_that_ended(r, roster_result(c.attributes, c.items, c.named) + friends_line),
                  -1);
        ASSERT_EQ(r.kept.size(), c.dropped ? 1u : 2u);
        EXPECT_EQ(r.stanzas.back().text, friends_line);
        if (c.dropped) {
            ASSERT_EQ(r.drops.size(), 1u);
            EXPECT_EQ(r.drops[0].name, "iq");
            EXPECT_EQ(r.drops[0].id, "roster");
            EXPECT_EQ(r.drops[0].limit, c.dropped);
        } else {
            EXPECT_TRUE(r.drops.empty());
            EXPECT_EQ(items_in(r.kept[0]->node), roster);
        }
    }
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
    // "header", "end", "dropped <name> <limit>", or a delivered stanza as text
    std::vector<std::string> seen;
    bool reset_on_stanza = false;
    bool free_on_stanza = false;
    bool free_on_drop = false;
    stream_reader reader = stream_reader_new(this, on_header, on_stanza, on_end);

    ReaderEvents() { stream_reader_on_drop(reader, on_drop); }
    ~ReaderEvents() {
        if (!free_on_stanza && !free_on_drop)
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
    static void on_drop(void* user, const stream_drop* d) {
        ReaderEvents* e = of(user);
        e->seen.push_back("dropped " + std::string(d->name) + " " + std::to_string(d->limit));
        if (e->free_on_drop)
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

TEST(StreamReaderAlone, ADropIsReportedInStreamOrder) {
    const std::string deep = "<message>" + nested(STREAM_MAX_DEPTH) + "</message>";
    {
        ReaderEvents e;
        EXPECT_EQ(e.feed(std::string(stream_open) + "<one/>" + deep + "<two/>"), 0);
        EXPECT_EQ(e.seen,
                  (Events{"header", "<one/>",
                          "dropped message " + std::to_string(STREAM_LIMIT_DEPTH), "<two/>"}));
    }
    {
        ReaderEvents e;
        e.free_on_drop = true; // freed once the parser is off the stack (ASan watches)
        EXPECT_EQ(e.feed(std::string(stream_open) + deep + "<two/>"), -1);
        EXPECT_EQ(e.seen.size(), 2u);
    }
}

TEST(StreamReaderAlone, NullArgumentsAndNoCallbacksAreHarmless) {
    EXPECT_EQ(stream_reader_feed(nullptr, "<a/>", 4), -1);
    stream_reader_reset(nullptr);
    stream_reader_free(nullptr);
    stream_reader_on_drop(nullptr, nullptr);
    stream_reader_set_server(nullptr, "example.org", nullptr);
    stream_reader quiet = stream_reader_new(nullptr, nullptr, nullptr, nullptr);
    // Trees with nobody to take them are dropped (leak checker).
    EXPECT_EQ(stream_reader_feed(quiet, stream_open, int(std::strlen(stream_open))), 0);
    EXPECT_EQ(stream_reader_feed(quiet, message.data(), int(message.size())), 0);
    const std::string deep = "<message>" + nested(STREAM_MAX_DEPTH) + "</message>";
    EXPECT_EQ(stream_reader_feed(quiet, deep.data(), int(deep.size())), 0); // nobody told
    EXPECT_EQ(stream_reader_feed(quiet, nullptr, 3), -1);
    stream_reader_free(quiet);
}

} // namespace
