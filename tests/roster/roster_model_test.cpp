// The roster model's rules: how names compare, which group an entry lands
// in, what presence changes, and what the tree is told.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "roster/MJabberRoster.h"
#include "roster/MRosterUpdateQueue.h"
#include "roster/roster_names.h"

namespace {

// Group names in the order GetGroups returns them.
std::vector<std::string> group_names(const MJabberRoster& r) {
    std::vector<std::string> out;
    for (const MRosterGroup& g : r.GetGroups())
        out.push_back(g.name);
    return out;
}

// The returned pointer points into the given vector, so callers keep a local copy of GetGroups
// alive or use the pointer in the same expression.
const MRosterGroup* group_named(const std::vector<MRosterGroup>& groups, const std::string& name) {
    for (const MRosterGroup& g : groups)
        if (g.name == name)
            return &g;
    return nullptr;
}

// A model with the default groups whose tree changes are recorded.
class RosterModel : public ::testing::Test {
  protected:
    // SetView comes first so the default groups queue their ops. Take then clears them, so each
    // test sees only its own changes. tree is declared before roster, so it is destroyed after the
    // roster that points at it.
    void SetUp() override {
        roster.SetView(&tree);
        roster.AddDefaultGroups();
        tree.Take();
    }
    MRosterUpdateQueue tree;
    MJabberRoster roster;
};

// Only A–Z fold to lowercase. Pairs that differ by the same 0x20 bit but are not letters stay
// unequal, and so do the two-byte forms of É and é.
TEST(RosterNames, OnlyAtoZFoldForCaseInsensitiveEquality) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Alice@Example.ORG", "alice@example.org", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"[", "{", false},               // 0x5B and 0x7B differ by the case bit but are no letters
        {"@", "`", false},               // the same for 0x40 and 0x60
        {"\xC3\x89", "\xC3\xA9", false}, // É and é: only A to Z fold
        {"Zz", "zZ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roster_equal_nocase(std::string_view(c.a), std::string_view(c.b)), c.equal)
            << c.a << " / " << c.b;
}

// Uses its own roster, because the fixture already took the default group ops. The three groups
// are asked for in creation order, each with a Sorted position.
TEST_F(RosterModel, DefaultGroupsInOrderAndEachShownOnce) {
    MJabberRoster fresh;
    MRosterUpdateQueue view;
    fresh.SetView(&view);
    fresh.AddDefaultGroups();
    EXPECT_EQ(group_names(fresh),
              (std::vector<std::string>{"Active Chats", "Contacts", "Services"}));
    const std::vector<MRosterTreeOp> ops = view.Take();
    ASSERT_EQ(ops.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ops[i].kind, MRosterTreeOp::EnsureGroup);
        EXPECT_EQ(ops[i].position, GroupPosition::Sorted);
    }
    EXPECT_EQ(ops[2].group, "Services");
}

// AddGroup returns false for a name that already exists byte for byte, the default ones included.
// It still queues EnsureGroup, so four calls make four ops. AddContact to a group that does not
// exist returns false and adds nothing, yet still queues an AddContact.
TEST_F(RosterModel, GroupNamesAreByteExact) {
    EXPECT_TRUE(roster.AddGroup("Friends"));
    EXPECT_FALSE(roster.AddGroup("Friends"));
    EXPECT_TRUE(roster.AddGroup("friends"));
    EXPECT_FALSE(roster.AddGroup("Contacts"));
    EXPECT_EQ(group_names(roster), (std::vector<std::string>{"Active Chats", "Contacts", "Services",
                                                             "Friends", "friends"}));
    // The tree is asked for the group item every time, existing or not.
    EXPECT_EQ(tree.Take().size(), 4u);

    // Adding names the group exactly: "FRIENDS" is no group of the roster.
    EXPECT_FALSE(roster.AddContact("FRIENDS", "Bob", "bob@example.org"));
    EXPECT_TRUE(roster.FindEntry("bob@example.org", "").jid.empty());
    const std::vector<MRosterTreeOp> ops = tree.Take();
    ASSERT_EQ(ops.size(), 1u) << "the tree is still asked";
    EXPECT_EQ(ops[0].kind, MRosterTreeOp::AddContact);
    EXPECT_EQ(ops[0].group, "FRIENDS");
}

// Within a group, entries are unique by JID ignoring case. AddContact returns true for a duplicate
// but keeps the first spelling and nickname. FindEntry and GroupsHolding go through groups in
// creation order, so Contacts comes before Friends.
TEST_F(RosterModel, OneEntryPerJidIgnoringCaseAndTheFirstNicknameStays) {
    roster.AddGroup("Friends");
    EXPECT_TRUE(roster.AddContact("Friends", "Bob", "Bob@Example.org"));
    EXPECT_TRUE(roster.AddContact("Friends", "Robert", "bob@example.ORG"));
    EXPECT_TRUE(roster.AddContact("Friends", "Bob", "Bob@Example.org"));
    const auto groups = roster.GetGroups();
    const MRosterGroup* friends = group_named(groups, "Friends");
    ASSERT_NE(friends, nullptr);
    ASSERT_EQ(friends->entries.size(), 1u);
    EXPECT_EQ(friends->entries[0].jid, "Bob@Example.org");
    EXPECT_EQ(friends->entries[0].nickname, "Bob");
    // The same contact in another group is another entry.
    EXPECT_TRUE(roster.AddContact("Contacts", "Bob", "bob@example.org"));
    std::string group;
    EXPECT_EQ(roster.FindEntry("BOB@EXAMPLE.ORG", "", &group).nickname, "Bob");
    EXPECT_EQ(group, "Contacts") << "groups are searched in order of creation";
    EXPECT_EQ(roster.GroupsHolding("BOB@example.ORG"),
              (std::vector<std::string>{"Contacts", "Friends"}));
    EXPECT_TRUE(roster.GroupsHolding("bob@example.net").empty());
}

// The group name "FRIENDS" finds "Friends" ignoring case. RemoveContact returns true whenever the
// group is found, even when it does not hold the JID, and it queues a RemoveContact either way:
// Bob's removal and nobody's make the 2 ops.
TEST_F(RosterModel, RemoveMatchesGroupAndJidIgnoringCase) {
    roster.AddGroup("Friends");
    roster.AddContact("Friends", "Bob", "bob@example.org");
    roster.AddContact("Friends", "Carol", "carol@example.org");
    tree.Take();

    EXPECT_TRUE(roster.RemoveContact("FRIENDS", "BOB@example.org"));
    const auto groups = roster.GetGroups();
    const MRosterGroup* friends = group_named(groups, "Friends");
    ASSERT_NE(friends, nullptr);
    ASSERT_EQ(friends->entries.size(), 1u);
    EXPECT_EQ(friends->entries[0].jid, "carol@example.org");
    EXPECT_TRUE(roster.FindEntry("bob@example.org", "").jid.empty());
    EXPECT_EQ(roster.FindEntry("carol@example.org", "").nickname, "Carol");

    // A JID the group does not hold: the window is still asked, nothing else changes.
    EXPECT_TRUE(roster.RemoveContact("Friends", "nobody@example.org"));
    EXPECT_EQ(group_named(roster.GetGroups(), "Friends")->entries.size(), 1u);
    const std::vector<MRosterTreeOp> ops = tree.Take();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1].kind, MRosterTreeOp::RemoveContact);
    EXPECT_EQ(ops[1].jid, "nobody@example.org");
    // The group stays when its last contact goes.
    roster.RemoveContact("Friends", "carol@example.org");
    EXPECT_NE(group_named(roster.GetGroups(), "Friends"), nullptr);

