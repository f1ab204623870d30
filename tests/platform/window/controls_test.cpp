// The built-in controls and the tree view, driven through their messages
// and through user actions.
#include <QPlainTextEdit>
#include <random>

#include "platform/window/ui_test_env.h"
#include "platform/window/window_internal.h"

namespace {

struct Command {
    uint16_t id;
    uint16_t code;
};
// g_commands and g_notices are cleared in ControlsTest::SetUp, so each test sees only what its own
// steps caused; parent_proc is the only place that appends to them.
std::vector<Command> g_commands;
std::vector<TreeNotify> g_notices;

// The parent's procedure records every WM_COMMAND and WM_NOTIFY its children send. It then passes
// every message on to wnd_default_proc, so the parent otherwise behaves as a plain window.
intptr_t parent_proc(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == WM_COMMAND)
        g_commands.push_back({LOWORD(w), HIWORD(w)});
    if (m == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NotifyHeader*>(l);
        TreeNotify n;
        // A full TreeNotify is copied only for these three codes. For any other code, such as
        // NM_DBLCLK or NM_RETURN, only the header is copied into n and the rest of n stays as
        // constructed.
        if (hdr->code == TVN_SELCHANGED || hdr->code == TVN_ITEMEXPANDED ||
            hdr->code == TVN_ITEMEXPANDING)
            n = *reinterpret_cast<TreeNotify*>(l);
        n.hdr = *hdr;
        g_notices.push_back(n);
        // Like the roster: a collapsed group shows image 10, an expanded one 11.
        if (hdr->code == TVN_ITEMEXPANDED) {
            TreeItemInfo info;
            // The mask limits the TVM_SETITEM to the two image fields, so the group's text and
            // other fields are left alone. This write happens inside the notification, and it adds
            // no notice of its own.
            info.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
            info.item = n.itemNew.item;
            info.image = info.selectedImage = n.action == TVE_COLLAPSE ? 10 : 11;
            wnd_send(hdr->hwndFrom, TVM_SETITEM, 0, reinterpret_cast<intptr_t>(&info));
        }
    }
    return wnd_default_proc(h, m, w, l);
}

class ControlsTest : public ::testing::Test {
  protected:
    // SetUp registers CTLPARENT again for every test and ignores the result. It then creates a
    // visible 320x240 top-level window that child() hangs each control on.
    void SetUp() override {
        g_commands.clear();
        g_notices.clear();
        WindowClass cls;
        cls.proc = parent_proc;
        cls.className = u"CTLPARENT";
        wnd_register_class(cls);
        parent = wnd_create(0, u"CTLPARENT", u"p", WS_VISIBLE, 0, 0, 320, 240, nullptr, 0, nullptr);
    }
    void TearDown() override { wnd_destroy(parent); }
    // The id becomes the control's id, which reaches parent_proc as LOWORD of wParam in
    // WM_COMMAND. Every control here is created visible and 200x100 at the parent's origin.
    WindowHandle child(const char16_t* cls, uint32_t style, int id, const char16_t* text = u"") {
        return wnd_create(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 200, 100, parent,
                          uintptr_t(id), nullptr);
    }
    WindowHandle parent = nullptr;
};

TEST_F(ControlsTest, EditKindsKeepTheirText) {
    struct Case {
        uint32_t style;
        const char16_t* text;
    };
    // Every text is longer than three characters, so the 4-unit buffer below truncates in each
    // case.
    const Case cases[] = {
        {0, u"single line"},
        {ES_PASSWORD, u"secret"},
        {ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, u"two\nlines"},
    };
    for (const Case& c : cases) {
        WindowHandle e = child(u"EDIT", c.style, 10);
        ASSERT_NE(e, nullptr);
        wnd_set_text(e, c.text);
        EXPECT_EQ(wnd_get_text(e), c.text);
        // WM_GETTEXT never writes past the buffer and counts without the terminator.
        char16_t small[4];
        // A buffer of 4 holds 3 characters plus the terminator. For example, "secret" comes back
        // as "sec" with a return of 3.
        EXPECT_EQ(wnd_send(e, WM_GETTEXT, 4, reinterpret_cast<intptr_t>(small)), 3);
        EXPECT_EQ(std::u16string(small), std::u16string(c.text).substr(0, 3));
        // Select all and clear: the control is empty.
        wnd_send(e, EM_SETSEL, 0, -1);
        wnd_send(e, WM_CLEAR);
        EXPECT_EQ(wnd_get_text(e), u"");
        wnd_destroy(e);
    }
    EXPECT_TRUE(g_commands.empty()); // the program's own changes are not reported
}

