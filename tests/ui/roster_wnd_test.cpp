// The roster window driven by the model: groups, contact items, icons and
// texts, the only-online view, the user's commands, and a tree that stays
// consistent with the model under long sequences, bad input and a reader
// thread changing the model while the user-interface thread reads.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/ui_test_env.h"
#include "roster/roster_dispatch.h"
#include "roster/roster_names.h"
#include "roster/roster_stanzas.h"
#include "ui/MRosterWnd.h"
#include "ui/ProgramModule.h"

#include "pane_frame.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// One tree item as read back: its text, its normal image index and its handle. The image starts at
// -1.
struct ShownItem {
    std::u16string text;
    int image = -1;
    TreeItemHandle item = nullptr;
};

// Lists the children of `parent` in tree order. A null parent walks the top-level items from
// TVGN_ROOT, so children_of(tree, nullptr) gives the group items.
std::vector<ShownItem> children_of(WindowHandle tree, TreeItemHandle parent) {
    std::vector<ShownItem> out;
    for (TreeItemHandle c = tree_next(tree, parent, parent ? TVGN_CHILD : TVGN_ROOT); c;
         c = tree_next(tree, c, TVGN_NEXT)) {
        ShownItem s;
        s.text = tree_text(tree, c);
        tree_images(tree, c, &s.image, nullptr);
        s.item = c;
        out.push_back(s);
    }
    return out;
}

std::vector<std::u16string> texts(const std::vector<ShownItem>& items) {
    std::vector<std::u16string> out;
    for (const ShownItem& s : items)
        out.push_back(s.text);
    return out;
}

std::string narrow(const std::u16string& s) {
    return roster_narrow(s);
}

// A chat pane as far as the roster sees one: a window object with a name.
class FakeChat : public MWndHandler {
  public:
    FakeChat(MWndGroup* g, const char16_t* name)
        : MWndHandler(name, ProgramModule(), u"T_FAKECHAT", g, "", -1) {}
    void Create(MWndHandler* parent, int iconId, int menu) override {
        MWndHandler::Create(parent, iconId, menu);
        // A small child window of the frame, created without WS_VISIBLE; the roster only needs it
        // to exist under its name.
        hwnd = wnd_create(0, className.data(), windowName.data(), WS_CHILD, 0, 0, 10, 10,
                          parent ? parent->Hwnd() : nullptr, 0, instance);
    }
    intptr_t HandleMessage(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) override {
        // Counts MSG_BRINGTOFRONT before passing it on, so a test can see that the roster raised
        // an existing chat instead of opening a new one.
        if (m == MSG_BRINGTOFRONT)
            ++broughtToFront;
        return MWndHandler::HandleMessage(h, m, w, l);
    }
    int broughtToFront = 0;
};

class RosterWndTest : public ::testing::Test {
  protected:
    // Builds the frame, then the roster, and adds the three default groups only after the roster
    // exists. It installs commands that just record their calls, and settle makes the tree show
    // the default groups before each test starts.
    void SetUp() override {
        MWndGroup::ForgetAll();
        group = new MWndGroup;
        frame = new PaneFrame(group, u"T_ROSTERFRAME", 240, 320);
        frame->Create(nullptr, 0, 0);
        wnd = new MRosterWnd(&model, ProgramModule(), group, "", -1);
        wnd->Create(frame, 0, 222);
        ASSERT_NE(wnd->Tree(), nullptr);
        model.AddDefaultGroups();
        MRosterCommands commands;
        // Records the name asked for and returns no window, so the roster never gets a chat pane
        // from this callback.
        commands.openChatWindow = [this](const std::u16string& name) -> MWndHandler* {
            opened.push_back(name);
            return nullptr;
        };
        commands.removeContact = [this](const std::string& g, const std::string& jid,
                                        const std::string& nick) {
            removed.push_back(g + "|" + jid + "|" + nick);
        };
        wnd->SetCommands(commands);
        settle();
    }
    // Fake chats are closed and deleted first, then the roster, then the frame that parents them.
    // The registry is forgotten before the group is deleted.
    void TearDown() override {
        for (FakeChat* c : chats) {
            c->Close();
            delete c;
        }
        wnd->Close();
        frame->Close();
        delete wnd;
        delete frame;
        MWndGroup::ForgetAll();
        delete group;
    }

    // Lets the message loop carry the model's changes to the tree, as it
    // does between two user actions.
    void settle() {
        // Waits until the roster's update queue is empty, then processes whatever else is still
        // pending in the loop.
        ASSERT_TRUE(pump_until([&] { return wnd->Updates().Pending() == 0; }));
        wnd_process_pending();
    }

