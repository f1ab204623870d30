/*
 * Gathers tree operations under a lock and calls `wake` only once per batch. `woken_` marks a
 * pending wake, and Take, Discard and SetWake clear it.
 */
#include "roster/MRosterUpdateQueue.h"

void MRosterUpdateQueue::SetWake(std::function<bool()> wake) {
    std::lock_guard<std::mutex> guard(lock_);
    wake_ = std::move(wake);
    woken_ = false;
}

std::vector<MRosterTreeOp> MRosterUpdateQueue::Take() {
    std::vector<MRosterTreeOp> out;
    std::lock_guard<std::mutex> guard(lock_);
    out.swap(ops_);
    woken_ = false;
    return out;
}

void MRosterUpdateQueue::Discard() {
    std::lock_guard<std::mutex> guard(lock_);
    ops_.clear();
    woken_ = false;
}

size_t MRosterUpdateQueue::Pending() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ops_.size();
}

void MRosterUpdateQueue::Apply(MRosterTreeOp op) {
    std::function<bool()> wake;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ops_.push_back(std::move(op));
        if (woken_ || !wake_)
            return;
        woken_ = true;
        // Copied so the call outside the lock survives a concurrent SetWake; a failed wake clears
        // `woken_` so that the next change retries.
        wake = wake_;
    }
    if (!wake()) {
        std::lock_guard<std::mutex> guard(lock_);
        woken_ = false;
    }
}
