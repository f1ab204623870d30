#pragma once
// The roster model's changes to the tree, gathered on the thread that makes
// them (the session's reader thread, mostly) and carried out by the roster
// window on the user-interface thread, all that has gathered at once. A
// burst of presences thus costs one wake-up of the window and one pass over
// the tree instead of one synchronous round trip per presence, and the
// reader thread never waits for the user-interface thread.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "roster/MRosterView.h"

struct MRosterTreeOp {
    enum Kind { EnsureGroup, AddContact, UpdateContacts, RemoveContact };
    Kind kind = EnsureGroup;
    GroupPosition position = GroupPosition::Sorted;
    std::string group, nickname, jid, status, detail, service, resource;
    int online = 0;
};

class MRosterUpdateQueue : public MRosterView {
  public:
    // `wake` is called, outside the queue's lock, for the first change after
    // a Take; it arranges for a Take on the user-interface thread and answers
    // whether it could (false: the next change tries again).
    void SetWake(std::function<bool()> wake);
    // Every change gathered so far, in order; the queue is empty afterwards.
    std::vector<MRosterTreeOp> Take();
    // Drops what has gathered (the tree is about to be emptied anyway).
    void Discard();
    size_t Pending() const;

    void EnsureGroupItem(std::string_view name, GroupPosition position) override;
    void AddContactItem(std::string_view group, std::string_view nickname, std::string_view jid,
                        std::string_view status, std::string_view detail, std::string_view service,
                        std::string_view resource) override;
    void UpdateContactItems(std::string_view group, std::string_view nickname, std::string_view jid,
                            std::string_view service, std::string_view resource,
                            std::string_view status, std::string_view detail, int online) override;
    void RemoveContactItem(std::string_view group, std::string_view jid) override;

  private:
    void Push(MRosterTreeOp&& op);

    mutable std::mutex lock_;
    std::vector<MRosterTreeOp> ops_;
    bool woken_ = false;
    std::function<bool()> wake_;
};
