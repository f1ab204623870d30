// Reading a server's stream features, as different servers write them, and
// which channel-binding type a -PLUS login may use with each.

#include "protocol/standard_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/stream_reader.h"

namespace {

// The first element of a stream, read by the real stream reader.
struct FirstElement {
    // Feeds one <stream:features> element through the real stream reader and checks what
    // stream_features_read takes from it, as servers write it. It also checks which
    // channel-binding type stream_features_take_binding allows. FirstElement owns the first
    // element the reader hands on and drops it when it goes out of scope.
    xmlnode node = nullptr;
    ~FirstElement() { xmlnode_drop(node); }
};

// The stream header is put in front of the features, so the reader delivers the features as the
// stream's first element.
void Read(const std::string& features, FirstElement* out) {
    stream_reader r = stream_reader_new(
        out, nullptr,
        [](void* user, stanza s) {
            auto* first = static_cast<FirstElement*>(user);
            // Only the first element is kept; later ones are dropped here because nothing else
            // would own them.
            if (first->node)
                xmlnode_drop(s->node);
            else
                first->node = s->node;
        },
        nullptr);
    const std::string stream = "<stream:stream xmlns='jabber:client' "
                               "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>" +
                               features;
    stream_reader_feed(r, stream.data(), int(stream.size()));
    // Freeing the reader does not touch the kept node, which now belongs to out.
    stream_reader_free(r);
}

TEST(StreamFeatures, WhatEachServerOffersIsRead) {
    FirstElement e;
    // The 34-character mechanism is longer than the 20 characters SASL allows for a name, so it is
    // dropped along with the empty one, leaving 3. The starttls element in a foreign namespace
    // after the real one changes nothing.
    Read("<stream:features>"
         "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
         "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1</mechanism>"
         "<mechanism>SCRAM-SHA-1-PLUS</mechanism><mechanism>A-NAME-FAR-LONGER-THAN-SASL-ALLOWS"
         "</mechanism><mechanism></mechanism><mechanism>PLAIN</mechanism></mechanisms>"
         "<register xmlns='http://jabber.org/features/iq-register'/>"
         "<sm xmlns='urn:xmpp:sm:3'/>"
         "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session>"
         "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
         "<sasl-channel-binding xmlns='urn:xmpp:sasl-cb:0'><channel-binding type='tls-exporter'/>"
         "</sasl-channel-binding>"
         "<starttls xmlns='urn:example:not-tls'/>"
         "</stream:features>",
         &e);
    stream_features f;
    ASSERT_TRUE(stream_features_read(e.node, &f));
    EXPECT_TRUE(f.starttls);
    EXPECT_TRUE(f.starttls_required);
    ASSERT_EQ(f.mechanism_count, 3);
    EXPECT_STREQ(f.mechanisms[0], "SCRAM-SHA-1");
    EXPECT_STREQ(f.mechanisms[1], "SCRAM-SHA-1-PLUS");
    EXPECT_STREQ(f.mechanisms[2], "PLAIN");
    EXPECT_TRUE(f.registration);
    EXPECT_TRUE(f.stream_management);
    EXPECT_TRUE(f.session);
    EXPECT_TRUE(f.session_optional);
    EXPECT_TRUE(f.bind);
    EXPECT_TRUE(f.binding_types_announced);
    EXPECT_TRUE(f.takes_tls_exporter);
    EXPECT_FALSE(f.takes_tls_unique);
}

TEST(StreamFeatures, OtherElementsAndForeignNamespacesAreNotFeatures) {
    FirstElement message;
    Read("<message><body>hi</body></message>", &message);
    stream_features f;
    EXPECT_FALSE(stream_features_read(message.node, &f));

    FirstElement foreign;
    // Only the namespaced elements count; a starttls in another namespace and a bind with none are
    // not features.
    Read("<stream:features><starttls xmlns='urn:example'/><bind/></stream:features>", &foreign);
    ASSERT_TRUE(stream_features_read(foreign.node, &f));
    EXPECT_FALSE(f.starttls);
    EXPECT_FALSE(f.bind);
}

// A server that announces no binding types is taken to support only tls-unique; once it announces
// types, only the listed ones are taken, and tls-server-end-point is never taken here.
TEST(StreamFeatures, BindingTypeFollowsWhatTheServerSaysElseOnlyTlsUnique) {
    stream_features silent;
    stream_features exporterOnly;
    exporterOnly.binding_types_announced = exporterOnly.takes_tls_exporter = true;
    stream_features both = exporterOnly;
    both.takes_tls_unique = true;
    struct Case {
        const stream_features* offered;
        const char* type;
        bool taken;
    } cases[] = {
        {&silent, "tls-unique", true},         {&silent, "tls-exporter", false},
        {&exporterOnly, "tls-exporter", true}, {&exporterOnly, "tls-unique", false},
        {&both, "tls-unique", true},           {&both, "tls-server-end-point", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stream_features_take_binding(c.offered, c.type), c.taken) << c.type;
}

} // namespace