    WindowHandle tree() const { return wnd->Tree(); }
    std::vector<std::u16string> roots() const { return texts(children_of(tree(), nullptr)); }
    std::vector<ShownItem> items_of(const char* groupName) const {
        TreeItemHandle g = wnd->FindGroupItem(groupName);
        // A group with no item yields an empty list; passing its null handle to children_of would
        // list the roots instead.
        return g ? children_of(tree(), g) : std::vector<ShownItem>{};
    }
    ShownItem only_item(const char* groupName) const {
        std::vector<ShownItem> items = items_of(groupName);
        EXPECT_EQ(items.size(), 1u) << groupName;
        // Flags any count other than one but still returns something: the first item, or an empty
        // ShownItem when there is none.
        return items.empty() ? ShownItem{} : items[0];
    }
    FakeChat* chat(const char16_t* name) {
        // The chat is owned by the fixture and created in the frame, so TearDown can close and
        // delete it.
        chats.push_back(new FakeChat(group, name));
        chats.back()->Create(frame, 0, 0);
        return chats.back();
    }
    void add(const char* g, const char* nick, const char* jid) {
        // AddGroup comes first, so the contact has a group in the model to go into.
        model.AddGroup(g);
        model.AddContact(g, nick, jid);
    }

    // Every group of the model has its item, and each group item shows the
    // contacts of the model's groups of that name (ignoring case, as the tree
    // finds group items) and nothing else.
    void expect_consistent() {
        settle();
        // Maps each folded group name to the folded JIDs of its model entries. "Friends" and
        // "friends" fold to one key, so their contacts merge into one expected set.
        std::map<std::u16string, std::set<std::string>> expected; // folded group -> folded JIDs
        for (const MRosterGroup& g : model.GetGroups()) {
            std::set<std::string>& jids = expected[roster_fold(roster_wide(g.name))];
            for (const MRosterEntry& e : g.entries)
                jids.insert(roster_fold(e.jid));
        }
        const std::vector<ShownItem> groups = children_of(tree(), nullptr);
        std::set<std::u16string> shownGroups;
        for (const ShownItem& g : groups) {
            const std::u16string key = roster_fold(g.text);
            // A folded name seen twice means two items show one group.
            EXPECT_TRUE(shownGroups.insert(key).second) << "group shown twice: " << narrow(g.text);
            // Active Chats holds chats, not model entries, so it is left out of the comparison.
            if (narrow(g.text) == kActiveChatsGroup)
                continue;
            auto want = expected.find(key);
            ASSERT_NE(want, expected.end()) << "group the model lacks: " << narrow(g.text);
            // A contact present with several resources shows an item per
            // resource, so a JID may have more than one item, but only a few.
            std::set<std::string> shown;
            std::map<std::string, int> itemsPerJid;
            for (const ShownItem& c : children_of(tree(), g.item)) {
                // Every item under a group must map back to a model entry.
                const MRosterEntry* e = wnd->ItemEntry(c.item);
                ASSERT_NE(e, nullptr);
                // Item text never exceeds 254 characters, even for huge nicknames and statuses.
                EXPECT_LE(c.text.size(), 254u);
                shown.insert(roster_fold(e->jid));
                // Up to three items per folded JID are allowed, since each resource with a
                // presence gets an item of its own.
                EXPECT_LE(++itemsPerJid[roster_fold(e->jid)], 3) << e->jid;
            }
            // Checked both ways: every expected JID is shown, and nothing is shown that the
            // model's group lacks.
            for (const std::string& jid : want->second)
                EXPECT_TRUE(shown.count(jid)) << jid << " missing from " << narrow(g.text);
            for (const std::string& jid : shown)
                EXPECT_TRUE(want->second.count(jid)) << jid << " shown in " << narrow(g.text);
        }
        // Finally, every model group, empty ones included, must have an item.
        for (const auto& [name, jids] : expected)
            EXPECT_TRUE(shownGroups.count(name)) << "group not shown: " << narrow(name);
    }

    MJabberRoster model; // outlives the window
    MWndGroup* group = nullptr;
    PaneFrame* frame = nullptr;
    MRosterWnd* wnd = nullptr;
    std::vector<FakeChat*> chats;
    std::vector<std::u16string> opened;
    std::vector<std::string> removed;
};