    // A roster with no groups has no group to remove from, so this returns false.
    MJabberRoster empty;
    EXPECT_FALSE(empty.RemoveContact("Contacts", "bob@example.org"));
}

// The group with the exact name is chosen first. Removing Bob from "friends" queues nothing
// because "Friends" still shows him. "FRIENDS" matches no group exactly, so the first
// case-insensitive match, "Friends", loses Bob, and now the op is queued.
TEST_F(RosterModel, RemovePrefersTheGroupOfExactlyThatName) {
    roster.AddGroup("Friends");
    roster.AddGroup("friends");
    roster.AddContact("Friends", "Bob", "bob@example.org");
    roster.AddContact("friends", "Bob", "bob@example.org");
    tree.Take();
    auto held = [&](const char* name) {
        const auto groups = roster.GetGroups();
        return group_named(groups, name)->entries.size();
    };
    roster.RemoveContact("friends", "bob@example.org");
    EXPECT_EQ(held("Friends"), 1u);
    EXPECT_EQ(held("friends"), 0u);
    // The tree shows both groups as one item, which still holds Bob.
    EXPECT_EQ(tree.Pending(), 0u);
    roster.RemoveContact("FRIENDS", "bob@example.org"); // no exact match: the first
    EXPECT_EQ(held("Friends"), 0u);
    const std::vector<MRosterTreeOp> ops = tree.Take();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, MRosterTreeOp::RemoveContact);
}

