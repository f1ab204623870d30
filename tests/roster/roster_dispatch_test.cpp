// Roster results and pushes as the server sends them, read by the real
// stream reader and applied to the model.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/stream_recorder.h"
#include "roster/MJabberRoster.h"
#include "roster/MRosterUpdateQueue.h"
#include "roster/roster_dispatch.h"

namespace {

// Feeds a server's bytes through a conn's stream reader and keeps each stanza.
class ReceivedStanzas {
  public:
    // keep must be set before feeding; otherwise on_packet drops each node as soon as it is
    // recorded. The stream header goes first so the later bytes are read as stanzas of that
    // stream. Stanzas kept here stay valid only while this object lives.
    explicit ReceivedStanzas(const std::string& stanzas) {
        rec.keep = true;
        rec.feed(stream_open);
        rec.feed(stanzas);
    }
    // Past the last kept stanza this returns null instead of reading out of range.
    stanza at(size_t i) const { return i < rec.kept.size() ? rec.kept[i] : nullptr; }
    size_t count() const { return rec.kept.size(); }

  private:
    StreamRecorder rec;
};

// One shown row: group, nickname and JID, compared as a whole.
struct Shown {
    std::string group, nickname, jid;
    bool operator==(const Shown&) const = default;
};

// Flattens the roster into rows: groups in GetGroups order, entries in each group's order.
std::vector<Shown> contents(const MJabberRoster& r) {
    std::vector<Shown> out;
    for (const MRosterGroup& g : r.GetGroups())
        for (const MRosterEntry& e : g.entries)
            out.push_back({g.name, e.nickname, e.jid});
    return out;
}

std::vector<std::string> group_names(const MJabberRoster& r) {
    std::vector<std::string> out;
    for (const MRosterGroup& g : r.GetGroups())
        out.push_back(g.name);
    return out;
}

// A roster result as a server sends it after login, one item of each kind.
const char* const kRosterResult =
    "<iq type='result' id='roster_1' to='user@example.org/Res'>"
    "<query xmlns='jabber:iq:roster'>"
    "<item jid='alice@example.org' name='Alice' subscription='both'/>"
    "<item jid='bob@example.org' name='Bob' subscription='both'><group>Friends</group></item>"
    "<item jid='carol@example.org' name='Carol' subscription='to'><group>Friends</group></item>"
    "<item jid='noname@example.org' subscription='both'/>"
    "<item jid='aim.example.org/registered' name='aim.example.org/registered' "
    "subscription='both'/>"
    "<item jid='BOB@Example.org' name='Bobby' subscription='both'><group>Friends</group></item>"
    "<item name='No JID' subscription='both'/>"
    "<item jid='' name='Empty JID' subscription='both'/>"
    "<item jid='dave@example.org' name='Dave' subscription='none'><group></group></item>"
    "<item jid='erin@example.org' name='Erin'><group>friends</group></item>"
    "<item jid='gw@aim.example.org' name='Gw' subscription='both'><group>Work</group></item>"
    "</query></iq>";

TEST(ApplyRosterItems, RosterResultFillsGroupsByTheItemRules) {
    ReceivedStanzas in(kRosterResult);
    ASSERT_EQ(in.count(), 1u);
    ASSERT_EQ(stanza_subtype(in.at(0)), STYPE_RESULT);
    ASSERT_EQ(stanza_namespace_kind(stanza_query(in.at(0))), NS_ROSTER);

    MJabberRoster roster;
    MRosterUpdateQueue tree;
    roster.SetView(&tree);
    roster.AddDefaultGroups();
    roster.SetAgents({MJabberAgent("aim.example.org", "AIM", "", "aim")});
    ApplyRosterItems(roster, in.at(0));

    EXPECT_EQ(group_names(roster), (std::vector<std::string>{"Active Chats", "Contacts", "Services",
                                                             "Friends", "friends", "Work"}));
    const std::vector<Shown> expected = {
        {"Contacts", "Alice", "alice@example.org"},
        {"Contacts", "noname", "noname@example.org"}, // shown under its user part
        {"Contacts", "Dave", "dave@example.org"},     // an empty group is no group
        {"Friends", "Bob", "bob@example.org"},        // "BOB@Example.org" is the same contact
        {"Friends", "Carol", "carol@example.org"},
        {"friends", "Erin", "erin@example.org"},
        {"Work", "Gw", "gw@aim.example.org"},
    };
    EXPECT_EQ(contents(roster), expected);
    EXPECT_EQ(roster.FindEntry("gw@aim.example.org", "").service, "aim");

    // Every applied item reached the tree: a group item and a contact item each.
    int groupsAsked = 0, contactsAsked = 0;
    for (const MRosterTreeOp& op : tree.Take()) {
        groupsAsked += op.kind == MRosterTreeOp::EnsureGroup;
        contactsAsked += op.kind == MRosterTreeOp::AddContact;
    }
    // The tree was not taken after AddDefaultGroups, so its 3 EnsureGroup ops are counted. Eight
    // items reach the model, each asking for its group and its contact: the seven shown plus the
    // "Bobby" duplicate. The three skipped items ask nothing.
    EXPECT_EQ(groupsAsked, 3 + 8);
    EXPECT_EQ(contactsAsked, 8);
}

// SetAgents is never called here, yet the "/registered" item is still left out, as in the first
// test.
TEST(ApplyRosterItems, PushesRemoveAddAndIgnoreUnknownGroups) {
    ReceivedStanzas result(kRosterResult);
    MJabberRoster roster;
    MRosterUpdateQueue tree;
    roster.SetView(&tree);
    roster.AddDefaultGroups();
    ApplyRosterItems(roster, result.at(0));
    // Discards the ops from the result, so the later Take sees only what the pushes queued.
    tree.Take();

    ReceivedStanzas pushes(
        // Carol removed from Friends; Alice (no group) removed from Contacts.
        "<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
        "<item jid='carol@example.org' name='Carol' subscription='remove'>"
        "<group>Friends</group></item>"
        "<item jid='ALICE@example.org' subscription='remove' name='Alice'/>"
        "</query></iq>"
        // A removal for a group the roster never had.
        "<iq type='set' id='push2'><query xmlns='jabber:iq:roster'>"
        "<item jid='bob@example.org' name='Bob' subscription='remove'>"
        "<group>Nowhere</group></item></query></iq>"
        // A new contact in a new group, and the new group's second push.
        "<iq type='set' id='push3'><query xmlns='jabber:iq:roster'>"
        "<item jid='frank@example.org' name='Frank' subscription='none'>"
        "<group>Family</group></item></query></iq>"
        "<iq type='set' id='push4'><query xmlns='jabber:iq:roster'>"
        "<item jid='frank@example.org' name='Frank' subscription='to'>"
        "<group>Family</group></item></query></iq>"
        // An iq of the roster namespace without a query carries no items.
        "<iq type='set' id='push5'/>");
    // Five iq stanzas in one feed come out as five kept stanzas, in the order sent.
    ASSERT_EQ(pushes.count(), 5u);
    for (size_t i = 0; i < pushes.count(); ++i)
        ApplyRosterItems(roster, pushes.at(i));

    // Carol leaves Friends. Alice, added with no group, leaves Contacts even though the push
    // spells her "ALICE". The "Nowhere" removal leaves Bob in Friends. Frank's second push adds no
    // second entry.
    const std::vector<Shown> expected = {
        {"Contacts", "noname", "noname@example.org"}, {"Contacts", "Dave", "dave@example.org"},
        {"Friends", "Bob", "bob@example.org"},        {"friends", "Erin", "erin@example.org"},
        {"Work", "Gw", "gw@aim.example.org"},         {"Family", "Frank", "frank@example.org"},
    };
    EXPECT_EQ(contents(roster), expected);
    const std::vector<std::string> groups = group_names(roster);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "Family"), 1);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "Nowhere"), 0);

    // The removal in the unknown group still asked the tree, for that group.
    bool askedNowhere = false;
    for (const MRosterTreeOp& op : tree.Take())
        askedNowhere |= op.kind == MRosterTreeOp::RemoveContact && op.group == "Nowhere";
    EXPECT_TRUE(askedNowhere);
}