TEST_F(RosterWndTest, StartsWithTheThreeDefaultGroupsInOrder) {
    const std::vector<ShownItem> groups = children_of(tree(), nullptr);
    EXPECT_EQ(texts(groups),
              (std::vector<std::u16string>{u"Active Chats", u"Contacts", u"Services"}));
    for (const ShownItem& g : groups)
        EXPECT_EQ(g.image, MRosterWnd::kExpandedGroupIcon) << narrow(g.text);
    EXPECT_EQ(wnd_class_name(wnd->Hwnd()), u"JROSTERWND");
    EXPECT_EQ(wnd_get_text(wnd->AddButton()), u"Add");
    EXPECT_EQ(wnd_id(wnd->RemoveButton()), 109u);
    EXPECT_EQ(wnd_id(wnd->ChatButton()), 107u);
    const auto images =
        reinterpret_cast<ImageListHandle>(wnd_send(tree(), TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
    // 22 images match the icon numbers used below: twelve service and group icons (0 to 11), then
    // five away pictures (12 to 16) and five busy ones (17 to 21).
    EXPECT_EQ(imagelist_count(images), 22) << "bitmap 108, then the away and busy pictures";
}

TEST_F(RosterWndTest, ServerGroupsAreInsertedInSortedPlace) {
    model.AddGroup("Friends");
    model.AddGroup("zoo");
    model.AddGroup("Apple");
    model.AddGroup("friends"); // another group of the model, the same group item
    settle();
    // New groups are slotted among the defaults in alphabetical order rather than appended, and
    // the model's second group "friends" adds no item of its own.
    EXPECT_EQ(roots(), (std::vector<std::u16string>{u"Active Chats", u"Apple", u"Contacts",
                                                    u"Friends", u"Services", u"zoo"}));
}

TEST_F(RosterWndTest, ContactItemFollowsPresenceTextAndIcon) {
    add("Friends", "Bob", "bob@example.org");
    settle();
    ShownItem bob = only_item("Friends");
    EXPECT_EQ(bob.text, u"Bob");
    EXPECT_EQ(bob.image, 7) << "the unavailable Jabber icon for a native contact";

    using enum PresenceShow;
    // Each step gives a presence and the exact text and icon it must produce. 2 is the available
    // Jabber icon and 7 the unavailable one; away and busy add the Jabber offset 2 to the first
    // away or busy picture.
    const struct {
        const char* status;
        const char* detail;
        int online;
        PresenceShow show;
        const char16_t* text;
        int image;
    } steps[] = {
        {"Away", "", 1, Away, u"Bob (Away)", MRosterWnd::kFirstAwayIcon + 2},
        // The status follows the latest presence: none is none.
        {"", "", 1, Normal, u"Bob", 2},
        {"gone", "", 0, Normal, u"Bob (gone)", 7},
        {"", "", 1, Normal, u"Bob", 2},
        {"Busy", "at the desk", 1, Busy, u"Bob (Busy) - at the desk",
         MRosterWnd::kFirstBusyIcon + 2},
        // No detail: the one shown before stays.
        {"", "", 0, Busy, u"Bob - at the desk", 7},
    };
    // A detail reaches the tree only through the tree's own operation.
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.status) + "/" + std::to_string(s.online));
        // Applies the update straight to the tree, not through the model, always from resource
        // home.
        wnd->ApplyTreeOp({.kind = MRosterTreeOp::UpdateContacts,
                          .group = "Friends",
                          .nickname = "Bob",
                          .jid = "bob@example.org",
                          .resource = "home",
                          .status = s.status,
                          .detail = s.detail,
                          .online = s.online,
                          .show = s.show});
        settle();
        bob = only_item("Friends");
        EXPECT_EQ(bob.text, s.text);
        EXPECT_EQ(bob.image, s.image);
    }
}

// The case end to end: a contact in two groups, named by no one,
// is shown in both, and its presence reaches both items.
TEST_F(RosterWndTest, ANamelessContactInTwoGroupsIsShownInBothAndFollowsPresence) {
    // The item has no name attribute and two groups, so the contact goes into both Family and Work
    // and is shown by its JID's local part, "zoe".
    ServerBytes server;
    const std::string result =
        "<iq type='result' id='r'><query xmlns='jabber:iq:roster'>"
        "<item jid='zoe@example.org' subscription='both'><group>Family</group>"
        "<group>Work</group></item></query></iq>";
    // Each parsed stanza is applied to the model, as the dispatcher would apply it.
    for (const stanza s : server.feed(result))
        ApplyRosterItems(model, s);
    settle();
    const struct {
        const char* from;
        const char* status;
        bool available;
        PresenceShow show;
        const char16_t* text;
        int image;
    } steps[] = {
        {"zoe@example.org/pc", "gone", false, PresenceShow::Normal, u"zoe (gone)", 7},
        {"zoe@example.org/pc", "", true, PresenceShow::Normal, u"zoe", 2},
        {"zoe@example.org/pc", "lunch", true, PresenceShow::Away, u"zoe (lunch)",
         MRosterWnd::kFirstAwayIcon + 2},
        {"zoe@example.org/pc", "", true, PresenceShow::Busy, u"zoe",
         MRosterWnd::kFirstBusyIcon + 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.status) + "/" + std::to_string(s.available));
        model.ApplyPresence(s.from, s.status, s.available, s.show);
        settle();
        // Both items must change together at every step.
        for (const char* g : {"Family", "Work"}) {
            const ShownItem zoe = only_item(g);
            EXPECT_EQ(zoe.text, s.text) << g;
            EXPECT_EQ(zoe.image, s.image) << g;
        }
    }
    // Only online contacts: away and busy contacts are online, in both groups.
    wnd->Rebuild(true);
    // Zoe is busy after the last step, so Rebuild(true) keeps her in both groups with plain text
    // and the busy icon.
    EXPECT_EQ(only_item("Family").text, u"zoe");
    EXPECT_EQ(only_item("Work").image, MRosterWnd::kFirstBusyIcon + 2);
    expect_consistent();
}