// The last AddEntry argument is the entry's resource. An entry with an empty resource matches any
// resource asked for. Otherwise the resource must match ignoring case: "Work" matches "work", and
// "home" matches "HOME" but not "work". When nothing is found the result has an empty JID and an
// empty nickname.
TEST_F(RosterModel, FindEntryResourceRules) {
    roster.AddEntry("Contacts", "Plain", "plain@example.org", "", "");
    roster.AddEntry("Contacts", "Worker", "worker@example.org", "", "Work");
    roster.AddEntry("Contacts", "Homer", "homer@example.org", "", "home");
    const struct {
        const char* jid;
        const char* resource;
        const char* nickname; // "" when not found
    } cases[] = {
        {"plain@example.org", "", "Plain"},
        {"plain@example.org", "work", "Plain"},
        {"worker@example.org", "", "Worker"},
        {"worker@example.org", "work", "Worker"},
        {"homer@example.org", "", "Homer"},
        {"homer@example.org", "work", ""},
        {"homer@example.org", "HOME", "Homer"},
        {"nobody@example.org", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const MRosterEntry e = roster.FindEntry(c.jid, c.resource);
        EXPECT_EQ(e.nickname, c.nickname) << c.jid << "/" << c.resource;
        EXPECT_EQ(e.jid.empty(), std::string(c.nickname).empty());
    }
}

// The service comes from the agent whose JID equals the contact's domain, ignoring case
// ("ICQ.example.org" matches "icq.EXAMPLE.org").
TEST_F(RosterModel, ServiceTypeComesFromTheAgentOfTheDomain) {
    roster.SetAgents({MJabberAgent("aim.example.org", "AIM Transport", "", "aim"),
                      MJabberAgent("ICQ.example.org", "ICQ Transport", "", "icq")});
    const struct {
        const char* jid;
        const char* service;
    } cases[] = {
        {"screenname@aim.example.org", "aim"},
        {"12345@icq.EXAMPLE.org", "icq"},
        {"bob@example.org", ""},
        {"aim.example.org", "aim"},  // a JID without "@" is its own domain
        {"x@y@aim.example.org", ""}, // the domain starts after the first "@"
    };
    for (const auto& c : cases) {
        roster.AddContact("Contacts", "Someone", c.jid);
        EXPECT_EQ(roster.FindEntry(c.jid, "").service, c.service) << c.jid;
    }
}

// One presence after another, each as the session hands it over; every
// row starts from the roster the rows before it left.
TEST_F(RosterModel, ApplyPresenceDecidesAndRecordsInOneCall) {
    // A presence from an agent's domain, with or without a resource, reports service and updates
    // the "AIM Transport" entry under Services. The nameless agent has no service entry, so
    // nothing is shown. Bob's rows show wasOnline as the state before each call. A second resource
    // ("work") leaves the recorded resource, status and show alone, but the tree still gets the
    // new presence. "HOME" then matches "home", sets Bob offline and records that spelling. A bare
    // JID presence records an empty resource.
    roster.SetAgents({MJabberAgent("aim.example.org", "AIM Transport", "", "aim"),
                      MJabberAgent("nameless.example.org", "", "", "msn")});
    roster.AddService("AIM Transport", "aim");
    roster.AddGroup("Friends");
    roster.AddContact("Friends", "Bob", "Bob@Example.org");
    roster.AddEntry("Contacts", "", "silent@example.org", "", "");
    tree.Take();

    using enum PresenceShow;
    const struct {
        const char* from;
        const char* status;
        bool available;
        const char* show; // the presence's "show"
        // what the roster answers
        bool service, contact, wasOnline;
        // Bob's entry afterwards
        int online;
        const char* resource;
        const char* kept; // status
        PresenceShow there;
        // the tree change, if any ("" for none)
        const char* shownIn;
        const char* shownResource;
    } steps[] = {
        {"aim.example.org", "", true, "", true, false, false, 0, "", "", Normal, "Services", ""},
        {"AIM.example.org/registered", "", false, "", true, false, false, 0, "", "", Normal,
         "Services", ""},
        {"nameless.example.org", "", true, "", true, false, false, 0, "", "", Normal, "", ""},
        {"stranger@example.org/x", "hi", true, "", false, false, false, 0, "", "", Normal, "", ""},
        {"silent@example.org/x", "", true, "", false, false, false, 0, "", "", Normal, "", ""},
        {"bob@example.org/home", "Out to lunch", true, "away", false, true, false, 1, "home",
         "Out to lunch", Away, "Friends", "home"},
        // The status follows the latest presence, also when it has none.
        {"BOB@example.org/home", "", true, "", false, true, true, 1, "home", "", Normal, "Friends",
         "home"},
        {"bob@example.org/home", "meeting", true, "dnd", false, true, true, 1, "home", "meeting",
         Busy, "Friends", "home"},
        {"bob@example.org/home", "", true, "xa", false, true, true, 1, "home", "", Away, "Friends",
         "home"},
        // A second resource does not replace the one recorded; the tree is still told.
        {"bob@example.org/work", "at work", true, "chat", false, true, false, 1, "home", "", Away,
         "Friends", "work"},
        {"bob@example.org/HOME", "gone", false, "away", false, true, true, 0, "HOME", "gone",
         Normal, "Friends", "HOME"},
        {"bob@example.org", "", true, "", false, true, false, 1, "", "", Normal, "Friends", ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.from) + " " + s.status + " " + s.show);
        const MPresenceOutcome got =
            roster.ApplyPresence(s.from, s.status, s.available, presence_show_from(s.show));
        EXPECT_EQ(got.service, s.service);
        EXPECT_EQ(got.contact, s.contact);
        EXPECT_EQ(got.wasOnline, s.wasOnline);
        EXPECT_EQ(got.nickname, s.contact ? "Bob" : "");
        EXPECT_EQ(got.jid, s.contact ? "Bob@Example.org" : "") << "as the roster holds it";

        const MRosterEntry bob = roster.FindEntry("bob@example.org", "");
        EXPECT_EQ(bob.online, s.online);
        EXPECT_EQ(bob.resource, s.resource);
        EXPECT_EQ(bob.status, s.kept);
        EXPECT_EQ(bob.show, s.there);
        EXPECT_EQ(bob.detail, "");
        EXPECT_EQ(roster.IsOnline("bob@example.org", ""), s.online);

        const std::vector<MRosterTreeOp> ops = tree.Take();
        if (std::string_view(s.shownIn).empty()) {
            EXPECT_TRUE(ops.empty());
            continue;
        }
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].kind, MRosterTreeOp::UpdateContacts);
        EXPECT_EQ(ops[0].group, s.shownIn);
        EXPECT_EQ(ops[0].resource, s.shownResource);
        // The tree op carries the presence's own status, even in the "work" row where the entry
        // keeps the older one.
        EXPECT_EQ(ops[0].status, s.status);
        EXPECT_EQ(ops[0].online, s.available ? 1 : 0);
        // For contacts, an unavailable presence is shown with show Normal, whatever show it
        // carried.
        if (s.contact)
            EXPECT_EQ(ops[0].show, s.available ? presence_show_from(s.show) : Normal);
    }
    EXPECT_TRUE(roster.FindEntry("stranger@example.org", "").jid.empty());
    EXPECT_EQ(roster.FindEntry("AIM Transport", "").online, 0) << "services are only shown";
}