TEST(ApplyRosterItems, ARemovalWithoutGroupLeavesEveryGroupThatHoldsTheContact) {
    ReceivedStanzas in("<iq type='result' id='r'><query xmlns='jabber:iq:roster'>"
                       "<item jid='bob@example.org' name='Bob'><group>Friends</group></item>"
                       "<item jid='Bob@Example.org' name='Bob'><group>Work</group></item>"
                       "<item jid='carol@example.org' name='Carol'><group>Work</group></item>"
                       "</query></iq>"
                       "<iq type='set' id='p'><query xmlns='jabber:iq:roster'>"
                       "<item jid='BOB@example.org' subscription='remove'/></query></iq>");
    ASSERT_EQ(in.count(), 2u);
    MJabberRoster roster;
    roster.AddDefaultGroups();
    ApplyRosterItems(roster, in.at(0));
    ApplyRosterItems(roster, in.at(1));
    EXPECT_EQ(contents(roster), (std::vector<Shown>{{"Work", "Carol", "carol@example.org"}}));
}

// An item names every group it is in: a push that moves a contact (another
// client regrouped it, or a nameless grant got its first group) takes it out
// of the groups it left; the open chats under "Active Chats" stay.
TEST(ApplyRosterItems, APushThatMovesAContactTakesItOutOfTheGroupsItLeft) {
    ReceivedStanzas in("<iq type='result' id='r'><query xmlns='jabber:iq:roster'>"
                       "<item jid='bob@example.org' subscription='from'/>"
                       "</query></iq>"
                       "<iq type='set' id='p'><query xmlns='jabber:iq:roster'>"
                       "<item jid='bob@example.org' name='Bob'><group>Friends</group>"
                       "<group>Work</group></item></query></iq>"
                       "<iq type='set' id='q'><query xmlns='jabber:iq:roster'>"
                       "<item jid='bob@example.org' name='Bob'><group>Work</group></item>"
                       "</query></iq>");
    ASSERT_EQ(in.count(), 3u);
    MJabberRoster roster;
    roster.AddDefaultGroups();
    ApplyRosterItems(roster, in.at(0));
    // With no name, no group and subscription 'from', Bob lands only in the default contacts
    // group.
    EXPECT_EQ(roster.GroupsHolding("bob@example.org"), std::vector<std::string>{kContactsGroup});
    roster.AddContact(kActiveChatsGroup, "bob@example.org/Phone", "bob@example.org");
    // The first push names Friends and Work, so Bob leaves Contacts and joins both. His "Active
    // Chats" entry, added by hand with the full JID as nickname, stays. The next push names only
    // Work, so he leaves Friends.
    ApplyRosterItems(roster, in.at(1));
    auto held = roster.GroupsHolding("bob@example.org");
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::string>{kActiveChatsGroup, "Friends", "Work"}));
    ApplyRosterItems(roster, in.at(2));
    held = roster.GroupsHolding("bob@example.org");
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::string>{kActiveChatsGroup, "Work"}));
}

