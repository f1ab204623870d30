// The roster pane: a tree of groups and contacts with presence icons, and
// the buttons "Add", "Remove" and "Chat" below it.
//
// The roster model does not call the tree directly: its changes gather in
// the window's update queue (on whichever thread made them) and the window
// carries them out on the user-interface thread, everything that has
// gathered in one pass, once per turn of the message loop. The window keeps
// its own indexes over the items (by group name and by JID), so a presence
// touches only the items of its contact, however big the roster.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "roster/MJabberRoster.h"
#include "roster/MRosterUpdateQueue.h"
#include "ui/MWndHandler.h"

// Posted to the roster window when the model has changes for the tree. No
// other window message of the program has its number.
inline constexpr uint32_t MSG_ROSTERUPDATES = WM_USER + 20005;

inline constexpr char16_t kRosterWindowName[] = u"Palavero Roster Window";
inline constexpr char16_t kRosterWindowClass[] = u"JROSTERWND";

class MRosterWnd;

// What the window's commands reach outside the pane. The application fills
// these in; a command whose target is not set does nothing.
struct MRosterCommands {
    // The application's OpenChatWindow: creates the chat window of that name.
    std::function<MWndHandler*(const std::u16string& name)> openChatWindow;
    // The add-user dialog (resource 106), run modally over the roster window.
    std::function<void(MRosterWnd& roster)> runAddUser;
    // The session's RemoveContact (group, jid, nickname).
    std::function<void(const std::string& group, const std::string& jid,
                       const std::string& nickname)>
        removeContact;
    std::function<void()> logOff; // the main frame's "Log Off"
    std::function<void()> setup;  // the main frame's "Setup"
};

class MRosterWnd : public MWndHandler {
  public:
    enum : int {
        kAddButton = 106,
        kChatButton = 107,
        kRemoveButton = 109,
        kTreeBitmap = 108,
        kCollapsedGroupIcon = 10,
        kExpandedGroupIcon = 11,
        // Beside the twelve pictures of the tree bitmap: an away and a busy
        // picture for each of the five services, in the same order.
        kPresenceBitmap = 217,
        kFirstAwayIcon = 12,
        kFirstBusyIcon = 17,
        kJabberIndex = 2,
    };

    // The model must outlive the window.
    MRosterWnd(MJabberRoster* model, ModuleHandle instance, MWndGroup* group,
               const std::string& fontFace, int fontSize);
    ~MRosterWnd() override;

    void Create(MWndHandler* parent, int iconId, int menuId) override;
    void Show() override;
    void BringToFront() override;
    void Clear() override;
    void Layout() override;
    intptr_t HandleMessage(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override;
    void SetLogFont(WindowHandle target, const LogFont& logFont) override;
    void ApplyFont(WindowHandle target, FontHandle font) override;
    void OnActivate(int active) override;

    // A change to the tree, as the model would ask for it (the item added,
    // for an added contact). Called from another thread, it is carried over
    // to the user-interface thread; it first applies the model's gathered
    // changes, so that the tree sees everything in order. Texts are UTF-8,
    // as the model keeps them; the window converts them where they meet the
    // tree.
    TreeItemHandle ApplyTreeOp(const MRosterTreeOp& op);
    void ClearGroupItems(std::string_view group);
    // An open chat window under "Active Chats", by the window's name.
    TreeItemHandle AddActiveChat(std::u16string_view windowName, std::u16string_view resource);
    void RemoveActiveChat(std::u16string_view windowName);
    // What the pane's item under "Active Chats" reads (its name, or the
    // name with a mark); the item stays the pane's.
    void SetActiveChatText(std::u16string_view windowName, const std::u16string& text);
    // Fills the contact groups again from the model; with onlineOnly, only
    // the contacts that are available.
    void Rebuild(bool onlineOnly);
    MWndHandler* OpenChatForItem(TreeItemHandle item);
    // The selected contact's JID, with "/" and its resource when it has one;
    // empty when no contact item is selected.
    std::string SelectedJid();
    // The picture of a contact: available (away or busy when it says so)
    // or unavailable, of the service named by the resource or else the
    // service; -1 for a service without pictures.
    static int ServiceIcon(std::string_view resource, std::string_view service, int online,
                           PresenceShow show = PresenceShow::Normal);
    // The available picture of a service (0 to 4) as the contact is there.
    static int PresentIcon(int serviceIndex, PresenceShow show);
    TreeItemHandle FindGroupItem(std::string_view name) const;

    // Carries out every change the model has gathered. The window does this
    // by itself when MSG_ROSTERUPDATES arrives; tests and benchmarks call it
    // to see the tree up to date at once.
    void ApplyPendingUpdates();
    MRosterUpdateQueue& Updates() { return updates; }
    // The item's own copy of its entry; null for no item.
    const MRosterEntry* ItemEntry(TreeItemHandle item) const;
    void SetCommands(MRosterCommands commands_) { commands = std::move(commands_); }

    WindowHandle Tree() const { return tree; }
    WindowHandle AddButton() const { return addButton; }
    WindowHandle ChatButton() const { return chatButton; }
    WindowHandle RemoveButton() const { return removeButton; }

  protected:
    void Place(const Rect& parentClient) override;
    WindowHandle tree = nullptr;
    WindowHandle addButton = nullptr;
    WindowHandle chatButton = nullptr;
    WindowHandle removeButton = nullptr;

  private:
    struct Item {
        std::unique_ptr<MRosterEntry> entry;
        TreeItemHandle group = nullptr; // null for a group item
        uint64_t order = 0;             // insertion order, for items of one group
    };

    TreeItemHandle Carry(const MRosterTreeOp& op);
    TreeItemHandle DoEnsureGroupItem(std::string_view name, GroupPosition position);
    TreeItemHandle DoAddContactItem(const MRosterTreeOp& op);
    void DoUpdateContactItems(const MRosterTreeOp& op);
    void DoRemoveContactItem(const MRosterTreeOp& op);
    void DoClearGroupItems(std::string_view group);

    // The items of a JID (ignoring case, as the model compares JIDs, so one
    // contact is one item however the server spells it) whose resource fits, in the group given or,
    // with null, in every group, in tree order.
    std::vector<TreeItemHandle> ItemsOfJid(std::string_view jid, std::string_view resource,
                                           TreeItemHandle group) const;
    void DeleteItem(TreeItemHandle item);
    void ForgetAllItems();
    void SelectFirstRootVisible();
    void RunRemove();
    void LoadImageList();
    bool OnUiThread(const std::function<void()>& fn);

    MJabberRoster* model = nullptr;
    MRosterUpdateQueue updates;
    MRosterCommands commands;
    ImageListHandle images = nullptr;
    FontHandle treeFont = nullptr;

    std::unordered_map<TreeItemHandle, Item> items;
    std::vector<TreeItemHandle> roots;                           // group items in tree order
    mutable std::unordered_map<TreeItemHandle, size_t> rootRank; // counted when needed
    mutable bool ranksStale = false;
    std::unordered_map<std::string, TreeItemHandle> groupByFolded;
    // Contact items by a hash of their folded JID; the JIDs themselves tell
    // apart those that share one.
    std::unordered_multimap<uint64_t, TreeItemHandle> itemsByJid;
    uint64_t nextOrder = 0;
};