TEST_F(RosterWndTest, GatewayContactsAndServicesShowTheirServiceIcons) {
    // The agents give the aim and icq domains their services, but only AIM is listed under
    // Services.
    model.SetAgents({MJabberAgent("aim.example.org", "AIM Transport", "", "aim"),
                     MJabberAgent("icq.example.org", "ICQ Transport", "", "icq")});
    model.AddService("AIM Transport", "aim");
    add("Contacts", "Screen", "screen@aim.example.org");
    add("Contacts", "Number", "123@icq.example.org");
    settle();
    std::map<std::u16string, int> icons;
    for (const ShownItem& s : items_of("Contacts"))
        icons[s.text] = s.image;
    // Before any presence, contacts show the offline service icons: 5 for AIM and 6 for ICQ. The
    // Services item uses the same AIM icon.
    EXPECT_EQ(icons[u"Screen"], 5);
    EXPECT_EQ(icons[u"Number"], 6);
    EXPECT_EQ(only_item("Services").image, 5);

    // Both the contact and the transport come online, and both switch to icon 0.
    model.ApplyPresence("screen@aim.example.org", "", true);
    model.ApplyPresence("aim.example.org", "", true);
    settle();
    for (const ShownItem& s : items_of("Contacts"))
        icons[s.text] = s.image;
    EXPECT_EQ(icons[u"Screen"], 0);
    EXPECT_EQ(only_item("Services").image, 0);
}