TEST_F(ControlsTest, TypingReportsChangeAndCaretMoves) {
    WindowHandle e = child(u"EDIT", 0, 11);
    // ui_type acts as the user, so EN_CHANGE reaches the parent with id 11. Setting the text from
    // the program, as in EditKindsKeepTheirText, reports nothing.
    ui_type(e, u"hi");
    EXPECT_EQ(wnd_get_text(e), u"hi");
    ASSERT_FALSE(g_commands.empty());
    EXPECT_EQ(g_commands.back().id, 11);
    EXPECT_EQ(g_commands.back().code, EN_CHANGE);
    wnd_send(e, EM_SETSEL, 0, 0);
    // Both values start at 9, so the zeros checked below prove that EM_GETSEL wrote each of them.
    uint32_t s = 9, en = 9;
    wnd_send(e, EM_GETSEL, reinterpret_cast<uintptr_t>(&s), reinterpret_cast<intptr_t>(&en));
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(en, 0u);
}

TEST_F(ControlsTest, ButtonsClickAndCheck) {
    WindowHandle push = child(u"BUTTON", BS_DEFPUSHBUTTON, 104, u"Send");
    WindowHandle box = child(u"BUTTON", BS_AUTOCHECKBOX, 128, u"Auto Login");
    EXPECT_EQ(wnd_get_text(push), u"Send");
    wnd_send(push, BM_CLICK);
    // Exactly one command comes from the click: BN_CLICKED with the push button's id. The check
    // box has sent nothing yet.
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].id, 104);
    EXPECT_EQ(g_commands[0].code, BN_CLICKED);
    EXPECT_EQ(wnd_send(box, BM_GETCHECK), intptr_t(BST_UNCHECKED));
    wnd_send(box, BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(wnd_send(box, BM_GETCHECK), intptr_t(BST_CHECKED));
    wnd_send(box, BM_CLICK); // the user's click toggles it
    EXPECT_EQ(wnd_send(box, BM_GETCHECK), intptr_t(BST_UNCHECKED));
    wnd_enable(push, false);
    // Cleared so that only the click on the disabled button could add a command.
    g_commands.clear();
    wnd_send(push, BM_CLICK);
    EXPECT_TRUE(g_commands.empty()); // a disabled button does nothing
}

TEST_F(ControlsTest, ListBoxSortsKeepsDataAndReportsUserChoice) {
    WindowHandle lb = child(u"LISTBOX", LBS_SORT | LBS_NOTIFY, 1049);
    const char16_t* words[] = {u"pear", u"Apple", u"banana"};
    // LB_ADDSTRING returns the sorted index where the string landed, so the item data follows its
    // string. pear gets 100, Apple 101 and banana 102, which is why the data in display order is
    // 101, 102, 100.
    for (intptr_t i = 0; i < 3; ++i) {
        intptr_t at = wnd_send(lb, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(words[i]));
        wnd_send(lb, LB_SETITEMDATA, uintptr_t(at), 100 + i);
    }
    EXPECT_EQ(wnd_send(lb, LB_GETCOUNT), 3);
    char16_t buf[32];
    // The sort ignores case: "Apple" comes before "banana" although 'b' is lowercase.
    const char16_t* expected[] = {u"Apple", u"banana", u"pear"};
    const intptr_t data[] = {101, 102, 100};
    for (uintptr_t i = 0; i < 3; ++i) {
        wnd_send(lb, LB_GETTEXT, i, reinterpret_cast<intptr_t>(buf));
        EXPECT_EQ(std::u16string(buf), expected[i]);
        EXPECT_EQ(wnd_send(lb, LB_GETITEMDATA, i), data[i]);
    }
    // A start of -1 searches the whole list, and the match ignores case, so "BANANA" finds
    // "banana" at index 1.
    EXPECT_EQ(
        wnd_send(lb, LB_FINDSTRINGEXACT, uintptr_t(-1), reinterpret_cast<intptr_t>(u"BANANA")), 1);
    // Nothing is selected until LB_SETCURSEL, so LB_GETCURSEL reports LB_ERR.
    EXPECT_EQ(wnd_send(lb, LB_GETCURSEL), LB_ERR);
    wnd_send(lb, LB_SETCURSEL, 2);
    EXPECT_EQ(wnd_send(lb, LB_GETCURSEL), 2);
    // Pending messages are run first, so the empty check shows that LB_SETCURSEL reported nothing,
    // not even later through the loop.
    wnd_process_pending();
    EXPECT_TRUE(g_commands.empty());
    ASSERT_TRUE(ui_choose(lb, 0));
    // The user's choice may reach the parent through the loop, so the test pumps until a command
    // arrives.
    ASSERT_TRUE(pump_until([] { return !g_commands.empty(); }));
    EXPECT_EQ(g_commands.back().id, 1049);
    EXPECT_EQ(g_commands.back().code, LBN_SELCHANGE);
    // Index 7 is past the three items, so LB_GETITEMDATA returns LB_ERR.
    EXPECT_EQ(wnd_send(lb, LB_GETITEMDATA, 7), LB_ERR);
    wnd_send(lb, LB_RESETCONTENT);
    EXPECT_EQ(wnd_send(lb, LB_GETCOUNT), 0);
}

