// SRV lookups against a real DNS server on loopback (dnsmasq answering from
// the test's own records), the order RFC 2782 asks for measured over many
// draws, and the reading of hostile answer messages built byte by byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "protocol/srv_lookup.h"
#include "support/dns_server.h"

using palavero_test::DnsRecords;
using palavero_test::DnsServer;

namespace {

// Tests SRV resolution at three levels. srv_lookup and srv_host_address run against one DNS server
// that SetUpTestSuite starts once from its own records. srv_order runs on in-memory targets,
// drawing either from the process's generator or from a given draw function. srv_parse reads
// answer messages that the Message class writes byte by byte, including damaged ones. Hosts
// flattens an answer's first count targets into a list of names, so each case can compare the
// whole ordered result at once.
std::vector<std::string> Hosts(const srv_answer& answer) {
    std::vector<std::string> hosts;
    for (int i = 0; i < answer.count; ++i)
        hosts.push_back(answer.targets[i].host);
    return hosts;
}

// All tests of the suite share one server through the static dns_, so the records are written once
// and every test reads the same data.
class SrvLookupTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        DnsRecords records;
        auto srv = [&](const char* name, const char* target, int port, int priority, int weight) {
            records.srv.push_back({name, target, port, priority, weight});
        };
        // The three client records are given out of priority order, and one has upper-case
        // letters; the expected list first, second, third proves both the sort by priority and the
        // lower-casing.
        srv("_xmpp-client._tcp.ordered.test", "third.ordered.test", 5222, 30, 0);
        srv("_xmpp-client._tcp.ordered.test", "FIRST.Ordered.test", 5223, 10, 5);
        srv("_xmpp-client._tcp.ordered.test", "second.ordered.test", 5224, 20, 5);
        srv("_xmpps-client._tcp.ordered.test", "tls.ordered.test", 5225, 0, 0);
        srv("_xmpp-client._tcp.weighted.test", "light.weighted.test", 1, 0, 1);
        srv("_xmpp-client._tcp.weighted.test", "heavy.weighted.test", 2, 0, 3);
        // An empty target is the record the cases call target '.', which means the domain declines
        // the service instead of having no records.
        srv("_xmpp-client._tcp.declined.test", "", 0, 0, 0);
        srv("_xmpp-client._tcp.portzero.test", "host.portzero.test", 0, 0, 0);
        records.hosts.push_back({"host.ordered.test", "127.0.0.7"});
        dns_ = new DnsServer(records);
    }
    static void TearDownTestSuite() {
        delete dns_;
        dns_ = nullptr;
    }
    // A server that failed to start stops each test here with its error, before any lookup runs
    // against dns_.
    void SetUp() override { ASSERT_TRUE(dns_->running()) << dns_->error(); }

    srv_resolver Resolver() const { return {dns_->address(), dns_->port(), 1, 1}; }

    static DnsServer* dns_;
};

DnsServer* SrvLookupTest::dns_ = nullptr;