// From the cases: a non-empty resource decides the icon even when it names no service, as "home"
// with aim gives -1; an empty one leaves it to the service, and case is ignored. Any online value
// other than 1 counts as offline. Offline icons are the online ones plus five: aim 0 and 5, icq 1
// and 6, jabber 2 and 7, msn 3 and 8, yahoo 4 and 9.
TEST(RosterServiceIcon, ResourceBeforeServiceAndCaseIgnored) {
    const struct {
        const char* resource;
        const char* service;
        int online;
        int icon;
    } cases[] = {
        {"", "aim", 1, 0},      {"", "AIM", 0, 5},      {"ICQ", "", 1, 1},
        {"jabber", "", 0, 7},   {"msn", "yahoo", 1, 3}, {"", "yahoo", 0, 9},
        {"home", "aim", 1, -1}, {"", "", 1, -1},        {"", "aim", 2, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MRosterWnd::ServiceIcon(c.resource, c.service, c.online), c.icon)
            << c.resource << "/" << c.service << "/" << c.online;
    // Away and busy pictures follow the twelve, service by service; only
    // an available contact is away or busy.
    EXPECT_EQ(MRosterWnd::ServiceIcon("", "aim", 1, PresenceShow::Away), 12);
    // Away pictures start at 12 in the same service order, so yahoo, four after aim, is 16. Busy
    // starts at 17, so msn busy is 20.
    EXPECT_EQ(MRosterWnd::ServiceIcon("", "yahoo", 1, PresenceShow::Away), 16);
    EXPECT_EQ(MRosterWnd::ServiceIcon("", "aim", 1, PresenceShow::Busy), 17);
    EXPECT_EQ(MRosterWnd::ServiceIcon("msn", "", 1, PresenceShow::Busy), 20);
    // Busy while offline falls back to the plain offline icon, and no service gives -1 whatever
    // the show value.
    EXPECT_EQ(MRosterWnd::ServiceIcon("", "icq", 0, PresenceShow::Busy), 6);
    EXPECT_EQ(MRosterWnd::ServiceIcon("", "", 1, PresenceShow::Away), -1);
}

// The only-online view hides offline contacts but keeps every group item, the services and the
// active chats.
TEST_F(RosterWndTest, OnlyOnlineViewLeavesServicesAndActiveChatsAlone) {
    model.SetAgents({MJabberAgent("aim.example.org", "AIM Transport", "", "aim")});
    model.AddService("AIM Transport", "aim");
    add("Contacts", "Alice", "alice@example.org");
    add("Contacts", "Bob", "bob@example.org");
    add("Friends", "Carol", "carol@example.org");
    model.ApplyPresence("bob@example.org/home", "on the train", true);
    settle();
    // Added directly on the tree after settle; active chats are tree items only, which is why
    // expect_consistent skips their group.
    wnd->AddActiveChat(u"dave@example.org/pc", u"pc");

    wnd->Rebuild(true);
    // The model keeps the latest status, so the rebuilt items show it.
    EXPECT_EQ(texts(items_of("Contacts")), (std::vector<std::u16string>{u"Bob (on the train)"}));
    // Bob is the one online contact and shows the available Jabber icon 2.
    EXPECT_EQ(only_item("Contacts").image, 2);
    EXPECT_TRUE(items_of("Friends").empty()) << "the group item itself stays";
    EXPECT_NE(wnd->FindGroupItem("Friends"), nullptr);
    EXPECT_EQ(only_item("Services").text, u"AIM Transport");
    EXPECT_EQ(only_item("Active Chats").text, u"dave@example.org/pc");

    // Rebuild(false) brings the offline contacts back in their places.
    wnd->Rebuild(false);
    EXPECT_EQ(texts(items_of("Contacts")),
              (std::vector<std::u16string>{u"Alice", u"Bob (on the train)"}));
    EXPECT_EQ(texts(items_of("Friends")), (std::vector<std::u16string>{u"Carol"}));
    expect_consistent();
}

// The chat name is the JID plus the resource of the contact's presence; Carol, who has no
// presence, opens her bare JID.
TEST_F(RosterWndTest, DoubleTapOpensTheChatOfJidAndResource) {
    add("Contacts", "Bob", "bob@example.org");
    add("Contacts", "Carol", "carol@example.org");
    model.ApplyPresence("bob@example.org/home", "", true);
    settle();
    std::map<std::u16string, TreeItemHandle> byText;
    for (const ShownItem& s : items_of("Contacts"))
        byText[s.text] = s.item;

    ASSERT_TRUE(ui_tree_double_click(tree(), byText[u"Bob"]));
    ASSERT_TRUE(ui_tree_double_click(tree(), byText[u"Carol"]));
    EXPECT_EQ(opened, (std::vector<std::u16string>{u"bob@example.org/home", u"carol@example.org"}));
    // The last double-tapped contact is also the selection.
    EXPECT_EQ(wnd->SelectedJid(), "carol@example.org");

    // A chat window of that name (any case) is shown instead of opening another.
    FakeChat* existing = chat(u"BOB@example.org/Home");
    // Cleared so that only the next double tap counts.
    opened.clear();
    ASSERT_TRUE(ui_tree_double_click(tree(), byText[u"Bob"]));
    EXPECT_TRUE(opened.empty());
    // The existing pane, found even though its name differs in case, is raised exactly once.
    EXPECT_EQ(existing->broughtToFront, 1);
    // The selection now reports the JID with Bob's resource.
    EXPECT_EQ(wnd->SelectedJid(), "bob@example.org/home");

    // A group: nothing opens, and there is no selected JID.
    ASSERT_TRUE(ui_tree_double_click(tree(), wnd->FindGroupItem("Contacts")));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(wnd->SelectedJid(), "");
}

// With a group selected, the chat button is handled and returns 1 but opens nothing. With a
// contact selected, command 40102 opens that contact's chat.
TEST_F(RosterWndTest, ChatCommandWithAGroupSelectedDoesNothing) {
    add("Contacts", "Bob", "bob@example.org");
    settle();
    ASSERT_TRUE(ui_tree_select(tree(), wnd->FindGroupItem("Contacts")));
    EXPECT_EQ(wnd_send(wnd->Hwnd(), WM_COMMAND, MRosterWnd::kChatButton, 0), 1);
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(ui_tree_select(tree(), only_item("Contacts").item));
    EXPECT_EQ(wnd_send(wnd->Hwnd(), WM_COMMAND, 40102, 0), 1);
    EXPECT_EQ(opened, (std::vector<std::u16string>{u"bob@example.org"}));
}

TEST_F(RosterWndTest, CollapsingAndExpandingSwitchTheGroupIcon) {
    add("Contacts", "Bob", "bob@example.org");
    settle();
    TreeItemHandle contacts = wnd->FindGroupItem("Contacts");
    int image = -1, selected = -1;
    // A collapsed group shows image 10 as both its normal and selected image; an expanded one
    // shows 11.
    ASSERT_TRUE(ui_tree_expand(tree(), contacts, false));
    tree_images(tree(), contacts, &image, &selected);
    EXPECT_EQ(image, 10);
    EXPECT_EQ(selected, 10);
    ASSERT_TRUE(ui_tree_expand(tree(), contacts, true));
    tree_images(tree(), contacts, &image, &selected);
    EXPECT_EQ(image, 11);
    EXPECT_EQ(selected, 11);
}

// Remove acts only on contact items: with an active chat or a group selected, nothing is asked of
// the session and the chat item stays.
TEST_F(RosterWndTest, RemoveTakesTheItemAndAsksTheSessionButNotForChatsOrGroups) {
    add("Friends", "Bob", "bob@example.org");
    settle();
    TreeItemHandle chatItem = wnd->AddActiveChat(u"bob@example.org/home", u"home");
    ASSERT_NE(chatItem, nullptr);

    ASSERT_TRUE(ui_tree_select(tree(), chatItem));
    wnd_send(wnd->Hwnd(), WM_COMMAND, MRosterWnd::kRemoveButton, 0);
    ASSERT_TRUE(ui_tree_select(tree(), wnd->FindGroupItem("Friends")));
    wnd_send(wnd->Hwnd(), WM_COMMAND, 40107, 0);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(items_of("Active Chats").size(), 1u);

    ASSERT_TRUE(ui_tree_select(tree(), only_item("Friends").item));
    // Removing a contact drops its item at once and asks the session to remove it, passing its
    // group, JID and nickname.
    wnd_send(wnd->Hwnd(), WM_COMMAND, MRosterWnd::kRemoveButton, 0);
    EXPECT_TRUE(items_of("Friends").empty());
    EXPECT_EQ(removed, (std::vector<std::string>{"Friends|bob@example.org|Bob"}));
    // The model keeps the contact until the server's push says "remove".
    EXPECT_EQ(model.FindEntry("bob@example.org", "").nickname, "Bob");
    // The server's removal brings the model in line with the tree.
    model.RemoveContact("Friends", "bob@example.org");
    expect_consistent();
}

TEST_F(RosterWndTest, ClearClosesTheChatsAndLeavesTheDefaultGroups) {
    add("Friends", "Bob", "bob@example.org");
    settle();
    chat(u"bob@example.org/home");
    wnd->AddActiveChat(u"bob@example.org/home", u"home");
    ASSERT_NE(MWndHandler::FindByName(u"bob@example.org/home"), nullptr);
    add("Friends", "Late", "late@example.org"); // still on its way when Clear comes

    // The roster is cleared before the model while Late's update is still queued. After settling,
    // that queued add must not bring Friends back.
    wnd->Clear();
    model.Clear();
    settle();
    // Clear closed the chat pane, so looking up its name finds nothing.
    EXPECT_EQ(MWndHandler::FindByName(u"bob@example.org/home"), nullptr);
    EXPECT_EQ(roots(), (std::vector<std::u16string>{u"Active Chats", u"Contacts", u"Services"}));
    for (const char* g : {"Active Chats", "Contacts", "Services"})
        EXPECT_TRUE(items_of(g).empty());
    expect_consistent();

    // A contact added after the clear appears as usual.
    add("Friends", "Bob", "bob@example.org");
    expect_consistent();
}

TEST_F(RosterWndTest, LongSequencesOfChangesKeepTheTreeConsistent) {
    // A fixed seed, so every run makes the same 3000 steps.
    std::mt19937 rng(1234);
    const std::vector<std::string> groupNames = {"Contacts", "Friends", "friends", "Work",
                                                 "Family"};
    auto jid_of = [](int n) { return "user" + std::to_string(n) + "@example.org"; };
    for (int step = 0; step < 3000; ++step) {
        // Sixty JIDs, one draw in four spelt with a capital U, so case-different duplicates of one
        // contact come and go.
        const int n = int(rng() % 60);
        const std::string& g = groupNames[rng() % groupNames.size()];
        std::string jid = jid_of(n);
        if (rng() % 4 == 0)
            jid[0] = 'U'; // the same contact spelt in capitals
        // Of six outcomes, two add, one removes, two apply a presence and one rebuilds; the
        // rebuild happens only on steps that are multiples of 100.
        switch (rng() % 6) {
        case 0:
        case 1:
            add(g.c_str(), ("Nick" + std::to_string(n)).c_str(), jid.c_str());
            break;
        case 2:
            model.RemoveContact(g, jid);
            break;
        case 3:
        case 4:
            // Resource r0 or r1 with a random availability, so one JID may carry two resource
            // items.
            model.ApplyPresence(jid + "/r" + std::to_string(rng() % 2), "s", rng() % 2);
            break;
        default:
            if (step % 100 == 0)
                wnd->Rebuild(false);
            break;
        }
        // Settling only every 37 steps lets changes pile up in the queue between checks. The full
        // comparison runs every 500 steps and again at the end.
        if (step % 37 == 0)
            settle();
        if (step % 500 == 499)
            expect_consistent();
    }
    expect_consistent();
}

TEST_F(RosterWndTest, BadRosterInputStaysBoundedAndConsistent) {
    ServerBytes server;
    std::vector<RosterItemFields> items;
    // 100000 characters, far beyond the 255 the model keeps.
    const std::string huge(100000, 'x');
    items.push_back({"huge@example.org", huge, huge, ""});
    items.push_back({huge + "@example.org", "Huge JID", "", ""});
    for (int i = 0; i < 2000; ++i) // thousands of groups
        items.push_back(
            {"g" + std::to_string(i) + "@example.org", "G", "group " + std::to_string(i), "both"});
    // Bad JIDs and duplicates that differ only in case; the last item asks to remove dup from a
    // group that does not exist.
    items.push_back({"", "Empty JID", "Friends", ""});
    items.push_back({"@@@/", "Odd", "Friends", ""});
    items.push_back({"a b c", "Spaces", "Friends", ""});
    items.push_back({"dup@example.org", "Dup", "Friends", ""});
    items.push_back({"DUP@example.org", "Dup2", "Friends", ""});
    items.push_back({"dup@example.org", "Dup3", "Friends", "both"});
    items.push_back({"dup@example.org", "Dup", "Unknown Group", "remove"});
    for (const stanza s : server.feed(roster_iq_text(STYPE_RESULT, items)))
        ApplyRosterItems(model, s);
    expect_consistent();

    // The huge texts were cut: 255 characters in the model, 254 in the tree.
    const std::vector<MRosterGroup> groups = model.GetGroups();
    // Three default groups, the cut huge group name, 2000 numbered groups and Friends make 2005;
    // the removal does not create its group.
    EXPECT_EQ(groups.size(), 3u + 1 + 2000 + 1);
    std::string hugeGroup;
    // The nickname and the group name are both cut to 255 characters in the model.
    EXPECT_EQ(model.FindEntry("huge@example.org", "", &hugeGroup).nickname.size(), 255u);
    EXPECT_EQ(hugeGroup.size(), 255u);
    const std::vector<ShownItem> hugeItems = items_of(hugeGroup.c_str());
    ASSERT_EQ(hugeItems.size(), 1u);
    EXPECT_EQ(hugeItems[0].text.size(), 254u);
    // That leaves Odd, Spaces and one Dup: DUP and dup count as the same contact.
    EXPECT_EQ(items_of("Friends").size(), 3u) << "empty JID skipped, duplicates once";
    EXPECT_EQ(wnd->FindGroupItem("Unknown Group"), nullptr);

    // Presences for all of them, and for JIDs the roster does not hold.
    for (int i = 0; i < 2000; i += 7)
        model.ApplyPresence("g" + std::to_string(i) + "@example.org/r", huge, true);
    // Presences for an unknown JID, for "/" and for an empty JID must not break consistency.
    model.ApplyPresence("stranger@example.org/r", "x", true);
    model.ApplyPresence("/", "x", true);
    model.ApplyPresence("", "x", false);
    expect_consistent();
    // Every seventh numbered group got an available presence with the huge status, group 0 among
    // them. Its one contact therefore shows icon 2 and a text cut to fit.
    const std::vector<ShownItem> g0 = items_of("group 0");
    ASSERT_EQ(g0.size(), 1u);
    EXPECT_EQ(g0[0].image, 2);
    EXPECT_LE(g0[0].text.size(), 254u);
}

TEST_F(RosterWndTest, ReaderThreadChangesWhileTheUiThreadReads) {
    Watchdog dog(std::chrono::seconds(120), "reader and UI threads");
    // 1500 contacts spread over 25 groups, 60 each.
    constexpr int kContacts = 1500;
    std::vector<RosterItemFields> items;
    for (int i = 0; i < kContacts; ++i)
        items.push_back({"c" + std::to_string(i) + "@example.org", "C" + std::to_string(i),
                         "Group " + std::to_string(i % 25), "both"});
    const std::string result = roster_iq_text(STYPE_RESULT, items);

    std::atomic<bool> done{false};
    std::thread reader([&] {
        // The reader thread parses the server's bytes and applies them, as
        // the session's dispatcher does.
        ServerBytes server;
        for (const stanza s : server.feed(result))
            ApplyRosterItems(model, s);
        // Three presence rounds; round 1 sends unavailable, so the last round, 2, leaves every
        // contact available with status "round 2".
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < kContacts; ++i)
                model.ApplyPresence("c" + std::to_string(i) + "@example.org/home",
                                    "round " + std::to_string(round), round != 1);
        // Every tenth contact is removed, 150 in all.
        for (int i = 0; i < kContacts; i += 10)
            model.RemoveContact("Group " + std::to_string(i % 25),
                                "c" + std::to_string(i) + "@example.org");
        done = true;
    });
    // Meanwhile the user-interface thread reads the model and the tree.
    size_t reads = 0;
    // The UI thread keeps handling messages and reading both the model and the tree until the
    // reader sets done. `reads` only shows that the loop ran.
    while (!done) {
        wnd_process_pending();
        for (const MRosterGroup& g : model.GetGroups())
            reads += g.entries.size();
        reads += model.FindEntry("c7@example.org", "home").jid.size();
        reads += wnd->SelectedJid().size();
        reads += children_of(tree(), wnd->FindGroupItem("Group 7")).size();
    }
    reader.join();
    EXPECT_GT(reads, 0u);
    expect_consistent();
    size_t shown = 0;
    for (int i = 0; i < 25; ++i)
        for (const ShownItem& s : items_of(("Group " + std::to_string(i)).c_str())) {
            ++shown;
            EXPECT_EQ(s.image, 2) << narrow(s.text);
            EXPECT_NE(s.text.find(u"(round 2)"), std::u16string::npos) << narrow(s.text);
        }
    // 1500 minus the 150 removed gives 1350 items, each available and showing round 2.
    EXPECT_EQ(shown, size_t(kContacts - kContacts / 10));
}