TEST_F(ControlsTest, ComboBoxesListAndEditable) {
    WindowHandle list = child(u"COMBOBOX", CBS_DROPDOWNLIST, 1006);
    WindowHandle edit = child(u"COMBOBOX", CBS_DROPDOWN, 1007);
    // Both combo styles behave alike for adding, finding and selecting.
    for (WindowHandle c : {list, edit}) {
        wnd_send(c, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(u"Contacts"));
        wnd_send(c, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(u"Friends"));
        EXPECT_EQ(wnd_send(c, CB_GETCOUNT), 2);
        EXPECT_EQ(wnd_send(c, CB_GETCURSEL), CB_ERR); // adding selects nothing
        // The exact search ignores case: "friends" finds "Friends" at index 1.
        EXPECT_EQ(
            wnd_send(c, CB_FINDSTRINGEXACT, uintptr_t(-1), reinterpret_cast<intptr_t>(u"friends")),
            1);
        // Selecting an item makes its text the box's window text.
        wnd_send(c, CB_SETCURSEL, 1);
        EXPECT_EQ(wnd_get_text(c), u"Friends");
    }
    // Only the editable one takes a typed text that is not in its list.
    wnd_set_text(edit, u"Work");
    EXPECT_EQ(wnd_get_text(edit), u"Work");
    wnd_set_text(list, u"Work");
    EXPECT_EQ(wnd_get_text(list), u"Friends");
    // None of the program's own calls above reported to the parent; only the user's choice below
    // does.
    EXPECT_TRUE(g_commands.empty());
    ui_choose(list, 0);
    ASSERT_FALSE(g_commands.empty());
    EXPECT_EQ(g_commands.back().id, 1006);
    EXPECT_EQ(g_commands.back().code, CBN_SELCHANGE);
    // The box is one line high whatever height includes its drop-down list.
    Rect r;
    wnd_get_client_rect(list, &r);
    // The control was created 100 high, so a bottom below 100 shows that the client area excludes
    // the drop-down list.
    EXPECT_LT(r.bottom, 100);
}

// Key-up routing through a replaced edit procedure: the replacement sees
// WM_KEYUP with the Control state, and what it swallows never reaches Qt.
WindowProc g_editProc = nullptr;
// Each key-up the replacement procedure saw, stored as the key code and whether Control was down
// at that moment.
std::vector<std::pair<uint32_t, bool>> g_keyups;
// Only WM_KEYUP is handled here, and it is never passed on: Control+Return clears the text and
// returns 0, and any other key-up returns 1. Every other message goes to the saved edit procedure
// through wnd_call_proc.
intptr_t chat_edit_proc(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == WM_KEYUP) {
        g_keyups.emplace_back(uint32_t(w), key_control_down());
        if (w == KEY_RETURN && key_control_down()) {
            wnd_set_text(h, u""); // "sent"
            return 0;
        }
        return 1;
    }
    return wnd_call_proc(g_editProc, h, m, w, l);
}