TEST_F(SrvLookupTest, LookupsTellFoundNoneDeclinedAndFailed) {
    const srv_resolver resolver = Resolver();
    struct Case {
        const char* name;
        const char* service;
        const char* domain;
        int status;
        std::vector<std::string> hosts;
    };
    // Each row gives the status that srv_lookup must return and also leave in answer.status, plus
    // the host names in their expected order. A space in the name, an empty name or a null name
    // must fail rather than read as "no records".
    const Case cases[] = {
        {"by priority, lower case",
         SRV_CLIENT_SERVICE,
         "ordered.test",
         SRV_FOUND,
         {"first.ordered.test", "second.ordered.test", "third.ordered.test"}},
        {"direct TLS has its own name",
         SRV_CLIENT_TLS_SERVICE,
         "ordered.test",
         SRV_FOUND,
         {"tls.ordered.test"}},
        {"port 0 is read as published",
         SRV_CLIENT_SERVICE,
         "portzero.test",
         SRV_FOUND,
         {"host.portzero.test"}},
        {"target '.'", SRV_CLIENT_SERVICE, "declined.test", SRV_NOT_OFFERED, {}},
        {"name without records", SRV_CLIENT_SERVICE, "nothing.test", SRV_NO_RECORDS, {}},
        {"no service for TLS", SRV_CLIENT_TLS_SERVICE, "weighted.test", SRV_NO_RECORDS, {}},
        {"not a domain", SRV_CLIENT_SERVICE, "bad domain.test", SRV_FAILED, {}},
        {"empty domain", SRV_CLIENT_SERVICE, "", SRV_FAILED, {}},
        {"null domain", SRV_CLIENT_SERVICE, nullptr, SRV_FAILED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh answer for each case; even a failed lookup must leave count at 0 so that Hosts
        // gives an empty list.
        srv_answer answer;
        EXPECT_EQ(srv_lookup(c.service, c.domain, &resolver, &answer), c.status)
            << dns_->log_text();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(Hosts(answer), c.hosts);
    }
    // Port 5223, priority 10 and weight 5 belong to the FIRST record, so these checks show that
    // the numbers move with their host through the sort.
    srv_answer answer;
    ASSERT_EQ(srv_lookup(SRV_CLIENT_SERVICE, "ordered.test", &resolver, &answer), SRV_FOUND);
    EXPECT_EQ(answer.targets[0].port, 5223);
    EXPECT_EQ(answer.targets[0].priority, 10);
    EXPECT_EQ(answer.targets[0].weight, 5);
    // Port 0 is kept as published and not replaced by a default port.
    ASSERT_EQ(srv_lookup(SRV_CLIENT_SERVICE, "portzero.test", &resolver, &answer), SRV_FOUND);
    EXPECT_EQ(answer.targets[0].port, 0);
}

// A nameserver that does not answer ends the lookup as failed within the
// resolver's time-out, not as "no records" (which would send the login to
// the plain name as if the domain had said so).
TEST_F(SrvLookupTest, SilentNameserverFailsWithinItsTimeout) {
    // Nothing answers on this loopback port, so the query can only time out or be refused.
    const int closed = palavero_test::free_loopback_port();
    srv_resolver silent{"127.0.0.1", closed, 1, 1};
    const auto started = std::chrono::steady_clock::now();
    srv_answer answer;
    EXPECT_EQ(srv_lookup(SRV_CLIENT_SERVICE, "ordered.test", &silent, &answer), SRV_FAILED);
    // Five seconds is well above what a resolver with these small settings may take, yet far below
    // a hanging read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // An address that cannot be parsed must also fail, not fall back to "no records".
    srv_resolver unusable{"not an address", 53, 1, 1};
    EXPECT_EQ(srv_lookup(SRV_CLIENT_SERVICE, "ordered.test", &unusable, &answer), SRV_FAILED);
}

TEST_F(SrvLookupTest, HostAddressesComeFromTheSameNameserver) {
    const srv_resolver resolver = Resolver();
    char address[64];
    ASSERT_TRUE(srv_host_address("host.ordered.test", &resolver, address, sizeof address))
        << dns_->log_text();
    EXPECT_STREQ(address, "127.0.0.7");
    EXPECT_FALSE(srv_host_address("nowhere.ordered.test", &resolver, address, sizeof address));
    // A literal IPv4 address comes back unchanged.
    EXPECT_TRUE(srv_host_address("10.1.2.3", &resolver, address, sizeof address));
    EXPECT_STREQ(address, "10.1.2.3");
    EXPECT_FALSE(srv_host_address("host.ordered.test", &resolver, address, 4)); // too small
    EXPECT_FALSE(srv_host_address(nullptr, &resolver, address, sizeof address));

    // Set for the process, the nameserver serves lookups given no resolver.
    srv_set_nameserver(dns_->address(), dns_->port());
    EXPECT_TRUE(srv_host_address("host.ordered.test", nullptr, address, sizeof address));
    srv_answer answer;
    EXPECT_EQ(srv_lookup(SRV_CLIENT_SERVICE, "ordered.test", nullptr, &answer), SRV_FOUND);
    // The nameserver setting is process-wide, so it is reset with null and 0; without this, later
    // lookups would keep going to the test server.
    srv_set_nameserver(nullptr, 0);
    // The system's resolver reads the hosts file.
    EXPECT_TRUE(srv_host_address("localhost", nullptr, address, sizeof address));
    EXPECT_STREQ(address, "127.0.0.1");
}

// Weights 1 and 3 in one priority: the heavier comes first about three
// times in four, over lookups of the real server.
TEST_F(SrvLookupTest, RepeatedLookupsDrawByWeight) {
    const srv_resolver resolver = Resolver();
    constexpr int kLookups = 400;
    int heavyFirst = 0;
    for (int i = 0; i < kLookups; ++i) {
        srv_answer answer;
        ASSERT_EQ(srv_lookup(SRV_CLIENT_SERVICE, "weighted.test", &resolver, &answer), SRV_FOUND);
        ASSERT_EQ(answer.count, 2);
        // The comparison yields a bool, which adds 0 or 1 to the count.
        heavyFirst += std::string(answer.targets[0].host) == "heavy.weighted.test";
    }
    EXPECT_GT(heavyFirst, kLookups * 60 / 100);
    EXPECT_LT(heavyFirst, kLookups * 90 / 100);
}

// The value starts zeroed and strcpy needs the name to fit host; the port is fixed because the
// order tests never look at it.
srv_target Target(const char* host, int priority, int weight) {
    srv_target t{};
    std::strcpy(t.host, host);
    t.priority = priority;
    t.weight = weight;
    t.port = 5222;
    return t;
}

// Many draws of the process's generator: priorities are never mixed, and
// within one priority each record comes first about as often as its share
// of the weights says (a record of weight 0 now and then, not never).
TEST(SrvOrderTest, FirstPlaceFollowsTheWeightsWithinEachPriority) {
    struct Case {
        const char* name;
        std::vector<srv_target> targets;
        std::map<std::string, double> firstShare; // expected share of first places
    };
    // Weight 0 beside weight 10 is expected first 1 time in 11, as when a draw from 0 to the sum
    // of 10, bounds included, lands on 0. In the last case priority 10 beats priority 20 whatever
    // the weights.
    const Case cases[] = {
        {"weights 1:3", {Target("a", 5, 10), Target("b", 5, 30)}, {{"a", 0.25}, {"b", 0.75}}},
        {"weight 0 among others",
         {Target("zero", 0, 0), Target("ten", 0, 10)},
         {{"zero", 1.0 / 11}, {"ten", 10.0 / 11}}},
        {"all weights 0", {Target("x", 0, 0), Target("y", 0, 0)}, {{"x", 0.5}, {"y", 0.5}}},
        {"priority before weight",
         {Target("late", 20, 1000), Target("early", 10, 0)},
         {{"early", 1.0}}},
    };
    constexpr int kDraws = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, int> first;
        for (int i = 0; i < kDraws; ++i) {
            std::vector<srv_target> order = c.targets;
            // A null draw function makes srv_order use the process's own generator, so the shares
            // are measured over many independent calls.
            srv_order(order.data(), int(order.size()), nullptr);
            // Checked on every draw: a lower priority must never follow a higher one.
            for (size_t k = 1; k < order.size(); ++k)
                ASSERT_LE(order[k - 1].priority, order[k].priority);
            ++first[order[0].host];
        }
        for (const auto& [host, share] : c.firstShare) {
            SCOPED_TRACE(host);
            const double seen = double(first[host]) / kDraws;
            // The allowed gap grows with the share; for 0.75 it is 0.03 + 0.1125 = 0.1425, and for
            // 1/11 it is about 0.044.
            EXPECT_NEAR(seen, share, 0.03 + share * 0.15);
        }
    }
}

