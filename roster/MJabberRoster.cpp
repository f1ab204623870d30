/*
 * Keeps the roster's groups and entries in vectors guarded by one mutex, with three indexes over
 * them: groups by exact name, groups by case-folded name, and entries by a hash of their folded
 * JID. Each entry index node points at a group index and a place within that group. Each public
 * method takes the lock and calls the *Locked helpers, which assume it is held. Every change also
 * goes to the view as a tree operation while the lock is still held. Adding appends to a group and
 * indexes the new place; erasing shifts the places of the later entries in the same group.
 */
#include "roster/MJabberRoster.h"

#include <algorithm>

#include "protocol/jid.h"
#include "roster/roster_names.h"

namespace {

// A JID's domain: the text after the first "@"; a JID without one is its own.
std::string_view domain_of(std::string_view jid) {
    const size_t at = jid.find('@');
    return at == std::string_view::npos ? jid : jid.substr(at + 1);
}

} // namespace

MJabberRoster::~MJabberRoster() = default;

void MJabberRoster::SetView(MRosterView* view) {
    std::lock_guard<std::mutex> guard(lock_);
    view_ = view;
}

void MJabberRoster::AddDefaultGroups() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const char* name : {kActiveChatsGroup, kContactsGroup, kServicesGroup})
        AddGroupLocked(name);
}

bool MJabberRoster::AddGroup(std::string_view name) {
    std::lock_guard<std::mutex> guard(lock_);
    return AddGroupLocked(roster_cut(name));
}

bool MJabberRoster::AddGroupLocked(const std::string& name) {
    // Only an exact name counts as existing, so "friends" and "Friends" are created as two
    // separate groups.
    const bool created = !groupByName_.count(name);
    if (created) {
        // The new group's index is its place at the end of `groups_`; groups are only ever
        // appended or cleared all together, so these indexes stay valid until Clear.
        const size_t index = groups_.size();
        groups_.push_back(MRosterGroup{name, {}});
        groupByName_.emplace(name, index);
        groupByFolded_.emplace(roster_fold(name), index); // keeps the first of a folded name
    }
    // The view is told even when the group already existed; the EnsureGroup tree op itself skips a
    // name it already shows.
    if (view_)
        view_->Apply({.kind = MRosterTreeOp::EnsureGroup, .group = name});
    return created;
}

void MJabberRoster::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    groups_.clear();
    groupByName_.clear();
    groupByFolded_.clear();
    entriesByJid_.clear();
    // The view is asked to remove nothing here; only the default groups are announced to it again.
    for (const char* name : {kActiveChatsGroup, kContactsGroup, kServicesGroup})
        AddGroupLocked(name);
}

bool MJabberRoster::AddService(std::string_view name, std::string_view service) {
    std::lock_guard<std::mutex> guard(lock_);
    // A service is stored with its agent name as both JID and nickname, and its type as both
    // service and resource: AddService("ICQ", "icq") stores jid "ICQ", nickname "ICQ", service
    // "icq", resource "icq".
    const std::string agentName = roster_cut(name);
    const std::string type = roster_cut(service);
    return AddEntryLocked(kServicesGroup, agentName, agentName, type, type);
}

bool MJabberRoster::AddContact(std::string_view group, std::string_view nickname,
                               std::string_view jid) {
    std::lock_guard<std::mutex> guard(lock_);
    // Cut once, so the same text is both stored and used to look up the service type of its
    // domain.
    const std::string cutJid = roster_cut(jid);
    return AddEntryLocked(roster_cut(group), roster_cut(nickname), cutJid,
                          ServiceOfJidLocked(cutJid), std::string());
}

bool MJabberRoster::AddEntry(std::string_view group, std::string_view nickname,
                             std::string_view jid, std::string_view service,
                             std::string_view resource) {
    std::lock_guard<std::mutex> guard(lock_);
    return AddEntryLocked(roster_cut(group), roster_cut(nickname), roster_cut(jid),
                          roster_cut(service), roster_cut(resource));
}