TEST_F(ControlsTest, SubclassedEditSeesKeyUpsWithControlState) {
    g_keyups.clear();
    WindowHandle e = child(u"EDIT", ES_MULTILINE | ES_WANTRETURN, 102);
    // wnd_set_proc returns the procedure it replaces. chat_edit_proc forwards to that procedure
    // through g_editProc, so it must be stored before any message arrives.
    g_editProc = wnd_set_proc(e, chat_edit_proc);
    ui_type(e, u"hello");
    // Without Control, the newline comes from the forwarded key-down and character messages,
    // because ES_WANTRETURN keeps Return in the edit. Only the key-up is swallowed.
    ui_key(e, KEY_RETURN, false); // Return alone: a new line
    EXPECT_EQ(wnd_get_text(e), u"hello\n");
    ui_key(e, KEY_RETURN, true);
    EXPECT_EQ(wnd_get_text(e), u"");
    // The test expects exactly two key-ups, both from the Return presses; the typed letters add no
    // entry here.
    ASSERT_EQ(g_keyups.size(), 2u);
    EXPECT_EQ(g_keyups[0], std::make_pair(uint32_t(KEY_RETURN), false));
    EXPECT_EQ(g_keyups[1], std::make_pair(uint32_t(KEY_RETURN), true));
}

class TreeTest : public ControlsTest {
  protected:
    void SetUp() override {
        ControlsTest::SetUp();
        // The tree's id is 0, and it is a child of the ControlsTest parent, so its notifications
        // reach parent_proc. If the assertion fails, gtest skips the test body.
        tree = child(u"SysTreeView32", TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS, 0);
        ASSERT_NE(tree, nullptr);
    }
    // Walks the top level from TVGN_ROOT through TVGN_NEXT until a null handle, and returns the
    // texts in display order.
    std::vector<std::u16string> roots() {
        std::vector<std::u16string> out;
        for (TreeItemHandle it = tree_next(tree, nullptr, TVGN_ROOT); it;
             it = tree_next(tree, it, TVGN_NEXT))
            out.push_back(tree_text(tree, it));
        return out;
    }
    WindowHandle tree = nullptr;
};

TEST_F(TreeTest, SortedAndLastInsertion) {
    for (const char16_t* g : {u"Active Chats", u"Contacts", u"Services"})
        tree_insert(tree, TVI_ROOT, TVI_LAST, g, 11, 11, 0);
    // TVI_SORT places "Friends" after "Contacts" and before "Services".
    tree_insert(tree, TVI_ROOT, TVI_SORT, u"Friends", 11, 11, 0);
    // TVI_FIRST puts "Zeta" in front regardless of order. The top level is then no longer sorted,
    // yet "Friends" kept its place.
    tree_insert(tree, TVI_ROOT, TVI_FIRST, u"Zeta", 11, 11, 0);
    EXPECT_EQ(roots(), (std::vector<std::u16string>{u"Zeta", u"Active Chats", u"Contacts",
                                                    u"Friends", u"Services"}));
    TreeItemHandle contacts =
        tree_next(tree, tree_next(tree, tree_next(tree, nullptr, TVGN_ROOT), TVGN_NEXT), TVGN_NEXT);
    ASSERT_EQ(tree_text(tree, contacts), u"Contacts");
    TreeItemHandle bob = tree_insert(tree, contacts, TVI_SORT, u"bob", 7, 7, 0x1234);
    // TVI_SORT puts "Al" ahead of "bob" although "Al" was inserted later. The 0x1234 given to bob
    // comes back from tree_param.
    TreeItemHandle al = tree_insert(tree, contacts, TVI_SORT, u"Al", 7, 7, 0);
    EXPECT_EQ(tree_next(tree, contacts, TVGN_CHILD), al);
    EXPECT_EQ(tree_next(tree, al, TVGN_NEXT), bob);
    EXPECT_EQ(tree_next(tree, bob, TVGN_PARENT), contacts);
    EXPECT_EQ(tree_param(tree, bob), 0x1234);
    // The count is 7: five roots plus Contacts' two children.
    EXPECT_EQ(wnd_send(tree, TVM_GETCOUNT), 7);
    // Deleting a group takes its items; their handles go stale.
    EXPECT_EQ(wnd_send(tree, TVM_DELETEITEM, 0, reinterpret_cast<intptr_t>(contacts)), 1);
    // The count drops to 4 because Contacts and both of its children are gone.
    EXPECT_EQ(wnd_send(tree, TVM_GETCOUNT), 4);
    EXPECT_EQ(tree_text(tree, bob), u"");
    EXPECT_EQ(tree_insert(tree, bob, TVI_LAST, u"orphan", 0, 0, 0), nullptr);
    // TVI_ROOT as the item deletes everything in the tree.
    wnd_send(tree, TVM_DELETEITEM, 0, reinterpret_cast<intptr_t>(TVI_ROOT));
    EXPECT_TRUE(roots().empty());
}