// AddService adds an entry to Services whose JID and nickname are the name, and whose service and
// resource are the type; FindEntry finds it ignoring case. Only the agent that has a matching
// service entry makes a tree op. A roster without the default groups has no Services group, so
// AddService returns false.
TEST_F(RosterModel, ServicesAndTheirPresence) {
    roster.SetAgents({MJabberAgent("aim.example.org", "AIM Transport", "AOL", "aim"),
                      MJabberAgent("nameless.example.org", "", "", "msn")});
    EXPECT_TRUE(roster.AddService("AIM Transport", "aim"));
    const MRosterEntry e = roster.FindEntry("aim transport", "");
    EXPECT_EQ(e.jid, "AIM Transport");
    EXPECT_EQ(e.nickname, "AIM Transport");
    EXPECT_EQ(e.service, "aim");
    EXPECT_EQ(e.resource, "aim");
    tree.Take();

    roster.ApplyPresence("AIM.example.org", "", true);
    roster.ApplyPresence("nameless.example.org", "", true);
    roster.ApplyPresence("unknown.example.org", "", true);
    const std::vector<MRosterTreeOp> ops = tree.Take();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].group, "Services");
    EXPECT_EQ(ops[0].jid, "AIM Transport");
    EXPECT_EQ(ops[0].service, "aim");
    EXPECT_EQ(ops[0].online, 1);
    EXPECT_EQ(roster.FindEntry("AIM Transport", "").online, 0) << "the model is not changed";

    MJabberRoster noServices;
    EXPECT_FALSE(noServices.AddService("AIM Transport", "aim"));
}

