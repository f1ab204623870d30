#pragma once
// The roster model: the account's groups of contacts, the pseudo-groups
// "Active Chats" and "Services", and the gateway agents the server announced.
// One instance serves the whole process.
//
// Threads: the session's reader thread changes the model while the
// user-interface thread reads it. One lock guards every operation, and
// lookups answer copies, never references into the lists, so nothing a
// caller holds can change or vanish under it. Each change is passed on to
// the view (the roster window's queue of tree changes) while the lock is
// held, so the tree sees the changes in the model's order.
//
// Text is UTF-8 throughout, as it comes from the wire; every text of a
// group or entry the model keeps, and every text it passes on to the view,
// is cut at 255 characters (never inside one), the length of the windows'
// fixed buffers. The agents are kept as given. The roster window converts
// to wide text where it meets the tree control.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "roster/MRosterEntry.h"
#include "roster/MRosterView.h"

// What one presence did to the roster, for the session's sounds and chat
// lines. `contact`: the sender is a contact the roster knows by a nickname,
// and its presence was recorded and shown; `service`: the sender is a
// gateway (a bare address without "@"), shown on its "Services" item.
struct MPresenceOutcome {
    bool service = false;
    bool contact = false;
    bool wasOnline = false; // the contact's state before, for the "is online" line
    std::string nickname;   // as the roster holds them
    std::string jid;
};

struct stanza_rec;
// How a received presence says the contact is there (its "show").
PresenceShow PresenceShowOf(stanza_rec* presence);

inline constexpr char kActiveChatsGroup[] = "Active Chats";
inline constexpr char kContactsGroup[] = "Contacts";
inline constexpr char kServicesGroup[] = "Services";

class MJabberRoster {
  public:
    MJabberRoster() = default;
    virtual ~MJabberRoster();
    MJabberRoster(const MJabberRoster&) = delete;
    MJabberRoster& operator=(const MJabberRoster&) = delete;

    // Where the tree changes go; null: nowhere. Set before the reader thread starts.
    void SetView(MRosterView* view);

    void AddDefaultGroups();
    // True when the group was created; false when one of exactly that name exists.
    bool AddGroup(std::string_view name);
    // Empties every group and creates the default groups again; the agents stay.
    void Clear();
    // True when the "Services" group exists.
    bool AddService(std::string_view name, std::string_view service);
    // True when the group exists; the service type comes from the agent of the JID's domain.
    bool AddContact(std::string_view group, std::string_view nickname, std::string_view jid);
    bool AddEntry(std::string_view group, std::string_view nickname, std::string_view jid,
                  std::string_view service, std::string_view resource);
    // True unless the roster holds no group at all.
    bool RemoveContact(std::string_view group, std::string_view jid);

    // A copy of the first entry of the JID whose resource fits (equal, or
    // either one empty); an entry with an empty `jid` when there is none.
    // `groupOut`, when given, receives the name of the entry's group.
    MRosterEntry FindEntry(std::string_view jid, std::string_view resource,
                           std::string* groupOut = nullptr) const;
    // The groups that hold an entry of the JID, in order of creation.
    std::vector<std::string> GroupsHolding(std::string_view jid) const;
    int IsOnline(std::string_view jid, std::string_view resource) const;
    // A presence as received, from a full or bare address: a gateway's
    // lights its "Services" item; a contact the roster knows by a nickname
    // gets, in every group that holds it, the resource, an empty detail,
    // the new state, the status text (empty: none) and how it is there, and
    // its items show them. Anyone else changes nothing. One lock for all of
    // it, so the state before and after belong to the same roster.
    MPresenceOutcome ApplyPresence(std::string_view fromJid, std::string_view status,
                                   bool available, PresenceShow show = PresenceShow::Normal);

    std::vector<MRosterGroup> GetGroups() const;
    void SetAgents(const std::vector<MJabberAgent>& agents);
    std::vector<MJabberAgent> GetAgents() const;
    MJabberAgent FindAgentByJid(std::string_view jid) const;
    MJabberAgent FindAgentByName(std::string_view name) const;
    MJabberAgent FindAgentByService(std::string_view service) const;

  private:
    struct Found {
        size_t group = 0;
        size_t entry = 0;
        bool ok = false;
    };
    // Where an entry sits: its group and its place in the group.
    struct Slot {
        uint32_t group;
        uint32_t entry;
    };

    bool AddGroupLocked(const std::string& name);
    bool AddEntryLocked(const std::string& group, const std::string& nickname,
                        const std::string& jid, const std::string& service,
                        const std::string& resource);
    Found FindLocked(std::string_view jid, std::string_view resource) const;
    Found FindInGroupLocked(size_t group, std::string_view jid) const;
    void EraseLocked(Found victim);
    void UpdateServicePresenceLocked(std::string_view jid, int online);
    MRosterEntry& EntryAt(Found f) { return groups_[f.group].entries[f.entry]; }
    const MRosterEntry& EntryAt(Found f) const { return groups_[f.group].entries[f.entry]; }
    const MRosterEntry& EntryAt(Slot s) const { return groups_[s.group].entries[s.entry]; }
    std::string ServiceOfJidLocked(std::string_view jid) const;
    const MJabberAgent* AgentLocked(std::string MJabberAgent::*field, std::string_view value) const;
    bool HeldInGroupNamedLocked(std::string_view group, std::string_view jid) const;

    mutable std::mutex lock_;
    MRosterView* view_ = nullptr;
    std::vector<MJabberAgent> agents_;
    std::vector<MRosterGroup> groups_;
    // Indexes over `groups_`, so that a presence costs the same in a roster
    // of ten thousand as in one of ten. Entries are found by a hash of their
    // folded JID (one small node per entry, no copy of the JID), and told
    // apart by comparing the JIDs themselves.
    std::unordered_map<std::string, size_t> groupByName_;   // exact name
    std::unordered_map<std::string, size_t> groupByFolded_; // first group of a folded name
    std::unordered_multimap<uint64_t, Slot> entriesByJid_;
};