// A sorted insertion goes before the first sibling whose text comes later,
// as the siblings stand: after texts changed, that is not where a search of
// a sorted list would put it. Random changes against a plain walk.
TEST_F(TreeTest, SortedInsertionFollowsTheSiblingsAsTheyStand) {
    // The fixed seed makes every run take the same steps, so a failing step number repeats.
    std::mt19937 rng(7);
    // Each text is 1 to 3 letters drawn from a-d or A-D. This makes equal texts, and texts that
    // differ only in case, common.
    auto text_of = [&] {
        std::u16string t;
        for (int n = 1 + int(rng() % 3); n > 0; --n)
            t += char16_t((rng() % 2 ? u'a' : u'A') + rng() % 4);
        return t;
    };
    // Lowercases ASCII letters only, giving the order the test expects TVI_SORT to follow.
    auto folded = [](std::u16string t) {
        for (char16_t& c : t)
            c = c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
        return t;
    };
    struct Shown {
        TreeItemHandle item;
        std::u16string text;
    };
    std::vector<Shown> expected; // the top level, in order
    for (int step = 0; step < 3000; ++step) {
        // Values 0-3 make a sorted insertion, 4 inserts first or last, 5-7 change a text, and 8-9
        // delete. An empty level always inserts.
        const unsigned what = rng() % 10;
        if (what < 5 || expected.empty()) {
            const std::u16string t = text_of();
            const bool sorted = what < 4;
            size_t pos = sorted ? 0 : expected.size();
            // This is a plain walk that passes every sibling whose folded text is not after the
            // new one, so a new equal text goes after the existing ones. It stops at the first
            // later sibling, even when siblings beyond it are out of order. For example, with
            // siblings "c" then "a" and a new "b", it stops at "c" and pos is 0.
            if (sorted)
                while (pos < expected.size() && folded(expected[pos].text) <= folded(t))
                    ++pos;
            // For what == 4, half the time the item goes first, otherwise last.
            if (what == 4 && rng() % 2)
                pos = 0;
            TreeItemHandle after = sorted ? TVI_SORT : pos == 0 ? TVI_FIRST : TVI_LAST;
            TreeItemHandle item = tree_insert(tree, TVI_ROOT, after, t.c_str(), 0, 0, 0);
            ASSERT_NE(item, nullptr);
            expected.insert(expected.begin() + std::ptrdiff_t(pos), {item, t});
        } else if (what < 8) {
            // A changed text leaves its item where it stands; this is how the siblings fall out of
            // order.
            Shown& changed = expected[rng() % expected.size()];
            changed.text = text_of();
            TreeItemInfo info;
            info.mask = TVIF_TEXT;
            info.item = changed.item;
            info.text = changed.text.data();
            // TVM_SETITEM returns 1 when the item exists and was changed.
            ASSERT_EQ(wnd_send(tree, TVM_SETITEM, 0, reinterpret_cast<intptr_t>(&info)), 1);
        } else {
            const size_t gone = rng() % expected.size();
            wnd_send(tree, TVM_DELETEITEM, 0, reinterpret_cast<intptr_t>(expected[gone].item));
            expected.erase(expected.begin() + std::ptrdiff_t(gone));
        }
        std::vector<std::u16string> want;
        for (const Shown& e : expected)
            want.push_back(e.text);
        // The step number is printed with a failure so that the seeded run can be followed to it.
        ASSERT_EQ(roots(), want) << "step " << step;
        if (expected.size() > 40) // keep it small, so disorder comes and goes
            for (int i = 0; i < 20; ++i) {
                // Only the last twenty go, so the items in front keep whatever disorder they had.
                wnd_send(tree, TVM_DELETEITEM, 0, reinterpret_cast<intptr_t>(expected.back().item));
                expected.pop_back();
            }
    }
}

