#pragma once
// What the roster model asks of whoever shows it: the tree operations of the
// roster window. The model calls them with the model's lock held and in the
// order of its own changes; it never reads anything back.

#include <string_view>

enum class GroupPosition { Sorted, Last };

class MRosterView {
  public:
    virtual ~MRosterView() = default;
    virtual void EnsureGroupItem(std::u16string_view name, GroupPosition position) = 0;
    virtual void AddContactItem(std::u16string_view group, std::u16string_view nickname,
                                std::u16string_view jid, std::u16string_view status,
                                std::u16string_view detail, std::u16string_view service,
                                std::u16string_view resource) = 0;
    virtual void UpdateContactItems(std::u16string_view group, std::u16string_view nickname,
                                    std::u16string_view jid, std::u16string_view service,
                                    std::u16string_view resource, std::u16string_view status,
                                    std::u16string_view detail, int online) = 0;
    virtual void RemoveContactItem(std::u16string_view group, std::u16string_view jid) = 0;
};
