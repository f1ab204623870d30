/*
 * Feeds received XML through StreamRecorder, which stands in for the stream reader and keeps each
 * stanza. The tests check how each stanza is classified and what the text, query, key and error
 * readers return when items are present or missing. They also check the linked agent and roster
 * lists, and the exact text the stanza builders write. Received opens the stream once in SetUp, so
 * each parse call feeds a single element and gets back the one stanza it made.
 */
#include "stream_recorder.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Received stanzas, as the stream reader hands them on; dropped with the fixture.
class Received : public ::testing::Test {
  protected:
    StreamRecorder r;
    void SetUp() override {
        // Keeping stanzas lets parse hand them out; the fixture drops them when it ends, so tests
        // do not free them.
        r.keep = true;
        r.feed(stream_open);
    }
    stanza parse(const std::string& xml) {
        size_t before = r.kept.size();
        // Each element must feed without error and add exactly one stanza.
        EXPECT_EQ(r.feed(xml), 0) << xml;
        EXPECT_EQ(r.kept.size(), before + 1) << xml;
        // Returns null when nothing was kept, so a caller's ASSERT_NE fails instead of crashing on
        // an empty list.
        return r.kept.size() > before ? r.kept.back() : nullptr;
    }
};

TEST_F(Received, ClassifiedByNameAndType) {
    // A message with no type or with 'normal' reads as chat. Unknown presence types still count as
    // subscriptions, while an error or an empty type falls to SKIND_OTHER. Only type='available'
    // is removed from the serialized presence.
    const struct {
        const char* xml;
        int kind;
        int subtype;
        const char* serialized_after = nullptr; // null: unchanged
    } cases[] = {
        {"<message/>", SKIND_MESSAGE, STYPE_CHAT},
        {"<message type='chat'/>", SKIND_MESSAGE, STYPE_CHAT},
        {"<message type='normal'/>", SKIND_MESSAGE, STYPE_CHAT},
        {"<message type='groupchat'/>", SKIND_MESSAGE, STYPE_GROUPCHAT},
        {"<message type='headline'/>", SKIND_MESSAGE, STYPE_HEADLINE},
        {"<message type='error'/>", SKIND_MESSAGE, STYPE_ERROR},
        {"<iq type='get'/>", SKIND_IQ, STYPE_GET},
        {"<iq type='set'/>", SKIND_IQ, STYPE_SET},
        {"<iq type='result'/>", SKIND_IQ, STYPE_RESULT},
        {"<iq type='error'/>", SKIND_IQ, STYPE_ERROR},
        {"<iq type='bogus'/>", SKIND_IQ, STYPE_NONE},
        {"<iq/>", SKIND_IQ, STYPE_NONE},
        {"<presence/>", SKIND_PRESENCE, STYPE_AVAILABLE},
        {"<presence type='available' from='a'/>", SKIND_PRESENCE, STYPE_AVAILABLE,
         "<presence from='a'/>"},
        {"<presence type='unavailable'/>", SKIND_PRESENCE, STYPE_UNAVAILABLE},
        {"<presence type='probe'/>", SKIND_PRESENCE, STYPE_PROBE},
        {"<presence type='subscribe'/>", SKIND_SUBSCRIPTION, STYPE_SUBSCRIBE},
        {"<presence type='subscribed'/>", SKIND_SUBSCRIPTION, STYPE_SUBSCRIBED},
        {"<presence type='unsubscribe'/>", SKIND_SUBSCRIPTION, STYPE_UNSUBSCRIBE},
        {"<presence type='unsubscribed'/>", SKIND_SUBSCRIPTION, STYPE_UNSUBSCRIBED},
        {"<presence type='sideways'/>", SKIND_SUBSCRIPTION, STYPE_NONE},
        {"<presence type='error'/>", SKIND_OTHER, STYPE_ERROR},
        {"<presence type=''/>", SKIND_OTHER, STYPE_NONE},
        {"<stream:error/>", SKIND_OTHER, STYPE_NONE},
        {"<x type='get'/>", SKIND_OTHER, STYPE_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        stanza s = parse(c.xml);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, c.kind);
        EXPECT_EQ(stanza_subtype(s), c.subtype);
        // Asking twice must give the same subtype, since the first answer is cached.
        EXPECT_EQ(stanza_subtype(s), c.subtype); // cached
        EXPECT_EQ(std::string(xmlnode_serialize(s->node)),
                  c.serialized_after ? c.serialized_after : c.xml);
    }
}