// Where rows are drawn, for pointing at them: rows stack downwards inside
// the control, and an item in a collapsed group has no row.
TEST_F(TreeTest, ItemRowsAreWhereTheyAreDrawn) {
    TreeItemHandle group = tree_insert(tree, TVI_ROOT, TVI_LAST, u"Contacts", 11, 11, 0);
    TreeItemHandle al = tree_insert(tree, group, TVI_LAST, u"Al", 7, 7, 0);
    TreeItemHandle bob = tree_insert(tree, group, TVI_LAST, u"bob", 7, 7, 0);
    // Expanded from the program, so the children get rows. parent_proc still records no notice for
    // this.
    wnd_send(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<intptr_t>(group));
    Rect g, a, b, client;
    ASSERT_TRUE(tree_item_rect(tree, group, &g));
    ASSERT_TRUE(tree_item_rect(tree, al, &a));
    ASSERT_TRUE(tree_item_rect(tree, bob, &b));
    ASSERT_TRUE(wnd_get_client_rect(tree, &client));
    EXPECT_GT(a.bottom, a.top);
    // The group's first child row starts at or below the group's row, and bob's row is at or below
    // Al's.
    EXPECT_GE(a.top, g.bottom);
    EXPECT_GE(b.top, a.bottom);
    EXPECT_LE(b.bottom, client.bottom);
    EXPECT_GT(a.left, g.left); // indented under its group

    wnd_send(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<intptr_t>(group));
    // Once collapsed, Al has no row, while the group keeps its own. A null item or a null output
    // pointer also makes tree_item_rect return false.
    EXPECT_FALSE(tree_item_rect(tree, al, &a));
    EXPECT_TRUE(tree_item_rect(tree, group, &g));
    EXPECT_FALSE(tree_item_rect(tree, nullptr, &a));
    EXPECT_FALSE(tree_item_rect(tree, group, nullptr));
}

TEST_F(TreeTest, UserCollapseNotifiesAndImagesChange) {
    ModuleHandle program = module_register("palavero");
    ImageListHandle il = imagelist_create(20, 25, 11);
    BitmapHandle b = bitmap_load(program, 108);
    // The add is expected to return 0. The bitmap is deleted once added, and the list is then
    // handed to the tree as its normal image list.
    ASSERT_EQ(imagelist_add_masked(il, b, 0x00FF00), 0);
    bitmap_delete(b);
    wnd_send(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<intptr_t>(il));
    EXPECT_EQ(reinterpret_cast<ImageListHandle>(wnd_send(tree, TVM_GETIMAGELIST)), il);

    TreeItemHandle group = tree_insert(tree, TVI_ROOT, TVI_LAST, u"Contacts", 11, 11, 0);
    TreeItemHandle item = tree_insert(tree, group, TVI_SORT, u"alice", 7, 7, 0);
    wnd_send(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<intptr_t>(group));
    EXPECT_TRUE(tree_is_expanded(tree, group));
    EXPECT_TRUE(g_notices.empty()); // the program's own expanding is silent

    // The user's collapse sends TVN_ITEMEXPANDING and then TVN_ITEMEXPANDED. parent_proc answers
    // the second by setting both of the group's images to 10.
    ASSERT_TRUE(ui_tree_expand(tree, group, false));
    int image = -1, selected = -1;
    tree_images(tree, group, &image, &selected);
    EXPECT_EQ(image, 10);
    EXPECT_EQ(selected, 10);
    // There are exactly two notices: the image change that parent_proc makes during the
    // notification adds none.
    ASSERT_EQ(g_notices.size(), 2u);
    EXPECT_EQ(g_notices[0].hdr.code, TVN_ITEMEXPANDING);
    EXPECT_EQ(g_notices[1].hdr.code, TVN_ITEMEXPANDED);
    EXPECT_EQ(g_notices[1].action, uintptr_t(TVE_COLLAPSE));
    EXPECT_EQ(g_notices[1].itemNew.item, group);
    // Expanding as the user makes parent_proc set image 11.
    ASSERT_TRUE(ui_tree_expand(tree, group, true));
    tree_images(tree, group, &image, &selected);
    EXPECT_EQ(image, 11);

    g_notices.clear();
    // Selection as the user reports TVN_SELCHANGED naming the item and makes the item the caret.
    ASSERT_TRUE(ui_tree_select(tree, item));
    ASSERT_FALSE(g_notices.empty());
    EXPECT_EQ(g_notices.back().hdr.code, TVN_SELCHANGED);
    EXPECT_EQ(g_notices.back().itemNew.item, item);
    EXPECT_EQ(tree_next(tree, nullptr, TVGN_CARET), item);
    g_notices.clear();
    ui_tree_double_click(tree, item);
    ASSERT_FALSE(g_notices.empty());
    EXPECT_EQ(g_notices.back().hdr.code, NM_DBLCLK);
    g_notices.clear();
    ui_key(tree, KEY_RETURN);
    ASSERT_FALSE(g_notices.empty());
    EXPECT_EQ(g_notices.back().hdr.code, NM_RETURN);
    // The tree is destroyed before the image list it was given is freed; TearDown then destroys
    // the parent.
    wnd_destroy(tree);
    imagelist_destroy(il);
}

} // namespace