TEST_F(RosterWndTest, ReturnKeyOpensTheSelectedContactsChat) {
    add("Contacts", "Bob", "bob@example.org");
    settle();
    ASSERT_TRUE(ui_tree_select(tree(), only_item("Contacts").item));
    // Return on the selected contact opens its chat once the pending messages are handled.
    ASSERT_TRUE(ui_key(tree(), KEY_RETURN));
    wnd_process_pending();
    EXPECT_EQ(opened, (std::vector<std::u16string>{u"bob@example.org"}));
}

// Each command id must reach its callback and return 1; per the expectations, 40106 runs add-user,
// 40149 runs setup and 40148 runs log-off.
TEST_F(RosterWndTest, CommandsReachTheirTargetsAndBringTheRosterBack) {
    int added = 0, loggedOff = 0, setUp = 0;
    MRosterCommands commands;
    commands.runAddUser = [&](MRosterWnd& r) {
        EXPECT_EQ(&r, wnd);
        ++added;
    };
    commands.logOff = [&] { ++loggedOff; };
    commands.setup = [&] { ++setUp; };
    wnd->SetCommands(commands);
    FakeChat* other = chat(u"someone@example.org");
    // Another pane is raised first, so the checks can see the roster come back to the front.
    other->BringToFront();
    ASSERT_FALSE(wnd->IsCurrent());

    EXPECT_EQ(wnd_send(wnd->Hwnd(), WM_COMMAND, 40106, 0), 1);
    EXPECT_EQ(added, 1);
    EXPECT_TRUE(wnd->IsCurrent()) << "the roster comes back after the add-user dialog";
    other->BringToFront();
    EXPECT_EQ(wnd_send(wnd->Hwnd(), WM_COMMAND, 40149, 0), 1);
    EXPECT_EQ(setUp, 1);
    EXPECT_TRUE(wnd->IsCurrent());
    EXPECT_EQ(wnd_send(wnd->Hwnd(), WM_COMMAND, 40148, 0), 1);
    EXPECT_EQ(loggedOff, 1);
}