// SetAgents copies the list, so clearing the caller's vector changes nothing. Lookups by service,
// name and JID ignore case and return the first match by value. A miss returns an agent with every
// field empty, and SetAgents({}) removes them all.
TEST_F(RosterModel, AgentLookupsIgnoreCaseAndAnswerCopies) {
    std::vector<MJabberAgent> agents{MJabberAgent("aim.example.org", "AIM", "d1", "aim"),
                                     MJabberAgent("aim2.example.org", "AIM 2", "d2", "aim")};
    roster.SetAgents(agents);
    agents.clear(); // the caller keeps its own list
    EXPECT_EQ(roster.GetAgents().size(), 2u);
    EXPECT_EQ(roster.FindAgentByService("AIM").jid, "aim.example.org") << "the first match";
    EXPECT_EQ(roster.FindAgentByName("aim 2").description, "d2");
    EXPECT_EQ(roster.FindAgentByJid("AIM2.EXAMPLE.ORG").name, "AIM 2");
    const MJabberAgent none = roster.FindAgentByJid("icq.example.org");
    EXPECT_TRUE(none.jid.empty() && none.name.empty() && none.description.empty() &&
                none.service.empty());
    roster.SetAgents({});
    EXPECT_TRUE(roster.FindAgentByService("aim").jid.empty());
}