TEST_F(Received, TextReadersGiveEmptyTextsForMissingItems) {
    stanza s = parse(
        "<message from='a@b/c'><subject>S</subject><thread>T</thread><body>B</body>"
        "<x xmlns='jabber:x:event'/><x xmlns='jabber:x:oob'><url>U</url></x><status>St</status>"
        "<host>10.1.2.3</host></message>");
    EXPECT_STREQ(stanza_from(s), "a@b/c");
    EXPECT_STREQ(stanza_subject(s), "S");
    EXPECT_STREQ(stanza_thread(s), "T");
    EXPECT_STREQ(stanza_body(s), "B");
    EXPECT_STREQ(stanza_url(s), "U");
    EXPECT_STREQ(stanza_status(s), "St");
    EXPECT_STREQ(stanza_host(s), "10.1.2.3");

    // A message with only text makes every reader give "" instead of null, and stanza_query falls
    // back to the stanza itself.
    stanza bare = parse("<message>text</message>");
    for (const char* text :
         {stanza_from(bare), stanza_subject(bare), stanza_body(bare), stanza_url(bare),
          stanza_status(bare), stanza_host(bare), stanza_namespace(bare), stanza_key(bare)})
        EXPECT_STREQ(text, "");
    EXPECT_EQ(stanza_query(bare), bare);
}

