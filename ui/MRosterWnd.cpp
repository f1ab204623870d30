/*
 * Shows the roster as a tree of group items with contact items under them, and Add, Remove and
 * Chat buttons along the bottom. Changes from the model wait in updates and are carried into the
 * tree on the user-interface thread, once per MSG_ROSTERUPDATES posted by the wake that Create
 * sets. Each public tree operation runs through on_ui and first drains that queue, so queued and
 * direct changes keep their order. Beside the tree the pane keeps its own indexes: items maps each
 * tree item to its entry, group and insertion order; groupByFolded finds groups by folded name;
 * itemsByJid finds contacts by a hash of the folded jid; roots and rootRank order the groups. The
 * user's commands end in the callbacks held in commands.
 */
#include "ui/MRosterWnd.h"

#include <algorithm>

#include "platform/core/wide_text.h"
#include "roster/roster_names.h"

namespace {

constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 20;
constexpr uint32_t kGreen = 0x00FF00; // transparent in the tree's pictures
constexpr size_t kItemTextMax = 254;

// Runs `fn` on the user-interface thread and gives back its result.
template <typename F> auto on_ui(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    // On the user-interface thread the call runs directly; otherwise it is handed to
    // wnd_call_on_ui, and the result is read after that call returns.
    if (wnd_is_ui_thread())
        return fn();
    if constexpr (std::is_void_v<R>) {
        wnd_call_on_ui([&]() -> intptr_t {
            fn();
            return 0;
        });
    } else {
        // R must be default-constructible: the result starts as R{} and is overwritten by fn's.
        R result{};
        wnd_call_on_ui([&]() -> intptr_t {
            result = fn();
            return 0;
        });
        return result;
    }
}

// The one conversion of an item's text to the tree's wide text, cut to what
// the tree's item buffer holds.
std::u16string item_text(std::string_view text) {
    return wide_from_utf8(text, kItemTextMax);
}

} // namespace

MRosterWnd::MRosterWnd(MJabberRoster* model_, ModuleHandle instance_, MWndGroup* group_,
                       const std::string& fontFace_, int fontSize_)
    : MWndHandler(kRosterWindowName, instance_, kRosterWindowClass, group_, fontFace_, fontSize_),
      model(model_) {}

