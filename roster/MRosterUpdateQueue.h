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

    void Apply(MRosterTreeOp op) override;

  private:
    mutable std::mutex lock_;
    std::vector<MRosterTreeOp> ops_;
    bool woken_ = false;
    std::function<bool()> wake_;
};