bool MJabberRoster::AddEntryLocked(const std::string& group, const std::string& nickname,
                                   const std::string& jid, const std::string& service,
                                   const std::string& resource) {
    auto g = groupByName_.find(group);
    const bool exists = g != groupByName_.end();
    // An entry is added only when the group exists and holds no entry of this JID ignoring case. A
    // second add of "a@x" or "A@X" to the same group changes nothing in the model, but it still
    // reaches the view.
    if (exists && !FindInGroupLocked(g->second, jid).ok) {
        std::vector<MRosterEntry>& entries = groups_[g->second].entries;
        // The slot is recorded before emplace_back, so entries.size() is the place the new entry
        // is about to take: in a group of 3 entries the new one gets Slot{g, 3}.
        entriesByJid_.emplace(roster_fold_hash(jid),
                              Slot{uint32_t(g->second), uint32_t(entries.size())});
        MRosterEntry& entry = entries.emplace_back();
        entry.jid = jid;
        entry.nickname = nickname;
        entry.service = service;
        entry.resource = resource;
    }
    // The view is told even when the model added nothing, including for a missing group, since the
    // AddContact tree op creates the group item itself.
    if (view_)
        view_->Apply({.kind = MRosterTreeOp::AddContact,
                      .group = group,
                      .nickname = nickname,
                      .jid = jid,
                      .service = service,
                      .resource = resource});
    // Reports whether the group exists, not whether an entry was added.
    return exists;
}

bool MJabberRoster::RemoveContact(std::string_view group, std::string_view jid) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string cutGroup = roster_cut(group);
    const std::string cutJid = roster_cut(jid);
    // The group is matched ignoring case, but a group of exactly that name
    // comes first: otherwise a push removing a contact from "friends" would
    // always hit "Friends" and the contact could never leave "friends".
    size_t gi = groups_.size();
    if (auto exact = groupByName_.find(cutGroup); exact != groupByName_.end())
        gi = exact->second;
    else if (auto folded = groupByFolded_.find(roster_fold(cutGroup));
             folded != groupByFolded_.end())
        gi = folded->second;
    if (gi < groups_.size())
        if (const Found victim = FindInGroupLocked(gi, cutJid); victim.ok)
            EraseLocked(victim);
    // The window is asked even when the model held nothing: its item may
    // have been added before the model's entry went. But the tree shows
    // groups whose names differ only in case as one group item, so while
    // another such group still holds the contact, its item stays.
    if (view_ && !HeldInGroupNamedLocked(cutGroup, cutJid))
        view_->Apply({.kind = MRosterTreeOp::RemoveContact, .group = cutGroup, .jid = cutJid});
    // Whether anything was erased does not affect the answer.
    return !groups_.empty();
}

// Scans the entries sharing the JID's hash and reports whether any of them has the same JID
// ignoring case and sits in a group whose name equals `group` ignoring case. The hash alone can
// match other JIDs, so both texts are compared.
bool MJabberRoster::HeldInGroupNamedLocked(std::string_view group, std::string_view jid) const {
    const auto [first, last] = entriesByJid_.equal_range(roster_fold_hash(jid));
    for (auto slot = first; slot != last; ++slot)
        if (roster_equal_nocase(EntryAt(slot->second).jid, jid) &&
            roster_equal_nocase(groups_[slot->second.group].name, group))
            return true;
    return false;
}

void MJabberRoster::EraseLocked(Found victim) {
    std::vector<MRosterEntry>& entries = groups_[victim.group].entries;
    // Finds the index node pointing at exactly this group and place by hashing the entry's JID
    // through EntryAt, so it is only correct while the vector still holds every entry at its old
    // place.
    auto slotOf = [this](Found f) {
        const auto [first, last] = entriesByJid_.equal_range(roster_fold_hash(EntryAt(f).jid));
        for (auto slot = first; slot != last; ++slot)
            if (slot->second.group == f.group && slot->second.entry == f.entry)
                return slot;
        return entriesByJid_.end();
    };
    entriesByJid_.erase(slotOf(victim));
    // The entries after it move up one place, and so do their slots.
    for (size_t i = victim.entry + 1; i < entries.size(); ++i)
        if (auto slot = slotOf({victim.group, i, true}); slot != entriesByJid_.end())
            slot->second.entry = uint32_t(i - 1);
    // The vector is erased last, because until here each EntryAt(i) still reads the JID its slot
    // was made for. Example: erasing B from [A, B, C] drops B's slot, moves C's slot from 2 to 1,
    // then leaves [A, C].
    entries.erase(entries.begin() + std::ptrdiff_t(victim.entry));
}

// Answers the first entry in the JID's hash range that lies in `group` and has the same JID
// ignoring case; AddEntryLocked keeps at most one such entry per group. `ok` stays false when
// there is none.
MJabberRoster::Found MJabberRoster::FindInGroupLocked(size_t group, std::string_view jid) const {
    const auto [first, last] = entriesByJid_.equal_range(roster_fold_hash(jid));
    for (auto slot = first; slot != last; ++slot)
        if (slot->second.group == group && roster_equal_nocase(EntryAt(slot->second).jid, jid))
            return {slot->second.group, slot->second.entry, true};
    return {};
}