// ApplyRosterItems also accepts the query element itself and finds the same 7 rows. Both null
// overloads leave the roster as it was.
TEST(ApplyRosterItems, TheQueryItselfAndANullStanzaWork) {
    ReceivedStanzas in(kRosterResult);
    MJabberRoster roster;
    roster.AddDefaultGroups();
    ApplyRosterItems(roster, stanza_query(in.at(0)));
    EXPECT_EQ(contents(roster).size(), 7u);
    ApplyRosterItems(roster, static_cast<stanza>(nullptr));
    ApplyRosterItems(roster, static_cast<roster_entry*>(nullptr));
    EXPECT_EQ(contents(roster).size(), 7u);
}

// Items as most programs write them: without a name, and in several groups.
TEST(ApplyRosterItems, NamelessItemsAndItemsInSeveralGroups) {
    // A nameless JID with "@" shows its user part ("zoe", with the resource dropped). JIDs without
    // a user part show the whole JID, as do "news.example.org" and "@example.org". The
    // "icq.example.org/registered" item is skipped even with no agents set. Ann's repeated Family
    // group yields one entry there.
    ReceivedStanzas in(
        "<iq type='result' id='r'><query xmlns='jabber:iq:roster'>"
        "<item jid='zoe@example.org/phone' subscription='both'/>"
        "<item jid='news.example.org' subscription='both'/>"
        "<item jid='icq.example.org/registered' subscription='both'/>"
        "<item jid='@example.org' subscription='both'/>"
        "<item jid='ann@example.org' name='Ann'>"
        "<group>Family</group><group>Work</group><group>Family</group></item>"
        "</query></iq>"
        // A removal names the groups it leaves.
        "<iq type='set' id='p'><query xmlns='jabber:iq:roster'>"
        "<item jid='ann@example.org' subscription='remove'><group>Work</group></item>"
        "</query></iq>");
    ASSERT_EQ(in.count(), 2u);
    MJabberRoster roster;
    roster.AddDefaultGroups();
    ApplyRosterItems(roster, in.at(0));
    EXPECT_EQ(contents(roster), (std::vector<Shown>{
                                    {"Contacts", "zoe", "zoe@example.org/phone"},
                                    {"Contacts", "news.example.org", "news.example.org"},
                                    {"Contacts", "@example.org", "@example.org"},
                                    {"Family", "Ann", "ann@example.org"},
                                    {"Work", "Ann", "ann@example.org"},
                                }));
    // A presence reaches the contact in each of its groups.
    roster.ApplyPresence("ann@example.org/pc", "busy", true, PresenceShow::Busy);
    for (const MRosterGroup& g : roster.GetGroups())
        for (const MRosterEntry& e : g.entries)
            if (e.jid == "ann@example.org") {
                SCOPED_TRACE(g.name);
                EXPECT_EQ(e.online, 1);
                EXPECT_EQ(e.status, "busy");
                EXPECT_EQ(e.show, PresenceShow::Busy);
            }
    // This removal names only Work, so Ann stays in Family.
    ApplyRosterItems(roster, in.at(1));
    EXPECT_EQ(roster.GroupsHolding("ann@example.org"), std::vector<std::string>{"Family"});
}

// "away" and "xa" both map to Away, and "dnd" maps to Busy. No show, "chat", and the upper-case
// "DND" all map to Normal, because the value is compared exactly. A null stanza also gives Normal.
TEST(PresenceShowOf, ReadsHowTheContactIsThere) {
    ReceivedStanzas in("<presence from='a@x/r'/>"
                       "<presence from='a@x/r'><show>away</show></presence>"
                       "<presence from='a@x/r'><show>xa</show></presence>"
                       "<presence from='a@x/r'><show>dnd</show><status>no</status></presence>"
                       "<presence from='a@x/r'><show>chat</show></presence>"
                       "<presence from='a@x/r'><show>DND</show></presence>");
    ASSERT_EQ(in.count(), 6u);
    const PresenceShow expected[] = {PresenceShow::Normal, PresenceShow::Away,
                                     PresenceShow::Away,   PresenceShow::Busy,
                                     PresenceShow::Normal, PresenceShow::Normal};
    for (size_t i = 0; i < in.count(); ++i)
        EXPECT_EQ(PresenceShowOf(in.at(i)), expected[i]) << i;
    EXPECT_EQ(PresenceShowOf(nullptr), PresenceShow::Normal);
}

} // namespace