MRosterWnd::~MRosterWnd() {
    // The model stops reporting to updates and the wake is cleared before anything is torn down,
    // so no change posts to a window that is going.
    if (model)
        model->SetView(nullptr);
    updates.SetWake(nullptr);
    // The image list is detached from a live tree before it is destroyed.
    if (tree && wnd_is_window(tree))
        wnd_send(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
    imagelist_destroy(images);
    font_delete(treeFont);
}

// ---- window life ----

void MRosterWnd::Create(MWndHandler* parent, int iconId, int menuId_) {
    MWndHandler::Create(parent, iconId, menuId_);
    CreatePaneWindow();
    tree = wnd_create(0, u"SysTreeView32", u"",
                      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | TVS_LINESATROOT | TVS_HASLINES |
                          TVS_HASBUTTONS,
                      0, 0, 0, 0, hwnd, 0, instance);
    AddChild(tree);
    // The tree gets a bold Tahoma font of its own, kept in treeFont and deleted in the destructor;
    // SetFont is then called for the tree with the pane's configured face and size.
    LogFont lf;
    lf.height = 12;
    lf.weight = FW_BOLD;
    lf.charSet = DEFAULT_CHARSET;
    wide_copy(lf.faceName, 256, u"Tahoma");
    treeFont = font_create(lf);
    wnd_send(tree, WM_SETFONT, reinterpret_cast<uintptr_t>(treeFont), 1);
    SetFont(tree, fontFace, fontSize);

    const uint32_t buttonStyle = WS_CHILD | WS_VISIBLE | WS_BORDER;
    addButton =
        wnd_create(0, u"BUTTON", u"Add", buttonStyle, 0, 0, 0, 0, hwnd, kAddButton, instance);
    AddChild(addButton);
    removeButton =
        wnd_create(0, u"BUTTON", u"Remove", buttonStyle, 0, 0, 0, 0, hwnd, kRemoveButton, instance);
    AddChild(removeButton);
    chatButton =
        wnd_create(0, u"BUTTON", u"Chat", buttonStyle, 0, 0, 0, 0, hwnd, kChatButton, instance);
    AddChild(chatButton);
    FollowParentSize();

    wnd_set_focus(tree);
    LoadImageList();
    SelectFirstRootVisible();

    // From now on the model's changes reach this tree, once per turn of the
    // message loop; whatever gathered before the window existed goes first.
    const WindowHandle self = hwnd;
    // The wake captures the window handle, not this, and posts MSG_ROSTERUPDATES, which
    // HandleMessage answers with ApplyPendingUpdates.
    updates.SetWake([self] { return wnd_post(self, MSG_ROSTERUPDATES); });
    if (model)
        model->SetView(&updates);
    ApplyPendingUpdates();
}

void MRosterWnd::LoadImageList() {
    images = imagelist_create(20, 25, 11);
    BitmapHandle bitmap = bitmap_load(instance, kTreeBitmap);
    imagelist_add_masked(images, bitmap, kGreen);
    bitmap_delete(bitmap);
    // The away and busy pictures follow the first twelve; without those
    // twelve their indexes would be wrong, so they come only after them.
    if (imagelist_count(images) == kFirstAwayIcon) {
        BitmapHandle present = bitmap_load(instance, kPresenceBitmap);
        imagelist_add_masked(images, present, kGreen);
        bitmap_delete(present);
    }
    if (imagelist_count(images) <= 0) {
        // Without pictures the tree shows no icons; nothing else changes.
        imagelist_destroy(images);
        images = nullptr;
        return;
    }
    wnd_send(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<intptr_t>(images));
}

void MRosterWnd::Place(const Rect& rc) {
    const int width = rc.right - rc.left;
    const int top = rc.top + CommandBarStrip();
    wnd_move(hwnd, rc.left, rc.top, width, rc.bottom - rc.top);
    // The tree takes everything between the strip and the button row: a 300-high client with
    // rc.top 0 and a 26-pixel strip leaves 300 - 26 - 20 = 254 pixels.
    wnd_move(tree, rc.left, top, width, rc.bottom - top - kButtonHeight);
    const int y = rc.bottom - kButtonHeight;
    int x = rc.left;
    // The buttons sit left to right at 80 pixels each: Add at rc.left, Remove at +80 and Chat at
    // +160.
    for (WindowHandle b : {addButton, removeButton, chatButton}) {
        wnd_move(b, x, y, kButtonWidth, kButtonHeight);
        x += kButtonWidth;
    }
}

void MRosterWnd::Layout() {
    Rect rc;
    wnd_get_client_rect(parentHwnd, &rc);
    // Unlike Place, Layout reads the parent's client rectangle itself and leaves no room for the
    // command-bar strip.
    wnd_move(hwnd, rc.left, rc.top, rc.right - rc.left, rc.bottom);
    wnd_move(tree, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top - kButtonHeight);
    const int y = rc.bottom - kButtonHeight;
    wnd_move(addButton, rc.left, y, kButtonWidth, kButtonHeight);
    wnd_move(removeButton, rc.left + kButtonWidth, y, kButtonWidth, kButtonHeight);
    wnd_move(chatButton, rc.left + 2 * kButtonWidth, y, kButtonWidth, kButtonHeight);
}

void MRosterWnd::SelectFirstRootVisible() {
    // TVGN_FIRSTVISIBLE scrolls the first root item to the top of the tree; it does not move the
    // selection caret.
    wnd_send(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE,
             reinterpret_cast<intptr_t>(tree_next(tree, nullptr, TVGN_ROOT)));
}

void MRosterWnd::Show() {
    MWndHandler::Show();
    wnd_set_focus(tree);
    caret_show(tree);
    SelectFirstRootVisible();
}

void MRosterWnd::BringToFront() {
    MWndHandler::BringToFront();
    wnd_set_active(tree);
    wnd_set_focus(tree);
    caret_show(tree);
    SelectFirstRootVisible();
}

void MRosterWnd::OnActivate(int active) {
    // Acts only on gaining activation while the focus is elsewhere; if the tree already has the
    // focus, the scroll position is left alone.
    if (!active || wnd_get_focus() == tree)
        return;
    wnd_set_focus(tree);
    SelectFirstRootVisible();
}

void MRosterWnd::SetLogFont(WindowHandle target, const LogFont& logFont) {
    // A null target means the tree.
    MWndHandler::SetLogFont(target ? target : tree, logFont);
}

void MRosterWnd::ApplyFont(WindowHandle target, FontHandle font) {
    MWndHandler::ApplyFont(target ? target : tree, font);
}

void MRosterWnd::Clear() {
    on_ui([this] {
        // The tree is emptied below, so changes still on their way to it
        // would only be undone.
        updates.Discard();
        // By the pane's name the item keeps, not its text: that may carry a
        // count of unseen lines.
        std::vector<std::u16string> chats;
        if (TreeItemHandle active = FindGroupItem(kActiveChatsGroup))
            for (TreeItemHandle c = tree_next(tree, active, TVGN_CHILD); c;
                 c = tree_next(tree, c, TVGN_NEXT))
                if (const MRosterEntry* entry = ItemEntry(c))
                    chats.push_back(wide_from_utf8(entry->jid, kItemTextMax));
        // The names are gathered before any chat closes, so the walk over the active-chats group
        // is finished first.
        for (const std::u16string& name : chats)
            if (MWndHandler* chat = FindByName(name.c_str()))
                chat->Close();
        // Deleting TVI_ROOT empties the whole tree; ForgetAllItems then drops every index into it,
        // and the three standard groups are put back in this order.
        wnd_send(tree, TVM_DELETEITEM, 0, reinterpret_cast<intptr_t>(TVI_ROOT));
        ForgetAllItems();
        for (const char* name : {kActiveChatsGroup, kContactsGroup, kServicesGroup})
            DoEnsureGroupItem(name, GroupPosition::Last);
        SelectFirstRootVisible();
    });
    RequestBringToFront();
}

// ---- the model's changes ----

void MRosterWnd::ApplyPendingUpdates() {
    on_ui([this] {
        const std::vector<MRosterTreeOp> ops = updates.Take();
        // An empty batch returns before redraw is switched off.
        if (ops.empty())
            return;
        // One layout and one redraw for the whole batch.
        wnd_send(tree, WM_SETREDRAW, 0, 0);
        for (const MRosterTreeOp& op : ops)
            Carry(op);
        // Redraw is switched back on only after the last op of the batch.
        wnd_send(tree, WM_SETREDRAW, 1, 0);
    });
}

TreeItemHandle MRosterWnd::Carry(const MRosterTreeOp& op) {
    // Group and add ops return their item, or null if none was made; updates and removals always
    // return null.
    switch (op.kind) {
    case MRosterTreeOp::EnsureGroup:
        return DoEnsureGroupItem(op.group, op.position);
    case MRosterTreeOp::AddContact:
        return DoAddContactItem(op);
    case MRosterTreeOp::UpdateContacts:
        DoUpdateContactItems(op);
        return nullptr;
    case MRosterTreeOp::RemoveContact:
        DoRemoveContactItem(op);
        return nullptr;
    }
    return nullptr;
}

// ---- tree operations ----

TreeItemHandle MRosterWnd::ApplyTreeOp(const MRosterTreeOp& op) {
    // Queued model changes are carried first, so this op lands after them.
    return on_ui([&] {
        ApplyPendingUpdates();
        return Carry(op);
    });
}

void MRosterWnd::ClearGroupItems(std::string_view group) {
    on_ui([&] {
        ApplyPendingUpdates();
        DoClearGroupItems(group);
    });
}

TreeItemHandle MRosterWnd::AddActiveChat(std::u16string_view windowName,
                                         std::u16string_view resource) {
    // An active chat's item uses the window name as both nickname and jid, and the resource as
    // both service and resource, so ServiceIcon picks its picture from the resource.
    const std::string name = roster_narrow(windowName), chatResource = roster_narrow(resource);
    return ApplyTreeOp({.kind = MRosterTreeOp::AddContact,
                        .group = kActiveChatsGroup,
                        .nickname = name,
                        .jid = name,
                        .service = chatResource,
                        .resource = chatResource});
}

void MRosterWnd::RemoveActiveChat(std::u16string_view windowName) {
    ApplyTreeOp({.kind = MRosterTreeOp::RemoveContact,
                 .group = kActiveChatsGroup,
                 .jid = roster_narrow(windowName)});
}

void MRosterWnd::SetActiveChatText(std::u16string_view windowName, const std::u16string& text) {
    on_ui([&] {
        ApplyPendingUpdates();
        // Every item of the active-chats group whose jid matches the window name, ignoring case,
        // gets the new text. The entry keeps its jid, so Clear and RemoveActiveChat still find the
        // item.
        const TreeItemHandle active = FindGroupItem(kActiveChatsGroup);
        const std::string name = roster_narrow(windowName);
        std::u16string shown = text.substr(0, kItemTextMax);
        for (TreeItemHandle c = active ? tree_next(tree, active, TVGN_CHILD) : nullptr; c;
             c = tree_next(tree, c, TVGN_NEXT)) {
            const MRosterEntry* entry = ItemEntry(c);
            if (!entry || !roster_equal_nocase(entry->jid, name))
                continue;
            TreeItemInfo info;
            info.mask = TVIF_TEXT;
            info.item = c;
            info.text = shown.data();
            wnd_send(tree, TVM_SETITEM, 0, reinterpret_cast<intptr_t>(&info));
        }
    });
}

TreeItemHandle MRosterWnd::FindGroupItem(std::string_view name) const {
    // Lookup by folded name makes groups whose names differ only in case share one item.
    auto it = groupByFolded.find(roster_fold(name));
    return it == groupByFolded.end() ? nullptr : it->second;
}

const MRosterEntry* MRosterWnd::ItemEntry(TreeItemHandle item) const {
    auto it = items.find(item);
    // Null for a handle the pane does not track.
    return it == items.end() ? nullptr : it->second.entry.get();
}

int MRosterWnd::ServiceIcon(std::string_view resource, std::string_view service, int online,
                            PresenceShow show) {
    // A service's position in this list picks its picture. A non-empty resource wins over the
    // service. For example, "msn" online and Away gives kFirstAwayIcon + 3, the same offline gives
    // 8, and an unlisted kind gives -1.
    static constexpr std::string_view kServices[] = {"aim", "icq", "jabber", "msn", "yahoo"};
    const std::string_view kind = resource.empty() ? service : resource;
    for (int i = 0; i < 5; ++i)
        if (roster_equal_nocase(kind, kServices[i]))
            return online == 1 ? PresentIcon(i, show) : i + 5;
    return -1;
}

// Normal presence uses the service's own index, 0 to 4.
int MRosterWnd::PresentIcon(int serviceIndex, PresenceShow show) {
    switch (show) {
    case PresenceShow::Away:
        return kFirstAwayIcon + serviceIndex;
    case PresenceShow::Busy:
        return kFirstBusyIcon + serviceIndex;
    case PresenceShow::Normal:
        break;
    }
    return serviceIndex;
}

TreeItemHandle MRosterWnd::DoEnsureGroupItem(std::string_view name, GroupPosition position) {
    // An existing group, matched without regard to case, is returned as it is, and position then
    // has no effect.
    if (TreeItemHandle existing = FindGroupItem(name))
        return existing;
    auto entry = std::make_unique<MRosterEntry>();
    entry->jid = entry->nickname = name;
    const std::u16string text = roster_wide(name);
    TreeItemHandle item = tree_insert(
        tree, TVI_ROOT, position == GroupPosition::Sorted ? TVI_SORT : TVI_LAST, text.c_str(),
        kExpandedGroupIcon, kExpandedGroupIcon, reinterpret_cast<intptr_t>(entry.get()));
    if (!item)
        return nullptr;
    // Where the tree put it decides the group's rank among the others; the
    // ranks themselves are counted again only when next needed, so a roster
    // of thousands of groups does not renumber them all at each new one.
    TreeItemHandle before = tree_next(tree, item, TVGN_PREVIOUS);
    auto at = before ? std::find(roots.begin(), roots.end(), before) : roots.end();
    // roots follows the tree's root order. The new group goes right after its predecessor in the
    // tree, or first when it has none. If the predecessor is missing from roots, the group goes at
    // the end.
    roots.insert(at == roots.end() ? (before ? roots.end() : roots.begin()) : at + 1, item);
    ranksStale = true;
    groupByFolded.emplace(roster_fold(name), item);
    // A group item's Item has a null group; OpenChatForItem, SelectedJid and RunRemove use this to
    // tell groups from contacts.
    items.emplace(item, Item{std::move(entry), nullptr, nextOrder++});
    wnd_send(tree, TVM_EXPAND, TVE_EXPAND,
             reinterpret_cast<intptr_t>(tree_next(tree, nullptr, TVGN_ROOT)));
    return item;
}

std::vector<TreeItemHandle> MRosterWnd::ItemsOfJid(std::string_view jid, std::string_view resource,
                                                   TreeItemHandle group) const {
    std::vector<TreeItemHandle> out;
    // Candidates come from the hash bucket of the folded jid and are each checked again by a
    // case-blind comparison, since different jids can share a hash. A resource matches when it is
    // equal or when either side is empty, so a jid given without a resource finds all its items.
    const auto [first, last] = itemsByJid.equal_range(roster_fold_hash(jid));
    for (auto slot = first; slot != last; ++slot) {
        const TreeItemHandle h = slot->second;
        const Item& it = items.at(h);
        if (group && it.group != group)
            continue;
        const MRosterEntry& e = *it.entry;
        if (roster_equal_nocase(e.jid, jid) &&
            (e.resource == resource || e.resource.empty() || resource.empty()))
            out.push_back(h);
    }
    // Zero or one match needs no order, so ranks are rebuilt only when two or more items must be
    // sorted.
    if (out.size() < 2)
        return out;
    if (ranksStale) {
        rootRank.clear();
        for (size_t i = 0; i < roots.size(); ++i)
            rootRank[roots[i]] = i;
        ranksStale = false;
    }
    // Matches sort by their group's place among the roots, then by insertion order; items in
    // groups ranked 2 and 0 come out with group 0's first.
    std::sort(out.begin(), out.end(), [this](TreeItemHandle a, TreeItemHandle b) {
        const Item& x = items.at(a);
        const Item& y = items.at(b);
        const size_t rx = rootRank.at(x.group), ry = rootRank.at(y.group);
        return rx != ry ? rx < ry : x.order < y.order;
    });
    return out;
}

TreeItemHandle MRosterWnd::DoAddContactItem(const MRosterTreeOp& op) {
    // An added item starts as offline. A kind without a picture falls back to 7, the offline
    // picture of index 2, "jabber".
    int icon = ServiceIcon(op.resource, op.service, 0);
    if (icon == -1)
        icon = 7;
    TreeItemHandle groupItem = FindGroupItem(op.group);
    // If a matching item is already in the group, nothing is added and null is returned.
    if (groupItem && !ItemsOfJid(op.jid, op.resource, groupItem).empty())
        return nullptr;
    if (!groupItem)
        groupItem = DoEnsureGroupItem(op.group, GroupPosition::Sorted);
    if (!groupItem)
        return nullptr;

    std::string text = op.nickname;
    if (!op.status.empty())
        text.append("(").append(op.status).append(")");
    if (!op.detail.empty())
        text.append(" - ").append(op.detail);
    auto entry = std::make_unique<MRosterEntry>();
    entry->nickname = op.nickname;
    entry->service = op.service;
    entry->resource = op.resource;
    entry->jid = op.jid;
    TreeItemHandle item = tree_insert(tree, groupItem, TVI_SORT, item_text(text).c_str(), icon,
                                      icon, reinterpret_cast<intptr_t>(entry.get()));
    if (!item)
        return nullptr;
    // Both indexes are filled only after the tree accepted the item, so a failed insert leaves
    // them unchanged.
    itemsByJid.emplace(roster_fold_hash(op.jid), item);
    items.emplace(item, Item{std::move(entry), groupItem, nextOrder++});
    wnd_send(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<intptr_t>(groupItem));
    return item;
}

void MRosterWnd::DoUpdateContactItems(const MRosterTreeOp& op) {
    int icon = ServiceIcon(op.resource, op.service, op.online, op.show);
    // With no group given, the items of the jid in every group are found. If none are found, the
    // contact is first added to op.group and then looked up again.
    std::vector<TreeItemHandle> found = ItemsOfJid(op.jid, op.resource, nullptr);
    if (found.empty()) {
        DoAddContactItem(op);
        found = ItemsOfJid(op.jid, op.resource, nullptr);
    }
    // The status is the latest presence's, also when it has none: a
    // contact back without a word no longer shows "(gone)".
    const std::string& shownStatus = op.status;
    std::string shownDetail = op.detail;
    for (TreeItemHandle h : found) {
        // When the kind has no picture of its own, the jabber pictures stand in: the present
        // picture for the show when online, otherwise kJabberIndex + 5.
        if (icon == -1)
            icon = op.online == 1 ? PresentIcon(kJabberIndex, op.show) : kJabberIndex + 5;
        MRosterEntry& e = *items.at(h).entry;
        // An update without a detail keeps what the item showed; what one
        // item gives carries over to the items after it.
        if (shownDetail.empty())
            shownDetail = e.detail;
        e.nickname = op.nickname;
        e.service = op.service;
        e.resource = op.resource;
        e.jid = op.jid;
        e.online = op.online;
        // The show is kept only while the contact is online; offline falls back to Normal.
        e.show = op.online == 1 ? op.show : PresenceShow::Normal;
        if (!shownDetail.empty())
            e.detail = shownDetail;
        e.status = shownStatus;

        std::string text = op.nickname;
        if (!shownStatus.empty())
            text.append(" (").append(shownStatus).append(")");
        if (!shownDetail.empty())
            text.append(" - ").append(shownDetail);
        std::u16string shown = item_text(text);
        TreeItemInfo info;
        info.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
        info.item = h;
        info.text = shown.data();
        info.image = info.selectedImage = icon;
        // The parameter is set to the same entry again; its address is stable because the entry
        // lives behind a unique_ptr.
        info.param = reinterpret_cast<intptr_t>(&e);
        wnd_send(tree, TVM_SETITEM, 0, reinterpret_cast<intptr_t>(&info));
    }
}

void MRosterWnd::DoRemoveContactItem(const MRosterTreeOp& op) {
    TreeItemHandle groupItem = FindGroupItem(op.group);
    if (!groupItem)
        return;
    // Every item of the contact in the group goes, not only the first: a
    // contact present with two resources shows two items, and leaving one
    // would show a contact the roster no longer holds.
    std::vector<TreeItemHandle> victims;
    const auto [first, last] = itemsByJid.equal_range(roster_fold_hash(op.jid));
    for (auto slot = first; slot != last; ++slot) {
        const Item& it = items.at(slot->second);
        if (it.group == groupItem && roster_equal_nocase(it.entry->jid, op.jid))
            victims.push_back(slot->second);
    }
    // The victims are gathered first because DeleteItem erases from itemsByJid, the container this
    // range walks.
    for (TreeItemHandle h : victims)
        DeleteItem(h);
}

void MRosterWnd::DoClearGroupItems(std::string_view group) {
    TreeItemHandle groupItem = FindGroupItem(group);
    if (!groupItem)
        return;
    std::vector<TreeItemHandle> children;
    for (TreeItemHandle c = tree_next(tree, groupItem, TVGN_CHILD); c;
         c = tree_next(tree, c, TVGN_NEXT))
        children.push_back(c);
    // The children are collected before any is deleted, so no deleted item is asked for its next
    // sibling.
    for (TreeItemHandle c : children)
        DeleteItem(c);
}

void MRosterWnd::DeleteItem(TreeItemHandle item) {
    auto it = items.find(item);
    // Handles the pane does not track are ignored.
    if (it == items.end())
        return;
    wnd_send(tree, TVM_DELETEITEM, 0, reinterpret_cast<intptr_t>(item));
    // The jid is read from the entry before items.erase frees it, and only the slot holding this
    // handle is erased, so other items of the same jid stay.
    const auto [first, last] = itemsByJid.equal_range(roster_fold_hash(it->second.entry->jid));
    for (auto slot = first; slot != last; ++slot)
        if (slot->second == item) {
            itemsByJid.erase(slot);
            break;
        }
    items.erase(it);
}

void MRosterWnd::ForgetAllItems() {
    // Called after the tree was emptied. With roots empty, the ranks count as fresh.
    items.clear();
    roots.clear();
    rootRank.clear();
    ranksStale = false;
    groupByFolded.clear();
    itemsByJid.clear();
}

void MRosterWnd::Rebuild(bool onlineOnly) {
    on_ui([&] {
        ApplyPendingUpdates();
        const std::vector<MRosterGroup> groups =
            model ? model->GetGroups() : std::vector<MRosterGroup>{};
        // The services and active-chats groups are left as they are.
        auto contactGroup = [](const MRosterGroup& group) {
            return group.name != kServicesGroup && group.name != kActiveChatsGroup;
        };
        // Groups whose names differ only in case share one group item: empty
        // each item once, before any group fills it again.
        for (const MRosterGroup& g : groups)
            if (contactGroup(g))
                DoClearGroupItems(g.name);
        for (const MRosterGroup& g : groups) {
            if (!contactGroup(g))
                continue;
            for (const MRosterEntry& e : g.entries) {
                // With onlineOnly set, every entry whose online is not 1 is skipped.
                if (onlineOnly && e.online != 1)
                    continue;
                const MRosterTreeOp shown{.kind = MRosterTreeOp::UpdateContacts,
                                          .group = g.name,
                                          .nickname = e.nickname,
                                          .jid = e.jid,
                                          .service = e.service,
                                          .resource = e.resource,
                                          .status = e.status,
                                          .detail = e.detail,
                                          .online = e.online,
                                          .show = e.show};
                // The add makes the item in the entry's group if it is not there. The update then
                // sets text, picture and presence from this entry on every item of that jid, in
                // any group.
                DoAddContactItem(shown);
                DoUpdateContactItems(shown);
            }
        }
        SelectFirstRootVisible();
    });
}

// ---- the user's commands ----

MWndHandler* MRosterWnd::OpenChatForItem(TreeItemHandle item) {
    return on_ui([&]() -> MWndHandler* {
        auto it = items.find(item);
        // Group items and unknown handles open nothing.
        if (it == items.end() || !it->second.group)
            return nullptr;
        const MRosterEntry& e = *it->second.entry;
        if (e.jid.empty())
            return nullptr;
        std::string name = e.jid;
        // A bare jid gets its resource appended, so "a@b" with resource "home" opens "a@b/home"; a
        // jid that already holds '/' is used as it is.
        if (name.find('/') == std::string::npos && !e.resource.empty())
            name += "/" + e.resource;
        const std::u16string wideName = roster_wide(name);
        // An open chat window of that name is reused; openChatWindow is asked only when there is
        // none.
        MWndHandler* chat = FindByName(wideName.c_str());
        if (!chat && commands.openChatWindow)
            chat = commands.openChatWindow(wideName);
        if (chat)
            chat->RequestBringToFront();
        return chat;
    });
}

std::string MRosterWnd::SelectedJid() {
    return on_ui([&]() -> std::string {
        auto it = items.find(tree_next(tree, nullptr, TVGN_CARET));
        // Empty for no selection, a group item or an entry without a jid.
        if (it == items.end() || !it->second.group || it->second.entry->jid.empty())
            return {};
        const MRosterEntry& e = *it->second.entry;
        std::string name = e.jid;
        if (name.find('/') == std::string::npos && !e.resource.empty())
            name += "/" + e.resource;
        return name;
    });
}

void MRosterWnd::RunRemove() {
    // Reads the caret item directly, without on_ui; it is reached from WM_COMMAND on the pane's
    // own thread.
    auto it = items.find(tree_next(tree, nullptr, TVGN_CARET));
    if (it == items.end() || !it->second.group)
        return;
    // The group's name is read from the group item's entry, whose nickname holds it.
    const std::string group = items.at(it->second.group).entry->nickname;
    // Open chats are closed with their own window, not removed from here.
    if (group == kActiveChatsGroup)
        return;
    const std::string jid = it->second.entry->jid;
    const std::string nickname = it->second.entry->nickname;
    // The tree items go first, then the callback is asked to remove the contact.
    DoRemoveContactItem({.kind = MRosterTreeOp::RemoveContact, .group = group, .jid = jid});
    // The model's entry goes when the server's push with "remove" arrives.
    if (commands.removeContact)
        commands.removeContact(group, jid, nickname);
}

intptr_t MRosterWnd::HandleMessage(WindowHandle h, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
    switch (message) {
    case MSG_ROSTERUPDATES:
        ApplyPendingUpdates();
        return 1;
    case WM_SETFOCUS:
        wnd_set_focus(tree);
        break;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NotifyHeader*>(lParam);
        if (!hdr)
            break;
        switch (hdr->code) {
        case TVN_ITEMEXPANDING:
        case TVN_ITEMEXPANDED: {
            const auto* n = reinterpret_cast<const TreeNotify*>(lParam);
            TreeItemInfo info;
            info.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
            info.item = n->itemNew.item;
            info.image = info.selectedImage =
                n->action == TVE_COLLAPSE ? kCollapsedGroupIcon : kExpandedGroupIcon;
            wnd_send(tree, TVM_SETITEM, 0, reinterpret_cast<intptr_t>(&info));
            break;
        }
        case TVN_SELCHANGED: {
            const auto* n = reinterpret_cast<const TreeNotify*>(lParam);
            wnd_send(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<intptr_t>(n->itemNew.item));
            return 1;
        }
        case NM_RETURN:
        case NM_DBLCLK:
            // Enter or a double click opens a chat for the selection; with nothing selected, the
            // first root is scrolled to the top instead.
            if (TreeItemHandle selected = tree_next(tree, nullptr, TVGN_CARET)) {
                OpenChatForItem(selected);
                return 1;
            }
            SelectFirstRootVisible();
            break;
        default:
            break;
        }
        break;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        // Each action answers two command IDs.
        case 106:
        case 40106:
            // The add-user flow belongs to the add-user dialog's own issue;
            // the application hands it in.
            if (commands.runAddUser)
                commands.runAddUser(*this);
            RequestBringToFront();
            return 1;
        case 107:
        case 40102:
            OpenChatForItem(tree_next(tree, nullptr, TVGN_CARET));
            return 1;
        case 109:
        case 40107:
            RunRemove();
            return 1;
        case 40148:
            if (commands.logOff)
                commands.logOff();
            return 1;
        case 40149:
            if (commands.setup)
                commands.setup();
            RequestBringToFront();
            return 1;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return MWndHandler::HandleMessage(h, message, wParam, lParam);
}