TEST_F(RosterModel, ClearEmptiesTheGroupsButKeepsTheAgents) {
    roster.SetAgents({MJabberAgent("aim.example.org", "AIM", "", "aim")});
    roster.AddGroup("Friends");
    roster.AddContact("Friends", "Bob", "bob@aim.example.org");
    roster.ApplyPresence("bob@aim.example.org/r", "", true);
    tree.Take();
    // Clear removes Friends and every entry, Bob's online state included. The three default groups
    // and the agents remain.
    roster.Clear();
    EXPECT_TRUE(roster.FindEntry("bob@aim.example.org", "").jid.empty());
    EXPECT_EQ(roster.IsOnline("bob@aim.example.org", ""), 0);
    EXPECT_EQ(group_names(roster),
              (std::vector<std::string>{"Active Chats", "Contacts", "Services"}));
    for (const MRosterGroup& g : roster.GetGroups())
        EXPECT_TRUE(g.entries.empty());
    EXPECT_EQ(roster.FindAgentByService("aim").name, "AIM");
    // The tree is touched only through the default groups.
    for (const MRosterTreeOp& op : tree.Take())
        EXPECT_EQ(op.kind, MRosterTreeOp::EnsureGroup);
    // And filling again works with fresh indexes.
    roster.AddGroup("Friends");
    roster.AddContact("Friends", "Bob", "bob@aim.example.org");
    // Finding "aim" again after Clear shows that the agent lookup still works on a fresh entry.
    EXPECT_EQ(roster.FindEntry("bob@aim.example.org", "").service, "aim");
}

// Characters, not bytes: a cut never splits one.
std::string repeated(std::string_view piece, size_t times) {
    // Repeats a multi-byte character so the cut can be checked against character boundaries.
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Every stored text is cut to 255 characters. The group name becomes 255 'n'. The JID's first 255
// bytes are all 'j', so its domain is cut away. 400 "é" (2 bytes each) become 255 of them, 510
// bytes. The 9000 "€" status keeps 255 (765 bytes). AddContact gets the full 5000-byte name and
// still finds the group, so the name is cut before it is matched.
TEST_F(RosterModel, LongTextIsCutAt255Characters) {
    const std::string longName(5000, 'n');
    const std::string longJid = std::string(3000, 'j') + "@example.org";
    roster.AddGroup(longName);
    roster.AddContact(longName, repeated("\xC3\xA9", 400), longJid); // é
    roster.AddContact(longName, "Bob", "bob@example.org");
    roster.ApplyPresence("bob@example.org/" + std::string(9000, 'r'),
                         repeated("\xE2\x82\xAC", 9000),
                         true); // €
    const auto groups = roster.GetGroups();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[3].name, std::string(255, 'n'));
    ASSERT_EQ(groups[3].entries.size(), 2u);
    const MRosterEntry& e = groups[3].entries[0];
    EXPECT_EQ(e.jid, std::string(255, 'j'));
    EXPECT_EQ(e.nickname, repeated("\xC3\xA9", 255));
    EXPECT_EQ(groups[3].entries[1].resource, std::string(255, 'r'));
    const std::vector<MRosterTreeOp> ops = tree.Take();
    ASSERT_FALSE(ops.empty());
    for (const MRosterTreeOp& op : ops) {
        EXPECT_EQ(op.group, std::string(255, 'n'));
        EXPECT_LE(op.nickname.size(), 2 * 255u);
        EXPECT_LE(op.jid.size(), 255u);
    }
    EXPECT_EQ(ops.back().kind, MRosterTreeOp::UpdateContacts);
    EXPECT_EQ(ops.back().status, repeated("\xE2\x82\xAC", 255));
}

// The wake callback returns whether the wake got through. A and B each wake because the one before
// returned false. C wakes and gets through, so D does not wake. After Take, E wakes again.
// SetWake(nullptr) drops the lambda before its captured locals go out of scope.
TEST_F(RosterModel, QueueWakesOncePerBatch) {
    int wakes = 0;
    bool windowThere = false;
    tree.SetWake([&] {
        ++wakes;
        return windowThere;
    });
    roster.AddGroup("A");
    roster.AddGroup("B");
    EXPECT_EQ(wakes, 2) << "a wake that could not be delivered is tried again";
    windowThere = true;
    roster.AddGroup("C");
    roster.AddGroup("D");
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(tree.Take().size(), 4u);
    roster.AddGroup("E");
    EXPECT_EQ(wakes, 4) << "the first change after a take wakes again";
    tree.Discard();
    EXPECT_EQ(tree.Pending(), 0u);
    tree.SetWake(nullptr);
}

