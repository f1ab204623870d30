#pragma once
// What the roster model asks of whoever shows it: the tree operations of the
// roster window. The model calls them with the model's lock held and in the
// order of its own changes; it never reads anything back.

#include <string_view>

enum class GroupPosition { Sorted, Last };

class MRosterView {
  public:
    virtual ~MRosterView() = default;
    virtual void EnsureGroupItem(std::string_view name, GroupPosition position) = 0;
    virtual void AddContactItem(std::string_view group, std::string_view nickname,
                                std::string_view jid, std::string_view status,
                                std::string_view detail, std::string_view service,
                                std::string_view resource) = 0;
    virtual void UpdateContactItems(std::string_view group, std::string_view nickname,
                                    std::string_view jid, std::string_view service,
                                    std::string_view resource, std::string_view status,
                                    std::string_view detail, int online) = 0;
    virtual void RemoveContactItem(std::string_view group, std::string_view jid) = 0;
};
