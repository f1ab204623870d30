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

void MRosterUpdateQueue::Push(MRosterTreeOp&& op) {
    std::function<bool()> wake;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ops_.push_back(std::move(op));
        if (woken_ || !wake_)
            return;
        woken_ = true;
        wake = wake_;
    }
    if (!wake()) {
        std::lock_guard<std::mutex> guard(lock_);
        woken_ = false;
    }
}

void MRosterUpdateQueue::EnsureGroupItem(std::string_view name, GroupPosition position) {
    MRosterTreeOp op;
    op.kind = MRosterTreeOp::EnsureGroup;
    op.group = name;
    op.position = position;
    Push(std::move(op));
}

void MRosterUpdateQueue::AddContactItem(std::string_view group, std::string_view nickname,
                                        std::string_view jid, std::string_view status,
                                        std::string_view detail, std::string_view service,
                                        std::string_view resource) {
    MRosterTreeOp op;
    op.kind = MRosterTreeOp::AddContact;
    op.group = group;
    op.nickname = nickname;
    op.jid = jid;
    op.status = status;
    op.detail = detail;
    op.service = service;
    op.resource = resource;
    Push(std::move(op));
}

void MRosterUpdateQueue::UpdateContactItems(std::string_view group, std::string_view nickname,
                                            std::string_view jid, std::string_view service,
                                            std::string_view resource, std::string_view status,
                                            std::string_view detail, int online) {
    MRosterTreeOp op;
    op.kind = MRosterTreeOp::UpdateContacts;
    op.group = group;
    op.nickname = nickname;
    op.jid = jid;
    op.service = service;
    op.resource = resource;
    op.status = status;
    op.detail = detail;
    op.online = online;
    Push(std::move(op));
}

void MRosterUpdateQueue::RemoveContactItem(std::string_view group, std::string_view jid) {
    MRosterTreeOp op;
    op.kind = MRosterTreeOp::RemoveContact;
    op.group = group;
    op.jid = jid;
    Push(std::move(op));
}