// With the draw given, the choice is the RFC's: the first record whose
// running sum of weights reaches the number drawn; every record appears
// exactly once.
TEST(SrvOrderTest, DrawPicksByRunningSum) {
    struct Case {
        const char* name;
        unsigned (*draw)(unsigned);
        std::vector<std::string> order;
    };
    // With a, b, z, c of weights 1, 2, 0, 3 and z taken to the front, the running sums are z0 a1
    // b3 c6. A draw of 0 picks z, then a, then b, then c. A draw equal to the bound picks c (6 ≥
    // 6), then b from sum 3, then a from sum 1, then z, so the draw range includes the sum itself.
    const Case cases[] = {
        {"always 0: weight 0 first, then the first of the rest",
         [](unsigned) { return 0u; },
         {"z", "a", "b", "c"}},
        {"always the sum: the last each time",
         [](unsigned bound) { return bound; },
         {"c", "b", "a", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<srv_target> targets = {Target("a", 1, 1), Target("b", 1, 2), Target("z", 1, 0),
                                           Target("c", 1, 3)};
        srv_order(targets.data(), int(targets.size()), c.draw);
        std::vector<std::string> hosts;
        for (const auto& t : targets)
            hosts.push_back(t.host);
        EXPECT_EQ(hosts, c.order);
    }
    // Null targets with a count of 3 must return without touching memory.
    srv_order(nullptr, 3, nullptr); // tolerated
}

/* answer messages built by hand */

class Message {
  public:
    // A response header: id 1, the rcode, one question, `answers` as given.
    Message(int rcode, int answers) {
        Put16(1);
        // 0x8180 sets the DNS response, recursion-desired and recursion-available bits, and the
        // rcode fills the low four bits.
        Put16(0x8180 | rcode);
        // One question and the given answer count, with no authority or additional records.
        Put16(1);
        Put16(answers);
        Put16(0);
        Put16(0);
        // The offset of the question's name (12, right after the header), which Srv and the
        // compression cases point back to.
        question_ = int(bytes.size());
        Name(kName);
        Put16(33); // SRV
        Put16(1);  // IN
    }
    void Put16(int v) {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v));
    }
    // Each dotted label is written as its length byte followed by its bytes, and a final 0 closes
    // the name; "a.b" becomes 1 'a' 1 'b' 0, and an empty string becomes just 0, the root name.
    void Name(const std::string& dotted) {
        size_t at = 0;
        while (at < dotted.size()) {
            size_t dot = dotted.find('.', at);
            if (dot == std::string::npos)
                dot = dotted.size();
            bytes.push_back(uint8_t(dot - at));
            bytes.insert(bytes.end(), dotted.begin() + long(at), dotted.begin() + long(dot));
            at = dot + 1;
        }
        bytes.push_back(0);
    }
    // An SRV record of the question's name (by a pointer to it); `target`
    // holds the wire bytes of the target name; rdlength as given, or right.
    void Srv(int priority, int weight, int port, const std::vector<uint8_t>& target,
             int rdlength = -1, int type = 33) {
        // 0xc000 plus the question's offset makes a compression pointer, so the record's owner is
        // the question's name.
        Put16(0xc000 | question_);
        Put16(type);
        Put16(1);
        // The TTL is 32 bits, written as the halves 0 and 60.
        Put16(0);
        Put16(60);
        // The right rdlength is 6 bytes of priority, weight and port plus the target's wire bytes;
        // a given value lets a case lie about it.
        Put16(rdlength >= 0 ? rdlength : int(6 + target.size()));
        Put16(priority);
        Put16(weight);
        Put16(port);
        bytes.insert(bytes.end(), target.begin(), target.end());
    }
    // Wire uses the private header-less constructor, so the bytes it returns are only the encoded
    // name.
    static std::vector<uint8_t> Wire(const std::string& dotted) {
        Message scratch;
        scratch.Name(dotted);
        return scratch.bytes;
    }
    int Size() const { return int(bytes.size()); }
    int question_ = 0;
    std::vector<uint8_t> bytes;
    static constexpr const char* kName = "_xmpp-client._tcp.example.test";

  private:
    Message() = default;
};