TEST_F(Received, QueryAndNamespace) {
    const struct {
        const char* xml;
        int kind;
    } cases[] = {
        {"<iq><query xmlns='jabber:iq:agents'/></iq>", NS_AGENTS},
        {"<iq><query xmlns='jabber:iq:roster'/></iq>", NS_ROSTER},
        {"<iq><query xmlns='jabber:iq:remoteip'/></iq>", NS_REMOTEIP},
        {"<iq><query xmlns='jabber:x:oob'/></iq>", NS_OOB},
        {"<iq><query xmlns='jabber:iq:version'/></iq>", NS_OTHER},
        {"<iq><query/></iq>", NS_OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        stanza q = stanza_query(parse(c.xml));
        EXPECT_STREQ(xmlnode_name(q->node), "query");
        EXPECT_EQ(stanza_namespace_kind(q), c.kind);
    }
}

TEST_F(Received, KeyIsReadUnderTheFirstChild) {
    // The key is read only under the first child: an empty key gives null, while a key under the
    // second child, or no child at all, gives "".
    EXPECT_STREQ(stanza_key(parse("<iq><query><key>k1</key></query></iq>")), "k1");
    EXPECT_EQ(stanza_key(parse("<iq><query><key/></query></iq>")), nullptr);
    EXPECT_STREQ(stanza_key(parse("<iq><query/><x><key>k</key></x></iq>")), "");
    EXPECT_STREQ(stanza_key(parse("<iq/>")), "");
}

TEST_F(Received, ErrorCodeAndTextCutTo1023Bytes) {
    const std::string long_text(2000, 'e');
    const struct {
        std::string xml;
        int code;
        std::string text;
    } cases[] = {
        {"<iq type='error'><error code='401'>Unauthorized</error></iq>", 401, "Unauthorized"},
        {"<iq type='error'><error code='500'>" + long_text + "</error></iq>", 500,
         long_text.substr(0, 1023)},
        {"<iq type='error'><error>no code</error></iq>", 0, ""},
        {"<iq type='error'/>", 0, ""},
        {"<iq type='error'><error code='99999999999999999999'/></iq>", 2147483647, ""},
        {"<iq type='error'><error code='x'>t</error></iq>", 0, "t"},
        // A named condition without a code reads as the number it stands for.
        {"<iq type='error'><error type='auth'><not-authorized "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "</error></iq>",
         401, ""},
        {"<iq type='error'><error type='cancel'><service-unavailable "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>No agents here</text></error></iq>",
         503, "No agents here"},
        {"<iq type='error'><error><text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>why</text>"
         "<conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         409, "why"},
        {"<iq type='error'><error><brand-new "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         500, ""},
        // An element of another namespace is no condition; a code attribute wins.
        {"<iq type='error'><error><not-authorized xmlns='other'/></error></iq>", 0, ""},
        {"<iq type='error'><error code='404'><not-authorized "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "</error></iq>",
         404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 60));
        stanza_error_info info = stanza_error(parse(c.xml));
        EXPECT_EQ(info.code, c.code);
        EXPECT_EQ(std::string(info.text), c.text);
    }
}

// Shows null as "(null)", so the lists can tell a missing value from an empty one.
std::string show(const char* s) {
    return s ? s : "(null)";
}

TEST_F(Received, AgentsListEveryChildInOrder) {
    stanza q = stanza_query(parse(
        "<iq type='result'><query xmlns='jabber:iq:agents'>"
        "<agent "
        "jid='icq.x'><name>ICQ</name><description>d</description><service>icq</service></agent>"
        "text<agent jid='aim.x'/></query></iq>"));
    agent_entry* list = stanza_agents(q);
    std::vector<std::string> seen;
    for (agent_entry* a = list; a; a = a->next)
        seen.push_back(show(a->jid) + "|" + show(a->name) + "|" + show(a->description) + "|" +
                       show(a->service));
    EXPECT_EQ(seen, (std::vector<std::string>{"icq.x|ICQ|d|icq", "(null)|(null)|(null)|(null)",
                                              "aim.x|(null)|(null)|(null)"}));
    agent_entry_free(list);
    // A null query gives a null list.
    EXPECT_EQ(stanza_agents(nullptr), nullptr);
}

TEST_F(Received, RosterItemsTakeTheGroupFromAttributeOrChild) {
    stanza q = stanza_query(parse(
        "<iq type='result'><query xmlns='jabber:iq:roster'>"
        "<item jid='a@x' name='A' subscription='both' group='attr'><group>child</group></item>"
        "<item jid='b@x' subscription='to'><group>Friends</group></item>"
        "<item jid='c@x'/></query></iq>"));
    roster_entry* list = stanza_roster_items(q);
    std::vector<std::string> seen;
    for (roster_entry* e = list; e; e = e->next)
        seen.push_back(show(e->jid) + "|" + show(e->name) + "|" + show(e->group) + "|" +
                       show(e->subscription));
    EXPECT_EQ(seen, (std::vector<std::string>{"a@x|A|attr|both", "b@x|(null)|Friends|to",
                                              "c@x|(null)|(null)|(null)"}));
    roster_entry_free(list);
}

TEST(StanzaBuild, BuildersWriteExactlyThis) {
    const struct {
        const char* name;
        xmlnode node;
        const char* text;
    } cases[] = {
        {"available with status and show",
         build_presence(STYPE_AVAILABLE, nullptr, "Available", "chat"),
         "<presence><status>Available</status><show>chat</show></presence>"},
        {"unavailable", build_presence(STYPE_UNAVAILABLE, nullptr, nullptr, nullptr),
         "<presence type='unavailable'/>"},
        {"subscribed to", build_presence(STYPE_SUBSCRIBED, "a@x", nullptr, nullptr),
         "<presence type='subscribed' to='a@x'/>"},
        {"probe", build_presence(STYPE_PROBE, "a@x", nullptr, nullptr),
         "<presence type='probe' to='a@x'/>"},
        {"unknown kind", build_presence(STYPE_CHAT, nullptr, nullptr, nullptr), "<presence/>"},
        {"priority",
         presence_add_priority(build_presence(STYPE_AVAILABLE, nullptr, nullptr, "away"), "5"),
         "<presence><show>away</show><priority>5</priority></presence>"},
        {"iq error", build_iq(STYPE_ERROR, "jabber:iq:version"),
         "<iq type='error'><query xmlns='jabber:iq:version'/></iq>"},
        {"iq of no iq kind", build_iq(STYPE_CHAT, "n"), "<iq><query xmlns='n'/></iq>"},
        {"message with subject", build_message("chat", "a@x", "chat", "hi <there>", nullptr),
         "<message type='chat' to='a@x'><subject>chat</subject><body>hi "
         "&lt;there&gt;</body></message>"},
        {"message with empty thread", build_message("chat", "a@x", nullptr, "b", ""),
         "<message type='chat' to='a@x'><body>b</body></message>"},
        {"message with thread", build_message("normal", "a@x", "s", "b", "t1"),
         "<message type='normal' "
         "to='a@x'><subject>s</subject><thread>t1</thread><body>b</body></message>"},
        {"stream header", build_stream_header("jabber:client", "x.org", nullptr),
         "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client' "
         "to='x.org'/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(xmlnode_serialize(c.node), c.text);
        // Every built node is dropped after its check, since the test owns what the builders
        // return.
        xmlnode_drop(c.node);
    }
    // A null namespace or a null target gives no header, and adding a priority to a null presence
    // gives null.
    EXPECT_EQ(build_stream_header(nullptr, "x", nullptr), nullptr);
    EXPECT_EQ(build_stream_header("x", nullptr, nullptr), nullptr);
    EXPECT_EQ(presence_add_priority(nullptr, "1"), nullptr);
}

} // namespace