MJabberRoster::Found MJabberRoster::FindLocked(std::string_view jid,
                                               std::string_view resource) const {
    // The entry of the first group, in the order groups were made, that
    // holds the JID with a fitting resource.
    Found best;
    const auto [first, last] = entriesByJid_.equal_range(roster_fold_hash(jid));
    for (auto slot = first; slot != last; ++slot) {
        const Found f{slot->second.group, slot->second.entry, true};
        // A slot in a later group than the best so far is skipped, and one in an earlier group
        // replaces it, since the multimap range comes in no particular order. Example: fitting
        // entries in groups 2 and 0, visited in that order, end with group 0.
        if (best.ok && best.group < f.group)
            continue;
        const MRosterEntry& entry = EntryAt(f);
        // A resource fits when either side is empty or both are equal ignoring case, so an empty
        // `resource` matches any entry of the JID.
        if (roster_equal_nocase(entry.jid, jid) && (resource.empty() || entry.resource.empty() ||
                                                    roster_equal_nocase(entry.resource, resource)))
            best = f;
    }
    return best;
}

MRosterEntry MJabberRoster::FindEntry(std::string_view jid, std::string_view resource,
                                      std::string* groupOut) const {
    std::lock_guard<std::mutex> guard(lock_);
    const Found f = FindLocked(jid, resource);
    // `groupOut` is left untouched when nothing is found.
    if (!f.ok)
        return MRosterEntry();
    if (groupOut)
        *groupOut = groups_[f.group].name;
    return groups_[f.group].entries[f.entry];
}

std::vector<std::string> MJabberRoster::GroupsHolding(std::string_view jid) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint32_t> held;
    const auto [first, last] = entriesByJid_.equal_range(roster_fold_hash(jid));
    for (auto slot = first; slot != last; ++slot)
        if (roster_equal_nocase(EntryAt(slot->second).jid, jid))
            held.push_back(slot->second.group);
    // Group indexes follow creation order, so sorting them lists the groups in the order they were
    // made; a group holds a JID at most once, so no name repeats.
    std::sort(held.begin(), held.end());
    std::vector<std::string> names;
    for (uint32_t group : held)
        names.push_back(groups_[group].name);
    return names;
}

int MJabberRoster::IsOnline(std::string_view jid, std::string_view resource) const {
    std::lock_guard<std::mutex> guard(lock_);
    const Found f = FindLocked(jid, resource);
    // Answers 0 both for an unknown JID and for a known contact that is offline.
    return f.ok ? EntryAt(f).online : 0;
}

std::string MJabberRoster::ServiceOfJidLocked(std::string_view jid) const {
    // Uses the agent whose jid equals the domain ignoring case, so "name@host" takes the service
    // of the agent with jid "host"; empty when none matches.
    const MJabberAgent* agent = AgentLocked(&MJabberAgent::jid, domain_of(jid));
    return agent ? agent->service : std::string();
}