// A length of -1 passes the whole message; anything else cuts the message there.
int Parse(const Message& m, srv_answer* out, int length = -1) {
    return srv_parse(m.bytes.data(), length >= 0 ? length : m.Size(), Message::kName, out);
}

TEST(SrvParseTest, HostileAnswersAreReadWithinTheirBounds) {
    struct Case {
        const char* name;
        Message message;
        int length; // -1: the whole message
        int status;
        std::vector<std::string> hosts;
    };
    auto make = [](int rcode, int count, auto fill) {
        Message m(rcode, count);
        fill(m);
        return m;
    };
    const std::vector<uint8_t> good = Message::Wire("xmpp.example.test");
    std::vector<Case> cases;
    cases.push_back({"one record",
                     make(0, 1, [&](Message& m) { m.Srv(0, 0, 5222, good); }),
                     -1,
                     SRV_FOUND,
                     {"xmpp.example.test"}});
    // The question's name starts with "_xmpp-client" (1+12 bytes) and "_tcp" (1+4 bytes), so
    // question_ + 18 points at "example", and the target reads as xmpp.example.test.
    cases.push_back(
        {"target compressed to the question's domain",
         make(0, 1,
              [&](Message& m) {
                  // "xmpp" then a pointer to "example.test" in the question
                  m.Srv(0, 0, 5222, {4, 'x', 'm', 'p', 'p', 0xc0, uint8_t(m.question_ + 18)});
              }),
         -1,
         SRV_FOUND,
         {"xmpp.example.test"}});
    // Only one of the 500 announced records exists; the answer must fail, not report the one
    // record as found.
    cases.push_back({"count says more than there is",
                     make(0, 500, [&](Message& m) { m.Srv(0, 0, 5222, good); }),
                     -1,
                     SRV_FAILED,
                     {}});
    // 12 header bytes plus 36 for the question (a 32-byte name, type and class) plus 20 leaves the
    // record's 12 fixed bytes, its 6 SRV bytes and 2 bytes of the target, so the message ends
    // inside the name.
    cases.push_back({"record cut by the message's end",
                     make(0, 1, [&](Message& m) { m.Srv(0, 0, 5222, good); }),
                     12 + 36 + 20,
                     SRV_FAILED,
                     {}});
    // Six bytes do not even hold the 12-byte header.
    cases.push_back({"header only", make(0, 3, [](Message&) {}), 6, SRV_FAILED, {}});
    cases.push_back({"rdlength past the end",
                     make(0, 1, [&](Message& m) { m.Srv(0, 0, 5222, good, 400); }),
                     -1,
                     SRV_FAILED,
                     {}});
    // An rdlength of 6 leaves no room for a target name; the record is skipped, so this is "no
    // records" rather than a failure.
    cases.push_back({"rdlength too short for an SRV",
                     make(0, 1, [&](Message& m) { m.Srv(0, 0, 5222, {}); }),
                     -1,
                     SRV_NO_RECORDS,
                     {}});
    // The first record's rdlength is 9 while its label claims 4 more bytes; it must be dropped
    // without reading into the next record, and the next one still counts.
    cases.push_back({"target longer than its rdlength",
                     make(0, 2,
                          [&](Message& m) {
                              // a label of 4 bytes with 2 inside the record
                              m.Srv(0, 0, 5222, {4, 'a', 'b'});
                              m.Srv(0, 0, 5222, Message::Wire("next.example.test"));
                          }),
                     -1,
                     SRV_FOUND,
                     {"next.example.test"}});
    cases.push_back({"pointer loop in the target",
                     make(0, 1,
                          [&](Message& m) {
                              // Before Srv, Size is the end of the question; the record's 12 fixed
                              // bytes and 6 SRV bytes follow, so the pointer points at itself.
                              const int at = m.Size() + 12 + 6; // the target's own offset
                              m.Srv(0, 0, 5222, {uint8_t(0xc0 | (at >> 8)), uint8_t(at)});
                          }),
                     -1,
                     SRV_NO_RECORDS,
                     {}});
    cases.push_back({"target with bytes no host name has",
                     make(0, 2,
                          [&](Message& m) {
                              // A space and '<' cannot appear in a host name, so this target is
                              // dropped while the good record after it is kept.
                              m.Srv(0, 0, 5222, {3, 'a', ' ', '<', 0});
                              m.Srv(0, 0, 5222, good);
                          }),
                     -1,
                     SRV_FOUND,
                     {"xmpp.example.test"}});
    // Type 1 instead of 33: a record of another type in the answer section is not an SRV target.
    cases.push_back({"a record of another type",
                     make(0, 1, [&](Message& m) { m.Srv(0, 0, 5222, good, -1, 1); }),
                     -1,
                     SRV_NO_RECORDS,
                     {}});
    cases.push_back({"'.' beside a real target",
                     make(0, 2,
                          [&](Message& m) {
                              // A root target next to a real one is just skipped; only when the
                              // answer holds nothing but '.' does it mean "not offered".
                              m.Srv(0, 0, 0, {0});
                              m.Srv(0, 0, 5222, good);
                          }),
                     -1,
                     SRV_FOUND,
                     {"xmpp.example.test"}});
    cases.push_back({"'.' alone",
                     make(0, 1, [&](Message& m) { m.Srv(0, 0, 0, {0}); }),
                     -1,
                     SRV_NOT_OFFERED,
                     {}});
    // Rcode 3 (no such name) reads as "no records", while rcode 2 (server failure) must stay a
    // failure.
    cases.push_back({"no such name", make(3, 0, [](Message&) {}), -1, SRV_NO_RECORDS, {}});
    cases.push_back({"server failure", make(2, 0, [](Message&) {}), -1, SRV_FAILED, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        srv_answer answer;
        EXPECT_EQ(Parse(c.message, &answer, c.length), c.status);
        EXPECT_EQ(Hosts(answer), c.hosts);
    }
}

TEST(SrvParseTest, ManyRecordsAreCutAtTheLimit) {
    // Priorities rise with i, so after the sort the i-th kept target is h<i>; finding h31 in the
    // last slot shows the limit keeps the records from the front of the message.
    Message m(0, 200);
    for (int i = 0; i < 200; ++i)
        m.Srv(i, 1, 5222, Message::Wire("h" + std::to_string(i) + ".example.test"));
    srv_answer answer;
    EXPECT_EQ(Parse(m, &answer), SRV_FOUND);
    EXPECT_EQ(answer.count, SRV_MAX_TARGETS);
    EXPECT_STREQ(answer.targets[SRV_MAX_TARGETS - 1].host, "h31.example.test");
    // A null message or a null answer must fail instead of being dereferenced.
    EXPECT_EQ(srv_parse(nullptr, 10, Message::kName, &answer), SRV_FAILED);
    EXPECT_EQ(srv_parse(m.bytes.data(), m.Size(), Message::kName, nullptr), SRV_FAILED);
}

// Random damage to a valid answer never leaves a record outside the limits
// (the sanitizer build also catches a read past the message).
TEST(SrvParseTest, DamagedMessagesKeepTheLimits) {
    Message base(0, 3);
    base.Srv(0, 1, 5222, Message::Wire("a.example.test"));
    // The middle record's target is compressed onto the question's "example.test", so damage can
    // also hit a pointer.
    base.Srv(1, 2, 5223, {1, 'b', 0xc0, uint8_t(base.question_ + 18)});
    base.Srv(2, 3, 5224, Message::Wire("c.example.test"));
    // A fixed seed repeats the same damage in every run, so a failing round can be reproduced.
    std::mt19937 random(27);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes = base.bytes;
        // One to six bytes are overwritten in each round.
        const int damage = 1 + int(random() % 6);
        for (int d = 0; d < damage; ++d)
            bytes[random() % bytes.size()] = uint8_t(random());
        // The length runs from 0 up to the full size, so cuts fall anywhere, including inside the
        // header.
        const int length = int(random() % (bytes.size() + 1));
        srv_answer answer;
        const int status = srv_parse(bytes.data(), length, Message::kName, &answer);
        ASSERT_GE(status, SRV_FOUND);
        ASSERT_LE(status, SRV_FAILED);
        ASSERT_LE(answer.count, SRV_MAX_TARGETS);
        for (int i = 0; i < answer.count; ++i) {
            // Every kept host must be non-empty and shorter than SRV_NAME_MAX, which leaves room
            // for its NUL; ports must fit in 16 bits.
            const size_t n = strnlen(answer.targets[i].host, SRV_NAME_MAX);
            ASSERT_GT(n, 0u);
            ASSERT_LT(n, size_t(SRV_NAME_MAX));
            ASSERT_LE(answer.targets[i].port, 65535);
        }
    }
}

} // namespace