TEST_F(RosterWndTest, TreeFontIsBoldTahomaUnlessOneIsStored) {
    LogFont lf;
    ASSERT_TRUE(
        font_get_logfont(reinterpret_cast<FontHandle>(wnd_send(tree(), WM_GETFONT, 0, 0)), &lf));
    // With no font stored, the tree uses bold Tahoma at height 12.
    EXPECT_EQ(std::u16string(lf.faceName), u"Tahoma");
    EXPECT_EQ(lf.weight, FW_BOLD);
    EXPECT_EQ(lf.height, 12);

    // A font stored for the window class replaces it; no target means the tree.
    wnd->SetFont(nullptr, "DejaVu Sans", 9);
    ASSERT_TRUE(
        font_get_logfont(reinterpret_cast<FontHandle>(wnd_send(tree(), WM_GETFONT, 0, 0)), &lf));
    EXPECT_EQ(std::u16string(lf.faceName), u"DejaVu Sans");
    // FontFace also reports the chosen face.
    EXPECT_EQ(wnd->FontFace(), "DejaVu Sans");
}

TEST_F(RosterWndTest, ASecondResourceShowsASecondItemAndRemovalTakesBoth) {
    add("Contacts", "Bob", "bob@example.org");
    // Two resources of one contact give one item each, in arrival order, each with its own status.
    model.ApplyPresence("bob@example.org/home", "at home", true);
    model.ApplyPresence("bob@example.org/work", "at work", true);
    settle();
    EXPECT_EQ(texts(items_of("Contacts")),
              (std::vector<std::u16string>{u"Bob (at home)", u"Bob (at work)"}));
    EXPECT_EQ(model.FindEntry("bob@example.org", "").resource, "home")
        << "the model keeps the first resource";

    // A roster push of type set with subscription remove takes the contact out of the model, and
    // both of its resource items leave the tree.
    ServerBytes server;
    for (stanza s :
         server.feed(roster_iq_text(STYPE_SET, {{"bob@example.org", "Bob", "", "remove"}})))
        ApplyRosterItems(model, s);
    settle();
    EXPECT_TRUE(items_of("Contacts").empty());
    expect_consistent();
}

} // namespace