// The reader thread changes the model while the user-interface thread reads
// it and takes the tree changes; every change arrives, in order, and no read
// sees a half-made entry.
TEST(RosterModelThreads, ReaderThreadWritesWhileAnotherReadsAndTakes) {
    MJabberRoster roster;
    MRosterUpdateQueue tree;
    std::atomic<int> wakes{0};
    tree.SetWake([&] {
        ++wakes;
        return true;
    });
    roster.SetView(&tree);
    roster.AddDefaultGroups();
    constexpr int kContacts = 400;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < kContacts; ++i) {
            const std::string group = "G" + std::to_string(i % 7);
            roster.AddGroup(group);
            roster.AddContact(group, "Nick", "c" + std::to_string(i) + "@x.org");
        }
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < kContacts; ++i) {
                const std::string jid = "c" + std::to_string(i) + "@x.org";
                roster.ApplyPresence(jid + "/r", "s" + std::to_string(round), round % 2 == 0);
            }
        for (int i = 0; i < kContacts; i += 2)
            roster.RemoveContact("G" + std::to_string(i % 7), "c" + std::to_string(i) + "@x.org");
        done = true;
    });
    size_t ops = 0, seen = 0;
    std::vector<MRosterTreeOp> all;
    // One more pass after the reader is done, so the reads see entries even
    // when the reader ran to its end before this thread was scheduled.
    for (bool last = false; !last;) {
        // done is read before the pass, so one full pass always runs after the reader has
        // finished.
        last = done;
        for (const MRosterGroup& g : roster.GetGroups())
            for (const MRosterEntry& e : g.entries)
                seen += e.jid.size() + e.detail.size();
        const MRosterEntry e = roster.FindEntry("c1@x.org", "r");
        // Each FindEntry copy is either not found or the whole JID, never a half-written entry.
        EXPECT_TRUE(e.jid.empty() || e.jid == "c1@x.org");
        for (MRosterTreeOp& op : tree.Take())
            all.push_back(std::move(op));
    }
    reader.join();
    for (MRosterTreeOp& op : tree.Take())
        all.push_back(std::move(op));
    ops = all.size();
    EXPECT_GT(seen, 0u);
    EXPECT_GE(wakes.load(), 1);
    // 3 default groups, a group and a contact per contact, 3 rounds of
    // presences, and a removal for every other contact.
    EXPECT_EQ(ops, size_t(3 + 2 * kContacts + 3 * kContacts + kContacts / 2));
    EXPECT_EQ(all.back().kind, MRosterTreeOp::RemoveContact);
    // The last status each contact was shown with is the last round's.
    std::map<std::string, std::string> lastStatus;
    for (const MRosterTreeOp& op : all)
        if (op.kind == MRosterTreeOp::UpdateContacts)
            lastStatus[op.jid] = op.status;
    // Odd contacts are never removed. Round 2 is an even round, so it made them available with
    // status "s2".
    for (int i = 1; i < kContacts; i += 2) {
        const std::string jid = "c" + std::to_string(i) + "@x.org";
        const MRosterEntry e = roster.FindEntry(jid, "");
        EXPECT_EQ(e.online, 1);
        EXPECT_EQ(lastStatus[jid], "s2") << jid;
    }
    EXPECT_TRUE(roster.FindEntry("c0@x.org", "").jid.empty());
    // Clears the wake so the queue no longer holds a callback that refers to the local wakes
    // counter.
    tree.SetWake(nullptr);
}

} // namespace