MPresenceOutcome MJabberRoster::ApplyPresence(std::string_view fromJid, std::string_view status,
                                              bool available, PresenceShow show) {
    // Splitting reads no roster state, so it happens before the lock is taken.
    const jid_text_parts from = jid_split_text(fromJid);
    const int online = available ? 1 : 0;
    MPresenceOutcome outcome;
    std::lock_guard<std::mutex> guard(lock_);
    // A bare address without "@" is treated as a gateway. `service` is set even when no agent
    // matches, and the model itself is left unchanged.
    if (from.bare.find('@') == std::string_view::npos) {
        outcome.service = true;
        UpdateServicePresenceLocked(from.bare, online);
        return outcome;
    }
    // An empty resource matches any entry of the JID, so the contact is found whatever resource it
    // last had. A contact without a nickname is ignored like a stranger.
    const Found known = FindLocked(from.bare, "");
    if (!known.ok || EntryAt(known).nickname.empty())
        return outcome;
    outcome.contact = true;
    outcome.nickname = EntryAt(known).nickname;
    outcome.jid = EntryAt(known).jid;
    const std::string resource = roster_cut(from.resource);
    const std::string shownStatus = roster_cut(status);
    // An unavailable presence always shows as Normal, whatever `show` says.
    const PresenceShow shownShow = available ? show : PresenceShow::Normal;
    // Every group that holds the contact records it alike, so a contact in
    // two groups is the same in both (and stays so after a rebuild).
    const Found current = FindLocked(from.bare, resource);
    // `current` is looked up before the loop overwrites resources, so `wasOnline` reports the
    // state from before this presence.
    if (current.ok)
        outcome.wasOnline = EntryAt(current).online != 0;
    const auto [first, last] = entriesByJid_.equal_range(roster_fold_hash(from.bare));
    for (auto slot = first; slot != last; ++slot) {
        MRosterEntry& entry = groups_[slot->second.group].entries[slot->second.entry];
        // Entries of another JID that shares the hash, or whose non-empty resource differs from a
        // non-empty new one, are skipped. With an empty new resource, every entry of the JID is
        // updated and its resource emptied.
        if (!roster_equal_nocase(entry.jid, from.bare) ||
            !(resource.empty() || entry.resource.empty() ||
              roster_equal_nocase(entry.resource, resource)))
            continue;
        entry.online = online;
        entry.resource = resource;
        entry.detail.clear();
        entry.status = shownStatus;
        entry.show = shownShow;
    }
    // Otherwise another resource holds the entry and keeps it; the tree is
    // refreshed in the group of the contact's first entry.
    if (!view_)
        return outcome;
    // Uses the group of `current` when the resource matched an entry before this presence, and
    // otherwise the group of `known`.
    view_->Apply({.kind = MRosterTreeOp::UpdateContacts,
                  .group = groups_[(current.ok ? current : known).group].name,
                  .nickname = outcome.nickname,
                  .jid = outcome.jid,
                  .service = ServiceOfJidLocked(outcome.jid),
                  .resource = resource,
                  .status = shownStatus,
                  .online = online,
                  .show = shownShow});
    return outcome;
}

void MJabberRoster::UpdateServicePresenceLocked(std::string_view jid, int online) {
    const MJabberAgent* agent = AgentLocked(&MJabberAgent::jid, jid);
    // Only the view changes; the model's Services entry keeps its own `online`. An agent without a
    // name, or no view at all, means nothing happens.
    if (!agent || agent->name.empty() || !view_)
        return;
    const std::string name = roster_cut(agent->name);
    // The item is addressed by the agent's name as its JID, the same text AddService stores as the
    // entry's JID.
    view_->Apply({.kind = MRosterTreeOp::UpdateContacts,
                  .group = kServicesGroup,
                  .nickname = name,
                  .jid = name,
                  .service = roster_cut(agent->service),
                  .online = online});
}

std::vector<MRosterGroup> MJabberRoster::GetGroups() const {
    std::lock_guard<std::mutex> guard(lock_);
    return groups_;
}

void MJabberRoster::SetAgents(const std::vector<MJabberAgent>& agents) {
    // The copy is made before the lock is taken. After the swap it holds the old list, and it is
    // destroyed after the guard has released the lock, so neither copying nor freeing happens
    // under it.
    std::vector<MJabberAgent> copy(agents);
    std::lock_guard<std::mutex> guard(lock_);
    agents_.swap(copy);
}

std::vector<MJabberAgent> MJabberRoster::GetAgents() const {
    std::lock_guard<std::mutex> guard(lock_);
    return agents_;
}

// `field` selects which text of each agent is compared; the first agent in list order whose text
// equals `value` ignoring case wins. The pointer leads into `agents_`, so it is usable only while
// the lock is held and the list is unchanged.
const MJabberAgent* MJabberRoster::AgentLocked(std::string MJabberAgent::*field,
                                               std::string_view value) const {
    for (const MJabberAgent& agent : agents_)
        if (roster_equal_nocase(agent.*field, value))
            return &agent;
    return nullptr;
}

MJabberAgent MJabberRoster::FindAgentByJid(std::string_view jid) const {
    std::lock_guard<std::mutex> guard(lock_);
    const MJabberAgent* agent = AgentLocked(&MJabberAgent::jid, jid);
    // No match answers a default-constructed agent, whose texts are all empty.
    return agent ? *agent : MJabberAgent();
}

MJabberAgent MJabberRoster::FindAgentByName(std::string_view name) const {
    std::lock_guard<std::mutex> guard(lock_);
    const MJabberAgent* agent = AgentLocked(&MJabberAgent::name, name);
    return agent ? *agent : MJabberAgent();
}

MJabberAgent MJabberRoster::FindAgentByService(std::string_view service) const {
    std::lock_guard<std::mutex> guard(lock_);
    const MJabberAgent* agent = AgentLocked(&MJabberAgent::service, service);
    return agent ? *agent : MJabberAgent();
}
